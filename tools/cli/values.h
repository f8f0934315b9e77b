// The command line's value kinds, one parser each, taken from the plug-in's
// own parameter table so that every command reads a value the same way.
#pragma once

#include <string>

namespace qxcli {

// A chop mode: its name in any case ("1/8 beat"), the text the plug-in shows
// ("16 Equal (16)") or its number from 0. Throws CliError (exit 2) naming
// `option`, the nearest name and every choice.
int ChopModeValue(const std::string& option, const std::string& text);

// The chop modes as the help names them: "16 Equal, ..., Bars (or 0..6)".
std::string ChopModeChoices();

// A number within the range of the plug-in's parameter `id` (sens, bpm);
// throws CliError (exit 2) naming `option` and the range.
double ParameterRangeValue(const std::string& option, const std::string& id, double value);

// A key: 0..127 or a note name (C3 = 60); throws CliError (exit 2).
int NoteValue(const std::string& option, const std::string& text);

}  // namespace qxcli
