// quorlix-host against hostile files and users: outputs that are lost,
// names that are not what they seem, exports that meet other files. Every
// case checks the exit code, the message, and that every file the run had
// no business with is byte for byte as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "tests/cli/cli_support.h"
#include "tests/support/json_check.h"

namespace {

using clitest::RunResult;
using clitest::TempDir;

// Drives the built command-line program through a table of cases and two separate tests, and
// judges it by exit code, output and the state of a scratch folder. A table case lays out its
// files, the folder is snapshotted into a map, the program runs, and a second snapshot is compared
// with the first once the paths the case permits are taken out of both. The FAT drive test repeats
// the name collisions where the file system really ignores case, and the last test interrupts a
// running export with a signal. Both reuse the same snapshots, so the comparisons are only as good
// as Walk. Setup must be finished before the first snapshot, or its own files would count as the
// program's changes.
const std::string kPlugin = QX_PLUGIN_PATH;

// Every file and folder under `dir` (relative path -> bytes; folders end in
// '/'), read without following links.
using Tree = std::map<std::string, std::vector<std::uint8_t>>;
// Fills `tree` recursively; `rel` is empty at the root and otherwise has no trailing slash. With
// `contents` false the same keys appear but with empty bytes, which makes a walk cheap enough to
// repeat in a polling loop.
void Walk(const std::string& root, const std::string& rel, Tree& tree, bool contents = true) {
  DIR* d = ::opendir((root + "/" + rel).c_str());
  // A folder that can't be opened adds nothing, so a folder that does not exist gives the same
  // empty tree as an empty one. Callers for whom that matters must check for it themselves.
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    // An entry can vanish between readdir and lstat when another process is working in the folder,
    // as in the interrupted export below; it is skipped rather than reported.
    if (::lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The folder gets an entry of its own, so creating or removing an empty folder also shows up
      // when two trees are compared.
      tree[path + "/"] = {};
      Walk(root, path, tree, contents);
    } else {
      // Links, pipes and devices are recorded by name with no bytes: reading a pipe could block,
      // and reading a link would follow it. A link whose target changes therefore compares equal.
      tree[path] = S_ISREG(st.st_mode) && contents ? qxtest::ReadFile(root + "/" + path)
                                                   : std::vector<std::uint8_t>{};
    }
  }
  ::closedir(d);
}
Tree Snapshot(const std::string& dir) {
  Tree tree;
  Walk(dir, "", tree);
  return tree;
}

// Entries under `prefix` (a folder's relative path ending in '/', or a file).
Tree Under(const Tree& tree, const std::string& prefix) {
  // The match is on the text of the path. A prefix such as "maps/" takes in the folder's own entry
  // as well as what lies below it, because folder keys end in '/'.
  Tree out;
  for (const auto& [path, bytes] : tree)
    if (path.rfind(prefix, 0) == 0) out[path] = bytes;
  return out;
}

// A square wave that changes sign every 7 frames, loud (0.8) for the first 200 of every 2000
// frames and quiet (0.05) for the rest. 16000 frames thus hold 8 bursts, starting at 0, 2000 and
// so on up to 14000.
std::vector<float> Loop(std::size_t frames) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = (i % 2000 < 200 ? 0.8f : 0.05f) * ((i / 7) % 2 ? 1.0f : -1.0f);
  return s;
}

// At 8000 Hz the default 16000 frames last 2 seconds. A failed ASSERT here returns from this
// helper alone, so the caller carries on; the table test looks for that with HasFatalFailure.
void WriteLoop(const std::string& path, std::size_t frames = 16000) {
  ASSERT_TRUE(qxtest::WriteWav(path, 8000, 1, qxtest::WavEncoding::kPcm16, Loop(frames))) << path;
}

// mkdir makes one level and fails on a folder that exists, so a setup has to make parents first
// and each folder once.
void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path; }

