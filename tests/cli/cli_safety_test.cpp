// quorlix-host with its own files and with bad numbers: every refusal has its
// exit code and one line, and leaves every input byte for byte as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <regex>
#include <thread>

#include "tests/cli/cli_support.h"

extern char** environ;

namespace {

using clitest::Cli;
using clitest::RunResult;
using clitest::TempDir;

const std::string kPlugin = QX_PLUGIN_PATH;

std::map<std::string, std::vector<std::uint8_t>> Snapshot(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return files;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string path = dir + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[name] = qxtest::ReadFile(path);
    else
      files[name] = {};
  }
  ::closedir(d);
  return files;
}

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// A MIDI file of 44 bytes whose note-off comes 2^28 - 1 ticks after its
// note-on: at 480 ticks per quarter and 120 BPM, 77 hours.
std::vector<std::uint8_t> LateNoteOffMidi() {
  return {'M',  'T',  'h',  'd',  0,    0,  0, 6, 0,  0,    0,    1,  0x01,
          0xE0, 'M',  'T',  'r',  'k',  0,  0, 0, 15, 0x00, 0x90, 36, 100,  // note on
          0xFF, 0xFF, 0xFF, 0x7F, 0x80, 36, 0,  // note off, 2^28 - 1 ticks later
          0x00, 0xFF, 0x2F, 0x00,               // end of track
          0,    0,    0,    0,    0,    0,  0};
}

// The start of an ELF shared object for another processor.
std::vector<std::uint8_t> ForeignElf(std::uint16_t machine) {
  std::vector<std::uint8_t> bytes(64, 0);
  const std::uint8_t head[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  bytes[16] = 3;  // shared object
  bytes[18] = static_cast<std::uint8_t>(machine);
  bytes[19] = static_cast<std::uint8_t>(machine >> 8);
  return bytes;
}

// A WAV header with its fmt fields; `riff` replaces "RIFF".
// A small WAV image; a missing chunk is left out.
struct WavSpec {
  const char* riff = "RIFF";
  std::uint16_t tag = 1;
  std::uint16_t bits = 16;
  std::uint32_t rate = 8000;
  std::uint16_t channels = 1;
  std::uint32_t dataBytes = 400;
  bool fmt = true;
  bool data = true;
};

std::vector<std::uint8_t> Wav(const WavSpec& w) {
  std::vector<std::uint8_t> b;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w.riff[i]));
  u32(36 + w.dataBytes);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  if (w.fmt) {
    b.insert(b.end(), {'f', 'm', 't', ' '});
    u32(16);
    u16(w.tag);
    u16(w.channels);
    u32(w.rate);
    u32(w.rate * w.channels * w.bits / 8);
    u16(static_cast<std::uint16_t>(w.channels * w.bits / 8));
    u16(w.bits);
  }
  const char* id = w.data ? "data" : "junk";
  b.insert(b.end(), id, id + 4);
  u32(w.dataBytes);
  b.resize(b.size() + w.dataBytes, 0);
  return b;
}

std::vector<std::uint8_t> WavHeader(const char* riff, std::uint16_t tag, std::uint16_t bits) {
  WavSpec w;
  w.riff = riff;
  w.tag = tag;
  w.bits = bits;
  return Wav(w);
}

struct Case {
  const char* name;
  std::vector<std::string>
      args;  // "@DIR" is the scratch folder, "@PLUGIN" a copy of the plug-in in it
  int exitCode;
  const char* firstLine;  // the start of the message after "quorlix-host: "
};

