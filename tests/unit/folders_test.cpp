// The sample folders' file list: filter, order, cap, and the display name.
#include "library/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "instrument/quorlix.h"
#include "tests/support/test_support.h"

namespace {

// Runs the folder scan on real files in temporary folders, and checks the path and index helpers
// against plain values. A scan test makes its entries with Touch, hands the folders to Scan, and
// compares the returned paths, cut by Names where only the file names matter. Scan builds a new
// Library on each call, so no list carries over between tests. The parameterized suites run one
// test body for each row of their tables.
void Touch(const std::string& path) { ASSERT_TRUE(qxtest::WriteFile(path, {1, 2, 3})); }

std::vector<std::string> Scan(const std::vector<std::string>& folders) {
  quorlix::Library library;
  library.sampleFolders = folders;
  // Seeding an old entry makes each test that uses Scan also show that the scan replaces the list
  // and does not append to it.
  library.fileList = {"stale entry"};
  quorlix::ScanSampleFolders(library);
  // The returned copy is made before `hold` is destroyed, so the list is read under the lock.
  std::lock_guard<std::mutex> hold(library.lock);
  return library.fileList;
}

std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is kept.
  for (const auto& p : paths) names.push_back(p.substr(p.find_last_of('/') + 1));
  return names;
}

TEST(ScanSampleFoldersTest, SortsByNameIgnoringCaseWithFullPaths) {
  qxtest::TempDir dir;
  // Plain byte order would give A, C, b, since capitals sort before small letters. A failed
  // assertion inside Touch ends only Touch, not the test.
  for (const char* n : {"b.wav", "A.wav", "C.WAV"}) Touch(dir.file(n));
  const auto files = Scan({dir.path()});
  EXPECT_EQ(files,
            (std::vector<std::string>{dir.file("A.wav"), dir.file("b.wav"), dir.file("C.WAV")}));
}

struct OrderCase {
  const char* name;
  std::vector<std::string> files;  // in the expected order
};

class ScanOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ScanOrderTest, ListsInOrder) {
  qxtest::TempDir dir;
  auto files = GetParam().files;
  std::reverse(files.begin(), files.end());  // create in another order than expected
  for (const auto& f : files) Touch(dir.file(f));
  EXPECT_EQ(Names(Scan({dir.path()})), GetParam().files);
}

