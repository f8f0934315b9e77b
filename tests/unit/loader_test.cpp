// The loader's pass and the map hand-off, driven one pass at a time on the
// test's thread (no loader thread), plus the instrument object around them.
#include "instrument/loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "engine/choices.h"
#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "library/folders.h"
#include "tests/support/parameter_rows.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"

namespace quorlix {
namespace {

using qxtest::KeyedWav;

// An engine over one scratch sample folder holding a.wav, b.wav, c.wav
// (of different lengths) and broken.wav, started without its thread.
class LoaderPassTest : public ::testing::Test {
 protected:
  // Files a, b and c last 0.5, 0.75 and 1.0 seconds, so a frame count alone tells which one was
  // loaded: 22050, 33075 or 44100 frames at 44100 Hz.
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      KeyedWav keyed;
      keyed.seconds = 0.5 + 0.25 * i;
      keyed.tonic = 2 * i;
      ASSERT_TRUE(qxtest::WriteKeyedWav(
          dir.file(std::string(1, static_cast<char>('a' + i)) + ".wav"), keyed));
    }
    ASSERT_TRUE(qxtest::WriteBrokenWav(dir.file("broken.wav")));
    engine.library.sampleFolders = {dir.path()};
    // What InstallFirstSample does, with one demo loop for all tests: it is
    // immutable, and synthesizing it is most of an engine start.
    ScanSampleFolders(engine.library);
    engine.samples.demoSample = SharedDemo();
    engine.samples.currentSample = engine.samples.demoSample;
    // The map goes straight into currentMap with nothing to replace, so a test begins with one
    // published map. The test's first pass is what retires it.
    engine.handoff.currentMap.store(SliceAndPublish(engine, engine.samples.currentSample));
  }
  // The static is built once and keeps one reference until the process ends, so stopping an engine
  // drops that engine's references but never destroys the loop. StopFreesEveryMapAndSample counts
  // on this when it checks the use count.
  static SamplePtr SharedDemo() {
    static const SamplePtr demo = [] {
      auto s = std::make_shared<Sample>();
      MakeDemoLoop(*s);
      Analyse(*s);
      return s;
    }();
    return demo;
  }
  // This also runs after a test that has already stopped its engine, so StopEngine has to accept
  // repeated calls.
  void TearDown() override { StopEngine(engine); }

  // Files sort as a, b, broken, c.
  static constexpr float kA = 1, kB = 2, kBroken = 3, kC = 4;

  // Runs one pass on the test's own thread. The remembered selection and slicing values live in
  // state and carry over from call to call, so a result depends on the passes before it. True
  // means the pass published a new map, false that it found nothing to do.
  bool Pass() { return LoaderPass(engine, state); }
  // Writes the plain value into the snapshot the loader reads, without going through an instrument
  // object or its normalized cells.
  void Set(int index, float value) { engine.params[index].store(value); }
  SliceMap* Current() { return engine.handoff.currentMap.load(); }
  std::string CurrentName() {
    std::lock_guard<std::mutex> g(engine.library.lock);
    return engine.library.currentName;
  }
  void Request(const std::string& name) {
    std::lock_guard<std::mutex> g(engine.library.lock);
    engine.library.requestedName = name;
  }
  // One audio block of the hand-off.
  SliceMap* Block() {
    SliceMap* m = AcquireBlockMap(engine.handoff, engine.voice);
    // Finishing only counts the block. The map stays reported in mapInUse until a later acquire
    // replaces it, which is why TheMapInUseIsNeverFreed can finish three blocks and still find its
    // map kept.
    FinishBlock(engine.handoff);
    return m;
  }

  // Declared before the engine and therefore destroyed after it, so the folder outlasts the engine
  // that reads from it.
  qxtest::TempDir dir;
  Engine engine{ParameterDefaults()};
  LoaderState state;
};

// A fresh LoaderState makes the first pass cut the demo loop again although no parameter has
// moved. From then on the values are remembered and further passes are idle.
TEST(EngineStart, InstallsTheDemoLoopAndTheFirstPassReslicesOnce) {
  qxtest::TempDir dir;
  Engine engine{ParameterDefaults()};
  engine.library.sampleFolders = {dir.path()};
  InstallFirstSample(engine);
  SliceMap* first = engine.handoff.currentMap.load();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->sample, engine.samples.demoSample);
  EXPECT_EQ(engine.samples.currentSample, engine.samples.demoSample);
  EXPECT_EQ(engine.samples.demoSample->name, "Demo Loop 92");
  {
    // The inner braces release the lock before the passes below. std::mutex is not recursive, so a
    // pass on this thread that wanted the same lock could never get it.
    std::lock_guard<std::mutex> g(engine.library.lock);
    EXPECT_EQ(engine.library.currentName, "Demo Loop 92");
  }
  EXPECT_EQ(engine.published.sliceCount.load(), 16);
  EXPECT_TRUE(engine.handoff.retiredMaps.empty());
  EXPECT_FALSE(engine.loader.loaderThread.joinable());

  LoaderState state;
  EXPECT_TRUE(LoaderPass(engine, state));
  EXPECT_NE(engine.handoff.currentMap.load(), first);
  // No audio block has run, so the replaced map has to wait in the retired list instead of being
  // freed by the pass that replaced it.
  ASSERT_EQ(engine.handoff.retiredMaps.size(), 1u);
  EXPECT_EQ(engine.handoff.retiredMaps[0], first);
  EXPECT_FALSE(LoaderPass(engine, state));
  EXPECT_FALSE(LoaderPass(engine, state));
  StopEngine(engine);
}

