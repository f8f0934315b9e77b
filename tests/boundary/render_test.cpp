// Notes through the built plug-in and the test host. The sample is 32
// segments of 2000 frames at 48 kHz; segment j holds the constant level
// 0.01·(j + 1) on the left and half of it on the right, so the level a voice
// sounds names the segment it plays, and with it the slice.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/boundary/boundary_support.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/test_support.h"
#include "tools/host/host.h"

namespace {

using namespace qxboundary;

constexpr int kRate = 48000;
constexpr int kSegments = 32;
constexpr int kSegmentFrames = 2000;
constexpr const char* kSampleName = "render levels";

float Level(int segment) { return 0.01f * static_cast<float>(segment + 1); }

class RenderThroughPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<float> frames;
    for (int j = 0; j < kSegments; ++j)
      for (int i = 0; i < kSegmentFrames; ++i) {
        frames.push_back(Level(j));
        frames.push_back(0.5f * Level(j));
      }
    ASSERT_TRUE(qxtest::WriteWav(qxtest::SampleFolder() + "/" + kSampleName + ".wav", kRate, 2,
                                 qxtest::WavEncoding::kFloat32, frames));
    host_ = new qxhost::Host();
    std::string error;
    ASSERT_TRUE(qxboundary::StartPlugin(*host_, kRate, 512, &error)) << error;
    sampleValue_ = qxboundary::SelectSampleNamed(*host_, kSampleName);
    ASSERT_GE(sampleValue_, 1) << "the test sample is not listed";
  }

  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
    sampleValue_ = -1;
    qxtest::ClearSampleFolders();
  }

  void SetUp() override {
    ASSERT_NE(host_, nullptr);
    Set(kSample, static_cast<float>(sampleValue_));
    Set(kBank, 0);
    Set(kBaseNote, 36);
    Set(kPlayMode, 0);
    Set(kChoke, 0);
    Set(kReverse, 0);
    Set(kVelSens, 60);
    Set(kFlip, 0);
    host_->setParameter(kRelease, 0.1f);  // normalised: a short release
    UseSlices(16);
  }

  static qxhost::Host& host() { return *host_; }
  static void Set(int index, float plain) { host_->setParameter(index, Normalised(index, plain)); }

  static void Silence() {
    host().controlChange(120, 0, 0);
    host().process(64);
  }

  // Sets the equal cut and waits until the loader has cut the test sample so.
  void UseSlices(int slices) {
    slices_ = slices;
    Set(kBank, 0);  // the probe key below is on bank "A"
    Set(kChopMode, slices == 16 ? 0.0f : 1.0f);
    for (int attempt = 0; attempt < 500; ++attempt) {
      Silence();
      const std::vector<float> out = Render(1024, {NoteOn(0, 37), NoteOff(1000, 37)});
      Silence();
      if (out[600] == Level(kSegments / slices)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the plug-in did not cut the test sample into " << slices;
  }

  // Renders in blocks of up to 512 frames, each event in its block at its
  // offset. Returns the left channel (the right one in right_).
  std::vector<float> Render(std::int64_t frames, std::vector<Event> events) {
    std::vector<float> out;
    right_.clear();
    std::size_t next = 0;
    for (std::int64_t start = 0; start < frames; start += 512) {
      const int len = static_cast<int>(std::min<std::int64_t>(512, frames - start));
      while (next < events.size() && events[next].frame < start + len) {
        const Event& e = events[next++];
        host().midi(e.status, e.data1, e.data2, static_cast<std::int32_t>(e.frame - start));
      }
      host().process(len);
      out.insert(out.end(), host().output(0).begin(), host().output(0).begin() + len);
      right_.insert(right_.end(), host().output(1).begin(), host().output(1).begin() + len);
    }
    return out;
  }

  // The slice a single held voice plays, from its level at `frame`; -1 for silence.
  int SliceAt(const std::vector<float>& out, std::size_t frame) const {
    if (out[frame] == 0.0f) return -1;
    const int segment = static_cast<int>(std::lround(out[frame] / 0.01f)) - 1;
    return segment / (kSegments / slices_);
  }

  static qxhost::Host* host_;
  static int sampleValue_;
  int slices_ = 16;
  std::vector<float> right_;
};

qxhost::Host* RenderThroughPlugin::host_ = nullptr;
int RenderThroughPlugin::sampleValue_ = -1;

TEST_F(RenderThroughPlugin, KeysPlayTheirSlices) {
  struct Case {
    int slices, bank, note, slice;
  };
  const Case cases[] = {{16, 0, 36, 0},  {16, 0, 51, 15}, {16, 1, 36, 0},  {16, 0, 35, -1},
                        {16, 1, 35, 15}, {32, 1, 36, 16}, {32, 0, 67, 31}, {32, 0, 68, 0}};
  for (const Case& c : cases) {
    if (c.slices != slices_) UseSlices(c.slices);
    Set(kBank, static_cast<float>(c.bank));
    const std::vector<float> out = Render(512, {NoteOn(0, c.note)});
    Silence();
    EXPECT_EQ(SliceAt(out, 400), c.slice)
        << c.slices << " slices, bank " << c.bank << ", note " << c.note;
  }
}

// Full level after the 0.5 ms attack (24 frames at 48 kHz), in both channels.
TEST_F(RenderThroughPlugin, NoteSoundsItsSliceFramesWithinTheEnvelope) {
  const std::vector<float> out = Render(4200, {NoteOn(0, 38)});
  for (int k = 0; k < 4200; ++k) {
    const double envelope = std::min((k + 1) / 24.0, 1.0) * std::min(1.0, (3999.0 - k) / 144.0);
    const double expected = k < 3999 ? Level(k < 2000 ? 4 : 5) * envelope : 0.0;
    ASSERT_NEAR(out[static_cast<std::size_t>(k)], expected, 1e-6) << k;
    ASSERT_NEAR(right_[static_cast<std::size_t>(k)], 0.5 * expected, 1e-6) << k;
  }
}

TEST_F(RenderThroughPlugin, VelocityScalesBySensitivity) {
  Set(kVelSens, 100);
  std::vector<float> out = Render(512, {NoteOn(0, 37, 64)});
  Silence();
  EXPECT_NEAR(out[400], Level(2) * 64.0f / 127.0f, 1e-7);
  Set(kVelSens, 0);
  out = Render(512, {NoteOn(0, 37, 1)});
  EXPECT_EQ(out[400], Level(2));
}

TEST_F(RenderThroughPlugin, SeventeenthNoteTakesTheOldestVoice) {
  UseSlices(32);
  std::vector<Event> events;
  for (int i = 0; i < 16; ++i) events.push_back(NoteOn(i, 36 + i));
  events.push_back(NoteOn(100, 36 + 20));
  const std::vector<float> out = Render(512, events);
  double sum = 0;
  for (int i = 0; i < 16; ++i) sum += Level(i);
  EXPECT_NEAR(out[90], sum, 1e-5);
  EXPECT_NEAR(out[400], sum - Level(0) + Level(20), 1e-5);  // the first key is gone
}

TEST_F(RenderThroughPlugin, GateNoteOnAndOffInOneBlock) {
  Set(kPlayMode, 1);
  const std::vector<float> out = Render(512, {NoteOn(10, 37), NoteOff(20, 37)});
  for (int k = 0; k < 10; ++k) EXPECT_EQ(out[static_cast<std::size_t>(k)], 0.0f);
  EXPECT_NEAR(out[10], Level(2) / 24.0, 1e-7);
  EXPECT_NEAR(out[19], Level(2) * 10 / 24.0, 1e-7);
  EXPECT_LT(out[20], out[19]);
  EXPECT_LT(out[300], out[20]);
}

TEST_F(RenderThroughPlugin, OneShotIgnoresNoteOff) {
  const std::vector<float> out = Render(3000, {NoteOn(0, 37), NoteOff(50, 37)});
  EXPECT_EQ(out[2500], Level(3));
}

// "Loop" on a constant slice: no dip where it wraps (every 3999 frames);
// after the note-off it stops at the next wrap although its 3 s release
// has hardly begun.
TEST_F(RenderThroughPlugin, LoopWrapsWithoutFadeAndStopsAtTheNextBoundaryAfterRelease) {
  Set(kPlayMode, 2);
  host_->setParameter(kRelease, 1.0f);
  const std::vector<float> out = Render(12000, {NoteOn(0, 37), NoteOff(5000, 37)});
  for (int k = 100; k < 5000; ++k)
    ASSERT_EQ(out[static_cast<std::size_t>(k)], Level(k % 3999 < 2000 ? 2 : 3)) << k;
  EXPECT_GT(out[7800], 0.85f * Level(3));  // before the end fade
  for (int k = 2 * 3999; k < 12000; ++k) ASSERT_EQ(out[static_cast<std::size_t>(k)], 0.0f) << k;
}

// Reversed, slice 1 plays its second segment first.
TEST_F(RenderThroughPlugin, ReversedVoicePlaysBackwards) {
  Set(kReverse, 1);
  const std::vector<float> out = Render(4200, {NoteOn(0, 37)});
  EXPECT_EQ(out[500], Level(3));
  EXPECT_EQ(out[3000], Level(2));
  EXPECT_EQ(out[4100], 0.0f);
}

TEST_F(RenderThroughPlugin, AllSoundOffCutsAtItsFrameAllNotesOffReleases) {
  std::vector<float> out = Render(1024, {NoteOn(0, 37), NoteOn(0, 38), Control(700, 120)});
  EXPECT_EQ(out[699], Level(2) + Level(4));
  for (int k = 700; k < 1024; ++k) ASSERT_EQ(out[static_cast<std::size_t>(k)], 0.0f) << k;
  out = Render(1024, {NoteOn(0, 37), Control(700, 123)});
  EXPECT_EQ(out[699], Level(2));
  EXPECT_LT(out[701], out[699]);
  EXPECT_GT(out[701], 0.0f);
}

TEST_F(RenderThroughPlugin, SingleOutputBufferHoldsBothChannels) {
  std::vector<float> buffer(512, 0.0f);
  float* outputs[2] = {buffer.data(), buffer.data()};
  host().noteOn(37, 127, 0);
  host().process(nullptr, outputs, 512);
  EXPECT_FLOAT_EQ(buffer[400], 1.5f * Level(2));
}

// A re-slice of the same sample lets a looping voice play on; a map for
// another sample (here the demo loop) cuts it.
TEST_F(RenderThroughPlugin, NewSampleCutsVoicesReSliceDoesNot) {
  Set(kPlayMode, 2);
  std::vector<float> out = Render(512, {NoteOn(0, 37)});
  ASSERT_EQ(out[400], Level(2));
  Set(kChopMode, 1);  // 32 equal
  for (int i = 0; i < 40; ++i) {
    out = Render(512, {});
    ASSERT_GT(out[0], 0.0f) << "block " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The new cut is in place: a fresh key 37 now plays segment 1.
  const float before = out[511];
  out = Render(512, {NoteOn(0, 37)});
  EXPECT_NEAR(out[400], before + Level(1), 1e-6);

  Set(kSample, 0);
  bool cut = false;
  for (int i = 0; i < 400 && !cut; ++i) {
    out = Render(512, {});
    cut = out[0] == 0.0f && out[511] == 0.0f;
    if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(cut) << "the looping voices kept sounding after the sample changed";
  out = Render(2048, {});
  for (float x : out) ASSERT_EQ(x, 0.0f);
}

}  // namespace
