// Names on their way out of quorlix-host. A file name is any bytes but '/'
// and NUL, and the outputs each have their own rules: JSON and XML must be
// valid UTF-8 (and XML refuses most control characters and U+FFFE/U+FFFF),
// a terminal obeys the control characters it is sent. Each function here
// makes one output's text from any bytes at all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qxcli {

// The next character of `text` at `pos`, moving `pos` past it. False for a
// byte sequence that is not UTF-8 (overlong forms, surrogates, code points
// above U+10FFFF, stray or missing continuation bytes); `pos` then moves past
// the longest start of a valid sequence, or one byte, so each fault gives
// one replacement as the Unicode standard recommends.
bool NextUtf8(std::string_view text, std::size_t& pos, char32_t& code);

// `text` with every invalid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// A JSON string, quotes included: valid UTF-8, control characters as \u00XX.
std::string JsonString(std::string_view text);

// XML 1.0 character data or attribute text: markup characters as entities,
// and what XML does not allow (invalid UTF-8, control characters other than
// tab and line feed, U+FFFE, U+FFFF) as U+FFFD.
std::string XmlEscape(std::string_view text);

// Text for a terminal: control characters (C0 but tab, DEL) and the bytes of
// invalid sequences as \xHH, the C1 controls U+0080..U+009F as \u00HH, so
// no name can move the cursor, retitle the window or hide what follows.
std::string TerminalText(std::string_view text);

// Upper case by the Unicode simple mappings that file systems which ignore
// case (FAT, exFAT) apply; invalid sequences are kept as they are.
std::string CaseFolded(std::string_view text);

}  // namespace qxcli
