// Full rendering on the audio thread allocates nothing, frees nothing and
// takes no lock: 16 voices sounding in every play mode, reversed and
// key-locked, the flip sequencer running, floods of events past the queue's
// capacity, while another thread makes the loader swap samples and re-slice.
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

constexpr int kFrames = 256;
constexpr int kFlood = 1500;  // more than a block's queue holds

// Plays the host from a second thread: one random parameter change, then a pause of 500
// microseconds, until stop is set. It keeps a reference to the plugin, so the caller must join it
// before destroying the plugin.
void Changes(Quorlix& plugin, const std::atomic<bool>& stop) {
  std::mt19937 random(99);
  while (!stop.load()) {
    switch (random() % 6) {
      case 0:
        plugin.parameterChanged(kSample, static_cast<float>(random() % kPlayModeCount));
        break;
      case 1:
        plugin.parameterChanged(kChopMode, static_cast<float>(random() % kChopModeCount));
        break;
      case 2:
        plugin.parameterChanged(kPlayMode, static_cast<float>(random() % kPlayModeCount));
        break;
      case 3:
        plugin.parameterChanged(kReverse, static_cast<float>(random() % 2));
        break;
      case 4:
        plugin.parameterChanged(kKeyLock, static_cast<float>(random() % kKeyLockCount));
        break;
      case 5:
        // Converted to int before subtracting, as the unsigned remainder would wrap; the result
        // spans -24 to 24.
        plugin.parameterChanged(kPitch, static_cast<float>(static_cast<int>(random() % 49) - 24));
        break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// All event buffers are built before counting starts and then queued again and again, so the loop
// under the scope does nothing but queue, render and count voices. The closing checks on swaps and
// full blocks make sure the clean result was earned under load.
TEST(RealtimeRender, SixteenVoicesMapSwapsAndEventFloodsAllocateNothing) {
  ASSERT_TRUE(qxrt::InterposersActive());
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.5;
  ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/render a.wav", keyed));
  keyed.tonic = 2;
  keyed.sampleRate = 22050;
  ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/render b.wav", keyed));

  auto plugin = std::make_unique<Quorlix>();
  plugin->parameterChanged(kChoke, 0.0f);  // let the voices pile up
  plugin->parameterChanged(kRelease, 2000.0f);
  plugin->parameterChanged(kFlip, 3.0f);
  // Key 24 is also what every third flood event uses, so the flip key is hit many times per block.
  plugin->parameterChanged(kFlipNote, 24.0f);
  std::vector<float> left(kFrames), right(kFrames);
  float* outputs[2] = {left.data(), right.data()};

  // Two kinds of block: a flood of note-ons across the keyboard with
  // note-offs and the flip key, and one with the controllers in it.
  std::vector<vst::VstMidiEvent> midi(kFlood);
  // Each buffer holds the list header and its trailing pointers. They point into midi and
  // controls, which must keep their place in memory until the last block is queued.
  std::vector<unsigned char> floodStorage(sizeof(vst::VstEvents) + kFlood * sizeof(void*));
  std::vector<unsigned char> controlStorage(sizeof(vst::VstEvents) + 4 * sizeof(void*));
  auto* flood = reinterpret_cast<vst::VstEvents*>(floodStorage.data());
  auto* control = reinterpret_cast<vst::VstEvents*>(controlStorage.data());
  // Worked through for i = 9: frame 63, a note-off because 9 % 5 is 4, on key 24 because 9 divides
  // by 3, velocity 0. For i = 10 it is frame 70, a note-on for key 40 with velocity 11.
  for (int i = 0; i < kFlood; ++i) {
    std::memset(&midi[i], 0, sizeof midi[i]);
    midi[i].type = vst::kVstMidiType;
    midi[i].byteSize = sizeof(vst::VstMidiEvent);
    midi[i].deltaFrames = (i * 7) % kFrames;
    const bool off = i % 5 == 4;
    midi[i].midiData[0] = static_cast<char>(off ? 0x80 : 0x90);
    midi[i].midiData[1] = static_cast<char>(i % 3 == 0 ? 24 : 30 + i % 60);
    midi[i].midiData[2] = static_cast<char>(off ? 0 : 1 + i % 127);
    flood->events[i] = reinterpret_cast<vst::VstEvent*>(&midi[i]);
  }
  flood->numEvents = kFlood;
  vst::VstMidiEvent controls[4];
  // In MIDI terms these are all notes off, channel volume, all sound off and the sustain pedal.
  // They fall at frames 0, 40, 80 and 120, and their value byte stays 0 from the memset.
  const int controllers[4] = {123, 7, 120, 64};
  for (int i = 0; i < 4; ++i) {
    std::memset(&controls[i], 0, sizeof controls[i]);
    controls[i].type = vst::kVstMidiType;
    controls[i].byteSize = sizeof(vst::VstMidiEvent);
    controls[i].deltaFrames = 40 * i;
    controls[i].midiData[0] = static_cast<char>(0xB0);
    controls[i].midiData[1] = static_cast<char>(controllers[i]);
    control->events[i] = reinterpret_cast<vst::VstEvent*>(&controls[i]);
  }
  control->numEvents = 4;

  mpc::ProcessReplacing(*plugin, nullptr, outputs, kFrames);  // the first block prepares

  std::atomic<bool> stop{false};
  std::thread host(Changes, std::ref(*plugin), std::cref(stop));

  qxrt::ResetCounts();
  int swaps = 0, blocks = 0, fullBlocks = 0;
  // Read after the preparing block, so the map already in use by then is not counted as a swap.
  const SliceMap* seen = plugin->engine.handoff.mapInUse.load();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ends once there are 20 swaps and 1500 blocks, or after 20 seconds; the checks below then fail
  // if the load was too light.
  while ((swaps < 20 || blocks < 1500) && std::chrono::steady_clock::now() < limit) {
    int active = 0;
    {
      qxrt::AudioThreadScope audio;
      mpc::QueueEvents(*plugin, blocks % 50 == 49 ? control : flood);
      mpc::ProcessReplacing(*plugin, nullptr, outputs, kFrames);
      // Counted on the rendering thread straight after the block, so no other step of this loop
      // comes between rendering and reading. It only reads flags and adds integers.
      for (const Voice& v : plugin->engine.voice.voices) active += v.active;
    }
    fullBlocks += active == 16;
    ++blocks;
    const SliceMap* now = plugin->engine.handoff.mapInUse.load();
    if (now != seen) {
      ++swaps;
      seen = now;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const qxrt::CallCounts counts = qxrt::Counts();
  stop.store(true);
  // Joined first because the thread still uses the plugin that reset() destroys.
  host.join();
  plugin.reset();
  qxtest::ClearSampleFolders();

  EXPECT_GE(swaps, 20) << "the loader published too few maps to prove anything";
  // With 1500 blocks at least 750 must have had every voice active. The control blocks, one in
  // fifty, leave room for the voices they silence.
  EXPECT_GE(fullBlocks, blocks / 2) << "too few blocks had all 16 voices sounding";
  qxrt::ExpectNoAudioThreadCalls(counts);
}

}  // namespace
}  // namespace quorlix
