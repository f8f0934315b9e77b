// Hosts save from autosave and worker threads, not only from the main
// thread. From two up to 64 threads drive the main-thread opcodes of one
// instrument through its dispatcher while an audio thread renders and one
// more thread holds its last replies and compares them byte for byte; every
// reply must stay intact and every sanitizer quiet. Bounded in calls and
// in time, so it fits the ThreadSanitizer stage (the names match *Thread*).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "instrument/instrument.h"
#include "instrument/parameters.h"
#include "plugin/host_calls.h"
#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/vst2.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int32_t kMPcs = vst::FourCC('M', 'P', 'c', 's');
constexpr int kCallsPerThread = 20000;
constexpr auto kTimeLimit = std::chrono::milliseconds(2500);

std::intptr_t Call(vst::AEffect* effect, std::int32_t opcode, std::int32_t index = 0,
                   std::intptr_t value = 0, void* ptr = nullptr) {
  return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
}

bool IsChunk(const std::uint8_t* data, std::intptr_t size) {
  return data && size >= 12 && std::memcmp(data, "MPCP", 4) == 0;
}

// One host thread: a random mix of the main-thread opcodes. Each reply is
// used as a host would use it (copied, parsed, stored) before the next call.
void HostThread(vst::AEffect* effect, unsigned seed, std::atomic<bool>& stop,
                std::atomic<int>& faults, std::atomic<int>& calls) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> saved;
  char text[256];
  for (int n = 0; n < kCallsPerThread && !stop.load(std::memory_order_relaxed); ++n) {
    calls.fetch_add(1, std::memory_order_relaxed);
    const auto index = static_cast<std::int32_t>(random() % quorlix::kNumParameters);
    switch (random() % 8) {
      case 0:
      case 1: {
        void* data = nullptr;
        const std::intptr_t size = Call(effect, vst::effGetChunk, 0, 0, &data);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (!IsChunk(bytes, size)) {
          faults.fetch_add(1);
          break;
        }
        saved.assign(bytes, bytes + size);
        break;
      }
      case 2: {
        if (saved.empty()) break;
        std::vector<std::uint8_t> chunk = saved;
        // Now and then a damaged copy, which must be refused or read safely.
        if (random() % 4 == 0)
          chunk[random() % chunk.size()] ^= static_cast<std::uint8_t>(random());
        Call(effect, vst::effSetChunk, 0, static_cast<std::intptr_t>(chunk.size()), chunk.data());
        break;
      }
      case 3: {
        std::memset(text, 'x', sizeof text);
        Call(effect, vst::effGetParamDisplay, index, 0, text);
        if (std::strlen(text) > 31) faults.fetch_add(1);
        break;
      }
      case 4: {
        std::memset(text, 'x', sizeof text);
        Call(effect, vst::effGetProgramName, 0, 0, text);
        if (std::strlen(text) > 24) faults.fetch_add(1);
        break;
      }
      case 5: {
        const char* json = nullptr;
        const std::intptr_t length = Call(effect, vst::effVendorSpecific, kMPcs, 1, &json);
        if (!json || length <= 0 || json[0] != '{' || json[length - 1] != '}' ||
            std::strlen(json) != static_cast<std::size_t>(length))
          faults.fetch_add(1);
        break;
      }
      case 6: {
        char value[32];
        std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(random() % 100));
        Call(effect, vst::effString2Parameter, index, 0, value);
        break;
      }
      case 7:
        effect->setParameter(effect, index, static_cast<float>(random() % 1001) / 1000.0f);
        break;
    }
  }
}

