// Parameter value texts as a host sees them (effGetParamDisplay), with real
// sample folders under this binary's scratch plug-in folder.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "engine/choices.h"
#include "engine/params.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"
#include "tools/host/host.h"

namespace {

using enum quorlix::Param;

// Normalised values for the plain ones of the parameters' linear ranges.
float SampleValue(float v) { return v / 127.0f; }
// The first mode sits at 0 and the last at 1, so the divisor is the count less one. NoteValue and
// BpmValue likewise divide by the top of a range that starts at 0.
float ChopModeValue(float v) { return v / (quorlix::kChopModeCount - 1); }
float NoteValue(float v) { return v / 127.0f; }
float KeyLockValue(float v) { return v / (quorlix::kKeyLockCount - 1); }
float BpmValue(float v) { return v / 200.0f; }

using qxtest::Eventually;

// Each test starts with empty sample folders and its own host. A test first puts its files in
// place, then calls Load, then compares texts.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { qxtest::ClearSampleFolders(); }
  void TearDown() override {
    // The instance is closed before its folders are cleared, so it is no longer running when its
    // files go away.
    host.close();
    qxtest::ClearSampleFolders();
  }
  // The file list is read when the instance starts, so files come first.
  void Load() {
    std::string error;
    // A failed ASSERT in a helper leaves only the helper; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(host.load(QX_PLUGIN_PATH, &error)) << error;
  }
  static void Put(const std::string& name, const qxtest::KeyedWav& keyed = {}) {
    ASSERT_TRUE(qxtest::WriteKeyedWav(qxtest::SampleFolder() + "/" + name + ".wav", keyed));
  }
  std::string Show(int index, float normalised) {
    host.setParameter(index, normalised);
    return host.paramDisplay(index);
  }
  // Waits until the text of `index` reads `expected` (the loader publishes
  // counts, keys and tempi in the background); returns the last text.
  std::string ShowEventually(int index, const std::string& expected) {
    std::string text;
    // The result of the wait is not checked here. On a timeout the last text goes back to the
    // caller, whose EXPECT_EQ then shows what was really displayed.
    Eventually([&] { return (text = host.paramDisplay(index)) == expected; });
    return text;
  }

  qxhost::Host host;
};

TEST_F(DisplayTest, DemoLoopTexts) {
  Load();
  EXPECT_EQ(host.paramDisplay(kSample), "Demo Loop 92");
  EXPECT_EQ(ShowEventually(kChopMode, "16 Equal (16)"), "16 Equal (16)");
  EXPECT_EQ(host.paramDisplay(kBpm), "Auto 92.0");
  EXPECT_EQ(host.paramDisplay(kBaseNote), "C1");
  EXPECT_EQ(host.paramDisplay(kFlipNote), "C0");
  // Only the start is compared, so the test does not depend on which key is found in the demo
  // loop.
  EXPECT_EQ(host.paramDisplay(kKeyLock).rfind("Off (", 0), 0u);
}

struct NoteCase {
  int note;
  const char* text;
};

class NoteNames : public DisplayTest, public ::testing::WithParamInterface<NoteCase> {};