// Entries of kCases fill these members by position, so adding or moving a member means changing
// every entry.
struct Case {
  // Also becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  // Lays out the scratch folder @DIR before the run.
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> args;  // "@DIR" is the scratch folder, "@PLUGIN" the plug-in
  // When set, standard output goes to this file instead of being captured.
  const char* stdoutTo;
  int exitCode;
  // @DIR and @PLUGIN are filled in before the pattern is compiled. The search may match anywhere
  // unless the pattern is anchored: "^$" accepts only a run that wrote nothing to standard error.
  const char* message;  // a regular expression searched in standard error
  // What the run may create, change or remove, relative to @DIR: a path,
  // or a folder's path ending in '/' for everything under it.
  std::vector<std::string> touches;
  // Further checks of what the run wrote.
  std::function<void(const std::string& dir, const RunResult& r)> check;
};

// Names no output may pass on as they are: invalid UTF-8 of each kind, a
// character XML refuses, terminal controls. With what a reader must get
// for each once every invalid sequence is one U+FFFD.
struct HostileName {
  const char* bytes;
  // One U+FFFD stands for each longest piece that could have begun a valid character. C0 AF gives
  // two, since C0 can't begin one; ED A0 80 gives three, since A0 may not follow ED; E2 82 gives
  // one, being a proper start that was cut short.
  const char* valid;
};
#define QX_FFFD "\xEF\xBF\xBD"
// The last three are valid UTF-8 and must come through unchanged. No name holds '/' or a zero
// byte, the two things a Linux file name can't contain.
const HostileName kNames[] = {
    {"overlong\xC0\xAF", "overlong" QX_FFFD QX_FFFD},
    {"surrogate\xED\xA0\x80", "surrogate" QX_FFFD QX_FFFD QX_FFFD},
    {"beyond\xF4\x90\x80\x80", "beyond" QX_FFFD QX_FFFD QX_FFFD QX_FFFD},
    {"f5\xF5\x80\x80\x80", "f5" QX_FFFD QX_FFFD QX_FFFD QX_FFFD},
    {"cut\xE2\x82", "cut" QX_FFFD},
    {"nonchar\xEF\xBF\xBE", "nonchar\xEF\xBF\xBE"},
    {"esc\x1B]0;title\x07\x1B[31mred", "esc\x1B]0;title\x07\x1B[31mred"},
    {"caf\xC3\xA9", "caf\xC3\xA9"},
};
#undef QX_FFFD

void HostileNames(const std::string& d) {
  MakeFolder(d + "/names");
  for (const HostileName& n : kNames) WriteLoop(d + "/names/" + n.bytes + ".wav", 8000);
}

// Every file of `folder` is well-formed XML to xmllint.
void WellFormedXml(const std::string& folder) {
  // The skip returns from this function only; whatever the caller checks after it still runs,
  // though the test is reported as skipped.
  if (!clitest::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const Tree files = Snapshot(folder);
  // Without this, a run that wrote no file, or no folder at all, would pass because the loop had
  // nothing to look at.
  EXPECT_FALSE(files.empty());
  for (const auto& [name, bytes] : files) {
    const RunResult x = clitest::Run("/usr/bin/env", {"xmllint", "--noout", folder + "/" + name});
    EXPECT_EQ(x.exitCode, 0) << name << ": " << x.err;
  }
}

// No byte that a terminal takes as a control: ESC, BEL, C1 as UTF-8.
void NoTerminalControls(const std::string& text) {
  // This searches for single bytes, so 9B is also found as the tail of an ordinary UTF-8
  // character. Names used with this check must not contain such a character.
  for (char c : {'\x1B', '\x07', '\x9B'}) EXPECT_EQ(text.find(c), std::string::npos) << text;
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
}

// The table test calls setup without testing it for null, so a case that needs no files names this
// instead.
void NoFiles(const std::string&) {}

// The two names differ only in case. They sit in separate folders, so that neither replaces the
// other even if the scratch folder's own file system ignores case.
void TwoLoops(const std::string& d) {
  MakeFolder(d + "/x");
  MakeFolder(d + "/y");
  WriteLoop(d + "/x/loop.wav");
  WriteLoop(d + "/y/Loop.wav");
}

// An earlier export of "drum" in `count` slices into @DIR/out, beside files
// of the user's that only look like an export's.
void EarlierExport(const std::string& d, int count) {
  // The list names slices 1 to `count`, which is what ties a numbered file to the export. Of the
  // user's files, drum-77.wav has the right form but a number beyond the list, while drum-123.wav
  // and drum-9.wav don't have two digits.
  MakeFolder(d + "/out");
  WriteLoop(d + "/drum.wav");
  std::string csv = "index,start_frame,end_frame,start_seconds,length_seconds,key,key_number\n";
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/out/drum-%02d.wav", i);
    ASSERT_TRUE(clitest::WriteText(d + name, "earlier slice " + std::to_string(i)));
    csv += std::to_string(i) + ",0,1,0,0,C1,36\n";
  }
  ASSERT_TRUE(clitest::WriteText(d + "/out/drum.csv", csv));
  ASSERT_TRUE(clitest::WriteText(d + "/out/drum.mid", "earlier MIDI"));
  for (const char* mine : {"drum-77.wav", "drum-123.wav", "drum-9.wav", "notes.txt"})
    ASSERT_TRUE(clitest::WriteText(d + "/out/" + mine, std::string("the user's ") + mine));
}