const Case kCases[] = {
    // Lengths
    {"notes_too_late",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--notes", "36@1e12:1"},
     2,
     "the render would last 5e+11 s"},
    {"midi_too_long",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--midi", "@DIR/late.mid"},
     3,
     "the render would last"},
    {"seconds_too_long",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--seconds", "3601"},
     2,
     "--seconds must be above 0 and at most 3600"},
    {"seconds_nan",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--seconds", "nan"},
     2,
     "--seconds must be"},
    {"seconds_inf",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--seconds", "inf"},
     2,
     "--seconds must be"},
    {"rate_nan",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--rate", "nan"},
     2,
     "--rate must be from 8000 to 384000 Hz"},
    {"tempo_nan",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--tempo", "nan"},
     2,
     "--tempo must be"},
    {"settle_nan",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--settle", "nan"},
     2,
     "--settle must be"},
    {"notes_nan",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--notes", "36@nan:1"},
     2,
     "bad note '36@nan:1'"},
    {"set_nan",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--set", "volume=nan"},
     2,
     "parameter 'volume' takes a number"},
    {"slices_sens_nan", {"slices", "--demo", "--sens", "nan"}, 2, "--sens must be"},
    {"slices_bpm_nan", {"slices", "--demo", "--bpm", "nan"}, 2, "--bpm must be"},
    {"slices_fade_nan",
     {"slices", "--demo", "--export", "@DIR/x", "--fade", "nan"},
     2,
     "--fade must be"},
    {"samples_sens_nan", {"samples", "@DIR", "--sens", "nan"}, 2, "--sens must be"},
    // Outputs that are inputs
    {"out_is_plugin",
     {"render", "@DIR/plug.wav", "-o", "@DIR/plug.wav"},
     4,
     "output @DIR/plug.wav is the plug-in"},
    {"out_is_sample",
     {"render", "@PLUGIN", "-o", "@DIR/Kick.wav", "--samples", "@DIR"},
     4,
     "output @DIR/Kick.wav is a sample"},
    {"state_is_midi",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--midi", "@DIR/late.mid", "--save-state",
      "@DIR/late.mid"},
     4,
     "--save-state @DIR/late.mid is the MIDI file"},
    {"save_state_is_state",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--state", "@DIR/text.bin", "--save-state",
      "@DIR/text.bin"},
     4,
     "--save-state @DIR/text.bin is the state file"},
    {"save_state_is_out",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--save-state", "@DIR/o.wav"},
     4,
     "--save-state @DIR/o.wav is output"},
    {"out_is_plugin_by_link",
     {"render", "@PLUGIN", "-o", "@DIR/link.wav"},
     4,
     "output @DIR/link.wav is the plug-in"},
    {"force_would_remove_input",
     {"slices", "@DIR/Kick.mid", "--export", "@DIR", "--force"},
     4,
     "--force would remove @DIR/Kick.mid"},
    {"export_folder_used",
     {"slices", "@DIR/Kick.wav", "--export", "@DIR"},
     4,
     "export folder @DIR holds"},
    // Inputs that are not files
    {"state_device",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--state", "/dev/zero"},
     3,
     "state file /dev/zero is not a file or a pipe"},
    {"state_too_large",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--state", "@DIR/huge.bin"},
     3,
     "state file @DIR/huge.bin is larger than 16 MB"},
    {"state_folder",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--state", "@DIR"},
     3,
     "state file @DIR is a folder"},
    {"midi_device",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--midi", "/dev/zero"},
     3,
     "MIDI file /dev/zero is not a file or a pipe"},
    // Samples
    {"sample_without_folder",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--sample", "3"},
     2,
     "--sample 3: the plug-in sees no sample files; give --samples DIR"},
    {"sample_past_the_end",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--samples", "@DIR", "--sample", "99"},
     3,
     "no sample 99: the sample folders hold 13 files (1..13; 0 is the demo loop)"},
    {"sample_by_near_name",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--samples", "@DIR", "--sample", "Kik"},
     3,
     "no sample named 'Kik' in the sample folders (did you mean 'Kick'?)"},
    {"samples_not_wav",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--samples", "@DIR/text.bin"},
     3,
     "sample @DIR/text.bin is not a .wav file"},
    // Formats
    {"unknown_extension",
     {"render", "@PLUGIN", "-o", "@DIR/o.mp3"},
     2,
     "cannot tell the format of @DIR/o.mp3 from its extension (.mp3)"},
    {"flac_float",
     {"render", "@PLUGIN", "-o", "@DIR/o.flac", "--format", "float"},
     2,
     "FLAC holds 16 or 24-bit samples"},
    {"ogg_depth",
     {"render", "@PLUGIN", "-o", "@DIR/o.ogg", "--format", "16"},
     2,
     "--format does not apply to @DIR/o.ogg"},
    // Command line
    {"unknown_command",
     {"rendr", "@PLUGIN"},
     2,
     "unknown command 'rendr' (did you mean 'render'?)"},
    {"option_near_miss",
     {"slices", "--demo", "--chop-mode", "Transient"},
     2,
     "unknown option --chop-mode (did you mean --chopmode?)"},
    {"parameter_as_option",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--chop-mode", "Transient"},
     2,
     "unknown option --chop-mode (did you mean --set chopmode=Transient?)"},
    {"parameter_near_miss",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--set", "chop_mode=Transient"},
     2,
     "unknown parameter 'chop_mode' (did you mean 'chopmode'?)"},
    {"choice_near_miss",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--set", "chopmode=Transients"},
     2,
     "parameter 'chopmode' has no choice 'Transients' (did you mean 'Transient'?)"},
    {"note_forms_listed",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--set", "basenote=H1"},
     2,
     "parameter 'basenote' takes a number from 0 to 127, not 'H1'; also a note name such as C1"},
    {"unit_forms_listed",
     {"render", "@PLUGIN", "-o", "@DIR/o.wav", "--set", "cutoff=1kHz!"},
     2,
     "parameter 'cutoff' takes a number from 40 to 18000, not '1kHz!'; also with its unit: 1000Hz, "
     "1kHz"},
    {"foreign_processor",
     {"info", "@DIR/arm64.so"},
     3,
     "@DIR/arm64.so is built for aarch64; this host is x86-64: use the native build, or run the "
     "host under qemu-aarch64"},
    {"foreign_processor_32",
     {"info", "@DIR/armhf.so"},
     3,
     "@DIR/armhf.so is built for armhf; this host is x86-64"},
    // Refused WAV files say why
    {"wav_adpcm",
     {"slices", "@DIR/adpcm.wav"},
     3,
     "@DIR/adpcm.wav is not a WAV file the plug-in can read: compressed or unknown format, not "
     "PCM or float (format 0x0002, Microsoft ADPCM)"},
    {"wav_rf64",
     {"slices", "@DIR/rf64.wav"},
     3,
     "@DIR/rf64.wav is not a WAV file the plug-in can read: 64-bit WAV (RF64) is not read"},
    {"wav_rifx",
     {"slices", "@DIR/rifx.wav"},
     3,
     "@DIR/rifx.wav is not a WAV file the plug-in can read: big-endian WAV (RIFX) is not read"},
    {"wav_12_bit",
     {"slices", "@DIR/pcm12.wav"},
     3,
     "@DIR/pcm12.wav is not a WAV file the plug-in can read: PCM depth is not 8, 16, 24 or 32 bits "
     "(12 bits)"},
    {"wav_text",
     {"slices", "@DIR/text.bin"},
     3,
     "@DIR/text.bin is not a WAV file the plug-in can read: shorter than a WAV header (44 bytes)"},
    {"wav_float16",
     {"slices", "@DIR/float16.wav"},
     3,
     "@DIR/float16.wav is not a WAV file the plug-in can read: float depth is not 32 or 64 bits "
     "(16 bits)"},
    {"wav_rate",
     {"slices", "@DIR/rate2000.wav"},
     3,
     "@DIR/rate2000.wav is not a WAV file the plug-in can read: sample rate outside 4000..384000 "
     "Hz (2000 Hz)"},
    {"wav_no_channels",
     {"slices", "@DIR/mute.wav"},
     3,
     "@DIR/mute.wav is not a WAV file the plug-in can read: the fmt chunk says 0 channels"},
    {"wav_no_fmt",
     {"slices", "@DIR/nofmt.wav"},
     3,
     "@DIR/nofmt.wav is not a WAV file the plug-in can read: no complete fmt chunk"},
    {"wav_no_data",
     {"slices", "@DIR/nodata.wav"},
     3,
     "@DIR/nodata.wav is not a WAV file the plug-in can read: no data chunk"},
    {"wav_few_frames",
     {"slices", "@DIR/short.wav"},
     3,
     "@DIR/short.wav is not a WAV file the plug-in can read: fewer than 16 frames of audio (10)"},
    {"wav_not_riff",
     {"slices", "@DIR/plug.wav"},
     3,
     "@DIR/plug.wav is not a WAV file the plug-in can read: not a RIFF/WAVE file"},
    {"wav_device",
     {"slices", "/dev/zero"},
     3,
     "/dev/zero is not a WAV file the plug-in can read: not a regular file"},
};

