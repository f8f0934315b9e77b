// Finding the plug-in's folder: path helpers, the maps-line parser, the
// search with a fake file system, the environment and the library's own path.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <set>
#include <string>

#include "plugin/folder.h"

namespace {

// Checks how the plug-in's folder is found, from plain string helpers up to the running process.
// Tables drive the path helpers, the maps-line parser and the library search. The search takes its
// existence test as an argument, so its table runs against the names in gFiles while gProbed
// records what was asked. The last tests use the real environment, disk and /proc/self/exe, and
// those that change MPC_PLUGIN_FOLDER put it back through a guard object.
struct PathCase {
  const char* in;
  const char* normalised;
  const char* parent;  // of the normalised path
  const char* last;
};

class PathHelpers : public testing::TestWithParam<PathCase> {};

TEST_P(PathHelpers, NormaliseParentAndLastComponent) {
  const PathCase& c = GetParam();
  const std::string n = mpc::NormalisePath(c.in);
  EXPECT_EQ(n, c.normalised);
  // Parent and last component get the normalised text, not the raw input, so these rows say
  // nothing about how either helper treats backslashes or trailing slashes.
  EXPECT_EQ(mpc::ParentPath(n), c.parent);
  EXPECT_EQ(mpc::LastComponent(n), c.last);
}

// The root is its own parent and has an empty last component. A bare name such as x.so has an
// empty parent, not a dot, and an empty path stays empty throughout.
INSTANTIATE_TEST_SUITE_P(
    Table, PathHelpers,
    testing::Values(PathCase{"C:\\plugins\\x\\", "C:/plugins/x", "C:/plugins", "x"},
                    PathCase{"/", "/", "/", ""}, PathCase{"///", "/", "/", ""},
                    PathCase{"/a", "/a", "/", "a"}, PathCase{"/a/b//", "/a/b", "/a", "b"},
                    PathCase{"x.so", "x.so", "", "x.so"}, PathCase{"", "", "", ""},
                    PathCase{"rel/dir/", "rel/dir", "rel", "dir"},
                    PathCase{"a\\b/c", "a/b/c", "a/b", "c"}));

// The path is what the output string must hold after the call; "untouched" there means the parser
// may not write to it.
struct MapsCase {
  const char* line;
  unsigned long long address;
  bool holds;
  const char* path;
};

class MapsLine : public testing::TestWithParam<MapsCase> {};

TEST_P(MapsLine, ParsesRangeAndPath) {
  const MapsCase& c = GetParam();
  // The seed tells "left alone" from "cleared": a rejected line must keep it, while a matching
  // anonymous mapping must replace it with an empty string.
  std::string path = "untouched";
  EXPECT_EQ(mpc::MapsLineHolds(c.line, c.address, path), c.holds);
  EXPECT_EQ(path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MapsLine,
    testing::Values(
        MapsCase{"7f0000001000-7f0000002000 r-xp 00001000 08:01 1234   /usr/lib/vst/Q.so\n",
                 0x7f0000001800ull, true, "/usr/lib/vst/Q.so"},
        MapsCase{"7f0000001000-7f0000002000 r-xp 00001000 08:01 1234   /opt/Q.so (deleted)\n",
                 0x7f0000001000ull, true, "/opt/Q.so"},
        MapsCase{"7f0000001000-7f0000002000 r-xp 00001000 08:01 1234   /opt/My Lib.so\r\n",
                 0x7f0000001000ull, true, "/opt/My Lib.so"},
        // The end of the range is outside it.
        MapsCase{"7f0000001000-7f0000002000 r-xp 00001000 08:01 1234   /opt/Q.so\n",
                 0x7f0000002000ull, false, "untouched"},
        MapsCase{"7f0000001000-7f0000002000 r-xp 00001000 08:01 1234   /opt/Q.so\n",
                 0x7f0000000fffull, false, "untouched"},
        // An anonymous mapping holds the address but names no file.
        MapsCase{"00400000-00500000 rw-p 00000000 00:00 0 \n", 0x400010ull, true, ""},
        MapsCase{"garbage\n", 0ull, false, "untouched"},
        MapsCase{"1000-2000\n", 0x1800ull, false, "untouched"},
        MapsCase{"", 0ull, false, "untouched"}));

// This plain test can share the fixture's name because googletest registers the table's suite as
// Table/MapsLine.
TEST(MapsLine, NullLineIsRejected) {
  std::string path;
  EXPECT_FALSE(mpc::MapsLineHolds(nullptr, 0, path));
}

// The fake file system of one search: the set of files that exist.
std::set<std::string> gFiles;
// A vector keeps repeated questions, so its size is the number of existence checks made.
std::vector<std::string> gProbed;
bool FakeExists(const std::string& file) {
  gProbed.push_back(file);
  return gFiles.count(file) != 0;
}

struct SearchCase {
  const char* what;
  const char* library;
  std::set<std::string> files;
  const char* expected;
};
std::ostream& operator<<(std::ostream& os, const SearchCase& c) { return os << c.what; }

class FolderSearch : public testing::TestWithParam<SearchCase> {};

// Both globals outlive a case, so they are set afresh before the search; leftovers would add files
// or inflate the probe count.
TEST_P(FolderSearch, FindsTheExpectedFolder) {
  gFiles = GetParam().files;
  gProbed.clear();
  EXPECT_EQ(mpc::PluginFolderFromLibrary(GetParam().library, &FakeExists), GetParam().expected);
  // The limit is on disk checks, and it holds for rows that find nothing too.
  EXPECT_LE(gProbed.size(), 4u);
}

// For /a/b/c/d/x.so the four levels are /a/b/c/d, /a/b/c, /a/b and /a, so plugin.json in /a still
// counts; from /a/b/c/d/e it is the fifth level and does not. Without a probe, a bundle gives its
// Contents/Resources, a VST folder its parent, and other paths the library's own folder. The root
// row is spelled //plugin.json because the fake compares exact strings.
INSTANTIATE_TEST_SUITE_P(
    Table, FolderSearch,
    testing::Values(
        SearchCase{"bundle with probe above",
                   "/a/b/X.vst/Contents/MacOS/x.so",
                   {"/a/b/plugin.json"},
                   "/a/b"},
        SearchCase{"bundle without probe",
                   "/a/b/X.vst/Contents/MacOS/x.so",
                   {},
                   "/a/b/X.vst/Contents/Resources"},
        SearchCase{"bundle, probe five levels up is too far",
                   "/p/q/r/s/t/X.vst/Contents/MacOS/x.so",
                   {"/p/plugin.json"},
                   "/p/q/r/s/t/X.vst/Contents/Resources"},
        SearchCase{"VST folder", "/a/VST/x.so", {}, "/a"},
        SearchCase{
            "VST folder with its own probe", "/a/VST/x.so", {"/a/VST/plugin.json"}, "/a/VST"},
        SearchCase{"probe in the parent", "/a/b/x.so", {"/a/plugin.json"}, "/a"},
        SearchCase{"probe at the root", "/a/b/x.so", {"//plugin.json"}, "/"},
        SearchCase{"no probe", "/a/b/x.so", {}, "/a/b"},
        SearchCase{"four levels are tried", "/a/b/c/d/x.so", {"/a/plugin.json"}, "/a"},
        SearchCase{"the fifth is not", "/a/b/c/d/e/x.so", {"/a/plugin.json"}, "/a/b/c/d/e"},
        SearchCase{"backslashes", "C:\\a\\b\\x.so", {}, "C:/a/b"},
        SearchCase{"a bare file name", "x.so", {}, ""}, SearchCase{"empty path", "", {}, ""}));

TEST(ContentPath, JoinsUnderContent) {
  // An empty folder must give a relative path; a leading slash here would point at the root of the
  // disk.
  EXPECT_EQ(mpc::ContentPathIn("", "Samples"), "Content/Samples");
  EXPECT_EQ(mpc::ContentPathIn("/a/b", "Samples"), "/a/b/Content/Samples");
  EXPECT_EQ(mpc::ContentPathIn("/a/b", "//Samples\\Drums\\"), "/a/b/Content/Samples/Drums");
  // The real folder depends on where the test runs, so the expected value is built from
  // PluginFolder itself.
  EXPECT_EQ(mpc::ContentFolder(), mpc::PluginFolder().empty() ? std::string("Content")
                                                              : mpc::PluginFolder() + "/Content");
  EXPECT_EQ(mpc::ContentPath("Samples"), mpc::ContentPathIn(mpc::PluginFolder(), "Samples"));
}

// Restores MPC_PLUGIN_FOLDER when a test has changed it.
class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    const char* v = std::getenv("MPC_PLUGIN_FOLDER");
    had_ = v != nullptr;
    // The text is copied because a later setenv may invalidate the pointer from getenv. The
    // separate flag keeps "unset" apart from "set but empty".
    if (v) value_ = v;
  }
  ~EnvironmentGuard() {
    if (had_)
      setenv("MPC_PLUGIN_FOLDER", value_.c_str(), 1);
    else
      unsetenv("MPC_PLUGIN_FOLDER");
  }

