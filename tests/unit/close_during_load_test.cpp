// effClose while the loader reads and analyses a long 384 kHz file: the
// host's interface waits for the close, so it must not wait for the load.
// The loader checks for the stop between pieces of the file and between
// analysis steps, so a close costs one such step and the freeing of what
// the load had made, never the rest of the load; that holds for the
// re-read of a file that shrank under the decode as well.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/slice_map.h"
#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "library/wav.h"
#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/vst2.h"
#include "tests/support/long_wav.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/thread_hold.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Emulated and instrumented builds run each step many times slower, and
// the files are shorter under emulation to keep the test short.
bool Emulated() { return std::getenv("QX_EMULATED") != nullptr; }

double Scale() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 10.0;
#else
  return Emulated() ? 25.0 : 1.0;
#endif
}

constexpr double kCloseLimitMs = 20.0;
// The whole load of the 33 s file takes about this long on an idle
// development machine (read 50 ms, analysis 110 ms); a busier or slower machine stretches the close
// limit by as much as it stretches the load (a close costs one loader step and the freeing of up to
// 100 MB of decoded audio, both slower there too).
constexpr double kReferenceLoadMs = 160.0;

vst::AEffect* Open() { return mpc::MakeEffect(mpc::CreatePlugin(), nullptr); }

void SelectFirstFile(vst::AEffect* effect) {
  effect->setParameter(effect, quorlix::kSample, 1.0f / 127.0f);
}

double TimedClose(vst::AEffect* effect) {
  const auto start = Clock::now();
  effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  return Ms(Clock::now() - start).count();
}

class CloseDuringLoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(
        qxtest::WriteLongHighRateWav(qxtest::SampleFolder() + "/long.wav", Emulated() ? 4 : 33));
  }
  static void TearDownTestSuite() { qxtest::ClearSampleFolders(); }
};