// One scratch folder for the whole table: every case is refused, so none
// may change it.
class CliSafety : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const std::string d = dir_->path();
    clitest::Run("/bin/cp", {kPlugin, d + "/Quorlix.so"});
    clitest::Run("/bin/cp", {kPlugin, d + "/plug.wav"});
    ::symlink((d + "/Quorlix.so").c_str(), (d + "/link.wav").c_str());
    clitest::WriteText(d + "/text.bin", "neither a state nor a sample\n");
    qxtest::WriteFile(d + "/late.mid", LateNoteOffMidi());
    qxtest::WriteFile(d + "/arm64.so", ForeignElf(183));
    std::vector<std::uint8_t> arm = ForeignElf(40);
    arm[4] = 1;  // 32-bit
    qxtest::WriteFile(d + "/armhf.so", arm);
    qxtest::WriteFile(d + "/adpcm.wav", WavHeader("RIFF", 2, 4));
    qxtest::WriteFile(d + "/rf64.wav", WavHeader("RF64", 1, 16));
    qxtest::WriteFile(d + "/rifx.wav", WavHeader("RIFX", 1, 16));
    qxtest::WriteFile(d + "/pcm12.wav", WavHeader("RIFF", 1, 12));
    qxtest::WriteFile(d + "/float16.wav", WavHeader("RIFF", 3, 16));
    WavSpec w;
    w.rate = 2000;
    qxtest::WriteFile(d + "/rate2000.wav", Wav(w));
    w = WavSpec{};
    w.channels = 0;
    qxtest::WriteFile(d + "/mute.wav", Wav(w));
    w = WavSpec{};
    w.fmt = false;
    qxtest::WriteFile(d + "/nofmt.wav", Wav(w));
    w = WavSpec{};
    w.data = false;
    qxtest::WriteFile(d + "/nodata.wav", Wav(w));
    w = WavSpec{};
    w.dataBytes = 20;
    qxtest::WriteFile(d + "/short.wav", Wav(w));
    const std::vector<float> kick(4000, 0.25f);
    clitest::WriteAudio(d + "/Kick.wav", 8000, 1, SF_FORMAT_PCM_16, kick);
    clitest::WriteAudio(d + "/Kick.mid", 8000, 1, SF_FORMAT_PCM_16,
                        kick);  // a WAV with another name
    if (std::FILE* f = std::fopen((d + "/huge.bin").c_str(), "wb")) std::fclose(f);
    if (::truncate((d + "/huge.bin").c_str(), 17 << 20) != 0) std::perror("truncate");
    before_ = new std::map<std::string, std::vector<std::uint8_t>>(Snapshot(d));
  }
  static void TearDownTestSuite() {
    delete before_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::map<std::string, std::vector<std::uint8_t>>* before_;
};
TempDir* CliSafety::dir_ = nullptr;
std::map<std::string, std::vector<std::uint8_t>>* CliSafety::before_ = nullptr;