 private:
  bool had_ = false;
  std::string value_;
};

TEST(PluginFolder, TheEnvironmentWinsAndIsNormalised) {
  EnvironmentGuard guard;
  setenv("MPC_PLUGIN_FOLDER", "C:\\plugins\\x\\", 1);
  EXPECT_EQ(mpc::FindPluginFolder(), "C:/plugins/x");
  setenv("MPC_PLUGIN_FOLDER", "/", 1);
  EXPECT_EQ(mpc::FindPluginFolder(), "/");
  setenv("MPC_PLUGIN_FOLDER", "/does/not/exist/", 1);  // never tested on disk
  EXPECT_EQ(mpc::FindPluginFolder(), "/does/not/exist");
  setenv("MPC_PLUGIN_FOLDER", "", 1);  // empty: the library's location decides
  // The expected side repeats the library search with a real file check, so the test holds
  // wherever the binary lies.
  EXPECT_EQ(mpc::FindPluginFolder(),
            mpc::PluginFolderFromLibrary(mpc::OwnLibraryPath(), [](const std::string& f) {
              std::FILE* file = std::fopen(f.c_str(), "rb");
              if (file) std::fclose(file);
              return file != nullptr;
            }));
}

TEST(PluginFolder, IsComputedOnceAndKept) {
  EnvironmentGuard guard;
  // Taken before the variable changes, and as a copy, so the later comparison is against the
  // earlier text.
  const std::string first = mpc::PluginFolder();
  setenv("MPC_PLUGIN_FOLDER", "/somewhere/else", 1);
  EXPECT_EQ(mpc::PluginFolder(), first);
}

// In the test binary the anchor lies in the executable itself.
TEST(OwnLibraryPath, NamesTheFileThatHoldsThisCode) {
  const std::string path = mpc::OwnLibraryPath();
  ASSERT_FALSE(path.empty());
  char own[PATH_MAX];
  char found[PATH_MAX];
  // Both sides go through realpath, since either may be a symbolic link; /proc/self/exe is one on
  // Linux.
  ASSERT_NE(realpath("/proc/self/exe", own), nullptr);
  ASSERT_NE(realpath(path.c_str(), found), nullptr) << path;
  EXPECT_STREQ(found, own);
}

}  // namespace
