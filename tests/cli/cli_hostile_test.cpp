// quorlix-host against hostile files and users: outputs that are lost,
// names that are not what they seem, exports that meet other files. Every
// case checks the exit code, the message, and that every file the run had
// no business with is byte for byte as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

#include "tests/cli/cli_support.h"
#include "tests/support/json_check.h"

namespace {

using clitest::RunResult;
using clitest::TempDir;

const std::string kPlugin = QX_PLUGIN_PATH;

// Every file and folder under `dir` (relative path -> bytes; folders end in
// '/'), read without following links.
using Tree = std::map<std::string, std::vector<std::uint8_t>>;
void Walk(const std::string& root, const std::string& rel, Tree& tree) {
  DIR* d = ::opendir((root + "/" + rel).c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::lstat((root + "/" + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      tree[path + "/"] = {};
      Walk(root, path, tree);
    } else {
      tree[path] =
          S_ISREG(st.st_mode) ? qxtest::ReadFile(root + "/" + path) : std::vector<std::uint8_t>{};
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
  Tree out;
  for (const auto& [path, bytes] : tree)
    if (path.rfind(prefix, 0) == 0) out[path] = bytes;
  return out;
}

std::vector<float> Loop(std::size_t frames) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = (i % 2000 < 200 ? 0.8f : 0.05f) * ((i / 7) % 2 ? 1.0f : -1.0f);
  return s;
}

void WriteLoop(const std::string& path, std::size_t frames = 16000) {
  ASSERT_TRUE(qxtest::WriteWav(path, 8000, 1, qxtest::WavEncoding::kPcm16, Loop(frames))) << path;
}

void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0) << path; }

struct Case {
  const char* name;
  // Lays out the scratch folder @DIR before the run.
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> args;  // "@DIR" is the scratch folder, "@PLUGIN" the plug-in
  // When set, standard output goes to this file instead of being captured.
  const char* stdoutTo;
  int exitCode;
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
  const char* valid;
};
#define QX_FFFD "\xEF\xBF\xBD"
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
  if (!clitest::HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const Tree files = Snapshot(folder);
  EXPECT_FALSE(files.empty());
  for (const auto& [name, bytes] : files) {
    const RunResult x = clitest::Run("/usr/bin/env", {"xmllint", "--noout", folder + "/" + name});
    EXPECT_EQ(x.exitCode, 0) << name << ": " << x.err;
  }
}

// No byte that a terminal takes as a control: ESC, BEL, C1 as UTF-8.
void NoTerminalControls(const std::string& text) {
  for (char c : {'\x1B', '\x07', '\x9B'}) EXPECT_EQ(text.find(c), std::string::npos) << text;
  EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
}

void NoFiles(const std::string&) {}
void OneLoop(const std::string& d) {
  MakeFolder(d + "/loops");
  WriteLoop(d + "/loops/loop.wav");
}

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
       if (parsed == qxtest::JsonParse::kUnavailable) GTEST_SKIP() << error;
       ASSERT_EQ(parsed, qxtest::JsonParse::kOk) << error << "\n" << r.out;
       std::vector<std::string> names, expected;
       for (const qxtest::Json& row : json.find("samples")->items)
         names.push_back(row.find("name")->text);
       names.erase(names.begin());  // the demo loop
       for (const HostileName& n : kNames) expected.emplace_back(n.valid);
       std::sort(expected.begin(), expected.end(),
                 [](const std::string& a, const std::string& b) { return a < b; });
       std::sort(names.begin(), names.end());
       EXPECT_EQ(names, expected);
     }},
    {"SamplesPageIsWellFormed",
     [](const std::string& d) {
       HostileNames(d);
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
     "^$",
     {"maps/"},
     [](const std::string& d, const RunResult& r) {
       WellFormedXml(d + "/maps");
       NoTerminalControls(r.out);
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

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CliHostile : public ::testing::TestWithParam<Case> {};

TEST_P(CliHostile, ExitCodeMessageAndNoOtherFileChanged) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string d = dir.path();
  c.setup(d);
  if (HasFatalFailure()) return;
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
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" " + redirect, QX_CLI_PATH});
    r = clitest::Run("/bin/sh", args);
  } else {
    r = clitest::Cli(args);
  }
  EXPECT_EQ(r.signal, 0) << "crashed";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(fill(c.message)))) << "standard error:\n"
                                                                     << r.err;

  Tree after = Snapshot(d), kept = before;
  for (const std::string& t : c.touches) {
    for (const auto& [path, bytes] : Under(after, t)) after.erase(path);
    for (const auto& [path, bytes] : Under(before, t)) kept.erase(path);
  }
  std::string diff;
  for (const auto& [path, bytes] : kept)
    if (!after.count(path) || after.at(path) != bytes) diff += " changed or gone: " + path;
  for (const auto& [path, bytes] : after)
    if (!kept.count(path)) diff += " appeared: " + path;
  EXPECT_TRUE(diff.empty()) << diff;
  if (c.check) c.check(d, r);
}

INSTANTIATE_TEST_SUITE_P(Table, CliHostile, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
