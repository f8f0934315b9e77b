// The LV2 boundary's run() allocates nothing, frees nothing and takes no
// lock: port values moving every block (samples, chop modes, pitch), event
// floods past the queue's capacity, a time:Position in every block, sample
// files chosen by path (good and broken) with their patch:Set replies, while
// the loader swaps maps and samples underneath.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "engine/choices.h"
#include "instrument/parameters.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_driver.h"
#include "tests/realtime/expect_clean.h"
#include "tests/realtime/interpose.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"

// The entry point an LV2 host looks up by name. Declaring it with C linkage lets the test enter
// the plug-in the way a host does.
extern "C" const LV2_Descriptor* lv2_descriptor(std::uint32_t index);

namespace quorlix {
namespace {

constexpr std::uint32_t kFrames = 256;
constexpr int kFlood = 1300;

TEST(RealtimeLv2, RunAllocatesNothingWhileSamplesPathsAndPortsChange) {
  ASSERT_TRUE(qxrt::InterposersActive());
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.4;
  ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/lv2 a.wav", keyed));
  // The chosen file gets another tonic and a rate of 22050, which differs from the 48000 the
  // instance runs at.
  keyed.tonic = 5;
  keyed.sampleRate = 22050;
  const std::string chosen = qxtest::SideSampleFolder() + "/lv2 chosen.wav";
  ASSERT_TRUE(qxtest::WriteKeyedWav(chosen, keyed));
  const std::string broken = qxtest::SideSampleFolder() + "/lv2 broken.wav";
  ASSERT_TRUE(qxtest::WriteBrokenWav(broken));

  qxlv2test::Driver driver;
  const LV2_Descriptor* descriptor = lv2_descriptor(0);
  ASSERT_NE(descriptor, nullptr);
  LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, "", driver.features());
  ASSERT_NE(handle, nullptr);
  driver.adopt(descriptor, handle, 48000.0);
  driver.setParameter(kChoke, 0.0f);
  driver.setParameter(kRelease, 2000.0f);
  driver.setParameter(kFlip, 3.0f);
  driver.run(kFrames);  // the first block outside the watch

  std::mt19937 random(7);
  qxrt::ResetCounts();
  int blocks = 0, reports = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Runs until 12 replies and 1200 blocks are reached, or 20 seconds pass. The first 1200 blocks
  // queue 30 sample paths.
  while ((reports < 12 || blocks < 1200) && std::chrono::steady_clock::now() < limit) {
    // The host's side, outside the watch: ports, events and messages.
    switch (random() % 8) {
      case 0:
        driver.setParameter(kSample, static_cast<float>(random() % 2));
        break;
      case 1:
        driver.setParameter(kChopMode, static_cast<float>(random() % kChopModeCount));
        break;
      case 2:
        // The cast to int comes before the subtraction because random() is unsigned and would wrap
        // below zero. A remainder of 0 gives -24 and 48 gives 24.
        driver.setParameter(kPitch, static_cast<float>(static_cast<int>(random() % 49) - 24));
        break;
      case 3:
        driver.setParameter(kKeyLock, static_cast<float>(random() % kKeyLockCount));
        break;
      default:
        break;
    }
    // A path goes out every 40 blocks, alternating between the files: the good one at blocks 20,
    // 100 and 180, the broken one at 60 and 140.
    if (blocks % 40 == 20) driver.queueSamplePath(blocks % 80 == 20 ? chosen : broken);
    if (blocks % 97 == 0) driver.queueGet();
    qxlv2test::Position position;
    position.speed = blocks % 300 < 200 ? 1.0f : 0.0f;
    position.beat = blocks * 0.05;
    driver.queuePosition(position);
    // Every fiftieth block (49, 99 and so on) carries just four controller messages, numbers 120
    // to 123, in place of the flood.
    const int count = blocks % 50 == 49 ? 4 : kFlood;
    for (int i = 0; i < count; ++i) {
      const bool off = i % 5 == 4;
      // In a flood every fifth event is a note-off and every third uses key 24. Frames wrap within
      // the block: i = 36 lands on 252 and i = 37 on 3. Note-on velocities run from 1 to 127,
      // since a note-on with velocity 0 would mean a note-off.
      driver.queueNote({static_cast<std::uint32_t>((i * 7) % kFrames),
                        static_cast<std::uint8_t>(count == 4 ? 0xB0
                                                  : off      ? 0x80
                                                             : 0x90),
                        static_cast<std::uint8_t>(count == 4   ? 120 + i
                                                  : i % 3 == 0 ? 24
                                                               : 30 + i % 60),
                        static_cast<std::uint8_t>(off ? 0 : 1 + i % 127)});
    }
    // Staging happens before the scope opens, so the host's own preparation is not charged to the
    // audio thread.
    driver.stage(kFrames);
    {
      qxrt::AudioThreadScope audio;
      driver.runStaged(kFrames);
    }
    // Emptied before collect() so that the size added below covers this block's replies alone.
    driver.reportedPaths.clear();
    driver.collect();
    reports += static_cast<int>(driver.reportedPaths.size());
    driver.left.clear();
    driver.right.clear();
    ++blocks;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const qxrt::CallCounts counts = qxrt::Counts();
  // LV2 requires an activated instance to be deactivated before cleanup, and the handle is invalid
  // afterwards.
  descriptor->deactivate(handle);
  descriptor->cleanup(handle);
  qxtest::ClearSampleFolders();

  EXPECT_GE(reports, 12) << "too few sample changes were reported to prove anything";
  qxrt::ExpectNoAudioThreadCalls(counts);
}

}  // namespace
}  // namespace quorlix
