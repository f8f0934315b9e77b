// A sample file chosen by path: the mailbox that carries the path from any
// thread, and the loader pass that loads it with the folder files' fall-back.
#include "library/path_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"
#include "library/folders.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"

namespace quorlix {
namespace {

TEST(PathMailbox, HoldsOnePathUntilTakenAndCarriesTooLongOnesAsEmpty) {
  auto box = std::make_unique<PathMailbox>();
  std::string taken;
  EXPECT_FALSE(box->take(taken));
  EXPECT_TRUE(box->post("/a/b.wav", 8));
  EXPECT_FALSE(box->post("/c.wav", 6)) << "a second path overwrote a waiting one";
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "/a/b.wav");
  EXPECT_FALSE(box->take(taken));

  const std::string huge(PathMailbox::kCapacity + 1, 'x');
  EXPECT_TRUE(box->post(huge.data(), huge.size()));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "");
  EXPECT_TRUE(box->post(nullptr, 12));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "");
  const std::string full(PathMailbox::kCapacity, 'y');
  EXPECT_TRUE(box->post(full.data(), full.size()));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, full);
}

// Two posting threads (an audio thread's patch message, a main thread's
// state restore) and the loader taking: every path arrives whole.
TEST(PathMailboxThreads, PathsArriveWholeFromTwoPostingThreads) {
  auto box = std::make_unique<PathMailbox>();
  std::atomic<bool> stop{false};
  const std::string paths[2] = {std::string(300, 'a'), std::string(700, 'b')};
  std::atomic<int> posted{0};
  auto poster = [&](const std::string& path) {
    while (!stop.load()) posted += box->post(path.data(), path.size());
  };
  std::thread first(poster, std::cref(paths[0])), second(poster, std::cref(paths[1]));
  int taken = 0, torn = 0;
  std::string path;
  while (taken < 2000) {
    if (!box->take(path)) continue;
    ++taken;
    torn += path != paths[0] && path != paths[1];
  }
  stop.store(true);
  first.join();
  second.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GE(posted.load(), taken);
}

struct PathCase {
  const char* file;  // inside the scratch folder; "" for the empty path
  bool loads;
};

class LoaderPathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    qxtest::KeyedWav keyed;
    keyed.seconds = 0.5;
    ASSERT_TRUE(qxtest::WriteKeyedWav(folder.file("in folder.wav"), keyed));
    keyed.tonic = 7;
    ASSERT_TRUE(qxtest::WriteKeyedWav(elsewhere.file("chosen.wav"), keyed));
    ASSERT_TRUE(qxtest::WriteBrokenWav(elsewhere.file("broken.wav")));
    engine.library.sampleFolders = {folder.path()};
    InstallFirstSample(engine);
  }
  void TearDown() override { StopEngine(engine); }

  std::string chosenPath() {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    return engine.library.chosenPath;
  }
  std::string currentName() {
    std::lock_guard<std::mutex> guard(engine.library.lock);
    return engine.library.currentName;
  }

  qxtest::TempDir folder, elsewhere;
  Engine engine{ParameterDefaults()};
  LoaderState state;
};

TEST_P(LoaderPathTest, LoadsTheFileOrFallsBackToTheDemoLoop) {
  const PathCase c = GetParam();
  const std::string path = c.file[0] ? elsewhere.file(c.file) : std::string();
  LoaderPass(engine, state);  // settle the first slicing
  ASSERT_TRUE(engine.samples.pathRequest.post(path.data(), path.size()));
  EXPECT_TRUE(LoaderPass(engine, state)) << "no new map for the request";
  const SliceMap* map = engine.handoff.currentMap.load();
  ASSERT_NE(map, nullptr);
  if (c.loads) {
    EXPECT_EQ(map->sample->path, path);
    EXPECT_EQ(currentName(), "chosen");
    EXPECT_EQ(chosenPath(), path);
    EXPECT_EQ(engine.published.detectedKey.load(), 7 + 12);
  } else {
    EXPECT_EQ(map->sample, engine.samples.demoSample);
    EXPECT_EQ(currentName(), kDemoLoopName);
    EXPECT_EQ(chosenPath(), "");
  }
  // The choice stays while `sample` stays; moving it picks a folder file.
  EXPECT_FALSE(LoaderPass(engine, state));
  engine.params[kSample].store(1.0f);
  EXPECT_TRUE(LoaderPass(engine, state));
  EXPECT_EQ(currentName(), "in folder");
  EXPECT_EQ(chosenPath(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderPathTest,
                         ::testing::Values(PathCase{"chosen.wav", true},
                                           PathCase{"broken.wav", false},
                                           PathCase{"missing.wav", false}, PathCase{"", false}));

}  // namespace
}  // namespace quorlix