// The value is rounded and then limited to the list: 2.4 picks file 2 (b), 127 picks the last of
// the four files (c), and 0 or -3 picks the demo loop. A file that cannot be read ends at the demo
// loop as well.
TEST_F(LoaderPassTest, SelectsFilesByValueAndFallsBackToTheDemoLoop) {
  Pass();
  struct Case {
    float value;
    const char* name;
  } cases[] = {{kB, "b"},
               {kA, "a"},
               {kC, "c"},
               {127.0f, "c"},
               {0.0f, "Demo Loop 92"},
               {kBroken, "Demo Loop 92"},
               {2.4f, "b"},
               {-3.0f, "Demo Loop 92"}};
  for (const Case& c : cases) {
    Set(kSample, c.value);
    // A pass is expected to publish even when the sample stays the same, as from 4 to 127 (both c)
    // or from 0 to the broken file (both the demo loop). What counts is that the rounded selection
    // changed, not what it resolves to.
    EXPECT_TRUE(Pass()) << c.value;
    EXPECT_EQ(engine.samples.currentSample->name, c.name) << c.value;
    EXPECT_EQ(CurrentName(), c.name) << c.value;
    EXPECT_EQ(Current()->sample, engine.samples.currentSample) << c.value;
    if (std::string(c.name) != "Demo Loop 92") {
      EXPECT_EQ(engine.samples.currentSample->path, dir.file(std::string(c.name) + ".wav"));
      // The first letter gives the length: for "b" it is 0.5 + 0.25 * 1 = 0.75 seconds, or 33075
      // frames.
      EXPECT_EQ(engine.samples.currentSample->frames(),
                static_cast<std::size_t>((0.5 + 0.25 * (c.name[0] - 'a')) * 44100));
    } else {
      // The fallback must be the very same shared object, not a newly made loop with the same
      // name.
      EXPECT_EQ(engine.samples.currentSample, engine.samples.demoSample);
    }
  }
}

TEST_F(LoaderPassTest, ChangingTheSelectionReloadsFromDiskEachTime) {
  Pass();
  Set(kSample, kA);
  Pass();
  // A raw pointer is enough for the later comparison. No block runs in this test, so the retired
  // map of this first load keeps the sample alive and its address cannot be reused by the second
  // load.
  const Sample* firstLoad = engine.samples.currentSample.get();
  Set(kSample, kB);
  Pass();
  Set(kSample, kA);
  Pass();
  EXPECT_EQ(engine.samples.currentSample->name, "a");
  EXPECT_NE(engine.samples.currentSample.get(), firstLoad);
  Set(kSample, 1.3f);  // still rounds to a: no reload, no re-slice
  EXPECT_FALSE(Pass());
}

TEST_F(LoaderPassTest, FindsFilesAddedAfterStart) {
  Pass();
  // Only four files exist, so 5 is limited to the last one, c.
  Set(kSample, 5.0f);
  Pass();
  EXPECT_EQ(engine.samples.currentSample->name, "c");
  KeyedWav keyed;
  ASSERT_TRUE(qxtest::WriteKeyedWav(dir.file("d.wav"), keyed));
  // With d.wav present the list has five entries and 6 is limited to d. Setting 5 again would not
  // do, because an unchanged selection gives the pass no reason to look at the folders.
  Set(kSample, 6.0f);  // a new value: the folders are scanned again
  Pass();
  EXPECT_EQ(engine.samples.currentSample->name, "d");
}

// One move of one parameter: from is in place before the first pass and so becomes the remembered
// value, and to is what the loader is then asked to judge.
struct ResliceCase {
  const char* what;
  int param;
  float from;
  float to;
  bool reslices;
};

// The fixture is already a Test, so only the parameter interface is added here; TestWithParam
// would bring in a second Test base.
class Reslice : public LoaderPassTest, public ::testing::WithParamInterface<ResliceCase> {};

TEST_P(Reslice, FollowsTheThresholds) {
  const ResliceCase& c = GetParam();
  Set(c.param, c.from);
  Pass();
  // An idle pass shows that the starting value has settled, so the result of the next pass can
  // only come from the move to c.to.
  EXPECT_FALSE(Pass());
  Set(c.param, c.to);
  EXPECT_EQ(Pass(), c.reslices) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reslice,
    ::testing::Values(ResliceCase{"sens +0.005", kSens, 50.0f, 50.005f, false},
                      ResliceCase{"sens +0.02", kSens, 50.0f, 50.02f, true},
                      ResliceCase{"sens -0.02", kSens, 50.0f, 49.98f, true},
                      ResliceCase{"bpm +0.005", kBpm, 120.0f, 120.005f, false},
                      ResliceCase{"bpm +0.02", kBpm, 120.0f, 120.02f, true},
                      ResliceCase{"bpm 0 to 39 (still automatic)", kBpm, 0.0f, 39.0f, true},
                      ResliceCase{"chopmode within rounding", kChopMode, 3.0f, 3.4f, false},
                      ResliceCase{"chopmode to the next mode", kChopMode, 3.0f, 3.6f, true},
                      ResliceCase{"volume is not the loader's", kVolume, 0.0f, -6.0f, false},
                      ResliceCase{"bank is not the loader's", kBank, 0.0f, 3.0f, false}));

// An idle pass must not update the remembered value, or a slow sweep in tiny steps would never
// re-slice. 50.012 is only 0.006 from the previous setting but 0.012 from the remembered 50, so it
// triggers, and 50.012 is remembered from then on.
TEST_F(LoaderPassTest, SmallMovesAddUpAgainstTheRememberedValue) {
  Pass();
  Set(kSens, 50.006f);
  EXPECT_FALSE(Pass());
  Set(kSens, 50.012f);
  EXPECT_TRUE(Pass());
  Set(kSens, 50.018f);
  EXPECT_FALSE(Pass());  // 0.006 from the value of the last re-slice
}

