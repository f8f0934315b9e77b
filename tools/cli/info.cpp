/*
 * Prints one plug-in's details, either as its raw JSON descriptor or as a text report. Opening the
 * session comes first, and the JSON path returns before any of the report is written. The report
 * works on a copy of the parameter list, cleans its texts, measures the columns and then prints,
 * while current values are asked of the live plug-in by parameter index.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "plugin/c_locale.h"
#include "tools/cli/cli.h"
#include "tools/cli/text.h"

namespace qxcli {
namespace {

// A choice wins over a numeric range, so three choices give "3 choices" even when hasRange is set.
// A choice with an empty list falls through to the later tests.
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

}  // namespace

int RunInfo(const InfoOptions& options) {
  PluginSession session(options.plugin, {});
  PluginInstance& plugin = *session.plugin;
  if (options.json) {
    // Checked before any output, so a failure leaves nothing of this report on stdout.
    if (session.descriptor.empty())
      throw CliError(kExitPlugin, options.plugin + " offers no descriptor (vendor command 'MPcs')");
    std::fwrite(session.descriptor.data(), 1, session.descriptor.size(), stdout);
    std::fputc('\n', stdout);
    return kExitOk;
  }
  std::printf("%-13s %s\n", "File", TerminalText(options.plugin).c_str());
  for (const auto& [label, value] : plugin.infoRows())
    std::printf("%-13s %s\n", TerminalText(label).c_str(), TerminalText(value).c_str());
  std::printf("%-13s %s\n", "Descriptor",
              session.descriptor.empty() ? "none"
                                         : ("yes, " + std::to_string(session.descriptor.size()) +
                                            " bytes (info --json prints it)")
                                               .c_str());
  std::printf("\nParameters    %zu\n", session.params.size());

  // Every text of the plug-in's as a terminal may show it.
  std::vector<ParamInfo> params = session.params;
  for (ParamInfo& p : params) {
    p.id = TerminalText(p.id);
    p.name = TerminalText(p.name);
    p.unit = TerminalText(p.unit);
    p.kind = TerminalText(p.kind);
    for (std::string& c : p.choices) c = TerminalText(c);
  }
  // The start values are the lengths of the headings, so short or missing texts still leave room
  // for them.
  std::size_t idWidth = 2, nameWidth = 4, unitWidth = 4, rangeWidth = 5;
  for (const ParamInfo& p : params) {
    idWidth = std::max(idWidth, p.id.size());
    nameWidth = std::max(nameWidth, p.name.size());
    unitWidth = std::max(unitWidth, p.unit.size());
    rangeWidth = std::max(rangeWidth, Range(p).size());
  }
  std::printf("  %5s  %-*s  %-*s  %-*s  %-6s  %-*s  %s\n", "index", static_cast<int>(idWidth), "id",
              static_cast<int>(nameWidth), "name", static_cast<int>(unitWidth), "unit", "kind",
              static_cast<int>(rangeWidth), "range", "value");
  for (const ParamInfo& p : params) {
    std::printf("  %5d  %-*s  %-*s  %-*s  %-6s  %-*s  %s\n", p.index, static_cast<int>(idWidth),
                p.id.c_str(), static_cast<int>(nameWidth), p.name.c_str(),
                static_cast<int>(unitWidth), p.unit.c_str(), p.kind.c_str(),
                static_cast<int>(rangeWidth), Range(p).c_str(),
                TerminalText(plugin.paramDisplay(p.index)).c_str());
  }
  for (const ParamInfo& p : params)
    if (p.kind == "choice" && !p.choices.empty()) {
      std::string list;
      for (std::size_t i = 0; i < p.choices.size(); ++i) list += (i ? ", " : "") + p.choices[i];
      // The 7 covers the five-wide index and the two blanks after it, so the list starts under the
      // name column.
      std::printf("  %-*s  %s\n", static_cast<int>(idWidth + 7), p.id.c_str(), list.c_str());
    }
  return kExitOk;
}

}  // namespace qxcli
