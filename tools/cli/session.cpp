/*
 * Gives one command-line session its plug-in: it opens the binary or bundle, turns user text into
 * parameter values, lists sample files and waits for the plug-in to finish loading. A
 * PluginSession first links any given samples into a temporary folder and exports that folder's
 * path, and only then opens the plug-in and reads its descriptor and parameters. Its set method
 * looks the parameter up and hands the value to a helper chosen by kind, while sample choices go
 * through selectSample. Both can raise reloadRequested, which settle reads to decide whether there
 * is anything to wait for. Bad input and failed system calls mostly end in a CliError that carries
 * the exit code.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/choices.h"
#include "library/folders.h"
#include "plugin/c_locale.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"
#include "tools/cli/json.h"
#include "tools/cli/text.h"

namespace qxcli {
namespace {

// Text that is empty or all spaces gives an empty string, because a runs up to b and the second
// loop stops at once. The casts matter because isspace is undefined for negative char values.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Lower case without spaces: "8 kHz" and "8khz" compare equal.
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : Lower(s))
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string JoinChoices(const std::vector<std::string>& choices) {
  std::string s;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i) s += ", ";
    s += choices[i];
  }
  return s;
}

// Nine significant digits are enough to bring any float back unchanged, and %g drops trailing
// zeros, so 1000.0 becomes "1000" and 0.5 stays "0.5".
std::string FormatNumber(double v) {
  char buffer[48];
  mpc::FormatC(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

// Joins the current folder and the path without tidying it, so "../a" keeps its dots. If getcwd
// fails, the path comes back as it was given.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool EndsWithWav(const std::string& name) {
  const std::string l = Lower(name);
  // At least five characters are required, so a bare ".wav" with no name before it does not count.
  return l.size() >= 5 && l.compare(l.size() - 4, 4, ".wav") == 0;
}

// The display text a name gets: longer names are cut to 23 bytes and "~".
std::string DisplayCut(const std::string& name) {
  // The result never exceeds 24 bytes: a 24-byte name stays whole, while one of 25 bytes becomes
  // its first 23 plus the tilde.
  return name.size() > 24 ? name.substr(0, 23) + "~" : name;
}

// A text shown by the plug-in without its parenthesised addition:
// "16 Equal (16)" -> "16 Equal", "Off (Em)" -> "Off".
std::string WithoutAddition(const std::string& text) {
  const std::string t = Trim(text);
  if (t.size() > 2 && t.back() == ')') {
    // The search runs from the end, so only the last group goes: "A (b) (c)" becomes "A (b)". Text
    // that does not end in ")" is only trimmed.
    const std::size_t open = t.rfind(" (");
    if (open != std::string::npos) return t.substr(0, open);
  }
  return t;
}

// A number followed by a unit, "1kHz", "-6 dB", "10ms": the number scaled
// to `unit`. False when the text has another unit or none it knows.
bool ParseWithUnit(const std::string& text, const std::string& unit, double& value) {
  const std::string t = Trim(text);
  std::size_t split = t.size();
  // Walks back from the end over letters, percent signs and spaces. For "1kHz" it stops at 1,
  // leaving "1" as the number and "kHz" as the suffix.
  while (split > 0 && (std::isalpha(static_cast<unsigned char>(t[split - 1])) ||
                       t[split - 1] == '%' || t[split - 1] == ' '))
    --split;
  // With nothing split off there is no unit, and with everything split off there is no number.
  // Plain numbers therefore fail here, and callers must try ParseNumber themselves.
  if (split == t.size() || split == 0) return false;
  const std::string suffix = Lower(Trim(t.substr(split)));
  double number = 0.0;
  if (!ParseNumber(t.substr(0, split), number)) return false;
  const std::string u = Lower(unit);
  double scale = 0.0;
  // A scale left at 0 means no match. As t is trimmed, the suffix always holds a visible
  // character, so a parameter with an empty unit matches nothing here. For unit "ms", "0.5s" gives
  // 0.5 * 1000 = 500.
  if (suffix == u)
    scale = 1.0;
  else if (u == "hz" && suffix == "khz")
    scale = 1000.0;
  else if (u == "ms" && suffix == "s")
    scale = 1000.0;
  if (scale == 0.0) return false;
  value = number * scale;
  // Scaling by 1000 can push a very large finite number to infinity, which is reported as a
  // failure.
  return std::isfinite(value);
}

// The accepted forms of a number with a unit, for messages.
std::string UnitForms(const std::string& unit) {
  if (unit == "Hz") return "; also with its unit: 1000Hz, 1kHz";
  if (unit == "ms") return "; also with its unit: 10ms, 0.5s";
  if (unit.empty()) return "";
  return "; also with its unit, e.g. 10" + unit;
}

// Quorlix's state: "MPCP", version, record count, records, then its extra
// bytes, which name the sample after the marker "QV" 1.
constexpr std::uint8_t kStateMarker[3] = {0x51, 0x56, 0x01};

// Compares neighbours only, so the list must already be sorted by file name or equal names further
// apart go unnoticed. A path without a slash works too: npos + 1 wraps to 0 and the whole text is
// the name.
void OnlyOneLinkPerName(const std::vector<std::string>& files) {
  for (std::size_t i = 1; i < files.size(); ++i) {
    const std::string a = files[i - 1].substr(files[i - 1].find_last_of('/') + 1);
    const std::string b = files[i].substr(files[i].find_last_of('/') + 1);
    if (a == b)
      throw CliError(kExitUsage, "two samples have the file name " + a + " (" + files[i - 1] +
                                     ", " + files[i] + "): give one of them");
  }
}

}  // namespace

// The format must hold exactly one conversion, and it must be for a double, since v is the only
// argument passed on.
std::string Num(const char* format, double v) {
  char buffer[64];
  mpc::FormatC(buffer, sizeof buffer, format, v);
  return buffer;
}

// Works byte by byte on its own copy of the text. The cast to unsigned char keeps bytes above 127
// within the range tolower is defined for.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Goes to standard error, so warnings stay apart from anything written to standard output.
void Warn(const std::string& message) {
  std::fprintf(stderr, "quorlix-host: warning: %s\n", TerminalText(message).c_str());
}

// Without a given plural an "s" is added: 1 gives "1 file", while 0 and 3 give "0 files" and "3
// files". Pass many for words that form it differently.
std::string Plural(long long count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}

// Finds the candidate with the smallest edit distance, ignoring case, and returns an empty string
// when none is near enough. Callers take the empty result as "make no suggestion".
std::string Closest(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string w = Lower(word);
  std::string best;
  // One more than the largest distance accepted, because the test below is strict. A 4-letter word
  // allows max(2, 1) = 2 edits, and a 12-letter word allows 4.
  std::size_t bestDistance = std::max<std::size_t>(2, w.size() / 3) + 1;
  for (const std::string& c : candidates) {
    const std::string l = Lower(c);
    // One row of the edit-distance table is enough: after pass i, row[j] is the number of edits
    // between the first i characters of w and the first j of l.
    std::vector<std::size_t> row(l.size() + 1);
    for (std::size_t j = 0; j <= l.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= w.size(); ++i) {
      // Holds the previous row's value one column to the left, which has to be saved before row[0]
      // is overwritten.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= l.size(); ++j) {
        // This cell is about to be replaced, but the next column still needs its old value as the
        // diagonal.
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (w[i - 1] == l[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    // The strict comparison keeps the earliest candidate when several are equally close.
    if (row[l.size()] < bestDistance) {
      bestDistance = row[l.size()];
      best = c;
    }
  }
  return best;
}

// Accepts a finite number with optional spaces around it and nothing else. On failure value is
// left untouched, so a caller's default survives.
bool ParseNumber(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = mpc::ParseDoubleC(t.c_str(), &end);
  // The parser must have stopped exactly at the end of the text, which turns away "12x".
  // Infinities and NaN are refused as well, so callers can compare ranges without testing for
  // them.
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Takes either a whole number from 0 to 127 or a letter, an optional # or b, and an octave.
// Octaves start at -2, so "C1" is 12 * (1 + 2) + 0 = 36 and "A#-1" is 12 * 1 + 10 = 22. note is
// written only on success.
bool ParseNoteName(const std::string& raw, int& note) {
  const std::string text = Trim(raw);
  double number = 0.0;
  if (ParseNumber(text, number)) {
    if (number != std::floor(number) || number < 0 || number > 127) return false;
    note = static_cast<int>(number);
    return true;
  }
  // Semitones above C, indexed from A, which is why the values drop back to 0 at the third entry.
  static const int kClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (text.size() < 2) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return false;
  int pc = kClass[letter - 'A'];
  std::size_t p = 1;
  // Only a lower-case b after the letter is a flat, so "bb1" reads as B flat 1. The shift may
  // leave 0..11: "B#1" has pc 12 and becomes 48, the same note as "C2".
  if (text[p] == '#') {
    ++pc;
    ++p;
  } else if (text[p] == 'b') {
    --pc;
    ++p;
  }
  double octave = 0.0;
  // For "C#" nothing is left after p, and ParseNumber refuses the empty text, so an octave is
  // required.
  if (!ParseNumber(text.substr(p), octave) || octave != std::floor(octave)) return false;
  // The sum stays a double until it has passed the range check, so a huge octave cannot overflow
  // an int. "Cb-2" comes to -1 and is refused.
  const double n = 12.0 * (octave + 2.0) + pc;
  if (n < 0 || n > 127) return false;
  note = static_cast<int>(n);
  return true;
}

// Uses the same octave numbering as ParseNoteName: note 36 has octave 36 / 12 - 2 = 1, and the
// range runs from octave -2 to octave 8.
std::string NoteName(int note) {
  if (note < 0 || note > 127) return "?";
  return std::string(quorlix::kNoteNames[static_cast<std::size_t>(note % 12)]) +
         std::to_string(note / 12 - 2);
}

// Splits at commas and checks each item completely before adding it. "36@0:0.5:100" becomes note
// 36 at beat 0, half a beat long, with velocity 100. The first bad item ends the whole parse with
// an error.
std::vector<BeatNote> ParseNotes(const std::string& text) {
  std::vector<BeatNote> notes;
  std::size_t start = 0;
  // Equality is allowed because a trailing comma leaves start at text.size(). That last pass finds
  // an empty item and ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) {
      // Empty items between commas are passed over, so "36@0:1,,38@1:1," yields two notes.
      if (comma == text.size()) break;
      continue;
    }
    // Builds the error and leaves the throw to the caller. It captures by reference, so it must
    // not outlive this pass of the loop.
    const auto bad = [&](const std::string& why) {
      return CliError(kExitUsage,
                      "bad note '" + item + "' in --notes: " + why +
                          " (form: NOTE@START:LENGTH[:VELOCITY], beats, e.g. 36@0:0.5)");
    };
    // The item is already trimmed, so spaces around commas are fine. One inside it usually means
    // two notes without a comma, as in "36@0:1 38@1:1", and gets its own message before the fields
    // are read.
    for (const char separator : {' ', '\t', ';'})
      if (item.find(separator) != std::string::npos)
        throw bad(separator == ';' ? "notes are separated by commas, not ';'"
                                   : "notes are separated by commas, not spaces");
    const std::size_t at = item.find('@');
    if (at == std::string::npos) throw bad("no '@'");
    BeatNote n;
    if (!ParseNoteName(item.substr(0, at), n.note))
      throw bad("the note is not 0..127 or a name like C1");
    std::vector<std::string> fields;
    std::size_t f = at + 1;
    // Keeps empty fields, so "0:" gives two fields and then fails on the length and not on the
    // field count.
    while (true) {
      const std::size_t colon = item.find(':', f);
      fields.push_back(item.substr(f, colon == std::string::npos ? std::string::npos : colon - f));
      if (colon == std::string::npos) break;
      f = colon + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) throw bad("expected START:LENGTH");
    if (!ParseNumber(fields[0], n.start) || n.start < 0)
      throw bad("the start is not a number of beats >= 0");
    if (!ParseNumber(fields[1], n.length) || n.length <= 0)
      throw bad("the length is not a number of beats > 0");
    // Without a third field the note keeps the velocity that BeatNote starts with.
    if (fields.size() == 3) {
      double v = 0;
      if (!ParseNumber(fields[2], v) || v != std::floor(v) || v < 1 || v > 127)
        throw bad("the velocity is not 1..127");
      n.velocity = static_cast<int>(v);
    }
    notes.push_back(n);
    if (comma == text.size()) break;
  }
  // Reached with nothing collected when the text is empty or holds only commas and spaces.
  if (notes.empty()) throw CliError(kExitUsage, "--notes holds no note");
  return notes;
}

// Walks the saved state to the sample name stored behind its records. False means the layout does
// not fit, the marker is absent or the name is empty, so callers should use name only after true.
bool StateSampleName(const std::vector<std::uint8_t>& state, std::string& name) {
  // Reads four bytes, lowest first, whatever the byte order of the machine. It checks no bounds,
  // so p + 4 must already be known to fit.
  const auto u32 = [&](std::size_t p) {
    return static_cast<std::uint32_t>(state[p]) | (static_cast<std::uint32_t>(state[p + 1]) << 8) |
           (static_cast<std::uint32_t>(state[p + 2]) << 16) |
           (static_cast<std::uint32_t>(state[p + 3]) << 24);
  };
  // Twelve bytes cover the tag, the version at 4 and the count at 8, which makes the two reads
  // below valid.
  if (state.size() < 12 || std::memcmp(state.data(), "MPCP", 4) != 0) return false;
  const bool withNormalised = u32(4) >= 2;
  const std::uint32_t count = u32(8);
  std::size_t p = 12;
  for (std::uint32_t r = 0; r < count; ++r) {
    if (p >= state.size()) return false;
    // A record is a length byte, that many bytes, then 8 bytes from version 2 on or 4 before it. A
    // length of 4 therefore takes 1 + 4 + 8 = 13 bytes, or 9 in the older form.
    const std::size_t needed = 1 + state[p] + (withNormalised ? 8u : 4u);
    // Compares with what is left and does not add to p first. As p never passes the end, the
    // subtraction cannot wrap, and a false record count stops at the end of the data.
    if (state.size() - p < needed) return false;
    p += needed;
  }
  if (state.size() - p < 4) return false;
  const std::uint32_t extra = u32(p);
  p += 4;
  // The test for 3 comes first: it keeps extra - 3 below from wrapping and makes sure the marker
  // lies inside the data before memcmp reads it.
  if (extra < 3 || state.size() - p < extra || std::memcmp(state.data() + p, kStateMarker, 3) != 0)
    return false;
  name.assign(reinterpret_cast<const char*>(state.data()) + p + 3, extra - 3);
  return !name.empty();
}

// Counts terminal columns, not bytes or characters, by decoding the UTF-8. Bytes that do not
// decode count as one column each, so broken text still gets a finite width.
std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. 0xC3 >> 5 is 6, so two bytes; a continuation byte
    // in lead position gets 0 and is treated as broken.
    const std::size_t n = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
    bool whole = n > 0 && i + n <= text.size();
    // Each following byte must start with the bits 10. The check that i + n fits comes first, so
    // this never reads past the end.
    for (std::size_t k = 1; whole && k < n; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) >> 6) == 2;
    // Only one byte is skipped, so a valid character right after a broken one is still recognised.
    if (!whole) {
      ++width;
      ++i;
      continue;
    }
    // The mask removes the length bits: two bytes keep 0x1F, three 0x0F and four 0x07. For C3 A9
    // this leaves 3, and the next byte makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = n == 1 ? c : c & (0xFFu >> (n + 1));
    for (std::size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    // Must come before the zero-width test, whose continue would otherwise repeat the same
    // character forever.
    i += n;
    const auto in = [cp](std::uint32_t a, std::uint32_t b) { return cp >= a && cp <= b; };
    // Combining marks, variation selectors and zero-width characters add nothing: an "e" followed
    // by U+0301 takes one column.
    if (in(0x300, 0x36F) || in(0x1AB0, 0x1AFF) || in(0x1DC0, 0x1DFF) || in(0x20D0, 0x20FF) ||
        in(0xFE00, 0xFE0F) || in(0xFE20, 0xFE2F) || cp == 0x200B || cp == 0x200D)
      continue;
    // East Asian, full-width and many emoji ranges fill two columns.
    const bool wide = in(0x1100, 0x115F) || in(0x2E80, 0x303E) || in(0x3041, 0x33FF) ||
                      in(0x3400, 0x4DBF) || in(0x4E00, 0x9FFF) || in(0xA000, 0xA4CF) ||
                      in(0xAC00, 0xD7A3) || in(0xF900, 0xFAFF) || in(0xFE30, 0xFE4F) ||
                      in(0xFF00, 0xFF60) || in(0xFFE0, 0xFFE6) || in(0x1F300, 0x1F64F) ||
                      in(0x1F900, 0x1F9FF) || in(0x20000, 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

// A folder that cannot be opened gives an empty list and no error. Dot entries are skipped, and
// links to folders count because stat follows them.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    // An empty folder name has already failed in opendir, so back() has a character to look at.
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) found.push_back(path);
  }
  ::closedir(dir);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// Expands folders one level deep and takes single files as they are. Strictness differs: other
// files inside a folder are skipped quietly, but a file named directly must end in .wav or it is
// an error. Positions in the result, counted from 1, are the sample numbers selectSample uses.
std::vector<std::string> ListSampleSources(const std::vector<std::string>& sources) {
  // The key is the lower-case base name that sets the order; the path breaks ties.
  struct Entry {
    std::string key;
    std::string path;
  };
  std::vector<Entry> entries;
  for (const std::string& source : sources) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
      throw CliError(kExitInput,
                     "cannot open sample folder " + source + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      DIR* dir = ::opendir(source.c_str());
      if (!dir)
        throw CliError(kExitInput,
                       "cannot read sample folder " + source + ": " + std::strerror(errno));
      while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !EndsWithWav(name)) continue;
        const std::string path = source + (source.back() == '/' ? "" : "/") + name;
        struct stat fs {};
        // Entries that cannot be examined, such as dangling links, are skipped along with folders
        // named like a WAV file.
        if (::stat(path.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) continue;
        entries.push_back({Lower(quorlix::BaseName(path)), path});
      }
      ::closedir(dir);
    } else if (S_ISREG(st.st_mode)) {
      if (!EndsWithWav(source))
        throw CliError(kExitInput, "sample " + source +
                                       " is not a .wav file (the plug-in lists only .wav files)");
      entries.push_back({Lower(quorlix::BaseName(source)), source});
    } else {
      throw CliError(kExitInput, "sample folder " + source + " is not a folder or a .wav file");
    }
  }
  // Comparing the path on equal keys fixes the order and puts identical paths side by side, which
  // the duplicate test below relies on.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.path < b.path;
  });
  std::vector<std::string> files;
  // A folder "kits" given together with "kits/a.wav" lists that file once. Only identical path
  // text is merged; the same file reached through another spelling stays.
  for (Entry& e : entries)
    if (files.empty() || files.back() != e.path) files.push_back(std::move(e.path));
  return files;
}

// Replaces a "-" among the sources with a temporary WAV file filled from standard input. Without a
// dash nothing is created and the sources stay as given.
StdinSample::StdinSample(const std::vector<std::string>& given) : sources_(given) {
  const auto dash = std::count(given.begin(), given.end(), "-");
  if (dash == 0) return;
  if (dash > 1) throw CliError(kExitUsage, "- (standard input) can be given once");
  // Checked before reading, as a read from a terminal would wait for typed input.
  if (::isatty(0))
    throw CliError(kExitUsage,
                   "- reads a WAV file from standard input, which is a terminal: pipe or "
                   "redirect one in");
  // The limit passed is 400 MiB, 419430400 bytes.
  const std::vector<std::uint8_t> bytes = ReadBounded("/dev/stdin", 400u << 20, "standard input");
  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorlix-host-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer and
  // root holds the real path afterwards.
  if (!::mkdtemp(root.data()))
    throw CliError(kExitOutput,
                   std::string("cannot make a temporary folder: ") + std::strerror(errno));
  // Set only once the folder exists. The destructor takes an empty folder_ as nothing to remove.
  folder_ = root;
  slots_.push_back(RememberForCleanup(folder_, true));
  file_ = folder_ + "/stdin.wav";
  // Registered before the file is opened, so it is never on disk without being listed for cleanup.
  slots_.push_back(RememberForCleanup(file_, false));
  std::FILE* f = std::fopen(file_.c_str(), "wb");
  // A short write is remembered but the file is still closed in the next test. fclose has to be
  // checked too, because buffered data may fail to reach the disk only then.
  const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (!f || std::fclose(f) != 0 || !ok)
    throw CliError(kExitOutput, "cannot keep standard input in " + file_);
  // The replacement keeps the position of the dash in the list.
  std::replace(sources_.begin(), sources_.end(), std::string("-"), file_);
}

// The file goes before its folder, since rmdir removes only empty folders. The cleanup entries are
// dropped last, so they stay in force until the removal has been tried.
StdinSample::~StdinSample() {
  if (!file_.empty()) ::unlink(file_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  for (int slot : slots_) ForgetCleanup(slot);
}

// Builds the folder tree the plug-in is pointed at and fills it with symbolic links, so no sample
// data is copied. Files beyond the first 127 are left out, though found_ still counts them.
SampleFolder::SampleFolder(const std::vector<std::string>& sources) {
  std::vector<std::string> all = ListSampleSources(sources);
  // Taken before the cut, so callers can tell that files were left out.
  found_ = all.size();
  if (all.size() > 127) all.resize(127);
  // Checks a copy sorted by exact file name, as the test looks only at neighbours, and leaves the
  // order of all alone because that order gives the sample numbers. It runs before any folder is
  // made, so a clash leaves nothing on disk.
  OnlyOneLinkPerName([&] {
    std::vector<std::string> byName = all;
    std::sort(byName.begin(), byName.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.find_last_of('/') + 1) < b.substr(b.find_last_of('/') + 1);
    });
    return byName;
  }());
  files_ = all;

  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorlix-host-XXXXXX";
  if (!::mkdtemp(root.data()))
    throw CliError(kExitOutput,
                   std::string("cannot make a temporary folder: ") + std::strerror(errno));
  root_ = root;
  pluginFolder_ = root_ + "/Plugins/Quorlix";
  const std::string samples = pluginFolder_ + "/Content/Samples";
  // Parents come before children because mkdir makes one level at a time. root_ already exists
  // from mkdtemp, so it is only registered.
  for (const std::string& folder :
       {root_, root_ + "/Plugins", pluginFolder_, pluginFolder_ + "/Content", samples}) {
    if (folder != root_ && ::mkdir(folder.c_str(), 0700) != 0)
      throw CliError(kExitOutput,
                     "cannot make a temporary folder: " + std::string(std::strerror(errno)));
    slots_.push_back(RememberForCleanup(folder, true));
  }
  for (const std::string& file : files_) {
    const std::string link = samples + "/" + file.substr(file.find_last_of('/') + 1);
    // The target must be absolute: a relative one would be looked up from the link's own folder
    // and not from the current one.
    if (::symlink(Absolute(file).c_str(), link.c_str()) != 0)
      throw CliError(kExitOutput, "cannot link sample " + file + ": " + std::strerror(errno));
    links_.push_back(link);
    slots_.push_back(RememberForCleanup(link, false));
  }
}

// Unlinking removes the links and leaves the user's samples alone. The folders follow from the
// deepest up, as each must be empty before rmdir takes it.
SampleFolder::~SampleFolder() {
  for (const std::string& link : links_) ::unlink(link.c_str());
  for (const std::string& folder : {pluginFolder_ + "/Content/Samples", pluginFolder_ + "/Content",
                                    pluginFolder_, root_ + "/Plugins", root_})
    ::rmdir(folder.c_str());
  for (int slot : slots_) ForgetCleanup(slot);
}

// Returns a loaded plug-in or throws, so callers never have to test for null.
std::unique_ptr<PluginInstance> OpenPlugin(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw CliError(kExitInput, "cannot open plug-in " + path + ": " + std::strerror(errno));
  // Comes before the regular-file test, which an LV2 bundle would fail because it is a folder.
  if (IsLv2Bundle(path)) {
    std::string error;
    if (auto lv2 = OpenLv2Plugin(Absolute(path), error)) return lv2;
    throw CliError(kExitInput, path + " is not an LV2 bundle this host can load: " + error);
  }
  if (!S_ISREG(st.st_mode)) throw CliError(kExitInput, "plug-in " + path + " is not a file");
  const std::string machine = ElfMachine(path);
  // Checked before loading, so a binary for another processor gets a message naming both machines.
  // An empty result skips the check and leaves the verdict to the loader.
  if (!machine.empty() && machine != HostMachine()) {
    const std::string qemu = machine == "aarch64" ? "qemu-aarch64"
                             : machine == "armhf" ? "qemu-arm"
                                                  : "";
    throw CliError(kExitInput,
                   path + " is built for " + machine + "; this host is " + HostMachine() +
                       ": use the native build" +
                       (qemu.empty() ? std::string() : ", or run the host under " + qemu));
  }
  std::string error;
  // dlopen searches the library path for a bare file name.
  if (auto vst = OpenVstPlugin(Absolute(path), error)) return vst;
  throw CliError(kExitInput, path + " is not a VST 2.4 plug-in this host can load: " + error);
}

PluginSession::PluginSession(const std::string& pluginPath,
                             const std::vector<std::string>& sampleSources)
    : path(pluginPath) {
  // Without sample sources the environment is left as it is and samples stays null, which other
  // methods read as "the host made no folder". The variable must be set before the plug-in opens,
  // so that code run while it loads can already see it.
  if (!sampleSources.empty()) {
    samples = std::make_unique<SampleFolder>(sampleSources);
    ::setenv("MPC_PLUGIN_FOLDER", samples->pluginFolder().c_str(), 1);
  }
  plugin = OpenPlugin(pluginPath);
  descriptor = plugin->descriptor();
  params = plugin->params();
  // A VST plug-in tells kinds, ranges and choices only through a
  // descriptor; other kinds describe their parameters themselves.
  typed = !descriptor.empty() || plugin->kindName() != "VST 2.4";
}

// The plug-in goes first, while the linked samples still exist. The sample folder is removed
// afterwards, when the members are destroyed.
PluginSession::~PluginSession() { plugin.reset(); }

// The match is exact, including case, and -1 means no such id.
std::int32_t PluginSession::findId(const std::string& id) const {
  for (const ParamInfo& p : params)
    if (p.id == id) return p.index;
  return -1;
}

// Tries the id, then the name without regard to case, then a position from 0. A parameter actually
// named with digits therefore wins over the position those digits give.
std::int32_t PluginSession::find(const std::string& key) const {
  if (const std::int32_t i = findId(key); i >= 0) return i;
  const std::string lower = Lower(key);
  for (const ParamInfo& p : params)
    if (Lower(p.name) == lower) return p.index;
  double number = 0.0;
  if (ParseNumber(key, number) && number == std::floor(number) && number >= 0 &&
      number < static_cast<double>(params.size()))
    return static_cast<std::int32_t>(number);
  return -1;
}

namespace {

[[noreturn]] void ThrowUnknownParameter(const std::vector<ParamInfo>& params,
                                        const std::string& key, const std::string& pluginPath) {
  // Ids and names are both candidates, since find accepts either.
  std::vector<std::string> names;
  for (const ParamInfo& p : params) {
    names.push_back(p.id);
    names.push_back(p.name);
  }
  const std::string near = Closest(key, names);
  throw CliError(kExitUsage,
                 "unknown parameter '" + key + "'" +
                     (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                     "; quorlix-host info " + pluginPath + " lists them");
}

// Tests the start of the text only, so "Auto (C1)" counts as well as "auto".
bool ShowsAuto(const std::string& text) { return Lower(text).rfind("auto", 0) == 0; }

void SetText(PluginInstance& plugin, std::int32_t index, const ParamInfo& p,
             const std::string& text) {
  if (!plugin.setParamText(index, text))
    throw CliError(kExitPlugin, "the plug-in refused '" + text + "' for parameter '" + p.id + "'");
}

// The choice a value names: the text itself (its addition aside), the same
// squeezed ("8khz" for "8 kHz", "16" for "16 bit"), or its number from 0.
std::string ChoiceText(const ParamInfo& p, const std::string& value) {
  const std::string bare = WithoutAddition(value);
  std::string match;
  for (const std::string& c : p.choices)
    if (c == bare) match = c;
  // The suffixes are tried in this order and the first hit stays. With both "8 bit" and "8 kHz" on
  // offer, "8" means "8 bit".
  for (const char* suffix : {"", "bit", "khz"})
    for (const std::string& c : p.choices)
      if (match.empty() && Squeeze(c) == Squeeze(bare) + suffix) match = c;
  double number = 0.0;
  // Positions come last, so a number that names a choice by its text is never taken as an index.
  if (match.empty() && ParseNumber(value, number) && number == std::floor(number) && number >= 0 &&
      number < static_cast<double>(p.choices.size()))
    match = p.choices[static_cast<std::size_t>(number)];
  if (match.empty()) {
    const std::string near = Closest(bare, p.choices);
    throw CliError(kExitUsage,
                   "parameter '" + p.id + "' has no choice '" + value + "'" +
                       (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                       "; one of: " + JoinChoices(p.choices) +
                       ", their number from 0, or the text info shows");
  }
  return match;
}

// Words become On or Off whatever their case. A number equal to 0 or 1 is rewritten in short form,
// so "1.0" is sent as "1".
std::string SwitchText(const ParamInfo& p, const std::string& value) {
  const std::string l = Lower(value);
  if (l == "on" || l == "true" || l == "yes") return "On";
  if (l == "off" || l == "false" || l == "no") return "Off";
  double number = 0.0;
  if (ParseNumber(value, number) && (number == 0.0 || number == 1.0)) return FormatNumber(number);
  throw CliError(kExitUsage,
                 "parameter '" + p.id + "' is a switch: give On, Off, 1 or 0, not '" + value + "'");
}

// Note parameters show note names; kinds that show only numbers are known
// by their name and range.
bool IsNoteParameter(const ParamInfo& p, const std::string& shown, bool described) {
  int shownNote = 0;
  double shownNumber = 0.0;
  // ParseNoteName also accepts plain numbers, hence the second test: a display of "C1" marks a
  // note parameter, but "36" does not.
  return p.kind == "int" &&
         ((ParseNoteName(shown, shownNote) && !ParseNumber(shown, shownNumber)) ||
          (!described && p.min == 0 && p.max == 127 &&
           Lower(p.name).find("note") != std::string::npos));
}

// A number the plug-in took as its automatic value: puts the parameter on
// Auto and says which numbers it takes as themselves.
[[noreturn]] void ThrowWouldMeanAuto(PluginInstance& plugin, std::int32_t index, const ParamInfo& p,
                                     const std::string& value, double number) {
  double lowest = number;
  // Writes whole numbers upwards until the display stops saying Auto. If a request of 2 still
  // shows Auto up to 4, it tries 2, 3, 4 and 5 and reports 5.
  for (double probe = std::ceil(number); probe <= p.max; probe += 1.0) {
    plugin.setParamText(index, FormatNumber(probe));
    if (!ShowsAuto(plugin.paramDisplay(index))) {
      lowest = probe;
      break;
    }
  }
  // The probing above changed the live parameter, so it is put back to its lowest value before the
  // error leaves.
  plugin.setParamText(index, FormatNumber(p.min));
  throw CliError(kExitUsage, "parameter '" + p.id + "' = " + value +
                                 " would mean Auto: give Auto (or " + FormatNumber(p.min) +
                                 "), or " + FormatNumber(lowest) + " to " + FormatNumber(p.max));
}

// A number parameter takes what info shows: a note name for note
// parameters, "Auto ..." for an automatic value, a number with its unit.
void SetNumber(PluginInstance& plugin, bool described, std::int32_t index, const ParamInfo& p,
               const std::string& value) {
  // Read before anything is written, because the current display tells whether this is a note
  // parameter and whether the error text should mention Auto.
  const std::string shown = plugin.paramDisplay(index);
  const bool isNote = IsNoteParameter(p, shown, described);
  double number = 0.0;
  // A plain number wins over the other forms. Note names, Auto and units follow in that order, so
  // "36" on a note parameter is simply note 36.
  bool numeric = ParseNumber(value, number);
  int note = 0;
  if (!numeric && isNote && ParseNoteName(value, note)) {
    number = note;
    numeric = true;
  } else if (!numeric && ShowsAuto(value)) {
    // Auto is requested by writing the lowest value, and the display then shows whether the
    // parameter really has such a setting.
    plugin.setParamText(index, FormatNumber(p.min));
    // Kinds without the plug-in's own texts take Auto as the lowest value.
    if (described && !ShowsAuto(plugin.paramDisplay(index)))
      throw CliError(kExitUsage, "parameter '" + p.id + "' has no automatic value");
    return;
  } else if (!numeric && ParseWithUnit(value, p.unit, number)) {
    numeric = true;
  }
  if (!numeric) {
    std::string forms = UnitForms(p.unit);
    if (isNote) forms = "; also a note name such as C1";
    if (ShowsAuto(shown)) forms += "; also Auto";
    throw CliError(
        kExitUsage,
        "parameter '" + p.id + "' takes a number" +
            (p.hasRange ? " from " + FormatNumber(p.min) + " to " + FormatNumber(p.max) : "") +
            ", not '" + value + "'" + forms);
  }
  // Only warns: the number itself goes on unchanged to the plug-in.
  if (p.hasRange && (number < p.min || number > p.max))
    Warn(p.id + " = " + value + " is outside " + FormatNumber(p.min) + ".." + FormatNumber(p.max) +
         " and is clamped");
  SetText(plugin, index, p, FormatNumber(number));
  // The lowest value is the accepted way to ask for Auto, so it is exempt. Any other number that
  // ends up showing Auto is refused, as the user meant the number.
  if (described && number != p.min && ShowsAuto(plugin.paramDisplay(index)))
    ThrowWouldMeanAuto(plugin, index, p, value, number);
}

// Plug-ins without a descriptor: their own text parser first, then a
// number from 0 to 1 as the host's normalised value.
void SetUntyped(PluginInstance& plugin, std::int32_t index, const ParamInfo& p,
                const std::string& value) {
  // If the plug-in's own parser accepts "0.5", that reading stands and the normalised route is
  // never tried.
  if (plugin.setParamText(index, value)) return;
  double number = 0.0;
  if (ParseNumber(value, number) && number >= 0.0 && number <= 1.0) {
    plugin.setParamNormalised(index, static_cast<float>(number));
    return;
  }
  throw CliError(kExitUsage, "the plug-in does not parse '" + value + "' for parameter '" + p.id +
                                 "'; give its normalised value from 0 to 1");
}

}  // namespace

void PluginSession::set(const std::string& key, const std::string& rawValue) {
  const std::int32_t index = find(key);
  if (index < 0) ThrowUnknownParameter(params, key, path);
  const ParamInfo& p = params[static_cast<std::size_t>(index)];
  // The sample needs the file list and name matching, so it leaves the usual path here. Without
  // type information it is handled like any other parameter.
  if (p.id == "sample" && typed) {
    selectSample(rawValue);
    return;
  }
  // settle returns at once unless this flag is set, so an id whose change starts a reload belongs
  // in this list.
  if (p.id == "chopmode" || p.id == "sens" || p.id == "bpm") reloadRequested = true;
  const std::string value = Trim(rawValue);
  if (!typed)
    SetUntyped(*plugin, index, p, value);
  else if (p.kind == "choice")
    SetText(*plugin, index, p, ChoiceText(p, value));
  else if (p.kind == "bool")
    SetText(*plugin, index, p, SwitchText(p, value));
  else
    SetNumber(*plugin, !descriptor.empty(), index, p, value);
}

// With a folder of its own the session just counts the links. Otherwise it probes the parameter,
// which changes it and leaves it at 0, so call this before setting the sample and not after.
std::size_t PluginSession::sampleCount() {
  if (samples) return samples->files().size();
  const std::int32_t index = findId("sample");
  if (index < 0) return 0;
  // Values past the end of the list show the last file again; with no files
  // every value shows the demo loop.
  const std::string before = plugin->paramDisplay(index);
  std::vector<std::string> seen;
  for (int k = 1; k <= 127; ++k) {
    plugin->setParamText(index, std::to_string(k));
    const std::string shown = plugin->paramDisplay(index);
    if (k == 1 && shown == quorlix::kDemoLoopName) break;
    // A repeated text means the end of the list was passed. Three files show a, b, c, c, so the
    // loop stops at k = 4 with three entries.
    if (!seen.empty() && shown == seen.back()) break;
    seen.push_back(shown);
  }
  plugin->setParamText(index, "0");
  return seen.size();
}

// Accepts 0 or the demo loop's name, a number from 1, a file name with or without .wav, or the
// shortened name the plug-in displays. Each way ends in one number written to the sample
// parameter.
void PluginSession::selectSample(const std::string& rawValue) {
  const std::string value = Trim(rawValue);
  const std::int32_t index = findId("sample");
  if (index < 0) throw CliError(kExitUsage, "the plug-in has no 'sample' parameter");
  reloadRequested = true;
  double number = 0.0;
  const bool demo =
      value == quorlix::kDemoLoopName || (ParseNumber(value, number) && number == 0.0);
  if (demo) {
    plugin->setParamText(index, "0");
    return;
  }
  // May move the parameter while counting, so the chosen number is written only after this.
  const std::size_t count = sampleCount();
  if (count == 0)
    throw CliError(
        samples ? kExitInput : kExitUsage,
        "--sample " + value + ": " +
            (samples ? std::string("the sample folders hold no .wav file")
                     : std::string("the plug-in sees no sample files; give --samples DIR")));
  const std::string range = " (1.." + std::to_string(count) + "; 0 is the demo loop)";
  // Numbers are tried before names: "12" is the twelfth file, while "12.wav" is not a number and
  // goes on to the name search.
  if (ParseNumber(value, number)) {
    if (number != std::floor(number) || number < 0)
      throw CliError(kExitUsage, "--sample takes a whole number or a name, not '" + value + "'");
    if (number > static_cast<double>(count))
      throw CliError(kExitInput, "no sample " + value + ": the sample folders hold " +
                                     Plural(static_cast<long long>(count), "file") + range);
    plugin->setParamText(index, FormatNumber(number));
    return;
  }
  std::string wanted = value;
  // EndsWithWav needs at least five characters, so something is left after four are removed.
  if (EndsWithWav(wanted)) wanted.resize(wanted.size() - 4);
  // Full names when the host made the sample folder, else the plug-in's
  // texts, which are the shown names.
  const bool full = samples != nullptr;
  std::vector<std::string> names;
  if (full) {
    for (const std::string& f : samples->files()) names.push_back(quorlix::BaseName(f));
  } else {
    for (std::size_t k = 1; k <= count; ++k) {
      plugin->setParamText(index, std::to_string(k));
      names.push_back(plugin->paramDisplay(index));
    }
    // Puts the demo loop back after the names were read, so a failed search below does not leave
    // the last probed file selected.
    plugin->setParamText(index, "0");
  }
  // A file's own name always wins; a shown name must fit one file only.
  std::vector<std::size_t> fits;
  // An exact full name replaces earlier partial hits and ends the search. Otherwise each shortened
  // form that matches is collected. Where only shown names are known, a wanted name over 24 bytes
  // is cut the same way before comparing.
  for (std::size_t k = 0; k < names.size(); ++k)
    if (full && names[k] == wanted) {
      fits = {k};
      break;
    } else if (DisplayCut(names[k]) == wanted ||
               (!full && DisplayCut(wanted) == names[k] && wanted.size() > 24)) {
      fits.push_back(k);
    }
  if (fits.size() == 1) {
    // List positions start at 0 but sample numbers at 1, as 0 is the demo loop.
    plugin->setParamText(index, std::to_string(fits[0] + 1));
    return;
  }
  if (fits.size() > 1) {
    std::string list;
    for (std::size_t i = 0; i < fits.size(); ++i)
      list += (i ? ", " : "") + std::to_string(fits[i] + 1) + " '" + names[fits[i]] + "'";
    throw CliError(kExitUsage, "--sample '" + value + "' fits " +
                                   Plural(static_cast<long long>(fits.size()), "file") + ": " +
                                   list + "; give its number or its whole name");
  }
  const std::string near = Closest(wanted, names);
  std::string list;
  // At most eight names are listed, and "..." marks that there are more.
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > 8) list += ", ...";
  throw CliError(kExitInput,
                 "no sample named '" + value + "' in the sample folders" +
                     (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                     "; found: " + list);
}

// Polls the displays of the watched parameters until they stay unchanged for quietSeconds. True
// means settled or nothing to wait for, false that the timeout came first. With 0.2 and 2 seconds,
// a last change at 1.5 s returns true near 1.7 s, but one at 1.9 s returns false near 2 s.
bool PluginSession::settle(double quietSeconds, double timeoutSeconds) {
  std::vector<std::int32_t> watched;
  for (const char* id : {"sample", "chopmode", "keylock", "bpm"})
    if (const std::int32_t i = findId(id); i >= 0) watched.push_back(i);
  // The flag is not cleared in this method, so a later call waits again.
  if (watched.empty() || !typed || !reloadRequested) return true;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto quietSince = start;
  std::vector<std::string> last;
  HostTransport stopped;
  while (true) {
    // Blocks let the plug-in hand a sample index found by name back to
    // its parameter.
    plugin->process(std::min<std::int32_t>(64, blockSize), stopped);
    std::vector<std::string> now;
    for (std::int32_t i : watched) now.push_back(plugin->paramDisplay(i));
    const auto t = Clock::now();
    // last starts empty, so the first pass always counts as a change and the quiet time runs from
    // there.
    if (now != last) {
      last = now;
      quietSince = t;
    }
    const double quiet = std::chrono::duration<double>(t - quietSince).count();
    const double total = std::chrono::duration<double>(t - start).count();
    // Tested before the timeout, so a display that has been quiet long enough counts as settled
    // even when both limits are reached together.
    if (quiet >= quietSeconds) return true;
    if (total >= timeoutSeconds) return false;
    // The pause keeps the loop from using a whole core and leaves time for other threads to work.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qxcli
