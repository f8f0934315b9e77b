// quorlix-host against hostile files and users: outputs that are lost,
// names that are not what they seem, exports that meet other files. Every
// case checks the exit code, the message, and that every file the run had
// no business with is byte for byte as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <regex>

#include "tests/cli/cli_support.h"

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
  EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << "standard error:\n" << r.err;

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