// A pass that re-slices because of a load leaves the remembered sensitivity at 50. Had it stored
// 50.008, the next value, 50.016, would be only 0.008 away. After that second re-slice 50.016 is
// remembered, and 50.02 is just 0.004 from it.
TEST_F(LoaderPassTest, AReloadAloneKeepsTheRememberedSensAndBpm) {
  Pass();
  Set(kSens, 50.008f);
  Set(kSample, kA);
  EXPECT_TRUE(Pass());  // the load re-slices; 50 stays remembered
  Set(kSens, 50.016f);
  EXPECT_TRUE(Pass());  // 0.016 from 50
  Set(kSens, 50.02f);
  EXPECT_FALSE(Pass());
}

// Modes 2 and 1 give 8 and 32 slices. The unchanged sample pointer shows that a new map shares the
// loaded sample and the file is not read again.
TEST_F(LoaderPassTest, ResliceOfTheSameSampleUsesTheCurrentValues) {
  Set(kSample, kC);
  Pass();
  const Sample* loaded = engine.samples.currentSample.get();
  Set(kChopMode, 2.0f);
  Pass();
  EXPECT_EQ(Current()->count(), 8);
  EXPECT_EQ(Current()->sample.get(), loaded);
  Set(kChopMode, 1.0f);
  Pass();
  EXPECT_EQ(Current()->count(), 32);
  EXPECT_EQ(engine.published.sliceCount.load(), 32);
  EXPECT_EQ(Current()->sample.get(), loaded);
}

// The loader answers a name request in two places: it stores the index in its own parameter
// snapshot, and it leaves the same index in pendingSampleIndex, from where Quorlix::process
// carries it to the host's cell.
TEST_F(LoaderPassTest, NameRequestSelectsAndReloadsAPresentFile) {
  Set(kSample, kB);
  Pass();
  const Sample* before = engine.samples.currentSample.get();
  // Requesting the file that is already selected still has to reload it, so a request cannot be
  // skipped by comparing indexes.
  Request("b");
  EXPECT_TRUE(Pass());
  EXPECT_EQ(engine.samples.currentSample->name, "b");
  EXPECT_NE(engine.samples.currentSample.get(), before);  // reloaded though already current
  EXPECT_EQ(engine.param(kSample), kB);
  EXPECT_EQ(engine.published.pendingSampleIndex.load(), 2);

  Request("c");
  Pass();
  EXPECT_EQ(engine.samples.currentSample->name, "c");
  EXPECT_EQ(engine.param(kSample), kC);
  // Nothing in this fixture takes the pending index, since Block covers only the map hand-off. It
  // stays at 2 until the second request overwrites it with 4.
  EXPECT_EQ(engine.published.pendingSampleIndex.load(), 4);
  std::lock_guard<std::mutex> g(engine.library.lock);
  EXPECT_TRUE(engine.library.requestedName.empty());
}

// The demo loop is not in the file list, so its name has to be recognised separately and mapped to
// index 0.
TEST_F(LoaderPassTest, NameRequestForTheDemoLoopSelectsZero) {
  Set(kSample, kA);
  Pass();
  Request("Demo Loop 92");
  EXPECT_TRUE(Pass());
  EXPECT_EQ(engine.samples.currentSample, engine.samples.demoSample);
  EXPECT_EQ(engine.param(kSample), 0.0f);
  EXPECT_EQ(engine.published.pendingSampleIndex.load(), 0);
}

// Names match exactly, including case, and without the file extension, so "A" and "a.wav" both
// miss a.wav. An empty name means that there is no request.
TEST_F(LoaderPassTest, NameRequestsThatMatchNothingChangeNothing) {
  Set(kSample, kA);
  Pass();
  SliceMap* map = Current();
  for (const char* name : {"missing", "A", "a.wav", ""}) {
    Request(name);
    EXPECT_FALSE(Pass()) << name;
    EXPECT_EQ(Current(), map) << name;
    EXPECT_EQ(engine.param(kSample), kA) << name;
    // -1 stands for no index waiting. A miss must leave it alone, or the audio thread would move
    // the host's parameter.
    EXPECT_EQ(engine.published.pendingSampleIndex.load(), -1) << name;
    // A request that matches nothing is used up too, so it is not tried again in later passes. The
    // guard ends with the loop body, before the next Request locks the same mutex.
    std::lock_guard<std::mutex> g(engine.library.lock);
    EXPECT_TRUE(engine.library.requestedName.empty()) << name;
  }
}

TEST_F(LoaderPassTest, NameRequestMatchesTheLastOfEqualNames) {
  qxtest::TempDir second;
  KeyedWav keyed;
  ASSERT_TRUE(qxtest::WriteKeyedWav(second.file("a.wav"), keyed));
  engine.library.sampleFolders.push_back(second.path());
  Request("a");
  Pass();
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> g(engine.library.lock);
    files = engine.library.fileList;
  }
  // The fixture's four files plus the second a.wav.
  ASSERT_EQ(files.size(), 5u);
  const int last = BaseName(files[1]) == "a" ? 2 : 1;  // the two a.wav come first, in either order
  EXPECT_EQ(engine.published.pendingSampleIndex.load(), last);
  // Index 0 is the demo loop, so index n stands for files[n - 1]. With last at 2 the expected path
  // is files[1].
  EXPECT_EQ(engine.samples.currentSample->path, files[static_cast<std::size_t>(last - 1)]);
}

