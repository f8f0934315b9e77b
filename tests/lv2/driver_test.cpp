// The bundle's library through a host built on the LV2 headers alone, so
// the cross builds run it under emulation too: instantiation at every rate
// and block announcement, the same audio as the VST library, host time,
// state and the sample-file parameter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "instrument/parameters.h"
#include "lv2/ports.h"
#include "tests/lv2/lv2_driver.h"
#include "tests/lv2/reference.h"
#include "tests/support/choice_values.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"
#include "tools/host/host.h"

namespace qxlv2test {
namespace {

const std::string kBundle = QX_LV2_BUNDLE;

TEST(Lv2Driver, TheLibraryOffersOnePluginUnderItsUri) {
  Driver driver;
  std::string why;
  // A block length of 0 opens the plug-in without the options feature, so the descriptor is
  // reached by the plainest instantiation.
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 0, &why)) << why;
  EXPECT_STREQ(driver.descriptor()->URI, qxlv2::kPluginUri);
  EXPECT_NE(driver.descriptor()->extension_data(LV2_STATE__interface), nullptr);
  // An unknown URI has to answer null, since a host takes a non-null pointer for an interface it
  // can call.
  EXPECT_EQ(driver.descriptor()->extension_data("urn:nothing"), nullptr);
}

struct RateCase {
  double rate;
  std::int32_t blockLength;  // 0: no options feature
  std::uint32_t runFrames;
};

class Lv2Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Lv2Rates, InstantiatesAndPlaysANote) {
  const RateCase c = GetParam();
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, c.rate, c.blockLength, &why)) << why;
  // A one-frame run can only take a note on its own frame.
  const std::uint32_t at = c.runFrames > 3 ? 3 : 0;
  // The note goes in before rendering starts, so its frame counts from the first run: frame 3, or
  // frame 0 when a run is a single frame.
  driver.queueNote({at, 0x90, 36, 110});
  // A quarter of a second, cut to whole frames: 22050 Hz gives 5512, which is 21 runs of 256 and
  // 136 frames over, so the length need not be a multiple of the run.
  const auto frames = static_cast<std::uint32_t>(c.rate * 0.25);
  driver.render(frames, c.runFrames);
  // Asserted rather than expected, because the loop below indexes by this count.
  ASSERT_EQ(driver.left.size(), frames);
  // Gathered into one flag so that a bad render gives one failure instead of thousands.
  bool finite = true;
  for (std::size_t i = 0; i < frames; ++i)
    finite = finite && std::isfinite(driver.left[i]) && std::fabs(driver.left[i]) < 4.0f &&
             std::isfinite(driver.right[i]) && std::fabs(driver.right[i]) < 4.0f;
  EXPECT_TRUE(finite) << "some frame was not written or not a sound value";
  // With the note on frame 3, frame 0 must be exactly silent. With the note on frame 0 that frame
  // may already sound, so the check is skipped.
  if (at > 0) {
    EXPECT_EQ(driver.left[0], 0.0f) << "sound before the note";
  }
  EXPECT_GT(Peak(driver.left), 0.01f);
}

// 22050 and 192000 are the accepted ends; the next test refuses 22049 and 192001. The rows also
// mix runs equal to the announced block with shorter ones (1000 of 4096) and runs of one frame
// with nothing announced.
INSTANTIATE_TEST_SUITE_P(Rates, Lv2Rates,
                         ::testing::Values(RateCase{22050.0, 0, 256}, RateCase{44100.0, 64, 64},
                                           RateCase{48000.0, 4096, 1000}, RateCase{96000.0, 0, 1},
                                           RateCase{192000.0, 8192, 8192}));

TEST(Lv2Driver, RatesOutsideTheRangeAreRefused) {
  // NaN needs its own row: it compares false with both ends, so a test for "below or above" would
  // let it through.
  for (const double rate : {0.0, 8000.0, 22049.0, 192001.0, 384000.0, static_cast<double>(NAN)}) {
    Driver driver;
    std::string why;
    EXPECT_FALSE(driver.open(kBundle, rate, 0, &why)) << rate;
  }
}