// A thread that keeps its last chunk and descriptor and reads them again and
// again while the others call: they must not change until it calls again.
void HolderThread(vst::AEffect* effect, std::atomic<bool>& stop, std::atomic<int>& faults,
                  std::atomic<int>& checks) {
  while (!stop.load(std::memory_order_relaxed)) {
    void* data = nullptr;
    const std::intptr_t size = Call(effect, vst::effGetChunk, 0, 0, &data);
    const auto* chunk = static_cast<const std::uint8_t*>(data);
    const char* json = nullptr;
    const std::intptr_t length = Call(effect, vst::effVendorSpecific, kMPcs, 1, &json);
    if (!IsChunk(chunk, size) || !json || length <= 0) {
      faults.fetch_add(1);
      return;
    }
    const std::vector<std::uint8_t> chunkCopy(chunk, chunk + size);
    const std::string jsonCopy(json, static_cast<std::size_t>(length) + 1);
    for (int n = 0; n < 200 && !stop.load(std::memory_order_relaxed); ++n) {
      if (std::memcmp(chunk, chunkCopy.data(), chunkCopy.size()) != 0) faults.fetch_add(1);
      if (std::memcmp(json, jsonCopy.data(), jsonCopy.size()) != 0) faults.fetch_add(1);
      checks.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::yield();
    }
  }
}

class HostileHostThreads : public testing::TestWithParam<int> {};

TEST_P(HostileHostThreads, MainThreadOpcodesFromManyThreadsWhileAudioRuns) {
  vst::AEffect* effect = mpc::MakeEffect(mpc::CreatePlugin(), nullptr);
  ASSERT_NE(effect, nullptr);
  effect->dispatcher(effect, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  Call(effect, vst::effSetBlockSize, 0, 128);
  Call(effect, vst::effMainsChanged, 0, 1);

  std::atomic<bool> stop{false};
  std::atomic<bool> stopAudio{false};
  std::atomic<int> faults{0};
  std::atomic<int> calls{0};
  std::atomic<int> badSamples{0};
  std::thread audio([&] {
    float left[128], right[128];
    float* outputs[2] = {left, right};
    std::mt19937 random(17);
    while (!stopAudio.load()) {
      vst::VstEvents list{};
      vst::VstMidiEvent notes[2] = {};
      for (int i = 0; i < 2; ++i) {
        notes[i].type = vst::kVstMidiType;
        notes[i].byteSize = sizeof(vst::VstMidiEvent);
        notes[i].deltaFrames = static_cast<vst::VstInt32>(random() % 128);
        notes[i].midiData[0] = static_cast<char>(i == 0 ? 0x90 : 0x80);
        notes[i].midiData[1] = static_cast<char>(36 + random() % 32);
        notes[i].midiData[2] = 100;
        list.events[i] = reinterpret_cast<vst::VstEvent*>(&notes[i]);
      }
      list.numEvents = 2;
      Call(effect, vst::effProcessEvents, 0, 0, &list);
      effect->processReplacing(effect, nullptr, outputs, 128);
      for (int i = 0; i < 128; ++i)
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) badSamples.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });

  std::atomic<int> checks{0};
  std::thread holder(HolderThread, effect, std::ref(stop), std::ref(faults), std::ref(checks));
  std::vector<std::thread> hosts;
  for (int t = 0; t < GetParam(); ++t)
    hosts.emplace_back(HostThread, effect, 100u + static_cast<unsigned>(t), std::ref(stop),
                       std::ref(faults), std::ref(calls));
  const auto start = Clock::now();
  while (calls.load() < kCallsPerThread * GetParam() && Clock::now() - start < kTimeLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  for (std::thread& host : hosts) host.join();
  holder.join();
  stopAudio.store(true);
  audio.join();
  Call(effect, vst::effClose);

  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(badSamples.load(), 0);
  EXPECT_GT(calls.load(), 100);
  EXPECT_GT(checks.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, HostileHostThreads, testing::Values(2, 3, 9, 16, 32, 64),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "HostThreads";
                         });

// A reply handed to one thread stays as it was while other threads make
// the same call with other values, until its own thread calls again.
TEST(ReplyBuffersThread, AChunkStaysUntilItsThreadCallsAgain) {
  vst::AEffect* effect = mpc::MakeEffect(mpc::CreatePlugin(), nullptr);
  ASSERT_NE(effect, nullptr);
  void* mine = nullptr;
  const std::intptr_t size = Call(effect, vst::effGetChunk, 0, 0, &mine);
  ASSERT_TRUE(IsChunk(static_cast<const std::uint8_t*>(mine), size));
  const auto* bytes = static_cast<const std::uint8_t*>(mine);
  const std::vector<std::uint8_t> copy(bytes, bytes + size);
  const char* myJson = nullptr;
  Call(effect, vst::effVendorSpecific, kMPcs, 1, &myJson);
  const std::string jsonCopy = myJson;

  // Many other threads, each calling again and again.
  std::vector<std::thread> others;
  for (int t = 0; t < 63; ++t)
    others.emplace_back([&, t] {
      for (int n = 0; n < 50; ++n) {
        effect->setParameter(effect, quorlix::kVolume, static_cast<float>(t * 50 + n) / 3200.0f);
        void* data = nullptr;
        Call(effect, vst::effGetChunk, 0, 0, &data);
        const char* json = nullptr;
        Call(effect, vst::effVendorSpecific, kMPcs, 1, &json);
      }
    });
  for (std::thread& other : others) other.join();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), copy);
  EXPECT_EQ(std::string(myJson), jsonCopy);

  // Our own next call may reuse the storage and shows the new value.
  void* again = nullptr;
  const std::intptr_t size2 = Call(effect, vst::effGetChunk, 0, 0, &again);
  const auto* fresh = static_cast<const std::uint8_t*>(again);
  EXPECT_NE(std::vector<std::uint8_t>(fresh, fresh + size2), copy);
  Call(effect, vst::effClose);
}