TEST_P(CliSafety, RefusesWithItsExitCodeAndChangesNoInput) {
  const Case& c = GetParam();
  const std::string d = dir_->path();
  ASSERT_EQ(before_->size(), 20u);
  const auto& before = *before_;
  const auto fill = [&](const std::string& s) {
    return clitest::ReplaceAll(clitest::ReplaceAll(s, "@PLUGIN", d + "/Quorlix.so"), "@DIR", d);
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(fill(a));
  const RunResult r = Cli(args);
  EXPECT_EQ(r.signal, 0) << "crashed";
  EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(FirstLine(r.err).rfind("quorlix-host: " + fill(c.firstLine), 0), 0u) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(Snapshot(d) == before)
      << "a file in the scratch folder changed, appeared or went away";
}

INSTANTIATE_TEST_SUITE_P(Table, CliSafety, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- interrupted and completed runs leave only what they finished ----

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv;
  std::string program = QX_CLI_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(CliInterrupt, LeavesNeitherTemporaryFolderNorPartialOutput) {
  for (int signal : {SIGINT, SIGTERM}) {
    TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::mkdir((d + "/tmp").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((d + "/loops").c_str(), 0700), 0);
    ASSERT_TRUE(clitest::WriteAudio(d + "/loops/Kick.wav", 8000, 1, SF_FORMAT_PCM_16,
                                    std::vector<float>(4000, 0.25f)));
    // An hour at 96 kHz (2.8 GB) takes far longer than the test waits.
    const pid_t pid =
        Spawn({"render", kPlugin, "-o", d + "/o.wav", "--samples", d + "/loops", "--sample", "1",
               "--seconds", "3600", "--rate", "96000", "--notes", "36@0:1", "--settle", "0"},
              {"TMPDIR=" + d + "/tmp"});
    ASSERT_GT(pid, 0);
    // Wait until the output is being written (by its size: reading it
    // would take longer than writing it).
    bool writing = false;
    for (int i = 0; i < 400 && !writing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      DIR* folder = ::opendir(d.c_str());
      while (const dirent* e = folder ? ::readdir(folder) : nullptr) {
        struct stat st {};
        const std::string name = e->d_name;
        if (name.rfind(".o.wav.part-", 0) == 0 && ::stat((d + "/" + name).c_str(), &st) == 0 &&
            st.st_size > 100000)
          writing = true;
      }
      if (folder) ::closedir(folder);
    }
    EXPECT_TRUE(writing);
    EXPECT_FALSE(Snapshot(d + "/tmp").empty()) << "the private plug-in folder is in TMPDIR";
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    const auto left = Snapshot(d);
    EXPECT_EQ(left.size(), 2u) << "only loops/ and tmp/";
    EXPECT_EQ(left.count("loops"), 1u);
    EXPECT_TRUE(Snapshot(d + "/tmp").empty());
    EXPECT_EQ(Snapshot(d + "/loops").size(), 1u);
  }
}

TEST(CliOutputs, ReplacedWholeAndOnlyOnSuccess) {
  TempDir dir;
  const std::string out = dir.file("o.wav");
  ASSERT_TRUE(clitest::WriteText(out, "an older render"));
  // A failing run leaves the old file alone.
  RunResult r = Cli({"render", kPlugin, "-o", out, "--set", "volume=loud"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(clitest::ReadText(out), "an older render");
  r = Cli({"render", kPlugin, "-o", out, "--notes", "36@0:0.1", "--seconds", "0.2", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  clitest::Audio a;
  ASSERT_TRUE(clitest::ReadAudio(out, a));
  EXPECT_EQ(a.frames(), 8820u);
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0044, 0044u)
      << "readable as any new file, not private like a temporary one";
}

// ---- pipes are read whole ----

TEST(CliPipes, SlicesReadsAWholePipe) {
  TempDir dir;
  // Ten seconds at 8 kHz, mono 16-bit: 160 kB, more than a pipe holds.
  std::vector<float> tone(80000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  ASSERT_TRUE(clitest::WriteAudio(dir.file("ten.wav"), 8000, 1, SF_FORMAT_PCM_16, tone));
  const std::string host = QX_CLI_PATH;
  RunResult r =
      clitest::Run("/bin/sh", {"-c", "cat \"$1\" | \"$2\" slices /dev/stdin --chopmode '8 Equal'",
                               "sh", dir.file("ten.wav"), host});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("stdin: 80000 frames at 8000 Hz (10.00 s)", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("      8        70000      80000"), std::string::npos) << r.out;
  // A FIFO, filled slowly by a writer of its own.
  ASSERT_EQ(::mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
  r = clitest::Run("/bin/sh",
                   {"-c",
                    "(sleep 0.2; cat \"$1\") > \"$3\" & \"$2\" slices \"$3\" -q --export \"$4\"; "
                    "s=$?; wait; exit $s",
                    "sh", dir.file("ten.wav"), host, dir.file("fifo.wav"), dir.file("x")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  long long frames = 0;
  for (int i = 1; i <= 16; ++i) {
    clitest::Audio slice;
    char name[32];
    std::snprintf(name, sizeof name, "x/fifo-%02d.wav", i);
    ASSERT_TRUE(clitest::ReadAudio(dir.file(name), slice)) << name;
    frames += static_cast<long long>(slice.frames());
  }
  EXPECT_EQ(frames, 80000);
}

// ---- the summary line and the sample checks ----

// Too short to analyse: the plug-in publishes no tempo, and the slicing
// counts 120 BPM. A file cut inside its audio plays what it holds.
TEST(CliRenderReport, SaysWhenNoTempoWasDetectedAndWhenAFileEndsEarly) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("loops").c_str(), 0700), 0);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loops/Blip.wav"), 8000, 1, SF_FORMAT_PCM_16,
                                  std::vector<float>(1000, 0.25f)));
  const std::string cut = dir.file("loops/Cut.wav");
  ASSERT_TRUE(clitest::WriteAudio(cut, 8000, 1, SF_FORMAT_PCM_16, std::vector<float>(8000, 0.25f)));
  struct stat st {};
  ASSERT_EQ(::stat(cut.c_str(), &st), 0);
  ASSERT_EQ(::truncate(cut.c_str(), st.st_size - 2000), 0);
  RunResult r = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--samples", dir.file("loops"),
                     "--sample", "Blip", "--seconds", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(", tempo 120.0 BPM (Auto: none detected), "), std::string::npos) << r.err;
  r = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--samples", dir.file("loops"), "--sample",
           "Cut", "--seconds", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FirstLine(r.err), "quorlix-host: warning: " + cut +
                                  " ends inside its audio data; the plug-in plays the 7000 frames "
                                  "it holds");
  r = Cli({"slices", dir.file("loops/Blip.wav"), "--chopmode", "1/4 Beat"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("tempo 120.0 BPM (none detected)"), std::string::npos) << r.out;
}

TEST(CliRenderReport, OneLineSaysWhatWasRendered) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("loops").c_str(), 0700), 0);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loops/Kick.wav"), 8000, 1, SF_FORMAT_PCM_16,
                                  std::vector<float>(8000, 0.25f)));
  // 40 s: the plug-in plays 32 of them.
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loops/Long.wav"), 4000, 1, SF_FORMAT_PCM_16,
                                  std::vector<float>(160000, 0.1f)));
  RunResult r =
      Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--samples", dir.file("loops"), "--sample",
           "Kick.wav", "--set", "chopmode=8 Equal", "--notes", "36@0:0.1", "--seconds", "0.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string expected = "rendered 0.50 s at 8000 Hz (the sample's rate) to " +
                               dir.file("o.wav") +
                               " (WAV, 32-bit float): sample 1 \"Kick\" (8000 frames at 8000 Hz, "
                               "1.00 s), 8 Equal: 8 slices, "
                               "tempo ";
  EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  EXPECT_TRUE(std::regex_match(r.err.substr(std::min(r.err.size(), expected.size())),
                               std::regex("[0-9]+\\.[0-9] BPM \\(detected\\), key [^ ]+\n")))
      << r.err;
  r = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--samples", dir.file("loops"), "--sample",
           "2", "--seconds", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FirstLine(r.err), "quorlix-host: warning: " + dir.file("loops/Long.wav") +
                                  " lasts 40.00 s; the plug-in plays its first 32.00 s");
  EXPECT_NE(r.err.find("sample 2 \"Long\" (128000 frames at 4000 Hz, 32.00 s)"), std::string::npos)
      << r.err;
  // A file the plug-in's reader refuses: exit 3, unless the plug-in's own
  // fall-back is asked for; then the line names what played.
  ASSERT_TRUE(qxtest::WriteFile(dir.file("loops/Zed.wav"), WavHeader("RIFF", 2, 4)));
  const std::string refusal = dir.file("loops/Zed.wav") +
                              " is not a WAV file the plug-in can read: compressed or unknown "
                              "format, not PCM or float (format 0x0002, Microsoft ADPCM); the "
                              "plug-in plays \"Demo Loop 92\" instead";
  r = Cli({"render", kPlugin, "-o", dir.file("z.wav"), "--samples", dir.file("loops"), "--sample",
           "Zed", "--seconds", "0.1"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "quorlix-host: " + refusal + " (--allow-demo renders that)\n");
  EXPECT_NE(::access(dir.file("z.wav").c_str(), F_OK), 0);
  r = Cli({"render", kPlugin, "-o", dir.file("z.wav"), "--samples", dir.file("loops"), "--sample",
           "Zed", "--seconds", "0.1", "--allow-demo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FirstLine(r.err), "quorlix-host: warning: " + refusal);
  EXPECT_NE(r.err.find(" at 44100 Hz (the sample's rate) to " + dir.file("z.wav") +
                       " (WAV, 32-bit float): sample 0 \"Demo Loop 92\" in place of 3 \"Zed\", "
                       "which the reader refuses (230086 frames at 44100 Hz, 5.22 s), 16 Equal"),
            std::string::npos)
      << r.err;
}

TEST(CliRenderState, StateWhoseSampleIsMissing) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("loops").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.file("empty").c_str(), 0700), 0);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loops/Kick.wav"), 8000, 1, SF_FORMAT_PCM_16,
                                  std::vector<float>(8000, 0.25f)));
  RunResult r =
      Cli({"render", kPlugin, "-o", dir.file("a.wav"), "--samples", dir.file("loops"), "--sample",
           "1", "--seconds", "0.1", "--save-state", dir.file("st.bin"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The same folder: the state finds its sample.
  r = Cli({"render", kPlugin, "-o", dir.file("b.wav"), "--samples", dir.file("loops"), "--state",
           dir.file("st.bin"), "--seconds", "0.1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("sample 1 \"Kick\""), std::string::npos) << r.err;
  // Elsewhere: an error, or with the flag a warning.
  r = Cli({"render", kPlugin, "-o", dir.file("c.wav"), "--state", dir.file("st.bin"), "--seconds",
           "0.1"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "quorlix-host: the state in " + dir.file("st.bin") +
                       " plays sample 'Kick', which is not in the sample folders (the plug-in "
                       "plays \"Demo Loop 92\"); "
                       "give --samples, or --allow-missing-sample\n");
  r = Cli({"render", kPlugin, "-o", dir.file("c.wav"), "--samples", dir.file("empty"), "--state",
           dir.file("st.bin"), "--seconds", "0.1", "--allow-missing-sample"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FirstLine(r.err).rfind("quorlix-host: warning: the state in ", 0), 0u) << r.err;
}

}  // namespace
