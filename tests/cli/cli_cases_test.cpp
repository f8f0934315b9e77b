// quorlix-host as a producer meets it: samples picked by name, refused
// samples, sub-folders, standard input, picture names, note separators,
// automatic values and the render rate. Each case names its exit code and
// the line it must print, and every input stays byte for byte as it was.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "engine/choices.h"
#include "tests/cli/cli_support.h"

namespace {

using clitest::Cli;
using clitest::Lines;
using clitest::ReplaceAll;
using clitest::RunResult;
using clitest::TempDir;

const std::string kPlugin = QX_PLUGIN_PATH;

// A second of decaying tones, one per quarter.
std::vector<float> Tones(int rate, double pitch) {
  // One mono second, so the length equals the rate.
  std::vector<float> s(static_cast<std::size_t>(rate));
  for (std::size_t f = 0; f < s.size(); ++f) {
    // The time restarts every rate / 4 frames, which gives each quarter a new attack: at 16000 Hz,
    // every 4000 frames. By the end of a quarter the envelope has fallen to exp(-5), below 1 % of
    // its start. The rate must be at least 4, or the modulo would divide by zero.
    const double t = static_cast<double>(f % static_cast<std::size_t>(rate / 4)) / rate;
    s[f] = static_cast<float>(0.5 * std::exp(-t * 20.0) * std::sin(2.0 * M_PI * pitch * t));
  }
  return s;
}

// The folder every case runs on.
//   loops/  two names the device shows alike (16 and 22.05 kHz), an MP3
//           named .wav, a name with accents
//   nested/ only sub-folders
//   one.wav a lone sample, also given on standard input
void MakeFolder(const std::string& d) {
  // Parents come before their children because mkdir() makes one level at a time. The cases below
  // count on the resulting numbers in loops/: 1 the accented name, 2 and 3 the two drum loops, 4
  // "my loop", with 0 for the demo loop. A further file there can shift these numbers and changes
  // the expected file counts.
  for (const char* f : {"/loops", "/nested", "/nested/Drums", "/nested/Keys", "/out"})
    ASSERT_EQ(::mkdir((d + f).c_str(), 0700), 0);
  // The two drum loops differ in name only at the very end, which the shown name cuts off. Their
  // different rates let a rendered line prove which of them was picked.
  ASSERT_TRUE(clitest::WriteAudio(d + "/loops/Dusty Drum Loop 90 BPM version A.wav", 16000, 1,
                                  SF_FORMAT_PCM_16, Tones(16000, 220.0)));
  ASSERT_TRUE(clitest::WriteAudio(d + "/loops/Dusty Drum Loop 90 BPM version B.wav", 22050, 1,
                                  SF_FORMAT_PCM_16, Tones(22050, 330.0)));
  // An MP3 given a .wav name; an A-law WAV where libsndfile writes no MP3.
  if (!clitest::WriteSound(d + "/loops/my loop.wav", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
                           44100, 1, Tones(44100, 440.0))) {
    // Reached only when the MP3 could not be written. It takes the same path, so the cases need
    // not know which of the two they got.
    ASSERT_TRUE(clitest::WriteSound(d + "/loops/my loop.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 44100,
                                    1, Tones(44100, 440.0)));
  }
  ASSERT_TRUE(clitest::WriteAudio(d + "/loops/Café Ünïcode.wav", 16000, 1, SF_FORMAT_PCM_16,
                                  Tones(16000, 500.0)));
  ASSERT_TRUE(clitest::WriteAudio(d + "/nested/Drums/Kick.wav", 16000, 1, SF_FORMAT_PCM_16,
                                  Tones(16000, 60.0)));
  ASSERT_TRUE(clitest::WriteText(d + "/notes.txt", "not a sound\n"));
  // 2000 Hz lies under the 4000 Hz that the plug-in takes at least, for the case in which prepare
  // must refuse the rate.
  ASSERT_TRUE(clitest::WriteAudio(d + "/slow.wav", 2000, 1, SF_FORMAT_PCM_16, Tones(2000, 50.0)));
  // Stereo and 24-bit, which PrepareStandardInput expects to see reported for the copied file.
  ASSERT_TRUE(clitest::WriteAudio(d + "/one.wav", 22050, 2, SF_FORMAT_PCM_24, [] {
    std::vector<float> t = Tones(22050, 200.0), s;
    // Interleaves the frames, with the right channel at half the level of the left.
    for (float v : t) s.insert(s.end(), {v, 0.5f * v});
    return s;
  }()));
}

// One run of the command line tool. The rows are static data, so paths and texts known only at run
// time stand in them as @ markers, which the test body expands.
struct Case {
  const char* name;
  std::vector<std::string> args;  // @DIR and @PLUGIN replaced
  // In this table, 0 is success, 2 a wrong or ambiguous argument, 3 a sound that cannot be used,
  // and 4 an output place that prepare refuses.
  int exitCode;
  // A whole line of the output (standard output, then error), or its start
  // when it ends in "..."; for a refusal, the one line on standard error.
  // @DIR replaced.
  const char* line;
  // Last and with a default, so rows that need no standard input can leave it out. The tool then
  // reads an empty stream instead of waiting on the terminal of whoever runs the tests.
  const char* input = "/dev/null";  // standard input, @DIR replaced
};

// A null line means that only the exit code and the unchanged inputs are checked. The name of each
// row becomes part of a test name, so it must be unique and made of letters and digits.
const Case kCases[] = {
    // A file's whole name wins, with or without .wav; B is the 22.05 kHz one.
    {"WholeNameWins",
     {"render", "@PLUGIN", "-o", "@DIR/out/b.wav", "--samples", "@DIR/loops", "--sample",
      "Dusty Drum Loop 90 BPM version B", "--seconds", "0.1"},
     0,
     "rendered 0.10 s at 22050 Hz (the sample's rate) to @DIR/out/b.wav (WAV, 32-bit float): "
     "sample 3 \"Dusty Drum Loop 90 BPM ~\" (22050 frames at 22050 Hz, 1.00 s), 16 Equal: 16 "
     "slices, tempo ..."},
    {"WholeNameWithExtensionWins",
     {"render", "@PLUGIN", "-o", "@DIR/out/a.wav", "--samples", "@DIR/loops", "--sample",
      "Dusty Drum Loop 90 BPM version A.wav", "--seconds", "0.1", "--rate", "48000"},
     0,
     "rendered 0.10 s at 48000 Hz to @DIR/out/a.wav (WAV, 32-bit float): sample 2 \"Dusty Drum "
     "Loop 90 BPM ~\" (16000 frames at 16000 Hz, 1.00 s), 16 Equal: 16 slices, tempo ..."},
    {"ShownNameOfTwoFilesIsAnError",
     {"render", "@PLUGIN", "-o", "@DIR/out/x.wav", "--samples", "@DIR/loops", "--sample",
      "Dusty Drum Loop 90 BPM ~"},
     2,
     "quorlix-host: --sample 'Dusty Drum Loop 90 BPM ~' fits 2 files: 2 'Dusty Drum Loop 90 BPM "
     "version A', 3 'Dusty Drum Loop 90 BPM version B'; give its number or its whole name"},
    {"ShownNameOfOneFile",
     {"render", "@PLUGIN", "-o", "@DIR/out/c.wav", "--samples", "@DIR/loops", "--sample",
      "Café Ünïcode", "--seconds", "0.1", "-q"},
     0,
     nullptr},
    {"RefusedSampleFails",
     {"render", "@PLUGIN", "-o", "@DIR/out/m.wav", "--samples", "@DIR/loops", "--sample",
      "my loop"},
     3,
     "quorlix-host: @DIR/loops/my loop.wav is not a WAV file the plug-in can read: @REFUSAL; the "
     "plug-in plays \"Demo Loop 92\" instead (--allow-demo renders that)"},
    {"RefusedSampleWithTheFallBack",
     {"render", "@PLUGIN", "-o", "@DIR/out/m.wav", "--samples", "@DIR/loops", "--sample", "my loop",
      "--seconds", "0.1", "--allow-demo"},
     0,
     "rendered 0.10 s at 44100 Hz (the sample's rate) to @DIR/out/m.wav (WAV, 32-bit float): "
     "sample 0 \"Demo Loop 92\" in place of 4 \"my loop\", which the reader refuses (230086 "
     "frames at 44100 Hz, 5.22 s), 16 Equal: 16 slices, tempo 92.0 BPM (detected), key Em"},
    {"SlicesRefusesItToo",
     {"slices", "@DIR/loops/my loop.wav"},
     3,
     "quorlix-host: @DIR/loops/my loop.wav is not a WAV file the plug-in can read: @REFUSAL"},
    {"RateOverridden",
     {"render", "@PLUGIN", "-o", "@DIR/out/r.flac", "--samples", "@DIR/one.wav", "--sample", "1",
      "--seconds", "0.1", "--rate", "96000"},
     0,
     "rendered 0.10 s at 96000 Hz to @DIR/out/r.flac (FLAC, 24-bit): sample 1 \"one\" (22050 "
     "frames at 22050 Hz, 1.00 s), 16 Equal: 16 slices, tempo ..."},
    {"OnlySubFolders",
     {"samples", "@DIR/nested"},
     0,
     "sub-folders are not scanned: @DIR/nested/Drums/, @DIR/nested/Keys/; give each as a folder "
     "of its own"},
    {"SameShownNamesFlagged",
     {"samples", "@DIR/loops", "-q"},
     0,
     "values 2, 3 all show as \"Dusty Drum Loop 90 BPM ~\": the device's list cannot tell them "
     "apart; rename them (quorlix-host prepare does)"},
    {"StandardInput",
     {"slices", "-", "--chopmode", "8 Equal"},
     0,
     "stdin: 22050 frames at 22050 Hz (1.00 s), tempo ...",
     "@DIR/one.wav"},
    {"StandardInputAsTheSampleFolder",
     {"render", "@PLUGIN", "-o", "@DIR/out/s.wav", "--samples", "-", "--sample", "stdin",
      "--seconds", "0.1"},
     0,
     "rendered 0.10 s at 22050 Hz (the sample's rate) to @DIR/out/s.wav (WAV, 32-bit float): "
     "sample 1 \"stdin\" (22050 frames at 22050 Hz, 1.00 s), 16 Equal: 16 slices, tempo ...",
     "@DIR/one.wav"},
    {"StandardInputListed",
     {"samples", "-", "-q"},
     0,
     "1 .wav file; the plug-in numbers 0 (the demo loop) to 1; slices in 16 Equal:",
     "@DIR/one.wav"},
    {"StandardInputTwice",
     {"slices", "-", "-"},
     2,
     "quorlix-host: - (standard input) can be given once",
     "@DIR/one.wav"},
    {"PictureNotSvg",
     {"slices", "@DIR/one.wav", "--svg", "@DIR/out/map.png"},
     2,
     "quorlix-host: --svg writes an SVG picture: give a file name ending in .svg or a folder, not "
     "@DIR/out/map.png"},
    {"PictureIntoAFolderForOneSample",
     {"slices", "@DIR/one.wav", "--svg", "@DIR/out/"},
     0,
     "slice map: @DIR/out/one.svg"},
    {"OnePictureForSeveralSamples",
     {"slices", "@DIR/one.wav", "@DIR/loops/Café Ünïcode.wav", "--svg", "@DIR/out/map.svg"},
     2,
     "quorlix-host: --svg @DIR/out/map.svg names one picture, but there are several samples: "
     "give a folder for their NAME.svg files"},
    {"NotesSeparatedBySpaces",
     {"render", "@PLUGIN", "-o", "@DIR/out/n.wav", "--notes", "36@0:1 38@1:1"},
     2,
     "quorlix-host: bad note '36@0:1 38@1:1' in --notes: notes are separated by commas, not "
     "spaces (form: NOTE@START:LENGTH[:VELOCITY], beats, e.g. 36@0:0.5)"},
    {"NotesSeparatedBySemicolons",
     {"render", "@PLUGIN", "-o", "@DIR/out/n.wav", "--notes", "36@0:1;38@1:1"},
     2,
     "quorlix-host: bad note '36@0:1;38@1:1' in --notes: notes are separated by commas, not ';' "
     "(form: NOTE@START:LENGTH[:VELOCITY], beats, e.g. 36@0:0.5)"},
    {"TempoThatMeansAuto",
     {"render", "@PLUGIN", "-o", "@DIR/out/t.wav", "--set", "bpm=39"},
     2,
     "quorlix-host: parameter 'bpm' = 39 would mean Auto: give Auto (or 0), or 40 to 200"},
    {"TempoTakenAsItself",
     {"render", "@PLUGIN", "-o", "@DIR/out/t.wav", "--set", "bpm=40", "--seconds", "0.1"},
     0,
     "rendered 0.10 s at 44100 Hz (the sample's rate) to @DIR/out/t.wav (WAV, 32-bit float): "
     "sample 0 \"Demo Loop 92\" (230086 frames at 44100 Hz, 5.22 s), 16 Equal: 16 slices, tempo "
     "40.0 BPM, key Em"},
    // Every command reads a chop mode the same way: its name, its number, or
    // the text the plug-in shows.
    {"ChopModeNumberInSlices", {"slices", "@DIR/one.wav", "--chopmode", "3"}, 0, "Transient: ..."},
    {"ChopModeNumberInSamples",
     {"samples", "@DIR/loops", "--chopmode", "3", "-q"},
     0,
     "4 .wav files; the plug-in numbers 0 (the demo loop) to 4; slices in Transient:"},
    {"ChopModeAsShownInSamples",
     {"samples", "@DIR/loops", "--chopmode", "1/8 beat (8)", "-q"},
     0,
     "4 .wav files; the plug-in numbers 0 (the demo loop) to 4; slices in 1/8 Beat:"},
    {"ChopModePastTheListInSlices",
     {"slices", "@DIR/one.wav", "--chopmode", "@PASTCHOP"},
     2,
     "quorlix-host: unknown chop mode '@PASTCHOP' for --chopmode; one of: @CHOPMODES"},
    {"ChopModePastTheListInSamples",
     {"samples", "@DIR/loops", "--chopmode", "@PASTCHOP"},
     2,
     "quorlix-host: unknown chop mode '@PASTCHOP' for --chopmode; one of: @CHOPMODES"},
    {"SensitivityFromTheParameterRange",
     {"samples", "@DIR/loops", "--sens", "101"},
     2,
     "quorlix-host: --sens must be from 0 to 100, not 101"},
    {"PrepareIntoAUsedFolder",
     {"prepare", "@DIR/one.wav", "-o", "@DIR/loops"},
     4,
     "quorlix-host: folder @DIR/loops holds 4 files already (Café Ünïcode.wav, ...); give an "
     "empty folder, or --force to replace the files of these names"},
    {"PrepareIntoItsInputFolder",
     {"prepare", "@DIR/loops", "-o", "@DIR/loops", "--force"},
     4,
     "quorlix-host: -o @DIR/loops is the input folder @DIR/loops: prepare writes into a folder of "
     "its own"},
    {"PrepareOverAnInput",
     {"prepare", "@DIR/one.wav", "-o", "@DIR", "--force"},
     4,
     "quorlix-host: a prepared file @DIR/one.wav is an input (@DIR/one.wav): refusing to write "
     "over it"},
    {"PrepareWhatIsNoSound",
     {"prepare", "@DIR/nested", "@DIR/notes.txt", "-o", "@DIR/out/p"},
     3,
     "quorlix-host: @DIR/notes.txt is not a sound file libsndfile reads: Format not recognised."},
    {"PrepareARateThePluginRefuses",
     {"prepare", "@DIR/slow.wav", "-o", "@DIR/out/p"},
     3,
     "quorlix-host: @DIR/slow.wav plays at 2000 Hz; the plug-in takes 4000 to 384000 Hz"},
    {"PrepareStandardInput",
     {"prepare", "-", "-o", "@DIR/out/p"},
     0,
     "standard input -> stdin.wav: copied as it is (WAV, 24-bit), 22050 Hz, 2 channels",
     "@DIR/one.wav"},
};

// Holds no state; each case builds its own folder in the test body, so the cases do not depend on
// one another or on their order.
class CliCases : public ::testing::TestWithParam<Case> {};

TEST_P(CliCases, ExitCodeLineAndUnchangedInputs) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string d = dir.path();
  MakeFolder(d);
  // The reader's own words for the MP3 (or A-law) file.
  const RunResult probe = Cli({"samples", d + "/loops/my loop.wav", "--json"});
  // Fatal when absent: the file must really be refused, or the expected lines with @REFUSAL would
  // have no text to compare with.
  const std::size_t at = probe.out.find("\"verdict\":\"refused: ");
  ASSERT_NE(at, std::string::npos) << probe.out;
  const std::size_t from = at + std::strlen("\"verdict\":\"refused: ");
  // Takes everything up to the next quote. From "verdict":"refused: X" it keeps X, so the reason
  // itself must hold no quote.
  const std::string refusal = probe.out.substr(from, probe.out.find('"', from) - from);

