// A sample file chosen by path: the mailbox that carries the latest path
// from any thread, the loader pass that loads it with the folder files'
// fall-back, and the order of requests by path and by name.
#include "library/path_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "library/folders.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"

namespace quorlix {
namespace {

TEST(PathMailbox, KeepsTheLatestPathUntilTakenAndCarriesTooLongOnesAsEmpty) {
  auto box = std::make_unique<PathMailbox>();
  std::string taken;
  EXPECT_FALSE(box->take(taken));
  EXPECT_FALSE(box->peek(taken));
  EXPECT_TRUE(box->post("/a/b.wav", 8));
  EXPECT_TRUE(box->post("/c.wav", 6)) << "a newer path was refused";
  ASSERT_TRUE(box->peek(taken));
  EXPECT_EQ(taken, "/c.wav");
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "/c.wav") << "the loader took an older path than the latest";
  EXPECT_FALSE(box->take(taken));
  EXPECT_FALSE(box->peek(taken));

  EXPECT_TRUE(box->post("/d.wav", 6));
  EXPECT_TRUE(box->withdraw());
  EXPECT_FALSE(box->peek(taken));
  EXPECT_FALSE(box->take(taken)) << "a withdrawn path was still taken";
  EXPECT_TRUE(box->post("/e.wav", 6));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "/e.wav");

  const std::string huge(PathMailbox::kCapacity + 1, 'x');
  EXPECT_TRUE(box->post(huge.data(), huge.size()));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "");
  EXPECT_TRUE(box->post(nullptr, 12));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "");
  const std::string full(PathMailbox::kCapacity, 'y');
  EXPECT_TRUE(box->post(full.data(), full.size()));
  EXPECT_TRUE(box->post("/f.wav", 6));  // shorter than what the slot held before
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, "/f.wav");
  EXPECT_TRUE(box->post(full.data(), full.size()));
  ASSERT_TRUE(box->take(taken));
  EXPECT_EQ(taken, full);
}

// Two posting threads (an audio thread's patch message, a main thread's
// state restore), a reader peeking as a save does, and the loader taking:
// every path arrives whole, and the last one posted is the last one taken.
TEST(PathMailboxThreads, PathsArriveWholeFromTwoPostingThreads) {
  constexpr int kPosts = 3000;
  auto box = std::make_unique<PathMailbox>();
  const std::string paths[2] = {std::string(300, 'a'), std::string(700, 'b')};
  std::atomic<int> postersDone{0};
  std::atomic<int> tornPeeks{0};
  auto poster = [&](const std::string& path) {
    for (int n = 0; n < kPosts; ++n) {
      while (!box->post(path.data(), path.size())) std::this_thread::yield();
      std::this_thread::yield();
    }
    postersDone.fetch_add(1);
  };
  std::thread first(poster, std::cref(paths[0])), second(poster, std::cref(paths[1]));
  std::thread peeker([&] {
    std::string seen;
    while (postersDone.load() < 2)
      if (box->peek(seen) && seen != paths[0] && seen != paths[1]) tornPeeks.fetch_add(1);
  });
  int taken = 0, torn = 0;
  std::string path;
  const auto takeOne = [&] {
    if (!box->take(path)) return false;
    ++taken;
    torn += path != paths[0] && path != paths[1];
    return true;
  };
  while (postersDone.load() < 2) takeOne();
  first.join();
  second.join();
  peeker.join();
  takeOne();  // what the last post left
  EXPECT_FALSE(box->take(path)) << "a path was taken twice";
  EXPECT_GT(taken, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(tornPeeks.load(), 0);

  const std::string last = "/the/last.wav";
  ASSERT_TRUE(box->post(last.data(), last.size()));
  ASSERT_TRUE(box->take(path));
  EXPECT_EQ(path, last);
  EXPECT_FALSE(box->take(path));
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

// Requests of both kinds in any order, with the loader's passes run by
// hand: the latest request is what a save reports at once and what plays
// after the passes; nothing asked for earlier comes back.
struct RequestStep {
  char kind;         // 'p': a file chosen by path (in `elsewhere`), 'n': a name
  const char* what;  // the file, or the name ("" withdraws, as a restore of neither does)
};

struct RequestOrderCase {
  const char* name;
  std::vector<RequestStep> steps;
  const char* nextName;  // what a save reports and what then plays
  const char* nextFile;  // in `elsewhere`; "" when not chosen by path
};

// clang-format off
const RequestOrderCase kRequestOrderCases[] = {
  {"APathReplacesAWaitingPath", {{'p', "a.wav"}, {'p', "b.wav"}}, "b", "b.wav"},
  {"ANameWithdrawsAWaitingPath", {{'p', "a.wav"}, {'n', "in folder"}}, "in folder", ""},
  {"APathAfterAWaitingName", {{'n', "in folder"}, {'p', "a.wav"}}, "a", "a.wav"},
  {"NeitherWithdrawsBoth", {{'n', "in folder"}, {'p', "a.wav"}, {'n', ""}}, kDemoLoopName, ""},
};
// clang-format on

void PrintTo(const RequestOrderCase& c, std::ostream* os) { *os << c.name; }

class SampleRequestOrder : public ::testing::TestWithParam<RequestOrderCase> {
 protected:
  void SetUp() override {
    qxtest::KeyedWav keyed;
    keyed.seconds = 0.3;
    ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/in folder.wav", keyed));
    ASSERT_TRUE(qxtest::WriteKeyedWav(elsewhere.file("a.wav"), keyed));
    ASSERT_TRUE(qxtest::WriteKeyedWav(elsewhere.file("b.wav"), keyed));
    StopLoader(plugin.engine);  // the passes are this test's own
  }
  void TearDown() override { qxtest::ClearSampleFolders(); }

  qxtest::TempDir elsewhere;
  Quorlix plugin;
};

TEST_P(SampleRequestOrder, TheLatestRequestIsSavedAndPlays) {
  const RequestOrderCase& c = GetParam();
  for (const RequestStep& step : c.steps) {
    if (step.kind == 'p') {
      const std::string path = elsewhere.file(step.what);
      ASSERT_TRUE(plugin.requestSamplePath(path.data(), path.size()));
    } else {
      plugin.requestSampleName(step.what);
    }
  }
  const std::string nextPath = c.nextFile[0] ? elsewhere.file(c.nextFile) : std::string();
  // The name a state chunk stores, after its three-byte marker.
  const auto chunkName = [this] {
    std::vector<std::uint8_t> extra;
    plugin.saveExtraState(extra);
    return extra.size() < 3 ? std::string() : std::string(extra.begin() + 3, extra.end());
  };
  std::string name, path;
  plugin.currentSample(name, path);
  EXPECT_EQ(name, c.nextName) << "before the loader ran";
  EXPECT_EQ(path, nextPath) << "before the loader ran";
  EXPECT_EQ(chunkName(), c.nextName) << "before the loader ran";

  LoaderState state;
  for (int pass = 0; pass < 3; ++pass) LoaderPass(plugin.engine, state);
  plugin.currentSample(name, path);
  EXPECT_EQ(name, c.nextName) << "after the loader ran";
  EXPECT_EQ(path, nextPath) << "after the loader ran";
  EXPECT_EQ(chunkName(), c.nextName) << "after the loader ran";
  const SliceMap* map = plugin.engine.handoff.currentMap.load();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->sample->name, c.nextName);
}

INSTANTIATE_TEST_SUITE_P(Orders, SampleRequestOrder, ::testing::ValuesIn(kRequestOrderCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quorlix
