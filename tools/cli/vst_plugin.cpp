// The VST 2.4 kind of plug-in file, through the test host library.
#include <elf.h>

#include <cstdio>
#include <cstring>

#include "plugin/c_locale.h"
#include "tools/cli/cli.h"
#include "tools/cli/json.h"
#include "tools/cli/plugin.h"
#include "tools/host/host.h"

namespace qxcli {
namespace {

// Goes from the highest byte to the lowest, so 0x4D506373 reads "MPcs". A byte outside printable
// ASCII becomes '.', which keeps the text at four characters: 0x00414243 gives ".ABC". The shift
// is done unsigned so that a negative id brings no sign bits along.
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
    // Collected whether or not the flag is set, so that ~known afterwards leaves just the bits the
    // table has no name for. They are reported together as one hex number.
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

// An id for plug-ins without a descriptor: the name in lower case, runs of
// other characters as one '_'.
std::string IdFromName(const std::string& name) {
  // "Attack Time (ms)" becomes "attack_time_ms": the space and the " (" give one '_' each, and the
  // '_' from the last bracket is dropped again below. Other characters at the start add nothing,
  // because id is still empty. A name without letters or digits gives an empty id, which params()
  // replaces.
  std::string id;
  for (char c : name) {
    // isalnum and tolower are undefined for negative values, which a plain char can hold for bytes
    // above 127.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      id += static_cast<char>(std::tolower(u));
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

// Presents one qxhost::Host as a PluginInstance. Most methods pass straight through, but
// infoRows() reads the effect record directly and so needs a successful load() first;
// OpenVstPlugin hands out no instance without one.
class VstPlugin final : public PluginInstance {
 public:
  bool load(const std::string& path, std::string& error) { return host_.load(path, &error); }

  std::string kindName() const override { return "VST 2.4"; }
  std::string name() override { return host_.name(); }
  std::string versionText() override { return std::to_string(host_.vendorVersion()); }
  // The number is printed unsigned, so an id with its top bit set does not show as negative.
  // 0x4D506373 gives "1297113971 ('MPcs')".
  std::string identityText() override {
    return std::to_string(static_cast<unsigned>(host_.uniqueId())) + " ('" +
           FourCCText(host_.uniqueId()) + "')";
  }

  std::vector<std::pair<std::string, std::string>> infoRows() override {
    const auto category = static_cast<std::int32_t>(host_.dispatch(vst::effGetPlugCategory));
    static const char* kCategories[] = {"unknown",     "effect",      "synth",       "analysis",
                                        "mastering",   "spatializer", "room effect", "surround",
                                        "restoration", "offline",     "shell",       "generator"};
    // The category is whatever number the plug-in answers, so it is checked against the twelve
    // names before it is used as an index.
    const char* categoryName = (category >= 0 && category < 12) ? kCategories[category] : "other";
    char flags[32];
    mpc::FormatC(flags, sizeof flags, "0x%x: ", static_cast<unsigned>(host_.flags()));
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("Kind", kindName());
    rows.emplace_back("Name", host_.name());
    rows.emplace_back("Vendor", host_.vendor());
    rows.emplace_back("Product", host_.product());
    rows.emplace_back("Version",
                      std::to_string(host_.vendorVersion()) + " (vendor), VST " +
                          std::to_string(static_cast<int>(host_.dispatch(vst::effGetVstVersion))));
    rows.emplace_back("Unique id", identityText());
    rows.emplace_back("Category", std::to_string(category) + " (" + categoryName + ")");
    rows.emplace_back("Flags", flags + FlagNames(host_.flags()));
    rows.emplace_back("Inputs", Pins(vst::effGetInputProperties, host_.numInputs()));
    rows.emplace_back("Outputs", Pins(vst::effGetOutputProperties, host_.numOutputs()));
    rows.emplace_back(
        "MIDI channels",
        std::to_string(static_cast<int>(host_.dispatch(vst::effGetNumMidiInputChannels))) +
            " in, " +
            std::to_string(static_cast<int>(host_.dispatch(vst::effGetNumMidiOutputChannels))) +
            " out");
    rows.emplace_back("Programs", std::to_string(host_.numPrograms()) + " (current: \"" +
                                      host_.programName() + "\")");
    // The latency is a field of the effect record and not an opcode, and the pointer is used
    // without a null check.
    rows.emplace_back("Latency",
                      std::to_string(host_.effect()->initialDelay) + " frames, tail " +
                          std::to_string(static_cast<int>(host_.dispatch(vst::effGetTailSize))) +
                          " frames");
    static const char* kCanDo[] = {"receiveVstEvents",
                                   "receiveVstMidiEvent",
                                   "sendVstEvents",
                                   "sendVstMidiEvent",
                                   "receiveVstTimeInfo",
                                   "offline",
                                   "bypass",
                                   "MPE",
                                   "mpcMPESettings"};
    std::string answers;
    for (const char* text : kCanDo) {
      // Just the sign counts: above zero is yes, below zero is no, and zero means the plug-in does
      // not know the text or gives no opinion.
      const long answer = static_cast<long>(host_.canDo(text));
      answers += std::string(answers.empty() ? "" : " ") + text + "=" +
                 (answer > 0   ? "yes"
                  : answer < 0 ? "no"
                               : "?");
    }
    rows.emplace_back("canDo", answers);
    return rows;
  }

  // The plug-in answers with a length and stores the address of its own text in `text`. The result
  // is either JSON that parses or an empty string, so callers need no check for broken text.
  std::string descriptor() override {
    // Starts as null so that an answer with a length but no text can be told apart below.
    const char* text = nullptr;
    const std::intptr_t length =
        host_.vendorSpecific(vst::FourCC('M', 'P', 'c', 's'), 1, static_cast<void*>(&text));
    if (length <= 0 || !text) return {};
    // Copied by length, so the text needs no terminator and the result does not depend on the
    // plug-in's memory.
    std::string json(text, static_cast<std::size_t>(length));
    JsonValue root;
    std::string error;
    return ParseJson(json, root, error) ? json : std::string();
  }

  // Builds the list in index order. A parameter takes its data from the descriptor when that has
  // an object at its position; otherwise the plug-in is asked through the standard opcodes. The
  // two sources can mix within one list.
  std::vector<ParamInfo> params() override {
    const std::int32_t count = host_.numParams();
    std::vector<ParamInfo> list;
    JsonValue root;
    std::string error;
    const std::string json = descriptor();
    const JsonValue* described = nullptr;
    // descriptor() parsed the text just to check it, so it is parsed again here to keep the tree.
    // `described` points into root, which therefore has to outlive the loop.
    if (!json.empty() && ParseJson(json, root, error)) described = root.find("params");
    for (std::int32_t i = 0; i < count; ++i) {
      ParamInfo p;
      p.index = i;
      const JsonValue* d = nullptr;
      // Items are matched by position, not by id: item 3 describes parameter 3. When the
      // descriptor has fewer items than the plug-in has parameters, the rest use the fallback.
      if (described && described->type == JsonValue::kArray &&
          static_cast<std::size_t>(i) < described->items.size())
        d = &described->items[static_cast<std::size_t>(i)];
      if (d && d->type == JsonValue::kObject) {
        p.id = d->str("id");
        p.name = d->str("name");
        p.unit = d->str("unit");
        p.kind = d->str("kind", "float");
        p.hasRange = true;
        p.min = d->num("min", 0.0);
        p.max = d->num("max", 1.0);
        if (const JsonValue* c = d->find("choices"); c && c->type == JsonValue::kArray)
          for (const JsonValue& item : c->items) p.choices.push_back(item.text);
      } else {
        p.name = host_.paramName(i);
        p.unit = host_.paramLabel(i);
        vst::VstParameterProperties props{};
        if (host_.dispatch(vst::effGetParameterProperties, i, 0, &props) == 1) {
          // The switch flag is tested first, so a parameter with both flags becomes "bool" and its
          // integer limits are ignored.
          if (props.flags & vst::kVstParameterIsSwitch) {
            p.kind = "bool";
          } else if (props.flags & vst::kVstParameterUsesIntegerMinMax) {
            p.kind = "int";
            p.hasRange = true;
            p.min = props.minInteger;
            p.max = props.maxInteger;
          }
        }
      }
      if (p.id.empty()) p.id = IdFromName(p.name);
      // Reached when the name has no letter or digit, for example when it is blank: parameter 3
      // then becomes "param3".
      if (p.id.empty()) p.id = "param" + std::to_string(i);
      list.push_back(std::move(p));
    }
    // Ids must name one parameter each.
    for (std::size_t i = 0; i < list.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (list[j].id == list[i].id) {
          list[i].id += '_';
          list[i].id += std::to_string(i);
          break;
        }
    return list;
  }

  std::string paramDisplay(std::int32_t index) override { return host_.paramDisplay(index); }
  float paramNormalised(std::int32_t index) override { return host_.getParameter(index); }
  bool setParamText(std::int32_t index, const std::string& text) override {
    return host_.string2Parameter(index, text) == 1;
  }
  void setParamNormalised(std::int32_t index, float value) override {
    host_.setParameter(index, value);
  }

  int numOutputs() override { return host_.numOutputs(); }
  void start(double rate, std::int32_t maxBlock) override {
    // Safe to repeat: a started plug-in is suspended for the change.
    host_.suspend();
    host_.transport.playing = false;
    host_.setSampleRate(rate);
    host_.setBlockSize(maxBlock);
    // Resumes last, so that the plug-in is switched on with the new rate and block size already in
    // place.
    host_.resume();
  }
  // Queues the event; the plug-in receives it at the start of the next process() call.
  void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
            std::int32_t frame) override {
    host_.midi(status, data1, data2, frame);
  }
  void process(std::int32_t frames, const HostTransport& t) override {
    host_.transport.playing = t.playing;
    host_.transport.tempo = t.tempo;
    // The position is taken over only while playing. When stopped, the host keeps the last one,
    // and the plug-in sees that the transport stands still from the missing playing flag.
    if (t.playing) {
      host_.transport.ppqPos = t.ppqPosition;
      host_.transport.samplePos = t.samplePosition;
    }
    // A plug-in may leave an output untouched, and the older process call adds to what is there.
    // Without clearing, the previous block would sound again.
    host_.fillOutputs(0.0f);
    host_.process(frames);
    // Nothing reads the call log here; a long render must not grow it.
    host_.clearRecords();
  }
  // Points into the host's buffer: the next process() overwrites it, and a larger block may move
  // it.
  const float* output(int channel) override { return host_.output(channel).data(); }

  bool getState(std::vector<std::uint8_t>& out) override { return host_.getChunk(out) > 0; }
  bool setState(const std::uint8_t* data, std::size_t size) override {
    return host_.setChunk(data, size) == 1;
  }

 private:
  // Two pins named "Left" and "Right", the first marked stereo, give "2: Left (stereo pair),
  // Right"; unanswered pins give "2: #1, #2", and no pins give "0". The count is printed in full,
  // but at most 64 pins are listed.
  std::string Pins(std::int32_t opcode, std::int32_t count) {
    std::string s = std::to_string(count);
    for (std::int32_t i = 0; i < count && i < 64; ++i) {
      vst::VstPinProperties pin{};
      const std::intptr_t ok = host_.dispatch(opcode, i, 0, &pin);
      // The plug-in may fill the whole label, so the terminator is set here before it is read as a
      // C string.
      pin.label[sizeof pin.label - 1] = '\0';
      std::string label = "#";
      label = ok == 1 ? std::string(pin.label) : label.append(std::to_string(i + 1));
      if (ok == 1 && (pin.flags & vst::kVstPinIsStereo)) label += " (stereo pair)";
      s += (i ? ", " : ": ") + label;
    }
    return s;
  }

  qxhost::Host host_;
};

}  // namespace

// Looks at the first 20 bytes without loading the file, so it also works for plug-ins of another
// architecture. The result is empty when the file cannot be opened, is too short or lacks the ELF
// magic.
std::string ElfMachine(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  unsigned char header[20] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got < sizeof header || std::memcmp(header, ELFMAG, SELFMAG) != 0) return {};
  // e_machine is the 16-bit field at offset 18 in both 32-bit and 64-bit files, read low byte
  // first: 3E 00 gives 62, which is x86-64.
  const unsigned machine = header[18] | (static_cast<unsigned>(header[19]) << 8);
  switch (machine) {
    case EM_X86_64:
      return "x86-64";
    case EM_AARCH64:
      return "aarch64";
    case EM_ARM:
      return "armhf";
    case EM_386:
      return "i386";
    default:
      return "machine " + std::to_string(machine);
  }
}

// Fixed when this program is built. The spellings match those of ElfMachine, so the two results
// can be compared as text.
std::string HostMachine() {
#if defined(__x86_64__)
  return "x86-64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "armhf";
#elif defined(__i386__)
  return "i386";
#else
  return "unknown";
#endif
}

// Returns null with the reason in `error` when loading fails; the half-made instance is destroyed
// on the way out.
std::unique_ptr<PluginInstance> OpenVstPlugin(const std::string& path, std::string& error) {
  auto plugin = std::make_unique<VstPlugin>();
  if (!plugin->load(path, error)) return nullptr;
  return plugin;
}

}  // namespace qxcli