// A retired map can go once two blocks have been counted since its retirement and it is no longer
// the one reported in use. This test is about the block count, the next one about the map in use.
TEST_F(LoaderPassTest, RetiredMapsWaitForTwoBlocksAndTheMapInUse) {
  Pass();
  Block();
  Block();
  // Nothing has changed for this pass to slice, yet it still collects: freeing is part of a pass
  // whether or not a new map is published.
  Pass();  // frees the start-up map
  EXPECT_TRUE(engine.handoff.retiredMaps.empty());

  // With processing stopped, every re-slice adds a retired map.
  for (int mode = 0; mode < 3; ++mode) {
    // Each round sets a different mode from the one before, so each pass publishes one map and
    // retires one. With no blocks counted in between, the list grows to three.
    Set(kChopMode, static_cast<float>((mode + 1) % kChopModeCount));
    Pass();
  }
  EXPECT_EQ(engine.handoff.retiredMaps.size(), 3u);
  SliceMap* newest = Current();

  // The first block takes the newest map; one block is not enough.
  EXPECT_EQ(Block(), newest);
  // The block took the newest map, so none of the three retired ones is in use. They are held back
  // only by the count, which stands at one.
  CollectRetired(engine.handoff);
  EXPECT_EQ(engine.handoff.retiredMaps.size(), 3u);
  Block();
  CollectRetired(engine.handoff);
  EXPECT_TRUE(engine.handoff.retiredMaps.empty());
}

// The map in use is protected however many blocks have been counted since it was retired; the
// count alone must never free it.
TEST_F(LoaderPassTest, TheMapInUseIsNeverFreed) {
  Pass();
  Block();
  Block();
  Pass();  // frees the start-up map
  ASSERT_TRUE(engine.handoff.retiredMaps.empty());
  SliceMap* playing = AcquireBlockMap(engine.handoff, engine.voice);  // a block starts on it
  Set(kSample, kA);
  Pass();  // publishes a's map and retires the one playing
  ASSERT_EQ(engine.handoff.retiredMaps.size(), 1u);
  EXPECT_EQ(engine.handoff.retiredMaps[0], playing);
  FinishBlock(engine.handoff);
  FinishBlock(engine.handoff);
  FinishBlock(engine.handoff);
  CollectRetired(engine.handoff);  // three blocks counted, but the map is still reported in use
  ASSERT_EQ(engine.handoff.retiredMaps.size(), 1u);
  // Its data is still readable.
  EXPECT_EQ(playing->ends.back(), static_cast<std::uint32_t>(playing->sample->frames()));
  // Taking a's map replaces the pointer in mapInUse. Enough blocks have already been counted, so
  // the old map can be collected without finishing another one.
  AcquireBlockMap(engine.handoff, engine.voice);
  CollectRetired(engine.handoff);
  EXPECT_TRUE(engine.handoff.retiredMaps.empty());
}

// A loaded sample is shared by currentSample and by the maps cut from it. After the switch to b
// the retired map is the last owner, so collecting that map also frees the audio data.
TEST_F(LoaderPassTest, FreeingTheLastMapOfAFileFreesTheFile) {
  Set(kSample, kA);
  Pass();
  // A weak pointer watches the sample without adding an owner, which would keep it alive and spoil
  // the test.
  const std::weak_ptr<const Sample> a = engine.samples.currentSample;
  Set(kSample, kB);
  Pass();
  EXPECT_FALSE(a.expired());  // its map waits for the audio thread
  Block();
  Block();
  Pass();
  EXPECT_TRUE(a.expired());
}

TEST_F(LoaderPassTest, ANewSampleCutsVoicesAndAResliceDoesNot) {
  Pass();
  // Gives the voices a first map, so that the next block moves from one map of the demo loop to
  // another one.
  Block();
  for (Voice& v : engine.voice.voices) v.active = true;
  Set(kChopMode, 2.0f);
  Pass();  // same sample
  Block();
  int sounding = 0;
  for (const Voice& v : engine.voice.voices) sounding += v.active;
  EXPECT_EQ(sounding, 16);
  Set(kSample, kA);
  Pass();
  EXPECT_EQ(sounding, 16);
  // The voices are cut on the audio side, when a block takes a map with a different sample, and
  // not when the loader publishes it.
  Block();
  sounding = 0;
  for (const Voice& v : engine.voice.voices) sounding += v.active;
  EXPECT_EQ(sounding, 0);
  EXPECT_EQ(engine.voice.lastMap, Current());
  EXPECT_EQ(engine.handoff.mapInUse.load(), Current());
}

// No block ever runs here, so the retired maps have not met the usual conditions for being freed.
// Stopping has to release them regardless.
TEST_F(LoaderPassTest, StopFreesEveryMapAndSample) {
  Set(kSample, kA);
  Pass();
  Set(kChopMode, 1.0f);
  Pass();
  const std::weak_ptr<const Sample> a = engine.samples.currentSample;
  ASSERT_FALSE(engine.handoff.retiredMaps.empty());
  StopEngine(engine);
  EXPECT_TRUE(a.expired());
  EXPECT_EQ(engine.samples.demoSample, nullptr);
  EXPECT_EQ(engine.samples.currentSample, nullptr);
  // SharedDemo returns its pointer by value, so the temporary counts as the second owner. A higher
  // number would mean that a map or the engine still held the loop.
  EXPECT_EQ(SharedDemo().use_count(), 2);  // the static and this copy: no map holds it
  EXPECT_EQ(engine.handoff.currentMap.load(), nullptr);
  EXPECT_TRUE(engine.handoff.retiredMaps.empty());
  // retiredAt is emptied together with retiredMaps, so the two lists stay in step.
  EXPECT_TRUE(engine.handoff.retiredAt.empty());
  StopEngine(engine);  // a second stop is harmless
}

// A new engine is not marked as running. LoaderMain is called directly on this thread, so the test
// would hang if it entered its loop.
TEST(LoaderThread, DoesNotStartWhenNotRunning) {
  Engine engine{ParameterDefaults()};
  LoaderMain(engine);  // returns at once
  EXPECT_EQ(engine.handoff.currentMap.load(), nullptr);
}