  // The chop modes as the plug-in lists them, and the first number past them.
  std::string modes;
  // Builds the same list that the tool prints: each label followed by a comma, then the range of
  // numbers. Taking it from the engine's own labels keeps the cases right when a mode is added.
  for (const char* label : quorlix::kChopModeLabels) modes += std::string(label) + ", ";
  modes += "or their number from 0 to " + std::to_string(quorlix::kChopModeCount - 1);
  // The markers are replaced one after another, so a text put in early is searched again for the
  // later markers. @PASTCHOP becomes the number of modes, which is one more than the highest valid
  // number.
  const auto expand = [&](const std::string& s) {
    std::string e =
        ReplaceAll(ReplaceAll(ReplaceAll(s, "@DIR", d), "@PLUGIN", kPlugin), "@REFUSAL", refusal);
    return ReplaceAll(ReplaceAll(e, "@PASTCHOP", std::to_string(quorlix::kChopModeCount)),
                      "@CHOPMODES", modes);
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(expand(a));
  // Taken after the folder is made and probed but before the run under test, so the later
  // comparison shows only what that run did.
  auto inputs = clitest::TreeOf(d);
  // Drops what lies under out/, the one place where a run may write. erase() returns the next
  // entry because the erased iterator is no longer valid.
  for (auto it = inputs.begin(); it != inputs.end();)
    it = it->first.rfind("out/", 0) == 0 ? inputs.erase(it) : std::next(it);

  const RunResult r = Cli(args, {}, expand(c.input));
  // Not fatal, so that a wrong exit code still lets the line and the inputs be checked and
  // reported.
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  if (c.line) {
    const std::string line = expand(c.line);
    if (c.exitCode != 0) {
      // A failing run must print this one line on standard error and nothing else there.
      EXPECT_EQ(r.err, line + "\n");
    } else {
      // On success the line may be on either stream and among others, so both are gathered and
      // searched.
      std::vector<std::string> lines = Lines(r.out);
      for (const std::string& l : Lines(r.err)) lines.push_back(l);
      // A trailing "..." turns the line into a prefix, so "Transient: ..." matches any line that
      // starts with "Transient: ". The size check keeps a bare "..." from matching everything.
      const bool prefix = line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0;
      const std::string start = prefix ? line.substr(0, line.size() - 3) : line;
      EXPECT_TRUE(std::any_of(
          lines.begin(), lines.end(),
          [&](const std::string& l) { return prefix ? l.rfind(start, 0) == 0 : l == line; }))
          << "expected the line\n"
          << line << "\nin\n"
          << r.out << r.err;
    }
  }
  // Filtered in the same way as the first snapshot, or the files that the run wrote to out/ would
  // count as a change.
  auto after = clitest::TreeOf(d);
  for (auto it = after.begin(); it != after.end();)
    it = it->first.rfind("out/", 0) == 0 ? after.erase(it) : std::next(it);
  // Compares names and contents together. EXPECT_TRUE keeps a failure from printing the bytes of
  // whole sound files.
  EXPECT_TRUE(after == inputs) << "an input changed, or a file appeared beside them";
}

INSTANTIATE_TEST_SUITE_P(Table, CliCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           // Shows the row's name in the test list instead of a bare index.
                           return std::string(param.param.name);
                         });