TEST_F(CloseDuringLoad, EffCloseReturnsSoonWhateverTheLoaderIsDoing) {
  // How long the whole load takes here, from the selection to the new map.
  vst::AEffect* effect = Open();
  auto* plugin = static_cast<quorlix::Quorlix*>(effect->object);
  const auto start = Clock::now();
  SelectFirstFile(effect);
  // The loader's first pass may publish a fresh map of the demo loop first;
  // the load is done when the map holds the file.
  const auto loaded = [plugin] {
    const quorlix::SliceMap* map = plugin->engine.handoff.currentMap.load();
    return map && map->sample && map->sample->name == "long";
  };
  while (!loaded() && Clock::now() - start < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double loadMs = Ms(Clock::now() - start).count();
  ASSERT_TRUE(loaded());
  TimedClose(effect);
  ASSERT_GT(loadMs, 4 * kCloseLimitMs);  // long enough to close in the middle of it

  const double limit =
      kCloseLimitMs * Scale() * (Emulated() ? 1.0 : std::max(1.0, loadMs / kReferenceLoadMs));
  // Closes spread over the read, the decode and the analysis. A loaded
  // machine may stall any one close, so each moment has more than one try;
  // a close that waits for the load fails them all. An emulated instance
  // takes a second to build, so emulation tries fewer moments.
  const std::vector<double> moments =
      Emulated() ? std::vector<double>{0.1, 0.4, 0.8}
                 : std::vector<double>{0.0, 0.05, 0.15, 0.3, 0.5, 0.7, 0.9};
  const int tries = Emulated() ? 2 : 3;
  for (const double at : moments) {
    double best = 1e9;
    for (int attempt = 0; attempt < tries && best > limit; ++attempt) {
      effect = Open();
      SelectFirstFile(effect);
      std::this_thread::sleep_for(Ms(at * loadMs));
      best = std::min(best, TimedClose(effect));
    }
    EXPECT_LE(best, limit) << "closed " << at * 100 << " % into a load of " << loadMs << " ms";
    EXPECT_LT(best, loadMs / 4) << "closed " << at * 100 << " % into a load of " << loadMs << " ms";
  }
}

// A file that shrinks while the loader decodes it is read again whole, as
// it is now (up to 400 MB): a close during that re-read must not wait for
// it. The loader is held still twice by a signal latch, with what it has
// read as the only clock: in the decode, to cut the file short under it,
// and in the re-read, to close the instance. From the close on, the
// process reads at most the piece in hand.
TEST_F(CloseDuringLoad, DoesNotWaitForTheReReadOfAFileThatShrank) {
  if (qxtest::BytesRead() == 0) GTEST_SKIP() << "the kernel keeps no read counters here";
  const std::string path = qxtest::SampleFolder() + "/shrinking.wav";
  qxtest::ThreadHold hold;
  enum Outcome { kFailed, kLate, kClosed };
  // One try; kLate when a busy machine kept this thread away until the
  // loader had passed the point to hold it at, which proves nothing.
  std::uint64_t readAfterClose = 0, cut = 0;
  const auto attempt = [&]() -> Outcome {
    if (!qxtest::WriteLongHighRateWav(path, Emulated() ? 8 : 30)) return kFailed;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return kFailed;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::vector<pid_t> before = qxtest::ThreadIds();
    vst::AEffect* effect = Open();
    auto* plugin = static_cast<quorlix::Quorlix*>(effect->object);
    const pid_t loader = qxtest::NewThread(before, qxtest::ThreadIds());
    const auto fail = [&](const char* why) {
      ADD_FAILURE() << why;
      hold.release();
      TimedClose(effect);
      return kFailed;
    };
    const auto late = [&] {
      hold.release();
      TimedClose(effect);
      return kLate;
    };
    if (loader == 0) return fail("the instance's loader is not the one new thread");
    std::size_t position = 0;
    {
      std::lock_guard<std::mutex> guard(plugin->engine.library.lock);
      const auto& files = plugin->engine.library.fileList;
      position =
          static_cast<std::size_t>(std::find(files.begin(), files.end(), path) - files.begin());
      if (position == files.size()) return fail("the file is not in the list");
    }
    const std::uint64_t start = qxtest::BytesRead(loader);
    const auto readSoFar = [&] { return qxtest::BytesRead(loader) - start; };
    const auto giveUp = Clock::now() + std::chrono::seconds(120);
    const auto waitFor = [&](std::uint64_t bytes) {
      while (readSoFar() < bytes && Clock::now() < giveUp) std::this_thread::yield();
      return readSoFar() >= bytes;
    };
    effect->setParameter(effect, quorlix::kSample, static_cast<float>(position + 1) / 127.0f);

    // In the decode, a quarter in: the file loses its second half.
    if (!waitFor(size / 4)) return fail("the loader never read the file");
    if (!hold.hold(loader)) return fail("the loader cannot be held");
    if (readSoFar() >= size / 2) return late();
    cut = size / 2;
    if (truncate(path.c_str(), static_cast<off_t>(cut)) != 0) return fail("truncate failed");
    hold.release();

    // The decode stops at the cut, so beyond it the loader is re-reading;
    // a quarter of the new file in, most of it is still to come.
    if (!waitFor(cut + cut / 4)) return fail("the loader never read the file again");
    if (!hold.hold(loader)) return fail("the loader cannot be held");
    if (readSoFar() >= cut + cut / 2) return late();
    const std::uint64_t atClose = qxtest::BytesRead();
    std::thread closer([effect] { TimedClose(effect); });
    // The instance stays until the loader it waits for has ended.
    while (plugin->engine.loader.loaderRunning.load()) std::this_thread::yield();
    hold.release();
    closer.join();
    readAfterClose = qxtest::BytesRead() - atClose;
    return kClosed;
  };
  Outcome outcome = kLate;
  for (int tries = 0; tries < 5 && outcome == kLate; ++tries) outcome = attempt();
  ASSERT_NE(outcome, kLate) << "never held the loader in time";
  ASSERT_EQ(outcome, kClosed);
  RecordProperty("bytes_read_after_close", std::to_string(readAfterClose));
  // The piece in hand, and this test's own look at the counter.
  EXPECT_LE(readAfterClose, quorlix::kWavReadPiece + 4096)
      << "the close waited for the re-read of " << cut << " bytes";
}

}  // namespace