using qxtest::Eventually;

TEST(LoaderThread, LoadsANewSelectionInTheBackground) {
  qxtest::TempDir dir;
  KeyedWav keyed;
  keyed.seconds = 3.0;
  ASSERT_TRUE(qxtest::WriteKeyedWav(dir.file("one.wav"), keyed));
  Engine engine{ParameterDefaults()};
  engine.library.sampleFolders = {dir.path()};
  StartEngine(engine);
  SliceMap* start = engine.handoff.currentMap.load();
  engine.params[kSample].store(1.0f);
  // The audio side keeps taking the newest map meanwhile.
  ASSERT_TRUE(Eventually([&] {
    SliceMap* m = AcquireBlockMap(engine.handoff, engine.voice);
    FinishBlock(engine.handoff);
    // A new pointer alone proves nothing, since the loader's first pass may just have cut the demo
    // loop again. The length decides: 3 seconds are 132300 frames. m can still be read after
    // FinishBlock, because it stays reported in use until the next acquire.
    return m != start && m->sample->frames() == 3u * 44100u;
  }));
  StopLoader(engine);
  {
    std::lock_guard<std::mutex> g(engine.library.lock);
    EXPECT_EQ(engine.library.currentName, "one");
  }
  StopEngine(engine);
}

// ---- the parameter descriptors ----

struct DescriptorCase {
  const char* id;
  const char* name;
  mpc::ParameterKind kind;
  const char* unit;
  float min, max, def;
  std::int32_t decimals;
  bool log;
  float skew;
  std::vector<std::string> choices;
};

// The published table (tests/support/parameter_rows.h) in the base's terms.
const std::vector<DescriptorCase>& ExpectedDescriptors() {
  // Built on first use and kept for the rest of the run, so the returned reference stays valid.
  static const std::vector<DescriptorCase> rows = [] {
    const std::pair<std::string_view, mpc::ParameterKind> kinds[] = {
        {"float", mpc::kFloat}, {"int", mpc::kInt}, {"bool", mpc::kBool}, {"choice", mpc::kChoice}};
    std::vector<DescriptorCase> out;
    for (const qxtest::ParameterRow& row : qxtest::PublishedParameters()) {
      mpc::ParameterKind kind = mpc::kFloat;
      for (const auto& [name, k] : kinds)
        if (name == row.kind) kind = k;
      out.push_back({row.id, row.name, kind, row.unit, row.min, row.max, row.def, row.decimals,
                     row.log, row.skew, row.choices});
    }
    return out;
  }();
  return rows;
}

// All published parameters are expected to be automatable, so that is checked here directly and
// has no field in DescriptorCase. The id is added to the messages to show which row failed.
void ExpectDescriptor(const mpc::ParameterInfo& info, const DescriptorCase& c) {
  EXPECT_EQ(info.id, c.id);
  EXPECT_EQ(info.name, c.name) << c.id;
  EXPECT_EQ(info.kind, c.kind) << c.id;
  EXPECT_EQ(info.unit, c.unit) << c.id;
  EXPECT_EQ(info.min, c.min) << c.id;
  EXPECT_EQ(info.max, c.max) << c.id;
  EXPECT_EQ(info.defaultValue, c.def) << c.id;
  EXPECT_EQ(info.decimals, c.decimals) << c.id;
  EXPECT_EQ(info.log, c.log) << c.id;
  EXPECT_EQ(info.skew, c.skew) << c.id;
  EXPECT_TRUE(info.automatable) << c.id;
  EXPECT_EQ(info.choices, c.choices) << c.id;
}

TEST(ParameterDescriptors, TableRowsConvertToTheExpectedDescriptors) {
  const auto& table = ParameterTable();
  const auto& expected = ExpectedDescriptors();
  ASSERT_EQ(table.size(), 25u);
  // Rows are compared by position, so a changed order fails as well. The position is also the
  // index by which the engine and the host address a parameter.
  for (std::size_t i = 0; i < table.size(); ++i)
    ExpectDescriptor(MakeParameterInfo(table[i]), expected[i]);
}

TEST(ParameterDescriptors, ConversionFollowsTheKind) {
  // Rows unlike any in the table: truncation toward zero, the toggle's
  // half-way default, a choice row's own min and max ignored, and a
  // logarithmic flag or unit that only a float row carries over.
  const quorlix::ParameterSpec intRow{"steps", "Steps", mpc::kInt, -2.7f, 9.9f,
                                      -1.6f,   "st",    {},        true,  3};
  // Casting drops the fraction toward zero: -2.7 becomes -2 (rounding down would give -3), 9.9
  // becomes 9 and -1.6 becomes -1. The three decimals and the logarithmic flag of the row are
  // dropped, but an integer keeps its unit.
  ExpectDescriptor(MakeParameterInfo(intRow),
                   {"steps", "Steps", mpc::kInt, "st", -2, 9, -1, 0, false, 1.0f, {}});
  const quorlix::ParameterSpec onRow{"hold", "Hold", mpc::kBool, 3, 7, 0.5f, "x", {}, true, 0};
  // A toggle ignores its row's range of 3 to 7 and always gets 0 to 1. The default of 0.5 counts
  // as on, while 0.49 below counts as off.
  ExpectDescriptor(MakeParameterInfo(onRow),
                   {"hold", "Hold", mpc::kBool, "", 0, 1, 1, 2, false, 1.0f, {}});
  const quorlix::ParameterSpec offRow{"hold", "Hold", mpc::kBool, 0, 1, 0.49f, "", {}, false, 1};
  EXPECT_EQ(MakeParameterInfo(offRow).defaultValue, 0.0f);
  static constexpr const char* kXyz[] = {"x", "y", "z"};
  const quorlix::ParameterSpec choiceRow{"mode", "Mode", mpc::kChoice, 5,    50,
                                         1.9f,   "u",    kXyz,         true, 4};
  // The range of a choice comes from its list: three entries give 0 to 2, whatever the row's 5 to
  // 50 says. The default of 1.9 is cut to entry 1.
  ExpectDescriptor(MakeParameterInfo(choiceRow),
                   {"mode", "Mode", mpc::kChoice, "", 0, 2, 1, 2, false, 1.0f, {"x", "y", "z"}});
  const quorlix::ParameterSpec emptyChoice{"none", "None", mpc::kChoice, 0, 3, 0, "", {}, false, 1};
  // With no entries, count minus one would give -1; the maximum has to stop at 0.
  EXPECT_EQ(MakeParameterInfo(emptyChoice).max, 0.0f);
  // The skew belongs to the id, whatever the kind.
  const quorlix::ParameterSpec attackInt{"attack", "Attack", mpc::kInt, 0, 10, 0, "", {}, false, 1};
  EXPECT_EQ(MakeParameterInfo(attackInt).skew, 0.4f);
}

