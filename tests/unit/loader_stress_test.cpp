// Thread-safety of the map hand-off and the instrument under load. Meant for
// the ThreadSanitizer and AddressSanitizer builds (run them with
// --gtest_filter='*Stress*:*Churn*'); each run is bounded to a few seconds.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/choices.h"
#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/loader.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"

namespace quorlix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStormTime = std::chrono::milliseconds(2000);

void WriteFiles(const std::string& folder) {
  qxtest::KeyedWav keyed;
  const char* names[] = {"kick", "snare", "tone"};
  for (int i = 0; i < 3; ++i) {
    keyed.seconds = 0.3 + 0.2 * i;
    keyed.tonic = 3 * i;
    keyed.beatsPerMinute = 100.0 + 20.0 * i;
    ASSERT_TRUE(qxtest::WriteKeyedWav(folder + "/" + names[i] + ".wav", keyed));
  }
  ASSERT_TRUE(qxtest::WriteBrokenWav(folder + "/broken.wav"));
}

const char* const kRequests[] = {"kick", "snare", "tone", "broken", "missing", "Demo Loop 92", ""};

// The host's thread: sample, chop mode, sensitivity and tempo changes and
// state loads that name files, at random, until told to stop.
void StormEngine(Engine& engine, std::atomic<bool>& stop, unsigned seed) {
  std::mt19937 random(seed);
  while (!stop.load()) {
    switch (random() % 5) {
      case 0:
        engine.params[kSample].store(static_cast<float>(random() % kChopModeCount));
        break;
      case 1:
        engine.params[kChopMode].store(static_cast<float>(random() % kChopModeCount));
        break;
      case 2:
        engine.params[kSens].store(static_cast<float>(random() % 1001) / 10.0f);
        break;
      case 3:
        engine.params[kBpm].store(static_cast<float>(random() % 201));
        break;
      case 4: {
        std::lock_guard<std::mutex> guard(engine.library.lock);
        engine.library.requestedName = kRequests[random() % 7];
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  }
}

// What a render does with a map, touching every byte it could touch: the
// slice bounds and the first and last frame of each slice.
bool ReadMap(const SliceMap* map, double& sink) {
  if (!map) return false;
  const Sample& sample = *map->sample;
  const std::size_t frames = sample.frames();
  if (map->starts.empty() || map->starts.size() != map->ends.size() || map->ends.back() != frames ||
      sample.right.size() != frames)
    return false;
  for (std::size_t i = 0; i < map->starts.size(); ++i) {
    if (map->ends[i] < map->starts[i]) return false;
    if (map->ends[i] > map->starts[i]) {
      sink += sample.left[map->starts[i]] + sample.right[map->ends[i] - 1];
    }
  }
  return true;
}

TEST(LoaderStress, HostStormsWhileAudioRunsTheHandOff) {
  qxtest::TempDir dir;
  WriteFiles(dir.path());
  Engine engine{ParameterDefaults()};
  engine.library.sampleFolders = {dir.path()};
  StartEngine(engine);

  std::atomic<bool> stopHost{false}, stopAudio{false};
  std::atomic<int> badMaps{0};
  std::atomic<int> swaps{0};
  std::thread audio([&] {
    double sink = 0.0;
    const SliceMap* previous = nullptr;
    while (!stopAudio.load()) {
      const SliceMap* map = AcquireBlockMap(engine.handoff, engine.voice);
      if (!ReadMap(map, sink)) badMaps.fetch_add(1);
      if (map != previous) swaps.fetch_add(1);
      previous = map;
      FinishBlock(engine.handoff);
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
    EXPECT_EQ(sink, sink);  // keeps the reads
  });
  std::thread host(StormEngine, std::ref(engine), std::ref(stopHost), 7u);
  std::this_thread::sleep_for(kStormTime);
  stopHost.store(true);
  host.join();
  // Let processing move on past the last retirements.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stopAudio.store(true);
  audio.join();

  StopLoader(engine);
  EXPECT_EQ(badMaps.load(), 0);
  EXPECT_GT(swaps.load(), 10);
  // While blocks ran, only maps retired in the last pass or two are left.
  EXPECT_LE(engine.handoff.retiredMaps.size(), 3u);
  // Two more blocks and every retired map can go.
  AcquireBlockMap(engine.handoff, engine.voice);
  FinishBlock(engine.handoff);
  FinishBlock(engine.handoff);
  CollectRetired(engine.handoff);
  EXPECT_TRUE(engine.handoff.retiredMaps.empty());
  StopEngine(engine);
}

TEST(LoaderStress, RetiredMapsStayWhileProcessingStandsStill) {
  qxtest::TempDir dir;
  WriteFiles(dir.path());
  Engine engine{ParameterDefaults()};
  engine.library.sampleFolders = {dir.path()};
  StartEngine(engine);
  AcquireBlockMap(engine.handoff, engine.voice);  // one block starts and never ends
  SliceMap* playing = engine.handoff.mapInUse.load();
  std::atomic<bool> stop{false};
  std::thread host(StormEngine, std::ref(engine), std::ref(stop), 11u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop.store(true);
  host.join();
  StopLoader(engine);
  // Nothing could be freed, the playing map least of all, and it is intact.
  EXPECT_GE(engine.handoff.retiredMaps.size(), 2u);
  double sink = 0.0;
  EXPECT_TRUE(ReadMap(playing, sink));
  StopEngine(engine);
}

std::string Text(Quorlix& plugin, int index, float value) {
  std::string text = "unset";
  plugin.formatParameterValue(index, text, value);
  return text;
}

TEST(InstrumentStress, ProcessTextsAndStatesWhileTheLoaderIsBusy) {
  WriteFiles(qxtest::SampleFolder());
  auto plugin = std::make_unique<Quorlix>();
  std::atomic<bool> stopHost{false}, stopAudio{false};
  std::thread audio([&] {
    float left[128], right[128];
    float* outputs[2] = {left, right};
    mpc::MidiShortEvent notes[2] = {{0, {0x90, 38, 100}, 3}, {64, {0x80, 38, 0}, 3}};
    mpc::ProcessContext context;
    context.outputs = outputs;
    context.numOutputs = 2;
    context.numFrames = 128;
    context.events = notes;
    context.numEvents = 2;
    while (!stopAudio.load()) {
      plugin->process(context);
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  std::thread host([&] {
    std::mt19937 random(3);
    std::vector<std::uint8_t> saved;
    while (!stopHost.load()) {
      const int what = static_cast<int>(random() % 6);
      if (what == 0)
        plugin->parameterChanged(kSample, static_cast<float>(random() % kChopModeCount));
      if (what == 1)
        plugin->parameterChanged(kChopMode, static_cast<float>(random() % kChopModeCount));
      if (what == 2) plugin->parameterChanged(kSens, static_cast<float>(random() % 100));
      if (what == 3) {
        const std::string state = std::string("QV\x01", 3) + kRequests[random() % 7];
        plugin->loadExtraState(reinterpret_cast<const std::uint8_t*>(state.data()), state.size());
      }
      if (what == 4) {
        saved.clear();
        plugin->saveExtraState(saved);
        EXPECT_GE(saved.size(), 3u);
      }
      // Texts are requested from the host's thread while maps and lists change.
      for (int index : {1, 2, 7, 24}) {
        const std::string text = Text(*plugin, index, static_cast<float>(random() % 8));
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 31u);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
  });
  std::this_thread::sleep_for(kStormTime);
  stopHost.store(true);
  host.join();
  stopAudio.store(true);
  audio.join();
  plugin.reset();
  qxtest::ClearSampleFolders();
}

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// 200 instances; fewer under ThreadSanitizer, where each start costs ten
// times as much and leaks are not what it looks for. QX_CHURN_INSTANCES
// overrides the count (slow emulators).
int ChurnCount() {
  if (const char* env = std::getenv("QX_CHURN_INSTANCES"))
    if (const int n = std::atoi(env); n > 0) return n;
#if defined(__SANITIZE_THREAD__)
  return 40;
#else
  return 200;
#endif
}

TEST(InstanceChurn, TwoHundredInstancesLeaveNoThreadBehind) {
  qxtest::KeyedWav keyed;
  keyed.seconds = 1.5;
  ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/long.wav", keyed));
  const int before = ThreadCount();
  std::mt19937 random(99);
  const int count = ChurnCount();
  for (int i = 0; i < count; ++i) {
    auto* plugin = new Quorlix();
    if (i % 3 == 0) {
      // Destroyed while the loader is (or is about to be) reading the file.
      plugin->parameterChanged(kSample, 1.0f);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
    }
    delete plugin;
  }
  // Under an emulator a joined thread can stay listed for a moment after the
  // join returns; wait for the listing to settle before judging.
  int after = ThreadCount();
  for (int tries = 0; tries < 300 && after != before; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = ThreadCount();
  }
  EXPECT_EQ(after, before);
  qxtest::ClearSampleFolders();
}

}  // namespace
}  // namespace quorlix
