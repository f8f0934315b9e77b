// The audio path of the built plug-in: event lists of every shape, buffer
// arrangements and frame counts, as hosts hand them over.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shell/vst2.h"
#include "tools/host/host.h"

namespace {

// Each test gets its own host with the plug-in loaded, set to 44.1 kHz and 512 frames, and
// resumed. Queued events and transport settings therefore cannot carry over from one test to the
// next.
class Audio : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(QX_PLUGIN_PATH, &error)) << error;
    host.setSampleRate(44100.0);
    host.setBlockSize(512);
    host.resume();
  }
  // Neither NaN nor an infinity passes. The index is not checked, so n must not exceed the size of
  // b.
  static bool Finite(const std::vector<float>& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(b[i])) return false;
    return true;
  }
  qxhost::Host host;
};

TEST_F(Audio, ProcessEventsAlwaysAnswersOne) {
  std::vector<vst::VstMidiEvent> midi(1030);
  std::vector<vst::VstEvent*> list;
  // Odd entries are note-ons and even ones note-offs, on keys 36 to 67. In the offset, -5 is first
  // converted to std::size_t because the other arm has that type; the cast to 32 bits turns it
  // back into -5. Entry 1028 lands at frame 7196, far beyond the 512 frames rendered below.
  for (std::size_t i = 0; i < midi.size(); ++i) {
    midi[i] = vst::VstMidiEvent{};
    midi[i].type = vst::kVstMidiType;
    midi[i].byteSize = sizeof(vst::VstMidiEvent);
    midi[i].deltaFrames =
        static_cast<std::int32_t>(i % 3 == 0 ? -5 : i * 7);  // some far past the end
    midi[i].midiData[0] = static_cast<char>(i % 2 ? 0x90 : 0x80);
    midi[i].midiData[1] = static_cast<char>(36 + i % 32);
    midi[i].midiData[2] = 100;
    // The list points into midi, which has its full size from the start; growing it here would
    // leave the earlier pointers dangling.
    list.push_back(reinterpret_cast<vst::VstEvent*>(&midi[i]));
  }
  EXPECT_EQ(host.processEvents(list), 1);
  EXPECT_EQ(host.processEvents(list), 1);  // the queue is full: all dropped
  host.process(512);
  EXPECT_TRUE(Finite(host.output(0), 512));

  // Nulls, foreign event types and an empty list.
  vst::VstEvent sysex{};
  sysex.type = vst::kVstSysExType;
  sysex.byteSize = sizeof sysex;
  // list[1] is an ordinary note-on at frame 7, placed between entries that have to be skipped.
  EXPECT_EQ(host.processEvents({nullptr, &sysex, list[1], nullptr}), 1);
  EXPECT_EQ(host.processEvents({}), 1);
  host.process(64);
  EXPECT_TRUE(Finite(host.output(1), 64));
}

TEST_F(Audio, OddOffsetsAndEveryMessageKindAreSafe) {
  const std::int32_t offsets[] = {-100000, -1, 0, 1, 255, 256, 511, 512, 513, 1 << 30};
  for (std::int32_t off : offsets) {
    host.noteOn(60, 127, off);
    host.noteOff(60, off + 1);
  }
  // Steps of 5 from 0 to 255 reach values below 0x80, which are no status bytes, as well as
  // channel and system messages.
  for (int status = 0; status < 256; status += 5)
    host.midi(static_cast<std::uint8_t>(status), 0x7F, 0x7F, 3);
  host.controlChange(120, 0, 10);
  host.controlChange(123, 0, 11);
  host.process(256);
  EXPECT_TRUE(Finite(host.output(0), 256));
  EXPECT_TRUE(Finite(host.output(1), 256));
}

TEST_F(Audio, BlocksOfEverySizeUpToFourTimesTheSetSize) {
  // The note starts mid-block: at frame 0 for a one-frame block, and at 1024 for 2048 frames,
  // already past the set block size of 512.
  for (std::int32_t frames : {1, 2, 3, 127, 128, 129, 512, 2048}) {
    host.noteOn(48, 90, frames / 2);
    host.process(frames);
    ASSERT_TRUE(Finite(host.output(0), static_cast<std::size_t>(frames))) << frames;
  }
}

// Without inputs nothing is processed in place: outputs that alias the
// caller's input array are cleared like any other.
TEST_F(Audio, OutputsAreClearedEvenWhenTheyAliasInputs) {
  std::vector<float> left(128, 5.0f), right(128, 5.0f);
  float* buffers[] = {left.data(), right.data()};
  host.process(buffers, buffers, 128);
  EXPECT_EQ(left, std::vector<float>(128, 0.0f));
  EXPECT_EQ(right, std::vector<float>(128, 0.0f));
}

TEST_F(Audio, ASingleBufferForBothOutputsAndNullBuffersAreSafe) {
  std::vector<float> shared(128, 5.0f);
  float* same[] = {shared.data(), shared.data()};
  host.process(nullptr, same, 128);
  EXPECT_EQ(shared, std::vector<float>(128, 0.0f));
}

TEST_F(Audio, TransportAdvancesAndIsRequestedEveryBlock) {
  host.transport.playing = true;
  host.transport.tempo = 120.0;
  for (int i = 0; i < 4; ++i) host.process(441);
  // Four blocks of 441 frames last 0.04 s; at 120 BPM, two quarter notes a second, that makes
  // 0.08.
  EXPECT_NEAR(host.transport.ppqPos, 4 * 441 / 44100.0 * 2.0, 1e-12);
  EXPECT_EQ(host.timeRequests(), 4);
  host.transport.validFlags = 0;  // a host that marks nothing valid
  host.process(64);
  host.transport.provideTimeInfo = false;
  host.process(64);
  EXPECT_EQ(host.timeRequests(), 6);
  EXPECT_TRUE(host.sentMidi().empty());  // this instrument sends no MIDI
}

TEST_F(Audio, SampleRateAndBlockSizeChangesBetweenBlocks) {
  for (double rate : {22050.0, 48000.0, 96000.0, 0.0, -1.0}) {
    host.setSampleRate(rate);
    // The block size becomes 64 for 48 and 96 kHz and 0 for the other rates, so the 300 frames
    // below exceed it every time.
    host.setBlockSize(rate > 30000 ? 64 : 0);
    host.noteOn(60, 100, 0);
    host.process(300);
    ASSERT_TRUE(Finite(host.output(0), 300)) << rate;
  }
}

}  // namespace
