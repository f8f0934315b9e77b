// The loader as a host sees it: sample changes, broken files, and states that
// name samples, observed through the value texts (each test file is made in
// its own key, so "Key Lock" names the sample in use) and the state chunk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/params.h"
#include "tests/support/choice_values.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"
#include "tools/host/host.h"

namespace {

using enum quorlix::Param;
const std::string kDemoKey = "Off (Em)";  // the demo loop's detected key
const std::string kAMinor = "Off (Am)";
const std::string kCMajor = "Off (C)";

using Chunk = std::vector<std::uint8_t>;

// The chunk with its trailing instrument section replaced by a state that
// names `name`.
Chunk WithSampleName(const Chunk& chunk, const std::string& name) {
  std::uint32_t count = 0;
  std::memcpy(&count, chunk.data() + 8, 4);
  std::size_t p = 12;
  for (std::uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
  Chunk out(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(p));
  const std::string extra = std::string("QV\x01", 3) + name;
  const auto length = static_cast<std::uint32_t>(extra.size());
  const auto* l = reinterpret_cast<const std::uint8_t*>(&length);
  out.insert(out.end(), l, l + 4);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The instrument's section at the end of a chunk.
std::string ExtraState(const Chunk& chunk) {
  std::uint32_t count = 0;
  std::memcpy(&count, chunk.data() + 8, 4);
  std::size_t p = 12;
  for (std::uint32_t i = 0; i < count; ++i) p += 1 + chunk[p] + 8;
  return std::string(chunk.begin() + static_cast<std::ptrdiff_t>(p + 4), chunk.end());
}

class LoaderBoundary : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::ClearSampleFolders(); }
  void TearDown() override {
    host.close();
    qxtest::ClearSampleFolders();
  }
  static void Put(const std::string& name, int tonic, bool minor, std::size_t frames = 44100) {
    qxtest::KeyedWav keyed;
    keyed.tonic = tonic;
    keyed.minor = minor;
    keyed.frames = frames;
    ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/" + name + ".wav", keyed));
  }
  void Load(qxhost::Host& h) {
    std::string error;
    ASSERT_TRUE(h.load(QX_PLUGIN_PATH, &error)) << error;
    h.setSampleRate(44100.0);
    h.setBlockSize(128);
    h.resume();
  }
  // Runs blocks, as a host does, until `done` holds (the loader works in
  // the background); false after a limit that only a failing run reaches.
  static bool Eventually(qxhost::Host& h, const std::function<bool()>& done) {
    return qxtest::Eventually(done, [&] { h.process(128); });
  }
  // Runs blocks for a few loader passes.
  static void Settle(qxhost::Host& h) {
    for (int i = 0; i < 60; ++i) {
      h.process(128);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  std::string Key(qxhost::Host& h) { return h.paramDisplay(kKeyLock); }
  bool KeyBecomes(qxhost::Host& h, const std::string& key) {
    return Eventually(h, [&] { return Key(h) == key; });
  }

  qxhost::Host host;
};

TEST_F(LoaderBoundary, ANewSampleValueLoadsInTheBackground) {
  Put("a", 9, true);
  Put("b", 0, false);
  Load(host);
  EXPECT_EQ(Key(host), kDemoKey);
  host.setParameter(kSample, 1.0f / 127.0f);
  EXPECT_TRUE(KeyBecomes(host, kAMinor)) << Key(host);
  host.setParameter(kSample, 2.0f / 127.0f);
  EXPECT_TRUE(KeyBecomes(host, kCMajor)) << Key(host);
  host.setParameter(kSample, 0.0f);
  EXPECT_TRUE(KeyBecomes(host, kDemoKey)) << Key(host);
}

TEST_F(LoaderBoundary, ABrokenFileFallsBackToTheDemoLoop) {
  ASSERT_TRUE(qxtest::WriteBrokenWav(qxtest::SampleFolder() + "/a broken.wav"));
  Put("b", 0, false);
  Load(host);
  host.setParameter(kSample, 2.0f / 127.0f);
  ASSERT_TRUE(KeyBecomes(host, kCMajor));
  Chunk chunk;
  host.getChunk(chunk);
  EXPECT_EQ(ExtraState(chunk), std::string("QV\x01", 3) + "b");

  host.setParameter(kSample, 1.0f / 127.0f);
  EXPECT_TRUE(KeyBecomes(host, kDemoKey)) << Key(host);
  EXPECT_TRUE(Eventually(host, [&] {
    host.getChunk(chunk);
    return ExtraState(chunk) == std::string("QV\x01", 3) + "Demo Loop 92";
  }));
  // The value still names the file it selects.
  EXPECT_EQ(host.paramDisplay(kSample), "a broken");
}

TEST_F(LoaderBoundary, AStateNamingAPresentFileSelectsIt) {
  Put("a", 9, true);
  Put("b", 0, false);
  Load(host);
  Chunk chunk;
  host.getChunk(chunk);
  ASSERT_EQ(host.setChunk(WithSampleName(chunk, "b").data(), WithSampleName(chunk, "b").size()), 1);
  EXPECT_TRUE(KeyBecomes(host, kCMajor)) << Key(host);
  // The host reads the new index from the parameter.
  EXPECT_TRUE(Eventually(host, [&] { return host.getParameter(kSample) == 2.0f / 127.0f; }))
      << host.getParameter(kSample) * 127.0f;
  EXPECT_EQ(host.paramDisplay(kSample), "b");
}

TEST_F(LoaderBoundary, AStateRestoresTheSampleByNameWhenTheIndexMoved) {
  Put("b", 0, false);
  Load(host);
  host.setParameter(kSample, 1.0f / 127.0f);
  ASSERT_TRUE(KeyBecomes(host, kCMajor));
  Chunk saved;
  host.getChunk(saved);
  host.close();

  // A file added since sorts first: index 1 is now another sample.
  Put("a", 9, true);
  qxhost::Host restored;
  Load(restored);
  ASSERT_EQ(restored.setChunk(saved.data(), saved.size()), 1);
  EXPECT_TRUE(Eventually(restored, [&] { return restored.getParameter(kSample) == 2.0f / 127.0f; }))
      << restored.getParameter(kSample) * 127.0f;
  EXPECT_TRUE(KeyBecomes(restored, kCMajor)) << Key(restored);
  restored.close();
}

TEST_F(LoaderBoundary, AStateNamingTheDemoLoopSelectsZero) {
  Put("a", 9, true);
  Load(host);
  host.setParameter(kSample, 1.0f / 127.0f);
  ASSERT_TRUE(KeyBecomes(host, kAMinor));
  Chunk chunk;
  host.getChunk(chunk);
  const Chunk demo = WithSampleName(chunk, "Demo Loop 92");
  ASSERT_EQ(host.setChunk(demo.data(), demo.size()), 1);
  EXPECT_TRUE(KeyBecomes(host, kDemoKey)) << Key(host);
  EXPECT_TRUE(Eventually(host, [&] { return host.getParameter(kSample) == 0.0f; }));
}

TEST_F(LoaderBoundary, AStateNamingAMissingFileChangesNothing) {
  Put("a", 9, true);
  Load(host);
  host.setParameter(kSample, 1.0f / 127.0f);
  ASSERT_TRUE(KeyBecomes(host, kAMinor));
  Chunk chunk;
  host.getChunk(chunk);
  const Chunk missing = WithSampleName(chunk, "not there");
  ASSERT_EQ(host.setChunk(missing.data(), missing.size()), 1);
  Settle(host);
  EXPECT_EQ(Key(host), kAMinor);
  EXPECT_EQ(host.getParameter(kSample), 1.0f / 127.0f);
  host.getChunk(chunk);
  EXPECT_EQ(ExtraState(chunk), std::string("QV\x01", 3) + "a");
}

TEST_F(LoaderBoundary, SensReslicesOnlyWhenItMovesMoreThanAHundredth) {
  // 468540 frames: the quarter grid at 120 BPM gives 21 slices, at
  // 120.009 BPM 22 (the 22nd point then falls just before the quarter-grid
  // end limit). A bpm move of 0.009 alone does not re-slice; the re-slice
  // that a sens move causes picks it up.
  Put("grid", 9, true, 468540);
  Load(host);
  host.setParameter(kChopMode, qxtest::NormalisedChoice(quorlix::ChopMode::kQuarterBeat));
  host.setParameter(kBpm, 120.0f / 200.0f);
  host.setParameter(kSens, 0.5f);
  host.setParameter(kSample, 1.0f / 127.0f);
  ASSERT_TRUE(KeyBecomes(host, kAMinor));
  ASSERT_TRUE(Eventually(host, [&] { return host.paramDisplay(kChopMode) == "1/4 Beat (21)"; }))
      << host.paramDisplay(kChopMode);

  host.setParameter(kBpm, 120.009f / 200.0f);
  Settle(host);
  EXPECT_EQ(host.paramDisplay(kChopMode), "1/4 Beat (21)");
  host.setParameter(kSens, 50.005f / 100.0f);
  Settle(host);
  EXPECT_EQ(host.paramDisplay(kChopMode), "1/4 Beat (21)");
  host.setParameter(kSens, 50.02f / 100.0f);
  EXPECT_TRUE(Eventually(host, [&] { return host.paramDisplay(kChopMode) == "1/4 Beat (22)"; }))
      << host.paramDisplay(kChopMode);
}

TEST_F(LoaderBoundary, ManyInstancesComeAndGoWhileLoading) {
  Put("a", 9, true, 44100 * 4);
  for (int i = 0; i < 8; ++i) {
    qxhost::Host h;
    Load(h);
    h.setParameter(kSample, 1.0f / 127.0f);
    h.process(128);
    h.close();  // while the loader reads the file
  }
}

}  // namespace