// The octave is the note divided by 12, less 2, and the remainder picks the name. 61 gives 5 - 2 =
// 3 and remainder 1, hence C#3; 127 gives 10 - 2 = 8 and remainder 7, hence G8.
TEST_P(NoteNames, UseSharpsAndOctaveMinusTwo) {
  Load();
  EXPECT_EQ(Show(kBaseNote, NoteValue(static_cast<float>(GetParam().note))), GetParam().text);
  EXPECT_EQ(Show(kFlipNote, NoteValue(static_cast<float>(GetParam().note))), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Notes, NoteNames,
                         ::testing::Values(NoteCase{61, "C#3"}, NoteCase{11, "B-2"},
                                           NoteCase{12, "C-1"}, NoteCase{0, "C-2"},
                                           NoteCase{60, "C3"}, NoteCase{127, "G8"},
                                           NoteCase{36, "C1"}, NoteCase{70, "A#3"}));

// The number in brackets is the count of slices actually made, which follows in the background
// after a mode change. That is why the texts are awaited rather than read once.
TEST_F(DisplayTest, ChopModeShowsTheLiveSliceCount) {
  Load();
  // The demo loop, 230086 frames at about 92 BPM: two bars, eight equal slices.
  Show(kChopMode, ChopModeValue(6.0f));
  EXPECT_EQ(ShowEventually(kChopMode, "Bars (2)"), "Bars (2)");
  Show(kChopMode, ChopModeValue(2.0f));
  EXPECT_EQ(ShowEventually(kChopMode, "8 Equal (8)"), "8 Equal (8)");
  Show(kChopMode, ChopModeValue(1.0f));
  EXPECT_EQ(ShowEventually(kChopMode, "32 Equal (32)"), "32 Equal (32)");
}

TEST_F(DisplayTest, BpmShowsAutomaticBelowForty) {
  Load();
  // 39.9 and 40.0 stand on either side of the switch from the detected tempo to the manual one.
  EXPECT_EQ(Show(kBpm, BpmValue(39.9f)), "Auto 92.0");
  EXPECT_EQ(Show(kBpm, BpmValue(0.0f)), "Auto 92.0");
  EXPECT_EQ(Show(kBpm, BpmValue(40.0f)), "40.0");
  EXPECT_EQ(Show(kBpm, BpmValue(120.0f)), "120.0");
  EXPECT_EQ(Show(kBpm, 1.0f), "200.0");
}

TEST_F(DisplayTest, NumbersIgnoreTheHostLocale) {
  Load();
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  // The locale's name is spelled differently between systems. When both fail the locale is
  // unchanged, so the skip has nothing to restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
    GTEST_SKIP() << "no comma-decimal locale installed";
  // Both texts are read under the comma locale and compared only after it is restored, so a failed
  // expectation cannot leave the locale behind for later tests.
  const std::string bpm = Show(kBpm, BpmValue(120.5f));
  const std::string automatic = Show(kBpm, BpmValue(0.0f));
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(bpm, "120.5");
  EXPECT_EQ(automatic, "Auto 92.0");
}

TEST_F(DisplayTest, OtherParametersKeepTheDefaultTexts) {
  Load();
  EXPECT_EQ(host.paramDisplay(kVolume), "0.0");
  EXPECT_EQ(host.paramDisplay(kCutoff), "18000");
  EXPECT_EQ(host.paramDisplay(kBank), "A");
}

// Value 0 is the demo loop and files count from 1, sorted without regard to case: by byte value
// "beta" would come after "Gamma". Values past the end, such as 5 or 127 here, show the last file.
TEST_F(DisplayTest, SampleNamesFollowTheFileList) {
  Put("Alpha");
  Put("beta");
  Put("Gamma");
  Load();
  EXPECT_EQ(Show(kSample, SampleValue(0.0f)), "Demo Loop 92");
  EXPECT_EQ(Show(kSample, SampleValue(1.0f)), "Alpha");
  EXPECT_EQ(Show(kSample, SampleValue(2.0f)), "beta");
  EXPECT_EQ(Show(kSample, SampleValue(5.0f)), "Gamma");
  EXPECT_EQ(Show(kSample, 1.0f), "Gamma");
}

TEST_F(DisplayTest, SampleWithAnEmptyListIsTheDemoLoop) {
  Load();
  EXPECT_EQ(Show(kSample, SampleValue(1.0f)), "Demo Loop 92");
  EXPECT_EQ(Show(kSample, SampleValue(127.0f)), "Demo Loop 92");
}

TEST_F(DisplayTest, LongNamesAreCutToTwentyThreeBytesAndATilde) {
  // 24 bytes is the longest name shown whole; 25 is the first that is cut. The first letters a, b
  // and c fix the order in the list, so values 1 to 3 address the files as they are put.
  const std::string name24 = "abcdefghijklmnopqrstuvwx";
  const std::string name25 = "bbcdefghijklmnopqrstuvwxy";
  // 22 ASCII bytes, then a two-byte character across bytes 22 and 23.
  const std::string utf8 = std::string(22, 'c') + "\xC3\xA9" + "zz";
  Put(name24);
  Put(name25);
  Put(utf8);
  Load();
  EXPECT_EQ(Show(kSample, SampleValue(1.0f)), name24);
  EXPECT_EQ(Show(kSample, SampleValue(2.0f)), name25.substr(0, 23) + "~");
  // The cut counts bytes, not characters: 23 bytes keep the first half of the two-byte character,
  // and the tilde follows it directly.
  EXPECT_EQ(Show(kSample, SampleValue(3.0f)), std::string(22, 'c') + "\xC3" + "~");
}

TEST_F(DisplayTest, KeyLockShowsTheDetectedKey) {
  qxtest::KeyedWav aMinor;
  // Tonics count in semitones from C, so 9 is A and 0 is C.
  aMinor.tonic = 9;
  aMinor.minor = true;
  aMinor.seconds = 1.0;
  qxtest::KeyedWav cMajor;
  cMajor.tonic = 0;
  cMajor.minor = false;
  cMajor.seconds = 1.0;
  Put("a minor", aMinor);
  Put("c major", cMajor);
  Load();
  Show(kSample, SampleValue(1.0f));
  Show(kKeyLock, KeyLockValue(0.0f));
  EXPECT_EQ(ShowEventually(kKeyLock, "Off (Am)"), "Off (Am)");
  // Value 0 is off and 1 to 12 are the keys from C upwards: 3 is D, 10 is A and 12 is B. The
  // brackets keep the detected key, with "m" for minor and nothing for major.
  EXPECT_EQ(Show(kKeyLock, KeyLockValue(3.0f)), "D (from Am)");
  EXPECT_EQ(Show(kKeyLock, KeyLockValue(10.0f)), "A (from Am)");
  EXPECT_EQ(Show(kKeyLock, KeyLockValue(12.0f)), "B (from Am)");
  Show(kSample, SampleValue(2.0f));
  Show(kKeyLock, KeyLockValue(1.0f));
  EXPECT_EQ(ShowEventually(kKeyLock, "C (from C)"), "C (from C)");
}

TEST_F(DisplayTest, KeyLockWithoutADetectedKey) {
  // Shorter than one 8192-frame key window: no key.
  qxtest::KeyedWav tiny;
  tiny.seconds = 0.1;
  Put("tiny", tiny);
  Load();
  Show(kSample, SampleValue(1.0f));
  EXPECT_EQ(ShowEventually(kKeyLock, "Off (?)"), "Off (?)");
  // A target key can still be chosen when none was detected; the question mark takes the place of
  // the source key.
  EXPECT_EQ(Show(kKeyLock, KeyLockValue(5.0f)), "E (from ?)");
}

TEST_F(DisplayTest, EveryTextFitsTheDisplayLimit) {
  // A 60-character name is far over the limit, so the sample text has to be cut to pass.
  Put(std::string(60, 'n'));
  Load();
  for (int index = 0; index < host.numParams(); ++index)
    for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
      // 31 characters plus the terminator fill a 32-byte buffer. Each parameter is left at 1.0
      // after its last step, so later ones are read with the earlier ones at their maximum.
      const std::string text = Show(index, v);
      EXPECT_LE(text.size(), 31u) << index << " " << v;
      EXPECT_FALSE(text.empty()) << index << " " << v;
    }
}

}  // namespace