// ---- the instrument object ----

struct FolderCase {
  const char* plugin;
  std::vector<std::string> folders;
};

class SampleFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SampleFolders, LieBesideThePluginsFolderAndInContent) {
  EXPECT_EQ(SampleFoldersFor(GetParam().plugin), GetParam().folders);
}

// The side folder lies two levels above the plugin's own: /a/b/c gives /a. Backslashes count as
// separators too, although the parts added use forward slashes. A path without any separator is
// kept as the base, and an empty path yields only the relative content folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleFolders,
    ::testing::Values(FolderCase{"/media/drive/Plugins/Quorlix",
                                 {"/media/drive/Quorlix Samples",
                                  "/media/drive/Plugins/Quorlix/Content/Samples"}},
                      FolderCase{"/a/b/c", {"/a/Quorlix Samples", "/a/b/c/Content/Samples"}},
                      FolderCase{"/x", {"/Quorlix Samples", "/x/Content/Samples"}},
                      FolderCase{"plain", {"plain/Quorlix Samples", "plain/Content/Samples"}},
                      FolderCase{"C:\\a\\b\\c",
                                 {"C:\\a/Quorlix Samples", "C:\\a\\b\\c/Content/Samples"}},
                      FolderCase{"", {"Content/Samples"}}));

// Each test gets its own instrument, whose loader thread is already running when the test body
// starts. Library names are therefore read under the lock, and results of the loader have to be
// waited for.
class InstrumentTest : public ::testing::Test {
 protected:
  // The sample folders belong to the whole process, so files left behind would shift the indexes
  // in later tests. The plugin member is destroyed only after this call.
  void TearDown() override { qxtest::ClearSampleFolders(); }
  // At most 256 frames fit the buffers. Both channel pointers are passed even when outputs is 1,
  // so a test can see whether the second one is left alone.
  void Block(int frames = 64, int outputs = 2) {
    float* channels[2] = {left, right};
    mpc::ProcessContext context;
    context.outputs = channels;
    context.numOutputs = outputs;
    context.numFrames = frames;
    plugin.process(context);
  }
  std::string CurrentName() {
    std::lock_guard<std::mutex> g(plugin.engine.library.lock);
    return plugin.engine.library.currentName;
  }
  std::string Requested() {
    std::lock_guard<std::mutex> g(plugin.engine.library.lock);
    return plugin.engine.library.requestedName;
  }

  Quorlix plugin;
  float left[256];
  float right[256];
};

TEST_F(InstrumentTest, UsesTheProcessPluginFolder) {
  // Removing the known ending leaves the folder two levels up, where the side folder is expected.
  const std::string root = qxtest::PluginFolder().substr(
      0, qxtest::PluginFolder().size() - std::strlen("/Plugins/Quorlix"));
  EXPECT_EQ(plugin.engine.library.sampleFolders,
            (std::vector<std::string>{root + "/Quorlix Samples", qxtest::SampleFolder()}));
  EXPECT_EQ(qxtest::SideSampleFolder(), root + "/Quorlix Samples");
}

TEST_F(InstrumentTest, StartsWithDefaultsAndTheDemoLoop) {
  EXPECT_EQ(plugin.numParameters(), 25);
  EXPECT_TRUE(plugin.programs.empty());
  // Every row of the table, registered in its order with its default.
  for (int i = 0; i < 25; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const mpc::ParameterInfo row = MakeParameterInfo(ParameterTable()[index]);
    const mpc::ParameterInfo& info = plugin.params[index];
    EXPECT_EQ(info.id, row.id) << i;
    EXPECT_EQ(info.kind, row.kind) << i;
    EXPECT_EQ(info.min, row.min) << i;
    EXPECT_EQ(info.max, row.max) << i;
    EXPECT_EQ(info.defaultValue, row.defaultValue) << i;
    EXPECT_EQ(info.choices, row.choices) << i;
    // Two copies are kept per parameter: the host's cell holds the normalized value, the engine's
    // snapshot the plain one. Both have to start from the same default.
    EXPECT_FLOAT_EQ(*plugin.paramValues[index], mpc::Plugin::normalize(info, row.defaultValue))
        << i;
    EXPECT_EQ(plugin.engine.param(i), row.defaultValue) << i;
  }
  EXPECT_EQ(std::string(plugin.name), "Quorlix");
  EXPECT_EQ(std::string(plugin.vendor), "KORVATH");
  EXPECT_EQ(plugin.uniqueId, 0x516B5672);
  EXPECT_EQ(plugin.version, 2000);
  EXPECT_TRUE(plugin.isInstrument);
  EXPECT_EQ(plugin.numInputs, 0);
  EXPECT_EQ(plugin.numOutputs, 2);
  EXPECT_FALSE(plugin.receivesMidi);
  EXPECT_FALSE(plugin.sendsMidi);
  for (std::int32_t role : plugin.roleParams) EXPECT_EQ(role, -1);
  EXPECT_EQ(plugin.engine.param(kCutoff), 18000.0f);
  EXPECT_EQ(plugin.engine.param(kBaseNote), 36.0f);
  // Only the presence of a map is checked, because the loader's first pass may replace the
  // start-up map at any moment.
  EXPECT_NE(plugin.engine.handoff.currentMap.load(), nullptr);
  EXPECT_EQ(CurrentName(), "Demo Loop 92");
  EXPECT_TRUE(plugin.engine.loader.loaderRunning.load());
  EXPECT_TRUE(plugin.engine.loader.loaderThread.joinable());
}

