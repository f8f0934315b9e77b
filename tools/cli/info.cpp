#include <algorithm>
#include <cstdio>
#include <string>

#include "shell/c_locale.h"
#include "tools/cli/cli.h"

namespace qxcli {
namespace {

std::string FourCCText(std::int32_t id) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '.';
  }
  return s;
}

std::string FlagNames(std::int32_t flags) {
  static const struct {
    std::int32_t bit;
    const char* name;
  } kFlags[] = {{vst::effFlagsHasEditor, "editor"},
                {vst::effFlagsCanReplacing, "replacing"},
                {vst::effFlagsProgramChunks, "chunks"},
                {vst::effFlagsIsSynth, "synth"},
                {vst::effFlagsNoSoundInStop, "no-sound-in-stop"},
                {vst::effFlagsCanDoubleReplacing, "double"}};
  std::string s;
  std::int32_t known = 0;
  for (const auto& f : kFlags) {
    known |= f.bit;
    if (flags & f.bit) s += std::string(s.empty() ? "" : ", ") + f.name;
  }
  if (flags & ~known) {
    char other[32];
    mpc::FormatC(other, sizeof other, "%sother 0x%x", s.empty() ? "" : ", ", flags & ~known);
    s += other;
  }
  return s.empty() ? "none" : s;
}

std::string Range(const ParamInfo& p) {
  char buffer[96];
  if (p.kind == "choice" && !p.choices.empty()) {
    mpc::FormatC(buffer, sizeof buffer, "%zu choices", p.choices.size());
    return buffer;
  }
  if (p.kind == "bool") return "Off/On";
  if (!p.hasRange) return "0..1 (normalised)";
  mpc::FormatC(buffer, sizeof buffer, "%g..%g", p.min, p.max);
  return buffer;
}

std::string PinText(qxhost::Host& host, std::int32_t opcode, std::int32_t count) {
  std::string s;
  for (std::int32_t i = 0; i < count && i < 64; ++i) {
    vst::VstPinProperties pin{};
    const std::intptr_t ok = host.dispatch(opcode, i, 0, &pin);
    pin.label[sizeof pin.label - 1] = '\0';
    std::string label;
    if (ok == 1) {
      label = pin.label;
    } else {
      label = "#";
      label += std::to_string(i + 1);
    }
    if (ok == 1 && (pin.flags & vst::kVstPinIsStereo)) label += " (stereo pair)";
    if (i) s += ", ";
    s += label;
  }
  return s;
}

}  // namespace

int RunInfo(const InfoOptions& options) {
  PluginSession session(options.plugin, "");
  qxhost::Host& host = session.host;
  if (options.json) {
    if (session.descriptor.empty())
      throw CliError(kExitPlugin, options.plugin + " offers no descriptor (vendor command 'MPcs')");
    std::fwrite(session.descriptor.data(), 1, session.descriptor.size(), stdout);
    std::fputc('\n', stdout);
    return kExitOk;
  }

  const std::int32_t category = static_cast<std::int32_t>(host.dispatch(vst::effGetPlugCategory));
  static const char* kCategories[] = {"unknown", "effect", "synth", "analysis", "mastering",
                                      "spatializer", "room effect", "surround", "restoration",
                                      "offline", "shell", "generator"};
  const char* categoryName =
      (category >= 0 && category < 12) ? kCategories[category] : "other";

  std::printf("File          %s\n", options.plugin.c_str());
  std::printf("Name          %s\n", host.name().c_str());
  std::printf("Vendor        %s\n", host.vendor().c_str());
  std::printf("Product       %s\n", host.product().c_str());
  std::printf("Version       %d (vendor), VST %d\n", host.vendorVersion(),
              static_cast<int>(host.dispatch(vst::effGetVstVersion)));
  std::printf("Unique id     %u ('%s')\n", static_cast<unsigned>(host.uniqueId()),
              FourCCText(host.uniqueId()).c_str());
  std::printf("Category      %d (%s)\n", category, categoryName);
  std::printf("Flags         0x%x: %s\n", static_cast<unsigned>(host.flags()), FlagNames(host.flags()).c_str());
  std::printf("Inputs        %d%s%s\n", host.numInputs(), host.numInputs() ? ": " : "",
              PinText(host, vst::effGetInputProperties, host.numInputs()).c_str());
  std::printf("Outputs       %d%s%s\n", host.numOutputs(), host.numOutputs() ? ": " : "",
              PinText(host, vst::effGetOutputProperties, host.numOutputs()).c_str());
  std::printf("MIDI channels %d in, %d out\n",
              static_cast<int>(host.dispatch(vst::effGetNumMidiInputChannels)),
              static_cast<int>(host.dispatch(vst::effGetNumMidiOutputChannels)));
  std::printf("Programs      %d (current: \"%s\")\n", host.numPrograms(), host.programName().c_str());
  std::printf("Latency       %d frames, tail %d frames\n", host.effect()->initialDelay,
              static_cast<int>(host.dispatch(vst::effGetTailSize)));
  std::printf("Descriptor    %s\n", session.descriptor.empty()
                                        ? "none"
                                        : ("yes, " + std::to_string(session.descriptor.size()) +
                                           " bytes (info --json prints it)").c_str());
  static const char* kCanDo[] = {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents",
                                 "sendVstMidiEvent", "receiveVstTimeInfo", "offline", "bypass",
                                 "MPE", "mpcMPESettings"};
  std::printf("canDo        ");
  for (const char* text : kCanDo) {
    const long answer = static_cast<long>(host.canDo(text));
    std::printf(" %s=%s", text, answer > 0 ? "yes" : answer < 0 ? "no" : "?");
  }
  std::printf("\n\nParameters    %zu\n", session.params.size());

  std::size_t idWidth = 2, nameWidth = 4, unitWidth = 4, rangeWidth = 5;
  for (const ParamInfo& p : session.params) {
    idWidth = std::max(idWidth, p.id.size());
    nameWidth = std::max(nameWidth, p.name.size());
    unitWidth = std::max(unitWidth, p.unit.size());
    rangeWidth = std::max(rangeWidth, Range(p).size());
  }
  std::printf("  %5s  %-*s  %-*s  %-*s  %-6s  %-*s  %s\n", "index", static_cast<int>(idWidth), "id",
              static_cast<int>(nameWidth), "name", static_cast<int>(unitWidth), "unit", "kind",
              static_cast<int>(rangeWidth), "range", "value");
  for (const ParamInfo& p : session.params) {
    std::printf("  %5d  %-*s  %-*s  %-*s  %-6s  %-*s  %s\n", p.index, static_cast<int>(idWidth),
                p.id.c_str(), static_cast<int>(nameWidth), p.name.c_str(),
                static_cast<int>(unitWidth), p.unit.c_str(), p.kind.c_str(),
                static_cast<int>(rangeWidth), Range(p).c_str(), host.paramDisplay(p.index).c_str());
  }
  for (const ParamInfo& p : session.params)
    if (p.kind == "choice" && !p.choices.empty()) {
      std::string list;
      for (std::size_t i = 0; i < p.choices.size(); ++i) list += (i ? ", " : "") + p.choices[i];
      std::printf("  %-*s  %s\n", static_cast<int>(idWidth + 7), p.id.c_str(), list.c_str());
    }
  return kExitOk;
}

}  // namespace qxcli