TEST(Lv2Driver, RendersWhatTheVstLibraryRenders) {
  Render r;
  r.settings = {{quorlix::kChopMode, 2.0f},  {quorlix::kPitch, 5.0f}, {quorlix::kFiltType, 1.0f},
                {quorlix::kCutoff, 2500.0f}, {quorlix::kReso, 40.0f}, {quorlix::kPlayMode, 2.0f},
                {quorlix::kDrive, 30.0f}};
  r.expectSlices = 8;
  // The later events fall inside blocks, not on their edges: with blocks of 256, frame 5000 is
  // offset 136 of block 19. Both libraries must therefore honour the offset to match.
  r.notes = {{0, 0x90, 36, 100}, {5000, 0x90, 38, 64}, {9000, 0x80, 36, 0}, {15000, 0x90, 41, 127}};
  r.frames = 256 * 80;
  std::vector<float> vstL, vstR, lv2L, lv2R;
  std::string why;
  ASSERT_TRUE(RenderVst(QX_PLUGIN_PATH, r, vstL, vstR, &why)) << why;
  Driver driver;
  ASSERT_TRUE(driver.open(kBundle, r.rate, static_cast<std::int32_t>(r.block), &why)) << why;
  ASSERT_TRUE(RenderLv2(driver, r, lv2L, lv2R, &why)) << why;
  // Two silent renders would also agree, so the reference has to be heard before the comparison
  // means anything.
  EXPECT_GT(Peak(vstL), 0.01f);
  // 1e-6 is about 120 dB below full scale.
  EXPECT_LE(MaxDifference(vstL, lv2L), 1e-6f);
  EXPECT_LE(MaxDifference(vstR, lv2R), 1e-6f);
}

// The flip sequencer follows time:Position exactly as it follows the VST
// transport: the same rolling song position gives the same pattern.
TEST(Lv2Driver, HostTimeDrivesTheFlipSequencerAsUnderVst) {
  constexpr double kRate = 48000.0;
  // At 100 bpm a quarter note lasts 28800 frames, or 57.6 of these blocks, so beats fall inside
  // blocks. The 120 blocks carry the position from 0.3 to about 2.38.
  constexpr std::int32_t kBlock = 500;
  constexpr double kTempo = 100.0;
  constexpr double kStart = 0.3;  // quarter notes
  constexpr int kBlocks = 120;
  std::string why;

  qxhost::Host host;
  ASSERT_TRUE(host.load(QX_PLUGIN_PATH, &why)) << why;
  host.setSampleRate(kRate);
  host.setBlockSize(kBlock);
  // This host takes normalised values, while the LV2 port below takes the plain one, 1.0, for the
  // same choice.
  host.setParameter(quorlix::kFlip, qxtest::NormalisedChoice(quorlix::FlipMode::kStraight));
  host.transport.playing = true;
  host.transport.tempo = kTempo;
  host.transport.ppqPos = kStart;
  host.resume();
  std::vector<float> vst;
  host.midi(0x90, 24, 100, 0);  // the flip key
  for (int b = 0; b < kBlocks; ++b) {
    host.process(kBlock);
    vst.insert(vst.end(), host.output(0).begin(), host.output(0).begin() + kBlock);
  }

  Driver driver;
  ASSERT_TRUE(driver.open(kBundle, kRate, kBlock, &why)) << why;
  driver.setParameter(quorlix::kFlip, 1.0f);
  driver.queueNote({0, 0x90, 24, 100});
  double ppq = kStart;
  for (int b = 0; b < kBlocks; ++b) {
    Position position;
    position.bpm = static_cast<float>(kTempo);
    position.beat = ppq;
    // The position is queued before the run it describes, and ppq moves on afterwards, so the
    // first block starts at 0.3 on both sides.
    driver.queuePosition(position);
    driver.run(kBlock);
    // One block adds 500 / 48000 * 100 / 60, about 0.01736 quarter notes. kRate is a double, so
    // the first division keeps its fraction.
    ppq += kBlock / kRate * kTempo / 60.0;  // as the VST host moves its transport
  }
  EXPECT_GT(Peak(vst), 0.01f);
  EXPECT_LE(MaxDifference(vst, driver.left), 1e-6f);
}