TEST_F(InstrumentTest, SavesTheMarkerAndTheCurrentName) {
  // The byte already in the vector shows that saving appends and does not clear what is there.
  std::vector<std::uint8_t> out = {7};
  plugin.saveExtraState(out);
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow, and
  // the D and e of "Demo" are hex digits. The total is 1 byte already there, 3 of marker and 12 of
  // name, 16 in all.
  const std::string expected = std::string("\x07QV\x01") + "Demo Loop 92";
  EXPECT_EQ(std::string(out.begin(), out.end()), expected);
  EXPECT_EQ(out.size(), 16u);
}

TEST_F(InstrumentTest, LoadsOnlyStatesWithTheMarker) {
  // In turn: a wrong third byte, a state shorter than the marker, the wrong letter case and a
  // wrong second letter.
  const std::string bad[] = {std::string("QV\x02Kick", 7), std::string("QV", 2),
                             std::string("qv\x01Kick", 7), std::string("QW\x01Kick", 7)};
  for (const std::string& s : bad) {
    plugin.loadExtraState(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    EXPECT_EQ(Requested(), "") << s;
  }
  const std::string good = std::string("QV\x01", 3) + "Kick Loop";
  plugin.loadExtraState(reinterpret_cast<const std::uint8_t*>(good.data()), good.size());
  const std::string later = std::string("QV\x01", 3) + "Snare \xC3\xA9";
  plugin.loadExtraState(reinterpret_cast<const std::uint8_t*>(later.data()), later.size());
  // The loader may already have taken the first; the latest is what remains or was taken.
  const std::string r = Requested();
  // Neither name belongs to a file, so the loader may drop the request at any time. The first name
  // must not be left, since the second load replaced it.
  EXPECT_TRUE(r.empty() || r == "Snare \xC3\xA9") << r;
}

TEST_F(InstrumentTest, PrepareSetsTheRateAndResetsVoices) {
  // A rate has to be above 1000 to be accepted: 1000.0 falls back to 44100, 1000.5 is kept. NaN
  // fails any such comparison and so falls back as well.
  struct {
    double rate;
    double expected;
  } cases[] = {{500.0, 44100.0},
               {48000.0, 48000.0},
               {1000.0, 44100.0},
               {1000.5, 1000.5},
               {std::nan(""), 44100.0}};
  for (auto c : cases) {
    plugin.engine.voice.voices[3].active = true;
    plugin.prepare(c.rate, 256);
    EXPECT_EQ(plugin.engine.voice.engineSampleRate, c.expected) << c.rate;
    EXPECT_FALSE(plugin.engine.voice.voices[3].active);
  }
}

TEST_F(InstrumentTest, ResetRebuildsTheSnapshotFromTheCells) {
  *plugin.paramValues[kCutoff] = 0.0f;  // stored without a notification
  plugin.engine.voice.voices[0].active = true;
  plugin.engine.sequencer.sequencerRunning = true;
  plugin.engine.effects.smoothedGain = 0.3f;
  SliceMap* map = plugin.engine.handoff.currentMap.load();
  plugin.reset();
  // A cell of 0 stands for the low end of the range, 40 for the cutoff. The value proves that
  // reset reads the cells again instead of trusting earlier notifications.
  EXPECT_FLOAT_EQ(plugin.engine.param(kCutoff), 40.0f);
  EXPECT_FALSE(plugin.engine.voice.voices[0].active);
  EXPECT_FALSE(plugin.engine.sequencer.sequencerRunning);
  // These are the starting values of the effects. The gain was set to 0.3 above so that an
  // untouched field would show.
  EXPECT_EQ(plugin.engine.effects.smoothedGain, -1.0f);
  EXPECT_EQ(plugin.engine.effects.holdPhase, 1.0);
  EXPECT_NE(plugin.engine.handoff.currentMap.load(), nullptr);
  (void)map;
}

TEST_F(InstrumentTest, ParameterChangedStoresOnlyInRange) {
  plugin.parameterChanged(kPitch, 7.5f);
  // parameterChanged receives the plain value, not the normalized one, and stores it unchanged.
  EXPECT_EQ(plugin.engine.param(kPitch), 7.5f);
  float before[25];
  for (int i = 0; i < 25; ++i) before[i] = plugin.engine.param(i);
  // 25 is the first index past the table. The full set of values is compared afterwards to catch a
  // write that lands on a neighbour.
  plugin.parameterChanged(25, 1.0f);
  plugin.parameterChanged(-1, 1.0f);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(plugin.engine.param(i), before[i]);
}

TEST_F(InstrumentTest, ProcessHandsBackTheSampleIndexAndClearsTheOutputs) {
  // The hand-back is the audio thread's alone; a loader still running would
  // react to the new index and may publish a map between the block and the
  // checks.
  StopLoader(plugin.engine);
  std::fill(std::begin(left), std::end(left), 1.0f);
  std::fill(std::begin(right), std::end(right), 1.0f);
  plugin.engine.published.pendingSampleIndex.store(3);
  const std::uint64_t blocks = plugin.engine.handoff.blockCounter.load();
  Block(64);
  // The block takes the index and leaves -1, so one request moves the parameter once.
  EXPECT_EQ(plugin.engine.published.pendingSampleIndex.load(), -1);
  // The cell gets the index scaled to the range of 0 to 127, while the engine's snapshot gets the
  // plain 3.
  EXPECT_FLOAT_EQ(*plugin.paramValues[kSample], 3.0f / 127.0f);
  EXPECT_FLOAT_EQ(plugin.engine.param(kSample), 3.0f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(left[i], 0.0f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(right[i], 0.0f);
  // The first frame after the 64 requested must keep its old content.
  EXPECT_EQ(left[64], 1.0f);
  EXPECT_EQ(plugin.engine.handoff.blockCounter.load(), blocks + 1);
  EXPECT_EQ(plugin.engine.handoff.mapInUse.load(), plugin.engine.handoff.currentMap.load());
}

TEST_F(InstrumentTest, ProcessClampsAnIndexBeyondTheRange) {
  plugin.engine.published.pendingSampleIndex.store(500);
  Block();
  // 500 is limited to 127, the top of the range, which is 1.0 in the normalized cell.
  EXPECT_FLOAT_EQ(*plugin.paramValues[kSample], 1.0f);
  EXPECT_FLOAT_EQ(plugin.engine.param(kSample), 127.0f);
}

TEST_F(InstrumentTest, ProcessWithOneOutputClearsOnlyIt) {
  std::fill(std::begin(left), std::end(left), 1.0f);
  std::fill(std::begin(right), std::end(right), 1.0f);
  Block(32, 1);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(left[i], 0.0f);
  // The pointer to the second channel is in the array, but numOutputs is 1, so it must not be
  // written through.
  EXPECT_EQ(right[0], 1.0f);
}

TEST_F(InstrumentTest, ProcessCopiesAtMost1024Events) {
  std::vector<mpc::MidiShortEvent> events(1500);
  // The offset and the last data byte follow from the position, so a copied event can be
  // recognised. Control changes are used, so no notes start.
  for (std::size_t i = 0; i < events.size(); ++i)
    events[i] = mpc::MidiShortEvent{
        static_cast<std::int32_t>(i % 64), {0xB0, 1, static_cast<std::uint8_t>(i % 128)}, 3};
  float* channels[2] = {left, right};
  mpc::ProcessContext context;
  context.outputs = channels;
  context.numOutputs = 2;
  context.numFrames = 64;
  context.events = events.data();
  context.numEvents = static_cast<std::int32_t>(events.size());
  plugin.process(context);
  // The last slot that is filled: event 1023 has 1023 % 128 = 127 as its value and 1023 % 64 = 63
  // as its offset. The remaining 476 events are left out.
  EXPECT_EQ(plugin.eventBuffer[1023].data2, 1023 % 128);
  EXPECT_EQ(plugin.eventBuffer[1023].frameOffset, 1023 % 64);
  EXPECT_EQ(plugin.eventBuffer[5].status, 0xB0);
}

TEST_F(InstrumentTest, ProcessWithoutBuffersStillCountsTheBlock) {
  mpc::ProcessContext context;
  context.numFrames = 64;
  const std::uint64_t blocks = plugin.engine.handoff.blockCounter.load();
  plugin.process(context);
  // Retired maps are freed by counting blocks, so a block without output buffers must count too,
  // or they would pile up.
  EXPECT_EQ(plugin.engine.handoff.blockCounter.load(), blocks + 1);
}

TEST_F(InstrumentTest, ABrokenFileLeavesTheDemoLoopCurrent) {
  ASSERT_TRUE(qxtest::WriteBrokenWav(qxtest::SampleFolder() + "/broken.wav"));
  KeyedWav keyed;
  ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/good.wav", keyed));
  plugin.parameterChanged(kSample, 2.0f);  // good
  // The demo loop is current from the start, so the later wait for its name would succeed at once
  // without this step. The files sort as broken (1) and good (2).
  ASSERT_TRUE(Eventually([&] { return CurrentName() == "good"; }));
  plugin.parameterChanged(kSample, 1.0f);  // broken
  ASSERT_TRUE(Eventually([&] { return CurrentName() == "Demo Loop 92"; }));
  std::vector<std::uint8_t> out;
  plugin.saveExtraState(out);
  // The state names what is really loaded, not the file that was selected and could not be read.
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("QV\x01", 3) + "Demo Loop 92");
}

TEST_F(InstrumentTest, AStateNamingAFileSelectsItThroughTheAudioThread) {
  KeyedWav keyed;
  for (const char* name : {"alpha", "beta", "gamma"})
    ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/" + name + ".wav", keyed));
  const std::string state = std::string("QV\x01", 3) + "gamma";
  plugin.loadExtraState(reinterpret_cast<const std::uint8_t*>(state.data()), state.size());
  ASSERT_TRUE(Eventually([&] {
    // Blocks have to run inside the wait: the loader only leaves the index pending, and process is
    // what carries it into the host's cell. Gamma is third in the list, hence 3 / 127.
    Block();
    return *plugin.paramValues[kSample] == 3.0f / 127.0f;
  }));
  EXPECT_EQ(plugin.engine.param(kSample), 3.0f);
  // The name is published separately from the index, so it gets a wait of its own.
  ASSERT_TRUE(Eventually([&] { return CurrentName() == "gamma"; }));
}

}  // namespace
}  // namespace quorlix
