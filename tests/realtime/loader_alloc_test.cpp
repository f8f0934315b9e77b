// The audio thread's share of the instrument allocates nothing, frees nothing
// and takes no lock, while the loader swaps maps and samples underneath it and
// the host storms parameters and state requests from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/choices.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "shell/processing.h"
#include "shell/vst2.h"
#include "tests/realtime/expect_clean.h"
#include "tests/realtime/interpose.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"

namespace quorlix {
namespace {

constexpr int kFrames = 128;

// The host's thread: every kind of change the loader reacts to, plus the
// texts and state calls that share the library lock with it.
void Storm(Quorlix& plugin, const std::atomic<bool>& stop) {
  // The fixed seed gives the same sequence of choices on each run; the timing against the audio
  // loop still varies.
  std::mt19937 random(12345);
  const char* names[] = {"one", "two", "three", "broken", "missing", "Demo Loop 92"};
  std::string text;
  std::vector<std::uint8_t> saved;
  while (!stop.load()) {
    switch (random() % 8) {
      case 0:
        plugin.parameterChanged(kSample, static_cast<float>(random() % 6));
        break;
      case 1:
        plugin.parameterChanged(kChopMode, static_cast<float>(random() % kChopModeCount));
        break;
      case 2:
        plugin.parameterChanged(kSens, static_cast<float>(random() % 1000) / 10.0f);
        break;
      case 3:
        plugin.parameterChanged(kBpm, static_cast<float>(random() % 200));
        break;
      case 4: {
        // Three header bytes, then the sample name with no terminator. "missing" is a name this
        // test writes no file for, and "broken" is a damaged file, so failing loads are requested
        // as well.
        const std::string state = std::string("QV\x01", 3) + names[random() % 6];
        plugin.loadExtraState(reinterpret_cast<const std::uint8_t*>(state.data()), state.size());
        break;
      }
      case 5:
        for (int index : {1, 2, 5, 7, 24}) plugin.formatParameterValue(index, text, 1.0f);
        break;
      case 6:
        saved.clear();
        plugin.saveExtraState(saved);
        break;
      case 7:
        // The index runs from 0 to 24 and the value from 0 to 49 independently, so the value is
        // not fitted to the parameter that receives it.
        plugin.parameterChanged(static_cast<std::int32_t>(random() % 25),
                                static_cast<float>(random() % 50));
        plugin.noteBulkChange();  // as a program change does: the next block resets
        break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

// This thread plays the audio thread while Storm plays the host. Only queueing and processing a
// block happen under the scope, so Storm's strings and the bookkeeping between blocks stay out of
// the counts.
TEST(RealtimeAudioThread, NoAllocationFreeOrLockThroughMapSwapsAndStorms) {
  ASSERT_TRUE(qxrt::InterposersActive());
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.4;
  for (const char* name : {"one", "two", "three"})
    ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/" + name + ".wav", keyed));
  ASSERT_TRUE(qxtest::WriteBrokenWav(qxtest::SampleFolder() + "/broken.wav"));

  auto plugin = std::make_unique<Quorlix>();
  std::vector<float> left(kFrames), right(kFrames);
  float* outputs[2] = {left.data(), right.data()};

  // Notes for the blocks: a few note-ons and offs every block.
  std::vector<vst::VstMidiEvent> midi(8);
  std::vector<vst::VstEvent*> pointers(8);
  // The events fall at frames 0, 16 and so on up to 112, inside the 128-frame block. Even i gives
  // note-ons for keys 36, 42, 48 and 54, odd i note-offs for keys 39, 45, 51 and 57.
  for (int i = 0; i < 8; ++i) {
    std::memset(&midi[i], 0, sizeof midi[i]);
    midi[i].type = vst::kVstMidiType;
    midi[i].byteSize = sizeof(vst::VstMidiEvent);
    midi[i].deltaFrames = i * 16;
    midi[i].midiData[0] = static_cast<char>(i % 2 ? 0x80 : 0x90);
    midi[i].midiData[1] = static_cast<char>(36 + i * 3);
    midi[i].midiData[2] = 100;
    pointers[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
  }
  // The event list is a header followed by its pointers, so raw bytes are reserved for both. The
  // pointers lead into midi, which must therefore not be resized or destroyed while blocks are
  // queued.
  std::vector<unsigned char> eventsStorage(sizeof(vst::VstEvents) + 8 * sizeof(void*));
  auto* events = reinterpret_cast<vst::VstEvents*>(eventsStorage.data());
  events->numEvents = 8;
  std::memcpy(events->events, pointers.data(), 8 * sizeof(void*));

  // Warm-up outside the count: the first block prepares the instrument.
  mpc::ProcessReplacing(*plugin, nullptr, outputs, kFrames);

  std::atomic<bool> stop{false};
  // std::thread copies its arguments, so the wrappers are needed to share the real plugin and
  // flag.
  std::thread host(Storm, std::ref(*plugin), std::cref(stop));

  qxrt::ResetCounts();
  int swaps = 0;
  int blocks = 0;
  const SliceMap* seen = plugin->engine.handoff.currentMap.load();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Both targets must be met, or the 30 seconds run out. With 200 microseconds of sleep per turn,
  // 2000 blocks take at least 0.4 seconds, and a slow loader simply gets more blocks.
  while ((swaps < 30 || blocks < 2000) && std::chrono::steady_clock::now() < limit) {
    {
      qxrt::AudioThreadScope audio;
      mpc::QueueEvents(*plugin, events);
      mpc::ProcessReplacing(*plugin, nullptr, outputs, kFrames);
    }
    ++blocks;
    // Compared once per block, so several map changes between two looks count as one swap.
    const SliceMap* now = plugin->engine.handoff.mapInUse.load();
    if (now != seen) {
      ++swaps;
      seen = now;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const qxrt::CallCounts counts = qxrt::Counts();
  stop.store(true);
  // Storm holds a reference to the plugin, so it must have ended before reset() destroys the
  // object.
  host.join();
  plugin.reset();
  qxtest::ClearSampleFolders();

  EXPECT_GE(swaps, 30) << "the loader published too few maps to prove anything";
  qxrt::ExpectNoAudioThreadCalls(counts);
}

TEST(RealtimeAudioThread, ProcessAloneIsFreeOfAllocationAndLocks) {
  auto plugin = std::make_unique<Quorlix>();
  std::vector<float> left(kFrames), right(kFrames);
  float* outputs[2] = {left.data(), right.data()};
  // Key 40 is pressed and let go within one block, so each pass of the loop below handles both
  // messages.
  mpc::MidiShortEvent notes[2] = {{0, {0x90, 40, 100}, 3}, {64, {0x80, 40, 0}, 3}};
  mpc::ProcessContext context;
  context.outputs = outputs;
  context.numOutputs = 2;
  context.numFrames = kFrames;
  context.events = notes;
  context.numEvents = 2;
  // Processing one block before the reset keeps first-block work out of the count.
  plugin->process(context);
  qxrt::ResetCounts();
  {
    qxrt::AudioThreadScope audio;
    for (int i = 0; i < 200; ++i) {
      plugin->engine.published.pendingSampleIndex.store(i % 3);  // the hand-back path each block
      plugin->process(context);
    }
  }
  EXPECT_EQ(qxrt::Counts().total(), 0u);
}

}  // namespace
}  // namespace quorlix