// The device's list cannot tell apart names it shows alike: the table, the
// JSON and the page say which. Columns stay in line for names with accents.
TEST(CliSamplesList, SameNamesFlaggedAndColumnsInLine) {
  TempDir dir;
  MakeFolder(dir.path());
  const std::string loops = dir.file("loops");
  RunResult r = Cli({"samples", loops, "--json", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Looks for one unbroken piece of raw JSON, so it pins the order of the keys and the missing
  // white space as well as the values.
  EXPECT_NE(r.out.find("\"index\":2,\"path\":\"" + loops +
                       "/Dusty Drum Loop 90 BPM version A.wav\",\"name\":\"Dusty Drum Loop 90 BPM "
                       "version A\",\"shown\":\"Dusty Drum Loop 90 BPM ~\",\"verdict\":\"plays; "
                       "shows the same name as 3\",\"plays\":true,\"sameNameAs\":[3]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"sameNameAs\":[2]"), std::string::npos) << r.out;
  // The demo loop is listed as number 0 and has no file behind it, hence the null path.
  EXPECT_NE(r.out.find("\"index\":0,\"path\":null,\"name\":\"Demo Loop 92\",\"shown\":\"Demo Loop "
                       "92\",\"verdict\":\"plays\",\"plays\":true,\"sameNameAs\":[]"),
            std::string::npos)
      << r.out;

  r = Cli({"samples", loops, "--html", dir.file("out/page.html"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string page = clitest::ReadText(dir.file("out/page.html"));
  // The table row carries the class that marks a repeated name. The check after it covers the
  // other file of the pair, whose text points back to 2.
  EXPECT_NE(page.find("<tr class=\"same\"><td>2</td><td>Dusty Drum Loop 90 BPM ~</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>plays; shows the same name as 2</td></tr>"), std::string::npos);

  // Every row's rate column starts at the same terminal column: count code
  // points (these names hold no wide characters), not bytes.
  const std::vector<std::string> lines = Lines(r.out);
  // A heading, the demo loop and four samples make six lines at least.
  ASSERT_GE(lines.size(), 6u) << r.out;
  const auto column = [](const std::string& line) {
    // The end of the rate column, right-aligned after the name column.
    const std::size_t nameStart = 9;
    // The names hold only single spaces, so the first double space after the start marks the end
    // of the name. The next word is the rate, and `end` is the space right after it.
    const std::size_t gap = line.find("  ", nameStart);
    const std::size_t end = line.find(' ', line.find_first_not_of(' ', gap));
    std::size_t points = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "Café" is five bytes
    // but four code points. Counting bytes would put the accented row too far right.
    for (std::size_t i = 0; i < end; ++i)
      if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++points;
    return points;
  };
  std::size_t rows = 0, want = 0;
  for (const std::string& line : lines) {
    // Table lines are indented by two spaces; others, such as the note about equal names, are
    // passed over. The length check also keeps the search in column() inside the line.
    if (line.size() < 10 || line.rfind("  ", 0) != 0) continue;
    // The heading sets the column that the rows must meet, so it has to come before them.
    if (line.find("value") != std::string::npos) {
      want = column(line);
      continue;
    }
    ++rows;
    EXPECT_EQ(column(line), want) << line;
  }
  // The demo loop and the four files. This also catches a filter that matched no line, in which
  // case the loop above would have checked nothing.
  EXPECT_EQ(rows, 5u) << r.out;
}

}  // namespace

namespace {

// One file to make with libsndfile. The seconds may be more or fewer than the single second that
// Tones() gives.
struct SoundCase {
  const char* file;
  int format;  // libsndfile's whole format word
  int rate;
  int channels;
  double seconds;
};

// Every kind of file a producer brings, made by libsndfile here: what the
// plug-in plays, what it refuses, and names its list would show alike.
const SoundCase kSounds[] = {
    {"Dusty Drum Loop 90 BPM version A.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, 1.0},
    {"Dusty Drum Loop 90 BPM version B.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 1.0},
    {"tune.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 1.0},
    {"pad.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 1.0},
    {"big.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 22050, 1, 1.0},
    {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 32000, 2, 1.0},
    {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, 1.0},
    {"adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1, 1.0},
    {"eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1, 1.0},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, 0.5},
    {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 1, 0.5},
    {"ext24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 44100, 2, 0.5},
    {"wide.aiff", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 44100, 1, 0.5},
    {"long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 40.0},
    {"Loop.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 0.5},
    {"loop.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 8000, 1, 0.5},
};

// A folder of them; the names written, in order.
std::vector<std::string> MakeSounds(const std::string& folder) {
  std::vector<std::string> made;
  for (const SoundCase& c : kSounds) {
    // Each file written raises the pitch by 20 Hz, so no two files hold the same tone and a mix-up
    // between them would show in the sample comparison.
    std::vector<float> tones = Tones(c.rate, 200.0 + 20.0 * static_cast<double>(made.size()));
    // Cuts the second of tones or extends it with a constant 0.1. The 40 s file at 8000 Hz has
    // 320000 frames, of which the first 8000 are tones.
    tones.resize(static_cast<std::size_t>(c.seconds * c.rate), 0.1f);
    std::vector<float> frames;
    // Writes every channel of a frame side by side. The first is at full level and any other at
    // half, so swapped channels would not compare equal.
    for (float v : tones)
      for (int ch = 0; ch < c.channels; ++ch) frames.push_back(ch ? 0.5f * v : v);
    // A kind that cannot be written is left out of the result, so the test expects only files that
    // exist.
    if (clitest::WriteSound(folder + "/" + c.file, c.format, c.rate, c.channels, frames))
      made.push_back(c.file);
  }
  // Not added to the result: prepare must report this file as left out and not count it.
  clitest::WriteText(folder + "/notes.txt", "not a sound\n");
  return made;
}

TEST(CliPrepare, EveryKindOfFileBecomesOneThePluginPlays) {
  TempDir dir;
  const std::string in = dir.file("in"), out = dir.file("out");
  ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
  const std::vector<std::string> made = MakeSounds(in);
  // The table has 16 kinds, so up to four may be missing from the libsndfile in use before the
  // test gives up.
  ASSERT_GE(made.size(), 12u) << "libsndfile wrote too few of the kinds";
  const auto before = clitest::TreeOf(in);

  RunResult r = Cli({"prepare", in, "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(clitest::TreeOf(in) == before) << "an input changed";
  // One line per file, then the folder as the samples command shows it.
  for (const std::string& file : made)
    EXPECT_NE(r.out.find(in + "/" + file + " -> "), std::string::npos) << file << "\n" << r.out;
  EXPECT_NE(r.out.find("left out, not sound files: " + in + "/notes.txt"), std::string::npos);
  // The numbers follow the files really written: with all 16, the line must say "16 .wav files"
  // and end its range at 16, as 0 is the demo loop.
  const std::string count = std::to_string(made.size());
  EXPECT_NE(r.out.find(count + " .wav files; the plug-in numbers 0 (the demo loop) to " + count),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(in + "/ext24.wav -> ext24.wav: copied as it is (WAV, 24-bit)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("lasts 40.00 s, the plug-in plays its first 32 s (--trim cuts the rest)"),
            std::string::npos);

  // Every file plays, and no two show alike.
  const RunResult list = Cli({"samples", out, "--json", "-q"});
  // The list is made anew from the finished folder, which checks the files on disk and not just
  // what prepare said about them.
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::size_t plays = 0, shown = 0;
  // Counts the matches: find() moves p to the next one, and ++p steps past its first character so
  // that it is not found again.
  for (std::size_t p = 0; (p = list.out.find("\"plays\":true", p)) != std::string::npos; ++p)
    ++plays;
  for (std::size_t p = 0; (p = list.out.find("\"sameNameAs\":[]", p)) != std::string::npos; ++p)
    ++shown;
  // Each prepared file plus the demo loop must play. The next check asks the same number of
  // entries to have an empty list of equal names.
  EXPECT_EQ(plays, made.size() + 1) << list.out;  // and the demo loop
  EXPECT_EQ(shown, made.size() + 1) << list.out;
  EXPECT_EQ(list.out.find("\"verdict\":\"refused"), std::string::npos) << list.out;

  // Converted losslessly: the same samples at the same rate, channels and depth.
  for (const char* pair :
       {"Dusty Drum Loop 90 BPM version A.flac|Dusty Drum Loop 90 BPM version "
        "A.wav",
        "big.rf64|big.wav", "rifx.wav|rifx.wav", "eight.wav|eight.wav", "wide.aiff|wide.wav"}) {
    const std::string p = pair;
    // The text before the bar is the input file and the text after it the prepared one.
    const std::string from = p.substr(0, p.find('|')), to = p.substr(p.find('|') + 1);
    clitest::Audio a, b;
    ASSERT_TRUE(clitest::ReadAudio(in + "/" + from, a)) << from;
    ASSERT_TRUE(clitest::ReadAudio(out + "/" + to, b)) << to;
    EXPECT_EQ(a.rate, b.rate) << to;
    EXPECT_EQ(a.channels, b.channels) << to;
    // Only the sample encoding is compared. The container may differ, as when an AIFF or FLAC file
    // becomes a WAV.
    EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, b.format & SF_FORMAT_SUBMASK) << to;
    // Exact equality of all samples, with no tolerance: any resampling, scaling or dithering on
    // the way would fail here.
    EXPECT_TRUE(a.interleaved == b.interleaved) << to;
  }
  // Another reader takes every file the host wrote without a word (a copy
  // keeps the header it came with).
  if (clitest::HaveProgram("sox")) {
    for (const auto& [name, bytes] : clitest::TreeOf(out)) {
      // Files that the report names as plain copies are passed over; only files the tool wrote
      // itself are put to sox.
      if (r.out.find(" -> " + name + ": copied as it is") != std::string::npos) continue;
      // The null output makes sox read the whole file without writing one. The stat effect prints
      // its figures on standard error, so that stream is searched for warnings and not required to
      // be empty.
      const RunResult sox = clitest::Run("/usr/bin/sox", {out + "/" + name, "-n", "stat"});
      EXPECT_EQ(sox.exitCode, 0) << name;
      EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << name << ": " << sox.err;
    }
  }
  // Names kept apart: on the device's list, and on a drive that ignores case.
  struct stat st {};
  // Version A kept its name and B got a shorter one, so that the difference falls inside the part
  // the device shows.
  EXPECT_EQ(::stat((out + "/Dusty Drum Loop 90 BPM B.wav").c_str(), &st), 0) << r.out;
  // Loop.wav and loop.aiff would end as Loop.wav and loop.wav, one and the same file where case is
  // ignored, so the second gets a number.
  EXPECT_EQ(::stat((out + "/loop 2.wav").c_str(), &st), 0) << r.out;

  // A used folder needs --force; --trim cuts to the 32 s the plug-in plays.
  r = Cli({"prepare", in + "/long.wav", "-o", out, "--trim"});
  EXPECT_EQ(r.exitCode, 4);
  r = Cli({"prepare", in + "/long.wav", "-o", out, "--trim", "--force", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  clitest::Audio trimmed;
  ASSERT_TRUE(clitest::ReadAudio(out + "/long.wav", trimmed));
  // 256000 of the 320000 frames remain: exactly the part that the plug-in plays.
  EXPECT_EQ(trimmed.frames(), 32u * 8000u);
  // Checked again because two more runs have read from the input folder since the first
  // comparison.
  EXPECT_TRUE(clitest::TreeOf(in) == before) << "an input changed";
}

}  // namespace