// Were bytes compared as signed, 0xC3 would count as -61 and sort before '2' (50), swapping the
// last two names of PrefixFirst. The row names become test names, so they must be unique and hold
// no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Folders, ScanOrderTest,
    ::testing::Values(
        // The extension plays no part, though '.' sorts after '-'.
        OrderCase{"BaseNameBeforeExtension", {"a.wav", "a-b.wav"}},
        // Digits compare as characters.
        OrderCase{"DigitsAsText", {"Snare 10.wav", "Snare 2.wav"}},
        // A prefix comes first; bytes compare unsigned.
        OrderCase{"PrefixFirst", {"kick.wav", "kick2.wav", "kick\xc3\xa9.wav"}},
        OrderCase{"UpperAndLowerMix", {"alpha.WAV", "Beta.wav", "gamma.Wav", "ZETA.wav"}},
        // Only the last dot starts the extension.
        OrderCase{"InnerDots", {"Kick.Hard.wav", "Kick.Soft.wav", "Kick_A.wav"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ScanSampleFoldersTest, FiltersHiddenForeignAndNonRegularEntries) {
  qxtest::TempDir dir;
  // Near misses on both sides of the rule: an extension one letter too long or too short, ".wav"
  // followed by another extension, and "wav" without a dot.
  for (const char* n : {"keep.wav", "Loud.WAV", ".hidden.wav", ".wav", "loop.aiff", "kick.wave",
                        "kick.wav.bak", "wav", "x.wa"}) {
    Touch(dir.file(n));
  }
  ASSERT_EQ(::mkdir(dir.file("loops.wav").c_str(), 0755), 0);
  // The target is never created, and symlink succeeds all the same. The next link leads to a
  // regular file and is listed under its own name, so the target decides.
  ASSERT_EQ(::symlink(dir.file("gone.wav").c_str(), dir.file("broken.wav").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("keep.wav").c_str(), dir.file("linked.wav").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
  EXPECT_EQ(Names(Scan({dir.path()})),
            (std::vector<std::string>{"keep.wav", "linked.wav", "Loud.WAV"}));
}

TEST(ScanSampleFoldersTest, SubFoldersAreNotSearched) {
  qxtest::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  Touch(dir.file("sub/inner.wav"));
  Touch(dir.file("top.wav"));
  EXPECT_EQ(Names(Scan({dir.path()})), (std::vector<std::string>{"top.wav"}));
}

TEST(ScanSampleFoldersTest, MissingFoldersGiveAnEmptyList) {
  qxtest::TempDir dir;
  Touch(dir.file("file.wav"));
  EXPECT_TRUE(Scan({dir.file("missing"), dir.file("also missing")}).empty());
  EXPECT_TRUE(Scan({dir.file("file.wav")}).empty());  // a file is not a folder
  EXPECT_TRUE(Scan({}).empty());
}

TEST(ScanSampleFoldersTest, MergesBothFoldersIntoOneOrder) {
  qxtest::TempDir a, b;
  Touch(a.file("b.wav"));
  Touch(a.file("d.wav"));
  // Listing folder by folder would give b, d, A, c; the expected order takes from the two folders
  // in turn.
  Touch(b.file("A.wav"));
  Touch(b.file("c.wav"));
  const auto files = Scan({a.path(), b.path()});
  EXPECT_EQ(files, (std::vector<std::string>{b.file("A.wav"), a.file("b.wav"), b.file("c.wav"),
                                             a.file("d.wav")}));
}

TEST(ScanSampleFoldersTest, AFolderListedTwiceGivesEachFileOnce) {
  qxtest::TempDir dir;
  // Three names differ only in case, so repeats must be judged by exact path. This needs a
  // case-sensitive file system; otherwise the three would be one file.
  for (const char* n : {"Kick.wav", "kick.wav", "KICK.wav", "snare.wav"}) Touch(dir.file(n));
  const auto files = Scan({dir.path(), dir.path()});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(Names(files).back(), "snare.wav");
  // adjacent_find sees only neighbours, so equal paths must first be brought together.
  auto sorted = files;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST(ScanSampleFoldersTest, TwoHundredFilesKeepTheFirst127) {
  qxtest::TempDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    char name[32];
    // Zero padding makes text order match number order, so the expected list is s000 to s126.
    std::snprintf(name, sizeof name, "s%03d.wav", i);
    Touch(dir.file(name));
    expected.push_back(dir.file(name));
  }
  expected.resize(127);
  EXPECT_EQ(Scan({dir.path()}), expected);
}

TEST(ScanSampleFoldersTest, RepeatsMergeBeforeTheCap) {
  // 100 files seen twice make 200 entries but only 100 distinct paths: all stay.
  qxtest::TempDir dir;
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%03d.wav", i);
    Touch(dir.file(name));
    expected.push_back(dir.file(name));
  }
  // Cutting the sorted 200 entries to 127 before merging would leave only t000 to t063, 64 files.
  EXPECT_EQ(Scan({dir.path(), dir.path()}), expected);
}

TEST(ScanSampleFoldersTest, EmptyScanReplacesTheOldList) {
  quorlix::Library library;
  library.fileList = {"/old/a.wav", "/old/b.wav"};
  quorlix::ScanSampleFolders(library);
  EXPECT_TRUE(library.fileList.empty());
}

struct BaseNameCase {
  const char* path;
  const char* name;
};

class BaseNameTest : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(BaseNameTest, CutsFolderAndExtension) {
  EXPECT_EQ(quorlix::BaseName(GetParam().path), GetParam().name);
}

// "/a.b/c" shows that a dot in a folder name starts no extension, and the "C:" row that a
// backslash also ends a folder.
INSTANTIATE_TEST_SUITE_P(Folders, BaseNameTest,
                         ::testing::Values(BaseNameCase{"/x/Kick.Hard.wav", "Kick.Hard"},
                                           BaseNameCase{"noext", "noext"},
                                           BaseNameCase{"/x/noext", "noext"},
                                           BaseNameCase{"C:\\samples\\Snare.WAV", "Snare"},
                                           BaseNameCase{"/a.b/c", "c"}, BaseNameCase{"/x/.wav", ""},
                                           BaseNameCase{"plain.wav", "plain"},
                                           BaseNameCase{"/x/", ""}, BaseNameCase{"", ""}));

// Values of 0 or below, or an empty list, give -1; otherwise the index is the smaller of value and
// count, less one. Value 4 with 3 files gives 3 - 1 = 2.
TEST(FileIndexTest, FollowsTheIndexRule) {
  EXPECT_EQ(quorlix::FileIndexForValue(0, 3), -1);
  EXPECT_EQ(quorlix::FileIndexForValue(-5, 3), -1);
  EXPECT_EQ(quorlix::FileIndexForValue(1, 0), -1);
  EXPECT_EQ(quorlix::FileIndexForValue(127, 0), -1);
  EXPECT_EQ(quorlix::FileIndexForValue(1, 3), 0);
  EXPECT_EQ(quorlix::FileIndexForValue(3, 3), 2);
  EXPECT_EQ(quorlix::FileIndexForValue(4, 3), 2);
  EXPECT_EQ(quorlix::FileIndexForValue(127, 3), 2);
  EXPECT_EQ(quorlix::FileIndexForValue(127, 127), 126);
}

struct FolderCase {
  const char* plugin;
  const char* first;
};

class UserSampleFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UserSampleFolderTest, RemovesTwoComponents) {
  // Only the first folder is checked. "/media/x/Plugins/Slicer" loses "Slicer" and "Plugins", then
  // gains the samples folder; "/a" runs out of components and stops at the root.
  EXPECT_EQ(quorlix::SampleFoldersFor(GetParam().plugin).front(), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UserSampleFolderTest,
    ::testing::Values(FolderCase{"/media/x/Plugins/Slicer", "/media/x/Quorlix Samples"},
                      FolderCase{"/a", "/Quorlix Samples"}, FolderCase{"/a/b", "/Quorlix Samples"},
                      FolderCase{"plugins", "plugins/Quorlix Samples"},
                      FolderCase{"x/y", "x/Quorlix Samples"},
                      FolderCase{"C:\\p\\q\\r", "C:\\p/Quorlix Samples"}));

}  // namespace