TEST(Lv2Driver, StateMovesToANewInstanceAndADamagedOneChangesNothing) {
  Render r;
  r.settings = {{quorlix::kChopMode, 2.0f}, {quorlix::kReverse, 1.0f}, {quorlix::kVolume, -6.0f}};
  r.expectSlices = 8;
  r.notes = {{0, 0x90, 37, 100}};
  r.frames = 256 * 40;
  std::string why;
  Driver first;
  ASSERT_TRUE(first.open(kBundle, r.rate, 0, &why)) << why;
  std::vector<float> aL, aR;
  ASSERT_TRUE(RenderLv2(first, r, aL, aR, &why)) << why;
  State state;
  ASSERT_EQ(first.save(state), LV2_STATE_SUCCESS);
  EXPECT_EQ(state.size(), quorlix::kNumParameters + 1u);  // every parameter and the sample name

  Driver second;
  ASSERT_TRUE(second.open(kBundle, r.rate, 0, &why)) << why;
  ASSERT_EQ(second.restore(state), LV2_STATE_SUCCESS);
  // A host restores its port values with the state.
  for (const auto& [index, plain] : r.settings) second.setParameter(index, plain);
  std::vector<float> bL, bR;
  Render again = r;
  // Cleared so that the second render relies on the restored state and the ports set above, not on
  // settings applied again.
  again.settings.clear();
  ASSERT_TRUE(RenderLv2(second, again, bL, bR, &why)) << why;
  EXPECT_GT(Peak(aL), 0.01f);
  // Both instances come from the same library and get the same notes and blocks, so the match must
  // be exact, without the tolerance used against the VST.
  EXPECT_EQ(MaxDifference(aL, bL), 0.0f);
  EXPECT_EQ(MaxDifference(aR, bR), 0.0f);

  // Damaged: one good value beside one of the wrong type; nothing is taken.
  State damaged = state;
  // Little-endian 0x3f800000. It is valid and differs from the saved -6, so a restore that applied
  // values while still checking others would show in the final save.
  damaged[std::string(qxlv2::kStatePrefix) + "volume"].bytes = {0, 0, 0x80, 0x3f};  // 1.0
  damaged[std::string(qxlv2::kStatePrefix) + "pitch"].type = LV2_ATOM__Int;
  damaged[std::string(qxlv2::kStatePrefix) + "pitch"].bytes = {1, 2, 3};
  EXPECT_NE(second.restore(damaged), LV2_STATE_SUCCESS);
  State nan = state;
  // 0x7fc00000, a quiet NaN of the right type and size: looking at the value is what refuses it.
  nan[std::string(qxlv2::kStatePrefix) + "volume"].bytes = {0, 0, 0xc0, 0x7f};
  EXPECT_NE(second.restore(nan), LV2_STATE_SUCCESS);
  State after;
  ASSERT_EQ(second.save(after), LV2_STATE_SUCCESS);
  // Compared after both refusals. A key missing from the new save yields empty bytes here and so
  // fails against a stored value.
  for (const auto& [key, value] : state) EXPECT_EQ(after[key].bytes, value.bytes) << key;
}

// The sample-file parameter: a good file plays and is reported back; a
// broken and a missing one fall back to the demo loop, reported as "".
TEST(Lv2Driver, SampleFileParameterLoadsReportsAndFallsBack) {
  qxtest::TempDir dir;
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.5;
  const std::string good = dir.file("chosen.wav");
  const std::string broken = dir.file("broken.wav");
  ASSERT_TRUE(qxtest::WriteKeyedWav(good, keyed));
  ASSERT_TRUE(qxtest::WriteBrokenWav(broken));
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  driver.run(256);
  ASSERT_FALSE(driver.reportedPaths.empty()) << "no report of the first sample";
  EXPECT_EQ(driver.reportedPaths.back(), "");

  driver.queueSamplePath(good);
  ASSERT_TRUE(driver.waitForReport(good));
  State state;
  ASSERT_EQ(driver.save(state, dir.path()), LV2_STATE_SUCCESS);
  // Counted before the lookups below, since operator[] would create a missing entry.
  ASSERT_EQ(state.count(qxlv2::kStateSamplePath), 1u);
  // Saved relative to the session folder, so the session can move.
  EXPECT_STREQ(reinterpret_cast<const char*>(state[qxlv2::kStateSamplePath].bytes.data()),
               "chosen.wav");
  EXPECT_EQ(state[qxlv2::kStateSamplePath].type, LV2_ATOM__Path);

  driver.queueSamplePath(broken);
  ASSERT_TRUE(driver.waitForReport(""));
  // Going back to the good file makes the missing one fall back from a loaded sample, not from the
  // demo loop already in use.
  driver.queueSamplePath(good);
  ASSERT_TRUE(driver.waitForReport(good));
  driver.queueSamplePath(dir.file("missing.wav"));
  ASSERT_TRUE(driver.waitForReport(""));

  Driver restored;
  ASSERT_TRUE(restored.open(kBundle, 48000.0, 256, &why)) << why;
  // The state was saved while the good file was in use, and the same folder turns "chosen.wav"
  // back into its full path.
  ASSERT_EQ(restored.restore(state, dir.path()), LV2_STATE_SUCCESS);
  restored.run(256);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool found = false;
  // Loading finishes some blocks after the restore, so blocks keep running until the path is
  // reported or 20 seconds pass. Clearing first ties the report to the latest run.
  while (!found && std::chrono::steady_clock::now() < limit) {
    restored.reportedPaths.clear();
    restored.run(256);
    found = !restored.reportedPaths.empty() && restored.reportedPaths.back() == good;
  }
  EXPECT_TRUE(found) << "the restored state did not load the chosen file";
  EXPECT_EQ(restored.control(qxlv2::kKeyPort), 9.0f + 12.0f) << "A minor, from the file";
}

}  // namespace
}  // namespace qxlv2test