// A thread's replies go when the thread ends or when the instance does,
// whichever comes first; a thread that outlives an instance it called, and
// threads that come and go by the hundred, leave nothing behind.
TEST(ReplyBuffersThread, ASetEndsWithItsThreadOrItsInstanceChurn) {
  vst::AEffect* first = mpc::MakeEffect(mpc::CreatePlugin(), nullptr);
  vst::AEffect* second = mpc::MakeEffect(mpc::CreatePlugin(), nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const auto sets = [](vst::AEffect* effect) {
    return static_cast<mpc::Plugin*>(effect->object)->hostCalls->replies.count();
  };
  const auto ask = [](vst::AEffect* effect) {
    void* data = nullptr;
    const char* json = nullptr;
    const std::intptr_t size = Call(effect, vst::effGetChunk, 0, 0, &data);
    return IsChunk(static_cast<const std::uint8_t*>(data), size) &&
           Call(effect, vst::effVendorSpecific, kMPcs, 1, &json) > 0 && json && json[0] == '{';
  };

  for (int round = 0; round < 8; ++round) {
    std::vector<std::thread> passing;
    std::atomic<int> good{0};
    for (int t = 0; t < 32; ++t)
      passing.emplace_back([&] {
        if (ask(first) && ask(second)) good.fetch_add(1);
      });
    for (std::thread& thread : passing) thread.join();
    EXPECT_EQ(good.load(), 32);
    EXPECT_EQ(sets(first), 0u);
    EXPECT_EQ(sets(second), 0u);
  }

  // One thread calls both, then the first instance is closed under it.
  std::atomic<int> step{0};
  std::atomic<bool> answered{false};
  std::thread outliving([&] {
    answered.store(ask(first) && ask(second));
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    answered.store(answered.load() && ask(second));
  });
  while (step.load() != 1) std::this_thread::yield();
  EXPECT_EQ(sets(first), 1u);
  EXPECT_EQ(sets(second), 1u);
  Call(first, vst::effClose);
  step.store(2);
  outliving.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(sets(second), 0u);

  // This thread's own set goes with the instance.
  EXPECT_TRUE(ask(second));
  EXPECT_EQ(sets(second), 1u);
  Call(second, vst::effClose);
}

}  // namespace