// What an export of "drum" in `count` slices may touch.
std::vector<std::string> DrumExport(int count) {
  // Includes drum.sfz, which EarlierExport does not lay out but a new export adds. For a run that
  // shrinks an export, pass the earlier, larger count: the slices it removes count as touched too.
  std::vector<std::string> paths = {"out/drum.mid", "out/drum.csv", "out/drum.sfz"};
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "out/drum-%02d.wav", i);
    paths.emplace_back(name);
  }
  return paths;
}

// `folder` holds exactly `names` (and no staging folder is left).
void HoldsExactly(const std::string& folder, std::vector<std::string> names) {
  std::vector<std::string> present;
  // Files directly in `folder` are kept, and folders by their entry ending in '/'; files inside
  // subfolders are left out. A staging folder left behind would therefore appear as an extra name.
  for (const auto& [name, bytes] : Snapshot(folder))
    if (name.find('/') == std::string::npos || name.back() == '/') present.push_back(name);
  // `present` comes out of the map already sorted, so sorting the expected names lets callers list
  // them in whatever order reads best.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(present, names);
}
void OneLoop(const std::string& d) {
  MakeFolder(d + "/loops");
  WriteLoop(d + "/loops/loop.wav");
}

// An empty `touches` list means the run may change nothing in the scratch folder. In this table
// exit code 2 goes with inputs whose names collide, 3 with an input that can't be opened, and 4
// with output that can't be written or that would meet an existing twin. Writes to /dev/full fail
// with "No space left on device".
const Case kCases[] = {
    // ---- what a command printed must have reached its standard output ----
    {"SamplesJsonToFullDevice",
     OneLoop,
     {"samples", "@DIR/loops", "--json", "-q"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    {"SamplesTableToFullDevice",
     OneLoop,
     {"samples", "@DIR/loops", "-q"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    {"InfoJsonToFullDevice",
     NoFiles,
     {"info", "@PLUGIN", "--json"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    {"InfoToFullDevice",
     NoFiles,
     {"info", "@PLUGIN"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    {"SlicesListToFullDevice",
     OneLoop,
     {"slices", "@DIR/loops/loop.wav"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    {"HelpToFullDevice",
     NoFiles,
     {"slices", "--help"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    {"VersionToFullDevice",
     NoFiles,
     {"--version", "@PLUGIN"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write standard output: No space left on device\n$",
     {},
     nullptr},
    // A render into the full device says so once, as before.
    {"RenderToFullDevice",
     NoFiles,
     {"render", "@PLUGIN", "-o", "-", "--notes", "36@0:0.1", "--seconds", "0.2", "-q"},
     "/dev/full",
     4,
     "^quorlix-host: cannot write to standard output\n$",
     {},
     nullptr},
    // ---- names leave the program valid for each output ----
    {"SamplesJsonIsStrictJson",
     HostileNames,
     {"samples", "@DIR/names", "--json", "-q"},
     nullptr,
     0,
     "^$",
     {},
     [](const std::string&, const RunResult& r) {
       qxtest::Json json;
       std::string error;
       const qxtest::JsonParse parsed = qxtest::ParseJsonIndependently(r.out, json, error);
       // Where no independent parser can be used the case is skipped, not failed; `error` then
       // carries the reason.
       if (parsed == qxtest::JsonParse::kUnavailable) GTEST_SKIP() << error;
       ASSERT_EQ(parsed, qxtest::JsonParse::kOk) << error << "\n" << r.out;
       std::vector<std::string> names, expected;
       for (const qxtest::Json& row : json.find("samples")->items)
         names.push_back(row.find("name")->text);
       // This has to come before the sort below, while the first row is still the first one
       // printed.
       names.erase(names.begin());  // the demo loop
       for (const HostileName& n : kNames) expected.emplace_back(n.valid);
       // Both lists are sorted, so the order of the rows is not checked, but a name that is lost,
       // doubled or altered is.
       std::sort(expected.begin(), expected.end(),
                 [](const std::string& a, const std::string& b) { return a < b; });
       std::sort(names.begin(), names.end());
       EXPECT_EQ(names, expected);
     }},
    {"SamplesPageIsWellFormed",
     [](const std::string& d) {
       HostileNames(d);
       // The page goes into a folder of its own, so that "page/" can cover whatever the run writes
       // there while the sources in names/ stay under the comparison.
       MakeFolder(d + "/page");
     },
     {"samples", "@DIR/names", "--html", "@DIR/page/names.html", "-q"},
     nullptr,
     0,
     "^$",
     {"page/"},
     [](const std::string& d, const RunResult& r) {
       WellFormedXml(d + "/page");
       NoTerminalControls(r.out);
     }},
    {"SlicesMapsAreWellFormed",
     HostileNames,
     {"slices", "@DIR/names/overlong\xC0\xAF.wav", "@DIR/names/surrogate\xED\xA0\x80.wav",
      "@DIR/names/beyond\xF4\x90\x80\x80.wav", "@DIR/names/nonchar\xEF\xBF\xBE.wav",
      "@DIR/names/esc\x1B]0;title\x07\x1B[31mred.wav", "--svg", "@DIR/maps"},
     nullptr,
     0,
     // Pictures named only as a drive takes them, and each rename said.
     "^(quorlix-host: warning: [^\n]*: its files are named [^\n]* is not a plain file name on "
     "every drive\\)\n){4}$",
     {"maps/"},
     [](const std::string& d, const RunResult& r) {
       WellFormedXml(d + "/maps");
       Tree expected;
       // Each byte of an invalid sequence and each control becomes one '_': C0 AF gives two, F4 90
       // 80 80 gives four. The "nonchar" name is kept as it is, which is why five inputs bring
       // only four warnings.
       for (const char* name : {"overlong__.svg", "surrogate___.svg", "beyond____.svg",
                                "nonchar\xEF\xBF\xBE.svg", "esc_]0;title__[31mred.svg"})
         expected[name] = {};
       Tree maps = Snapshot(d + "/maps");
       // The contents have been through xmllint above; clearing them leaves a comparison of names
       // alone.
       for (auto& [name, bytes] : maps) bytes.clear();
       EXPECT_EQ(maps, expected);
       NoTerminalControls(r.err);
       NoTerminalControls(r.out);
       // The listing shows the original name with its controls and invalid bytes spelled out as
       // text, not the name its picture was given.
       EXPECT_NE(r.out.find("esc\\x1B]0;title\\x07\\x1B[31mred: "), std::string::npos) << r.out;
       EXPECT_NE(r.out.find("overlong\\xC0\\xAF: "), std::string::npos) << r.out;
     }},
    {"ControlsInAMessageAreShownEscaped",
     NoFiles,
     {"slices", "@DIR/no\x1B[2Jsuch\xC2\x9B.wav"},
     nullptr,
     3,
     "^quorlix-host: cannot open @DIR/no\\\\x1B\\[2Jsuch\\\\u009B\\.wav: No such file",
     {},
     [](const std::string&, const RunResult& r) { NoTerminalControls(r.err); }},
    // ---- exports never lose a file ----
    {"CaseTwinsRefusedForExport",
     TwoLoops,
     {"slices", "@DIR/x/loop.wav", "@DIR/y/Loop.wav", "--export", "@DIR/out", "-q"},
     nullptr,
     2,
     "^quorlix-host: @DIR/x/loop.wav and @DIR/y/Loop.wav share the name loop / Loop when case is "
     "ignored, as FAT and exFAT drives do: their exports and pictures would collide; rename one\n$",
     {},
     nullptr},
    {"CaseTwinsRefusedForPictures",
     TwoLoops,
     {"slices", "@DIR/x/loop.wav", "@DIR/y/Loop.wav", "--svg", "@DIR/maps", "-q"},
     nullptr,
     2,
     "share the name loop / Loop when case is ignored",
     {},
     nullptr},
    {"CaseTwinOfAnExportFolder",
     [](const std::string& d) {
       // Two inputs are exported, so each gets a folder of its own under out/, and the empty LOOP
       // stands where loop would go. A single input puts its files straight into out/, as in
       // CaseTwinOfAnExportFile.
       TwoLoops(d);
       MakeFolder(d + "/out");
       MakeFolder(d + "/out/LOOP");
       WriteLoop(d + "/drum.wav");
     },
     {"slices", "@DIR/x/loop.wav", "@DIR/drum.wav", "--export", "@DIR/out", "-q"},
     nullptr,
     4,
     "^quorlix-host: @DIR/out holds LOOP, which a drive that ignores case takes for the export "
     "folder loop; remove or rename it first\n$",
     {},
     nullptr},
    {"CaseTwinOfAPicture",
     [](const std::string& d) {
       TwoLoops(d);
       MakeFolder(d + "/maps");
       // The extension differs in case as well, so comparing the stem alone would not find this
       // twin.
       ASSERT_TRUE(clitest::WriteText(d + "/maps/Loop.SVG", "another picture"));
       WriteLoop(d + "/drum.wav");
     },
     {"slices", "@DIR/x/loop.wav", "@DIR/drum.wav", "--svg", "@DIR/maps", "-q"},
     nullptr,
     4,
     "^quorlix-host: @DIR/maps holds Loop.SVG, which a drive that ignores case takes for the "
     "picture loop.svg",
     {},
     nullptr},
    {"CaseTwinOfAnExportFile",
     [](const std::string& d) {
       TwoLoops(d);
       MakeFolder(d + "/out");
       // The run passes --force and must still be refused: the file has another spelling, so it
       // does not belong to the export being replaced.
       ASSERT_TRUE(clitest::WriteText(d + "/out/loop-01.wav", "another export's slice"));
     },
     {"slices", "@DIR/y/Loop.wav", "--export", "@DIR/out", "--force", "-q"},
     nullptr,
     4,
     "^quorlix-host: @DIR/out holds loop-01.wav, which a drive that ignores case takes for this "
     "export's Loop-01.wav; remove or rename it first\n$",
     {},
     nullptr},
    {"ForceReplacesOnlyItsOwnFiles",
     [](const std::string& d) { EarlierExport(d, 8); },
     {"slices", "@DIR/drum.wav", "--chopmode", "8 Equal", "--export", "@DIR/out", "--force", "-q"},
     nullptr,
     0,
     "^$",
     DrumExport(8),
     [](const std::string& d, const RunResult&) {
       std::vector<std::string> names = {"drum-77.wav", "drum-123.wav", "drum-9.wav", "notes.txt"};
       // substr(4) drops "out/", so "out/drum-08.wav" becomes "drum-08.wav".
       for (const std::string& p : DrumExport(8)) names.push_back(p.substr(4));
       HoldsExactly(d + "/out", names);
       // The earlier drum-08.wav held the text "earlier slice 8", so a file that reads as audio
       // shows that the slice was really replaced.
       clitest::Audio slice;
       EXPECT_TRUE(clitest::ReadAudio(d + "/out/drum-08.wav", slice));
     }},
    {"ForceRemovesTheEarlierExportsSlices",
     [](const std::string& d) { EarlierExport(d, 16); },
     {"slices", "@DIR/drum.wav", "--chopmode", "8 Equal", "--export", "@DIR/out", "--force", "-q"},
     nullptr,
     0,
     "^$",
     DrumExport(16),
     [](const std::string& d, const RunResult&) {
       // The earlier export had 16 slices and this one has 8, so drum-09.wav to drum-16.wav must
       // be gone while the user's four files remain.
       std::vector<std::string> names = {"drum-77.wav", "drum-123.wav", "drum-9.wav", "notes.txt"};
       for (const std::string& p : DrumExport(8)) names.push_back(p.substr(4));
       HoldsExactly(d + "/out", names);
     }},
    {"NamesThatAreNotPlainFileNames",
     [](const std::string& d) {
       MakeFolder(d + "/in");
       // Without its ".wav" this name is "..", which as a folder name would lead out of the export
       // folder; the run must use "__" instead.
       WriteLoop(d + "/in/...wav");
       WriteLoop(d + "/in/a:b|c.wav");
       WriteLoop(d + "/in/trailing .wav");
     },
     {"slices", "@DIR/in/...wav", "@DIR/in/a:b|c.wav", "@DIR/in/trailing .wav", "--chopmode",
      "8 Equal", "--export", "@DIR/out", "-q"},
     nullptr,
     0,
     "^quorlix-host: warning: @DIR/in/...wav: its files are named __ \\('..' is not a plain "
     "file name on every drive\\)\n"
     "quorlix-host: warning: @DIR/in/a:b\\|c.wav: its files are named a_b_c [^\n]*\n"
     "quorlix-host: warning: @DIR/in/trailing .wav: its files are named trailing_ [^\n]*\n$",
     {"out/"},
     [](const std::string& d, const RunResult&) {
       HoldsExactly(d + "/out", {"__/", "a_b_c/", "trailing_/"});
       // Eight slices, then the MIDI file, the list and the SFZ. The replacement name is used for
       // the files as well as for their folder.
       HoldsExactly(d + "/out/__",
                    {"__-01.wav", "__-02.wav", "__-03.wav", "__-04.wav", "__-05.wav", "__-06.wav",
                     "__-07.wav", "__-08.wav", "__.mid", "__.csv", "__.sfz"});
     }},
    // Nothing printed, nothing lost: -q with standard output closed.
    {"QuietWithStandardOutputClosed",
     OneLoop,
     {"slices", "@DIR/loops/loop.wav", "-q"},
     "-",
     0,
     "^$",
     {},
     nullptr},
};

// GoogleTest calls this to show the parameter of a failed case, and finds it by argument lookup;
// it must stay in the same namespace as Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CliHostile : public ::testing::TestWithParam<Case> {};

TEST_P(CliHostile, ExitCodeMessageAndNoOtherFileChanged) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string d = dir.path();
  c.setup(d);
  // A failed ASSERT inside a setup helper ends that helper only. Stopping here keeps the program
  // from being run on a half-made layout.
  if (HasFatalFailure()) return;
  // Taken after setup and before the run, so every difference found later comes from the run.
  const Tree before = Snapshot(d);
  const auto fill = [&](const std::string& s) {
    return clitest::ReplaceAll(clitest::ReplaceAll(s, "@PLUGIN", kPlugin), "@DIR", d);
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(fill(a));
  RunResult r;
  if (c.stdoutTo) {
    // Through the shell only for the redirection ("-" closes the output).
    const std::string redirect =
        std::string(c.stdoutTo) == "-" ? ">&-" : std::string("> ") + c.stdoutTo;
    // With sh -c, the first word after the script becomes $0 and the rest "$@", so arguments reach
    // the program without being parsed by the shell. exec replaces the shell with the program, and
    // the exit code and signal seen below are then the program's own.
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" " + redirect, QX_CLI_PATH});
    r = clitest::Run("/bin/sh", args);
  } else {
    r = clitest::Cli(args);
  }
  EXPECT_EQ(r.signal, 0) << "crashed";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(fill(c.message)))) << "standard error:\n"
                                                                     << r.err;

  // Permitted paths are removed from both trees, since a run may create, change or delete them.
  // With "maps/" permitted, a new maps/ folder and its pictures leave `after` and nothing remains
  // to report.
  Tree after = Snapshot(d), kept = before;
  for (const std::string& t : c.touches) {
    // Under returns a copy, so erasing from `after` inside the loop does not disturb the
    // iteration.
    for (const auto& [path, bytes] : Under(after, t)) after.erase(path);
    for (const auto& [path, bytes] : Under(before, t)) kept.erase(path);
  }
  std::string diff;
  // Two passes are needed: this one finds files that were changed or removed, the next one those
  // that are new.
  for (const auto& [path, bytes] : kept)
    if (!after.count(path) || after.at(path) != bytes) diff += " changed or gone: " + path;
  for (const auto& [path, bytes] : after)
    if (!kept.count(path)) diff += " appeared: " + path;
  EXPECT_TRUE(diff.empty()) << diff;
  // Reached even when an expectation above has failed, so a check can't assume that the run
  // succeeded.
  if (c.check) c.check(d, r);
}

INSTANTIATE_TEST_SUITE_P(Table, CliHostile, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- on a drive that ignores case ----

// A FAT image mounted through FUSE for the test's lifetime; mounted() is
// false where the tools or FUSE are missing.
class FatDrive {
 public:
  explicit FatDrive(const std::string& dir) : image_(dir + "/fat.img"), mount_(dir + "/fat") {
    // The unmount tool is looked up first, so nothing is mounted that the destructor could not
    // unmount again.
    unmount_ = clitest::HaveProgram("fusermount")    ? "fusermount"
               : clitest::HaveProgram("fusermount3") ? "fusermount3"
                                                     : "";
    if (!clitest::HaveProgram("mkfs.vfat") || !clitest::HaveProgram("fusefat") ||
        unmount_.empty() || ::mkdir(mount_.c_str(), 0700) != 0)
      return;
    // -C creates the image file, here 32768 blocks of 1 KiB, or 32 MiB. Every early return leaves
    // mounted_ false, and the destructor then does nothing.
    if (clitest::Run("/usr/bin/env", {"mkfs.vfat", "-C", image_, "32768"}).exitCode != 0) return;
    mounted_ = clitest::Run("/usr/bin/env", {"fusefat", "-o", "rw+", image_, mount_}).exitCode == 0;
  }
  ~FatDrive() {
    if (mounted_) clitest::Run("/usr/bin/env", {unmount_, "-u", mount_});
  }
  // A copy would unmount the same folder a second time.
  FatDrive(const FatDrive&) = delete;
  FatDrive& operator=(const FatDrive&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_; }

 private:
  std::string image_, mount_, unmount_;
  bool mounted_ = false;
};

TEST(CliFatDrive, ExportsNeverShareANameThatDiffersInCase) {
  TempDir dir;
  const std::string d = dir.path();
  // Declared after `dir`, so it is destroyed first: the drive is unmounted before the scratch
  // folder that holds its image and mount point goes away.
  const FatDrive fat(d);
  if (!fat.mounted()) GTEST_SKIP() << "no FAT image could be mounted (mkfs.vfat, fusefat, FUSE)";
  TwoLoops(d);
  const std::string out = fat.path() + "/out";
  // The drive itself ignores case.
  ASSERT_TRUE(clitest::WriteText(fat.path() + "/Probe.txt", "x"));
  // Reading the file back under another spelling proves that the mount ignores case; otherwise the
  // checks below would say nothing about such drives.
  ASSERT_EQ(clitest::ReadText(fat.path() + "/probe.TXT"), "x");

  RunResult r = clitest::Cli({"slices", d + "/x/loop.wav", "--export", out, "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without --chopmode this loop gives 16 slices, so the 8 slice run that follows also has to
  // remove loop-09.wav to loop-16.wav.
  EXPECT_EQ(Snapshot(out).size(), 16u + 3u) << "16 slices, the MIDI file, the list, the SFZ";
  r = clitest::Cli(
      {"slices", d + "/x/loop.wav", "--chopmode", "8 Equal", "--export", out, "--force", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  HoldsExactly(out,
               {"loop-01.wav", "loop-02.wav", "loop-03.wav", "loop-04.wav", "loop-05.wav",
                "loop-06.wav", "loop-07.wav", "loop-08.wav", "loop.mid", "loop.csv", "loop.sfz"});
  // Taken once, ahead of two runs that must both be refused; the comparison at the end covers them
  // together.
  const Tree before = Snapshot(fat.path());
  r = clitest::Cli({"slices", d + "/y/Loop.wav", "--export", out, "--force", "-q"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("holds loop-01.wav, which a drive that ignores case takes for this "
                       "export's Loop-01.wav"),
            std::string::npos)
      << r.err;
  r = clitest::Cli(
      {"slices", d + "/x/loop.wav", d + "/y/Loop.wav", "--export", fat.path() + "/two", "-q"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  // Equality also shows that the folder "two" was never created. Comparing inside EXPECT_TRUE
  // keeps file contents out of a failure message.
  EXPECT_TRUE(Snapshot(fat.path()) == before);
}

// ---- an interrupted export leaves the previous one whole ----

TEST(CliExportInterrupted, KeepsThePreviousExportOrNone) {
  TempDir dir;
  const std::string d = dir.path();
  // Long enough that writing its slices takes a while: 30 s of stereo float
  // at 384 kHz.
  std::vector<float> audio(static_cast<std::size_t>(384000) * 30 * 2);
  // i / 2 is the frame number, as left and right alternate. Each 96000 frames, a quarter of a
  // second, begin with 500 loud ones. The file holds 23,040,000 samples, about 92 MB.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = (i / 2) % 96000 < 500 ? 0.7f : 0.01f;
  ASSERT_TRUE(qxtest::WriteWav(d + "/long.wav", 384000, 2, qxtest::WavEncoding::kFloat32, audio));
  audio = {};
  // The second round keeps /out from the first and includes it in its own snapshot, so an export
  // into /new must leave that one alone too.
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "over an earlier export" : "into a new folder");
    const std::string out = d + (earlier ? "/out" : "/new");
    if (earlier) {
      const RunResult r =
          clitest::Cli({"slices", d + "/long.wav", "--chopmode", "8 Equal", "--export", out, "-q"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_TRUE(clitest::WriteText(out + "/notes.txt", "mine"));
    }
    const Tree before = Snapshot(d);
    const pid_t pid = ::fork();
    // The child runs the program directly, with no shell between, so `pid` is the program itself
    // and the signal reaches it. If exec fails the child leaves with 127, which the polling loop
    // sees as an early end.
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(QX_CLI_PATH, QX_CLI_PATH, "slices", (d + "/long.wav").c_str(), "--chopmode",
              "32 Equal", "--export", out.c_str(), "--force", "-q", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // This must come before kill: a failed fork returns -1, and kill with -1 signals every process
    // the user may signal.
    ASSERT_GT(pid, 0);
    // Interrupted as soon as its files are being written.
    bool staging = false;
    int status = 0;
    for (int i = 0; i < 200000 && !staging; ++i) {
      Tree names;
      // Names only, since reading the 92 MB source on every round could let the export finish
      // unseen.
      Walk(d, "", names, false);
      // A staging folder alone is not enough; the path must be a file, so the signal arrives once
      // writing has begun.
      for (const auto& [path, bytes] : names)
        if (path.find(".export-") != std::string::npos && path.back() != '/') staging = true;
      // Polls for the child only while no staged file has been seen. Once one is found the child
      // has not been reaped, so its pid can't have passed to another process before kill.
      if (!staging && ::waitpid(pid, &status, WNOHANG) == pid) break;
    }
    ASSERT_TRUE(staging) << "the export ended before it could be interrupted";
    ::kill(pid, SIGINT);
    // Waits for the child to be gone before the snapshot, so its clean-up is finished and the tree
    // no longer changes.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program has to die of SIGINT itself; ending with an ordinary exit code, even 130, would
    // fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << std::hex << status;
    // The whole scratch folder is compared, so staged files left behind, a lost notes.txt or a
    // half-made /new each fail the test.
    EXPECT_TRUE(Snapshot(d) == before) << "the earlier export (or no folder) as it was";
  }
}

}  // namespace
