/*
 * Checks command-line values against the plug-in's parameter table, so choices and ranges come
 * from there and are not repeated here. Row() finds the table entry, and the parsers return the
 * accepted value or throw a CliError that names the option.
 */
#include "tools/cli/values.h"

#include <cmath>
#include <vector>

#include "instrument/parameters.h"
#include "tools/cli/cli.h"

namespace qxcli {
namespace {

// An id missing from the table ends with kExitPlugin, unlike a bad value, which is a usage error.
const quorlix::ParameterSpec& Row(const std::string& id) {
  for (const quorlix::ParameterSpec& p : quorlix::ParameterTable())
    if (id == p.id) return p;
  throw CliError(kExitPlugin, "the parameter table has no '" + id + "'");
}

std::string Number(double v) { return Num("%g", v); }

}  // namespace

std::string ChopModeChoices() {
  const auto& modes = Row("chopmode").choices;
  std::string list;
  for (std::size_t i = 0; i < modes.size(); ++i) list += (i ? ", " : "") + std::string(modes[i]);
  return list + " (or 0.." + std::to_string(modes.size() - 1) + ")";
}

// Names are tried before numbers, and both after a trailing bracket is cut off: "16 Equal (16)" is
// looked up as "16 Equal". The result is the index into the table's choices.
int ChopModeValue(const std::string& option, const std::string& raw) {
  const auto& modes = Row("chopmode").choices;
  std::string text = raw;
  // The plug-in's own text adds the slice count: "16 Equal (16)".
  if (const std::size_t open = text.rfind(" (");
      open != std::string::npos && !text.empty() && text.back() == ')')
    text.resize(open);
  for (std::size_t i = 0; i < modes.size(); ++i)
    if (Lower(modes[i]) == Lower(text)) return static_cast<int>(i);
  double number = 0.0;
  // Whole numbers below the count pass; 2.5 fails the floor test and ends in the error below.
  if (ParseNumber(text, number) && number == std::floor(number) && number >= 0 &&
      number < static_cast<double>(modes.size()))
    return static_cast<int>(number);
  std::vector<std::string> names(modes.begin(), modes.end());
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
  const std::string near = Closest(text, names);
  throw CliError(kExitUsage,
                 "unknown chop mode '" + raw + "' for " + option +
                     (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                     "; one of: " + list + ", or their number from 0 to " +
                     std::to_string(names.size() - 1));
}

double ParameterRangeValue(const std::string& option, const std::string& id, double value) {
  const quorlix::ParameterSpec& p = Row(id);
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(value >= p.min && value <= p.max))
    throw CliError(kExitUsage, option + " must be from " + Number(p.min) + " to " + Number(p.max) +
                                   ", not " + Number(value));
  return value;
}

int NoteValue(const std::string& option, const std::string& text) {
  int note = 0;
  if (!ParseNoteName(text, note))
    throw CliError(kExitUsage,
                   option + " must be from 0 to 127 or a note name such as C1, not '" + text + "'");
  return note;
}

}  // namespace qxcli
