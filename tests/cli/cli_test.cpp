// quorlix-host run as a program: its error answers, renders of known notes
// on known samples, the slice map picture and the exported slices.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "engine/choices.h"
#include "tests/cli/cli_support.h"

namespace {

using clitest::Audio;
using clitest::Cli;
using clitest::RunResult;
using clitest::TempDir;

const std::string kPlugin = QX_PLUGIN_PATH;
const char* const kAmsynth = "/usr/lib/vst/amsynth_vst.so";

// Counts newline characters, so a last line without one is not counted, unlike in clitest::Lines.
// A result of 1 for an error message therefore also means that the message ends its line.
int Lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// ---- error answers ----

struct ErrorCase {
  // Becomes the test's name suffix, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;  // "@DIR" is replaced by a scratch folder
  int exitCode;
  // A part of the expected error text, not all of it; "@DIR" is replaced here too.
  const char* message;
};

// clang-format off
const ErrorCase kErrorCases[] = {
    {"no_command", {}, 2, "subcommand"},
    {"unknown_option", {"info", QX_PLUGIN_PATH, "--frobnicate"}, 2, "frobnicate"},
    {"missing_plugin", {"info", "@DIR/none.so"}, 3, "cannot open plug-in @DIR/none.so"},
    {"plugin_is_a_folder", {"info", "@DIR"}, 3, "is not a file"},
    {"not_a_plugin", {"info", "@DIR/text.so"}, 3, "is not a VST 2.4 plug-in"},
    {"unknown_parameter", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--set", "nosuch=1"}, 2,
     "unknown parameter 'nosuch'"},
    {"set_without_value", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--set", "volume"}, 2,
     "--set takes id=value"},
    {"unparsable_number", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--set", "volume=loud"}, 2,
     "'volume' takes a number from -36 to 6, not 'loud'"},
    {"unknown_choice", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--set", "chopmode=Sideways"}, 2,
     "'chopmode' has no choice 'Sideways'"},
    {"bad_switch", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--set", "reverse=maybe"}, 2,
     "'reverse' is a switch"},
    {"missing_midi", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--midi", "@DIR/none.mid"}, 3,
     "cannot open MIDI file @DIR/none.mid"},
    {"midi_not_midi", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--midi", "@DIR/text.so"}, 3,
     "not a Standard MIDI File"},
    {"bad_notes", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--notes", "36@0"}, 2, "bad note '36@0'"},
    {"bad_note_number", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--notes", "200@0:1"}, 2,
     "the note is not 0..127"},
    {"midi_and_notes", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--notes", "36@0:1", "--midi", "@DIR/x.mid"},
     2, "not both"},
    {"bad_format", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--format", "12"}, 2, "--format must be float, 16 or 24"},
    {"bad_rate", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--rate", "10"}, 2, "--rate must be"},
    {"rate_not_a_number", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--rate", "fast"}, 2, "fast"},
    {"unwritable_output", {"render", QX_PLUGIN_PATH, "-o", "@DIR/no/such/o.wav"}, 4, "cannot write @DIR/no/such/o.wav"},
    {"missing_state", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--state", "@DIR/none.state"}, 3,
     "cannot open state file"},
    {"foreign_state", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--state", "@DIR/text.so"}, 5,
     "refused the state"},
    {"samples_not_a_folder", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--samples", "@DIR/none"}, 3,
     "cannot open sample folder @DIR/none"},
    {"unknown_sample_name", {"render", QX_PLUGIN_PATH, "-o", "@DIR/o.wav", "--samples", "@DIR", "--sample", "Nope"},
     3, "no sample named 'Nope'"},
    {"no_descriptor", {"info", "--json", "/usr/lib/vst/Kars-vst.so"}, 5, "offers no descriptor"},
    {"slices_missing_file", {"slices", "@DIR/none.wav"}, 3, "cannot open @DIR/none.wav"},
    {"slices_not_wav", {"slices", "@DIR/text.so"}, 3, "is not a WAV file"},
    {"slices_bad_mode", {"slices", "--demo", "--chopmode", "Ninths"}, 2, "unknown chop mode 'Ninths'"},
    {"slices_sample_and_demo", {"slices", "--demo", "@DIR/x.wav"}, 2, "SAMPLE.wav files or --demo"},
    {"slices_bad_sens", {"slices", "--demo", "--sens", "120"}, 2, "--sens must be"},
};
// clang-format on

class CliErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each row runs the host once in a fresh scratch folder that holds one file of plain text and one
// good WAV. The answer has to be a normal exit with the row's code and a single line on stderr
// that starts with the program's name.
TEST_P(CliErrors, OneClearLineAndTheExitCode) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  // One file of the wrong kind serves several rows: it is passed as a plug-in, a MIDI file, a
  // saved state and a WAV file.
  ASSERT_TRUE(clitest::WriteText(dir.file("text.so"), "this is not a shared library\n"));
  // Gives the folder one real sample, so the row that asks for 'Nope' fails on the name and not on
  // an empty folder.
  ASSERT_TRUE(clitest::WriteAudio(dir.file("Kick.wav"), 44100, 1, SF_FORMAT_PCM_16,
                                  std::vector<float>(4410, 0.25f)));
  // Used on the arguments and on the expected message alike, because the host reports the real
  // path it was given.
  const auto fill = [&](const std::string& s) {
    return clitest::ReplaceAll(s, "@DIR", dir.path());
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(fill(a));
  const RunResult r = Cli(args);
  // Checked on its own because a child ended by a signal leaves exitCode at -1, which would read
  // as just another wrong code.
  EXPECT_EQ(r.signal, 0) << "crashed";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  // rfind with position 0 can match only at the very start, so this is a "starts with" test that
  // does not search the rest of the text.
  EXPECT_EQ(r.err.rfind("quorlix-host: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(fill(c.message)), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, CliErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(CliHelp, EveryCommandHasHelp) {
  // The main help lists every command, and the list an unknown command is
  // told names the same ones.
  const RunResult main = Cli({"--help"});
  // The answer to a wrong command goes to stderr, while the help asked for goes to stdout; the
  // loop below looks for each name in both.
  const RunResult unknown = Cli({"nosuch"});
  EXPECT_EQ(unknown.exitCode, 2);
  // A new command has to be added here and to the sentence checked after the loop, which fixes the
  // order of the names as well.
  for (const char* cmd : {"info", "render", "slices", "samples", "prepare"}) {
    const RunResult r = Cli({cmd, "--help"});
    EXPECT_EQ(r.exitCode, 0) << cmd;
    EXPECT_NE(r.out.find("Exit codes"), std::string::npos) << cmd;
    // The two leading spaces match an indented entry of the command list, so the word turning up
    // inside a sentence is less likely to pass.
    EXPECT_NE(main.out.find(std::string("  ") + cmd), std::string::npos) << cmd;
    EXPECT_NE(unknown.err.find(cmd), std::string::npos) << cmd;
  }
  EXPECT_NE(unknown.err.find("the commands are info, render, slices, samples, prepare"),
            std::string::npos)
      << unknown.err;
  EXPECT_NE(Cli({"slices", "--help"}).out.find("more than 16"), std::string::npos);
}

// ---- info ----

TEST(CliInfo, ListsQuorlixParameters) {
  const RunResult r = Cli({"info", kPlugin});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Name          Quorlix"), std::string::npos);
  EXPECT_NE(r.out.find("Parameters    25"), std::string::npos);
  // The " +" parts leave the column widths free, while the order of the columns is fixed. The
  // number of choices comes from the engine's own constant, so a new chop mode does not break this
  // line.
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\\n +2 +chopmode +Chop Mode +choice +" +
                        std::to_string(quorlix::kChopModeCount) + " choices +16 Equal")));
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\\n +1 +sample +Sample +int +0\\.\\.127 +Demo Loop 92")));
  EXPECT_NE(r.out.find("receiveVstTimeInfo=yes"), std::string::npos);
}

// A name without a slash is a case of its own: dlopen looks such a name up on the library search
// path, not in the working folder.
TEST(CliInfo, PluginNamedRelativeToTheWorkingFolder) {
  TempDir dir;
  ASSERT_EQ(clitest::Run("/bin/cp", {kPlugin, dir.file("Quorlix.so")}).exitCode, 0);
  // "sh" fills $0, so the scratch folder is $1 and the host is $2. Passing the paths as arguments
  // keeps spaces in them from splitting, and exec puts the host in the shell's place, so the exit
  // code is the host's own.
  const RunResult r = clitest::Run(
      "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" info Quorlix.so", "sh", dir.path(), QX_CLI_PATH});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Name          Quorlix"), std::string::npos);
}

TEST(CliInfo, JsonIsThePluginsDescriptor) {
  const RunResult r = Cli({"info", "--json", kPlugin});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Pins the first keys and their order from the first byte, so nothing may be printed ahead of
  // the JSON.
  EXPECT_EQ(r.out.rfind("{\"sdkTools\":1,\"name\":\"Quorlix\"", 0), 0u);
  // The closing brackets and the newline at the very end show that the text was not cut short and
  // that nothing follows it.
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "]}\n");
}

TEST(CliInfo, WorksOnOtherPlugins) {
  for (const char* path : {kAmsynth, "/usr/lib/vst/Kars-vst.so"}) {
    const RunResult r = Cli({"info", path});
    // Exit code 3 is what the missing_plugin row expects for a file that is not there. GTEST_SKIP
    // leaves the whole test, so the paths after a missing one are not tried.
    if (r.exitCode == 3) GTEST_SKIP() << path << " is not installed";
    EXPECT_EQ(r.exitCode, 0) << path << r.err;
    EXPECT_NE(r.out.find("Parameters"), std::string::npos);
  }
}

// ---- render ----

// A stereo sample with a different ramp in each channel, so every frame and
// channel can be recognised in the output.
std::vector<float> RampSample(std::size_t frames) {
  // Interleaved stereo: frame i has its left value at 2 * i and its right value at 2 * i + 1.
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // Left is a sine that repeats about every 628 frames, with a peak of 0.5.
    s[2 * i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    // Right climbs from -0.25 to just under 0.25 and starts again every 1000 frames: frame 500
    // gives 0 and frame 1250 gives -0.125. The two periods differ, so swapped channels or shifted
    // frames show up as errors.
    s[2 * i + 1] = -0.25f + 0.5f * static_cast<float>(i % 1000) / 1000.0f;
  }
  return s;
}

TEST(CliRender, KnownNoteOnKnownSampleGivesItsFrames) {
  TempDir dir;
  const std::string samples = dir.file("samples");
  ASSERT_EQ(clitest::Run("/bin/mkdir", {samples}).exitCode, 0);
  constexpr std::size_t kFrames = 44100;
  const std::vector<float> sample = RampSample(kFrames);
  ASSERT_TRUE(clitest::WriteAudio(samples + "/Ramp.wav", 44100, 2, SF_FORMAT_FLOAT, sample));
  // "8 Equal": slice 0 is frames [0, 5512); velocity 127 and 0 dB give unit
  // gain, and at the sample's own rate every frame is an exact copy.
  const RunResult r = Cli({"render", kPlugin, "-o", dir.file("out.wav"), "--samples", samples,
                           "--sample", "Ramp", "--set", "chopmode=8 Equal", "--rate", "44100",
                           "--notes", "36@0:2:127", "--tempo", "120", "--quiet"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio out;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("out.wav"), out));
  EXPECT_EQ(out.rate, 44100);
  ASSERT_EQ(out.channels, 2);
  EXPECT_EQ(out.frames(), 44100u * 2);  // 2 beats at 120 BPM + 1 s
  // 44100 / 8 is 5512.5, cut to 5512 by the integer division.
  const std::size_t sliceEnd = kFrames / 8;
  // The margin of 200 frames is about 4.5 ms at 44100 Hz, more than the 132 frames of a 3 ms fade,
  // so frames 200 to 5311 are compared. The worst difference is kept and checked once, which gives
  // one failure with its frame instead of thousands.
  double worst = 0.0;
  std::size_t worstFrame = 0;
  // Past the attack ramp and before the slice's 3 ms end fade.
  for (std::size_t f = 200; f < sliceEnd - 200; ++f)
    for (int c = 0; c < 2; ++c) {
      const double d = std::fabs(double{out.at(f, c)} - sample[2 * f + c]);
      if (d > worst) {
        worst = d;
        worstFrame = f;
      }
    }
  EXPECT_LT(worst, 1e-4) << "at frame " << worstFrame;
  // Listens from frame 9922, a tenth of a second after the slice's end. The note itself is held
  // for two beats, to frame 44100, so silence this early shows that the slice stopped by itself
  // and not because of the note-off.
  float after = 0.0f;
  for (std::size_t f = sliceEnd + 4410; f < out.frames(); ++f)
    after = std::max(after, std::fabs(out.at(f, 0)));
  EXPECT_LT(after, 1e-6f) << "the one-shot slice ends at its end";
}

// The first render sets two parameters and saves the state; the second names neither of them and
// loads that state instead. Equal output therefore means that the state carried both.
TEST(CliRender, TwentyFourBitAndStateRoundTrip) {
  TempDir dir;
  // "Chop Mode" is the parameter's display name, where other tests use its id "chopmode", so this
  // also covers setting a parameter by name.
  RunResult r = Cli({"render", kPlugin, "-o", dir.file("a.wav"), "--format", "24", "--set",
                     "volume=-6", "--set", "Chop Mode=Transient", "--notes", "C1@0:0.5",
                     "--save-state", dir.file("s.state"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio a;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("a.wav"), a));
  // The format word holds the container as well; the mask leaves the sample type alone for the
  // comparison.
  EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  EXPECT_EQ(a.rate, 44100);
  // The saved state brings both settings back.
  r = Cli({"render", kPlugin, "-o", dir.file("b.wav"), "--format", "24", "--state",
           dir.file("s.state"), "--notes", "C1@0:0.5", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio b;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("b.wav"), b));
  // Exact equality is fair here: both files hold 24-bit values decoded the same way, so equal
  // renders give equal floats.
  EXPECT_EQ(a.interleaved, b.interleaved);
}

TEST(CliRender, MidiFileAndNotesAgree) {
  if (!clitest::HaveProgram("csvmidi")) GTEST_SKIP() << "csvmidi is not installed";
  TempDir dir;
  // Two notes, the second after a tempo change: at 120 BPM then 60 BPM, the
  // note at tick 960 (two quarters after the change at 480) is at 0.5 + 2 s.
  ASSERT_TRUE(clitest::WriteText(dir.file("m.csv"),
                                 "0, 0, Header, 1, 2, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n"
                                 "1, 480, Tempo, 1000000\n1, 480, End_track\n2, 0, Start_track\n"
                                 "2, 0, Note_on_c, 0, 36, 100\n2, 240, Note_off_c, 0, 36, 0\n"
                                 "2, 1440, Note_on_c, 0, 37, 100\n2, 1680, Note_off_c, 0, 37, 0\n"
                                 "2, 1680, End_track\n0, 0, End_of_file\n"));
  // In the file just written the second note starts at tick 1440. The first 480 ticks take 0.5 s
  // at 120 BPM and the other 960 are two quarters at 60 BPM, 2 s, so it sounds at 2.5 s.
  ASSERT_EQ(clitest::Run("/usr/bin/csvmidi", {dir.file("m.csv"), dir.file("m.mid")}).exitCode, 0);
  RunResult r = Cli({"render", kPlugin, "-o", dir.file("midi.wav"), "--midi", dir.file("m.mid"),
                     "--seconds", "4", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Same notes in beats at 120 BPM: 0..0.5 and 5..5.5 (2.5 s).
  r = Cli({"render", kPlugin, "-o", dir.file("notes.wav"), "--notes", "36@0:0.5:100,37@5:0.5:100",
           "--seconds", "4", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio a, b;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("midi.wav"), a));
  ASSERT_TRUE(clitest::ReadAudio(dir.file("notes.wav"), b));
  ASSERT_EQ(a.frames(), b.frames());
  EXPECT_EQ(a.interleaved, b.interleaved);
}

TEST(CliRender, OtherPluginsSound) {
  for (const char* path : {kAmsynth, "/usr/lib/vst/Kars-vst.so"}) {
    TempDir dir;
    const RunResult r = Cli({"render", path, "-o", dir.file("o.wav"), "--notes", "60@0:1", "-q"});
    if (r.exitCode == 3) GTEST_SKIP() << path << " is not installed";
    ASSERT_EQ(r.exitCode, 0) << path << r.err;
    Audio out;
    ASSERT_TRUE(clitest::ReadAudio(dir.file("o.wav"), out));
    // The exact sound of another plug-in is not known here, so the test asks only for a peak above
    // 0.01, about -40 dB, to tell a played note from silence.
    float peak = 0.0f;
    for (float v : out.interleaved) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << path;
  }
}

// ---- slices ----

struct SvgCase {
  // Passed to --chopmode as it stands.
  const char* mode;
  int slices;
};

class CliSlicesSvg : public ::testing::TestWithParam<SvgCase> {};

// Counts elements of one class with an XML parser of its own.
int CountWithPython(const std::string& svg, const std::string& cls) {
  // With -c, Python puts the arguments after the script at sys.argv[1] and up, here the SVG path
  // and the class. The class attribute is compared as a whole, so an element that carries a second
  // class would not be counted.
  const RunResult r = clitest::Run(
      "/usr/bin/python3", {"-c",
                           "import sys, xml.etree.ElementTree as E\n"
                           "t = E.parse(sys.argv[1])\n"
                           "print(sum(1 for e in t.iter() if e.get('class') == sys.argv[2]))\n",
                           svg, cls});
  // -1 can equal no expected slice count, so a file that does not parse as XML fails the caller's
  // comparison.
  if (r.exitCode != 0) return -1;
  return std::stoi(r.out);
}

TEST_P(CliSlicesSvg, OneBoundaryPerSlice) {
  if (!clitest::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  // An 88200-frame sample at 44100 Hz: two seconds, four beats at 120 BPM.
  const std::vector<float> sample = RampSample(88200);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loop.wav"), 44100, 2, SF_FORMAT_PCM_16, sample));
  const RunResult r = Cli({"slices", dir.file("loop.wav"), "--chopmode", GetParam().mode, "--bpm",
                           "120", "--svg", dir.file("map.svg")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Between n slices lie n - 1 inner borders, so a count of n means that an outer edge is drawn as
  // a boundary too: "Bars" has one slice and one boundary.
  EXPECT_EQ(CountWithPython(dir.file("map.svg"), "boundary"), GetParam().slices);
  EXPECT_EQ(CountWithPython(dir.file("map.svg"), "slice-number"), GetParam().slices);
  const int n = GetParam().slices;
  // Covers the singular as well, which the "Bars" row reaches with ": 1 slice".
  EXPECT_NE(r.out.find(": " + std::to_string(n) + (n == 1 ? " slice\n" : " slices\n")),
            std::string::npos)
      << r.out;
}

// The "Equal" modes give the count in their name, while the beat modes depend on the loop's four
// beats: four quarters, eight eighths or one bar. "8 equal" checks that case does not matter, and
// "4" picks a mode by number instead of by name.
INSTANTIATE_TEST_SUITE_P(Modes, CliSlicesSvg,
                         ::testing::Values(SvgCase{"16 Equal", 16}, SvgCase{"32 Equal", 32},
                                           SvgCase{"8 equal", 8}, SvgCase{"4", 4} /* 1/4 Beat */,
                                           SvgCase{"1/8 Beat", 8}, SvgCase{"Bars", 1}));

TEST(CliSlices, DemoLoopCaptionNamesTempoAndKey) {
  TempDir dir;
  const RunResult r = Cli({"slices", "--demo", "--svg", dir.file("demo.svg"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With -q a successful run prints nothing, even though the SVG is written.
  EXPECT_TRUE(r.out.empty());
  const std::string svg = clitest::ReadText(dir.file("demo.svg"));
  // The match stops before the tempo's value, and the one below before the key's, so a change in
  // what is detected does not break the test.
  EXPECT_NE(svg.find("Demo Loop 92  |  16 Equal, 16 slices  |  tempo "), std::string::npos);
  EXPECT_NE(svg.find("  |  key "), std::string::npos);
}

TEST(CliSlices, ExportedSlicesRebuildTheSample) {
  TempDir dir;
  const std::vector<float> sample = RampSample(30000);
  // 32000 Hz differs from the 44100 Hz seen in the other renders, so a fixed rate in the export
  // would show. The 30000 frames divide evenly into eight slices of 3750.
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loop.wav"), 32000, 2, SF_FORMAT_FLOAT, sample));
  const RunResult r = Cli(
      {"slices", dir.file("loop.wav"), "--chopmode", "8 Equal", "--export", dir.file("x"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<float> joined;
  for (int i = 1; i <= 8; ++i) {
    Audio slice;
    char name[32];
    // The files are numbered from 1 with two digits, loop-01.wav to loop-08.wav.
    std::snprintf(name, sizeof name, "x/loop-%02d.wav", i);
    ASSERT_TRUE(clitest::ReadAudio(dir.file(name), slice)) << name;
    EXPECT_EQ(slice.rate, 32000);
    EXPECT_EQ(slice.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);  // the source's own depth
    joined.insert(joined.end(), slice.interleaved.begin(), slice.interleaved.end());
  }
  ASSERT_EQ(joined.size(), sample.size());
  // Float in and float out leaves no rounding, so the joined slices have to match value for value,
  // with no frame lost, doubled or faded at a cut.
  EXPECT_EQ(joined, sample);
  const RunResult csv = clitest::Run("/usr/bin/midicsv", {dir.file("x/loop.mid")});
  // The decoder is optional: where it is missing, Run reports 127 and these checks are passed
  // over.
  if (csv.exitCode == 0) {
    // Slices map to rising notes from 36, so eight slices use 36 to 43, and note 44 would mean a
    // ninth.
    EXPECT_NE(csv.out.find("Note_on_c, 0, 36, 127"), std::string::npos);
    EXPECT_NE(csv.out.find("Note_on_c, 0, 43, 127"), std::string::npos);
    EXPECT_EQ(csv.out.find("Note_on_c, 0, 44,"), std::string::npos);
  }
}

// Slice onsets in the rendered export: each slice's first frames must be the
// original sample's frames at the slice's start.
void ExpectLoopReplayed(const Audio& out, const Audio& original,
                        const std::vector<std::size_t>& starts) {
  // Frames are compared by index below, which makes sense only at equal rates. A failed ASSERT
  // returns from this helper, not from the test that called it.
  ASSERT_EQ(out.rate, original.rate);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    SCOPED_TRACE("slice " + std::to_string(i + 1));
    const std::size_t s = starts[i];
    // Stays inside both recordings, so a slice near the end gets a shorter window instead of a
    // read past the data.
    const std::size_t end = std::min({s + 2000, original.frames(), out.frames()});
    double err = 0.0, energy = 0.0;
    // Skips 100 frames for the attack: a slice that starts at 5000 is compared over frames 5100 to
    // 6999.
    for (std::size_t f = s + 100; f < end; ++f)
      for (int c = 0; c < 2; ++c) {
        const double d = double{out.at(f, c)} - original.at(f, c);
        err += d * d;
        energy += double{original.at(f, c)} * original.at(f, c);
      }
    // Allows an error of 0.1 % of the signal's energy, roughly 3 % in amplitude. The small
    // constant lets a silent window pass, where the bound would otherwise be 0 and nothing is less
    // than that.
    EXPECT_LT(err, 1e-3 * energy + 1e-9);
  }
}

TEST(CliSlices, ExportedMidiReplaysTheLoopThroughQuorlix) {
  TempDir dir;
  ASSERT_EQ(clitest::Run("/bin/mkdir", {dir.file("samples")}).exitCode, 0);
  // A loop of eight decaying tones, one every 5000 frames, at a rate the
  // render then takes as its own (no --rate).
  std::vector<float> loop(40000 * 2);
  // 40000 frames in eight slices gives 5000 each, so the cuts of "8 Equal" fall exactly where a
  // new tone starts.
  for (std::size_t f = 0; f < 40000; ++f) {
    const double t = static_cast<double>(f % 5000) / 32000.0;
    // f / 5000 is a whole-number division, so it gives the tone's index and the pitch rises from
    // 200 to 550 Hz in steps of 50. Each slice then has its own pitch, and a wrong slice cannot
    // pass for the right one.
    const double v =
        0.6 * std::exp(-t * 20.0) * std::sin(2.0 * M_PI * (200.0 + 50.0 * (f / 5000)) * t);
    loop[2 * f] = static_cast<float>(v);
    // The right channel is the left one inverted, so swapped or summed channels fail too.
    loop[2 * f + 1] = static_cast<float>(-v);
  }
  ASSERT_TRUE(clitest::WriteAudio(dir.file("samples/Tones.wav"), 32000, 2, SF_FORMAT_FLOAT, loop));
  // At 100 BPM a slice of 5000 frames lasts 0.15625 s, about 0.26 of a beat, so the onsets do not
  // sit on an even beat grid and the export has to place them by time.
  RunResult r = Cli({"slices", dir.file("samples/Tones.wav"), "--chopmode", "8 Equal", "--bpm",
                     "100", "--export", dir.file("x"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The sample is chosen by number here, where the first render test uses its name.
  r = Cli({"render", kPlugin, "-o", dir.file("replay.wav"), "--midi", dir.file("x/Tones.mid"),
           "--samples", dir.file("samples"), "--sample", "1", "--set", "chopmode=8 Equal", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio out, original;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("replay.wav"), out));
  ASSERT_TRUE(clitest::ReadAudio(dir.file("samples/Tones.wav"), original));
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < 8; ++i) starts.push_back(i * 5000);
  ExpectLoopReplayed(out, original, starts);
}

TEST(CliSlices, ExportedDemoMidiReplaysTheDemoLoop) {
  // Unlike the test above, the render below names no sample and no chop mode: the plug-in's
  // listing already shows "Demo Loop 92" and "16 Equal".
  TempDir dir;
  RunResult r = Cli({"slices", "--demo", "--export", dir.file("x"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The demo loop, rebuilt from its slice files.
  Audio demo;
  std::vector<std::size_t> starts;
  for (int i = 1; i <= 16; ++i) {
    Audio slice;
    char name[32];
    std::snprintf(name, sizeof name, "x/Demo Loop 92-%02d.wav", i);
    ASSERT_TRUE(clitest::ReadAudio(dir.file(name), slice));
    demo.rate = slice.rate;
    // Has to be set before frames() is called, which gives 0 while channels is 0.
    demo.channels = 2;
    // Taken before the slice is appended, so the length so far is the frame where this slice
    // starts.
    starts.push_back(demo.frames());
    demo.interleaved.insert(demo.interleaved.end(), slice.interleaved.begin(),
                            slice.interleaved.end());
  }
  // The render's rate is set to the slices' own, since ExpectLoopReplayed refuses two different
  // rates.
  r = Cli({"render", kPlugin, "-o", dir.file("replay.wav"), "--midi",
           dir.file("x/Demo Loop 92.mid"), "--rate", std::to_string(demo.rate), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio out;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("replay.wav"), out));
  ExpectLoopReplayed(out, demo, starts);
}

}  // namespace
