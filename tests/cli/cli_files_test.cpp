// What quorlix-host writes: exports a producer can drop on pads, the sample
// folder view, sound files in every container, and --set with every form
// that info shows.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/cli/cli_support.h"

namespace {

using clitest::Audio;
using clitest::Cli;
using clitest::Lines;
using clitest::RunResult;
using clitest::TempDir;

// The render, version and --set tests load this plug-in. The slices and samples tests never pass
// it, so they exercise the host alone.
const std::string kPlugin = QX_PLUGIN_PATH;

// Interleaved sine at half scale, step radians per frame. Channel c is shifted by c radians, so
// left and right differ and a swapped or mixed-down channel shows up in the sample-for-sample
// comparisons below. Frame i of channel c sits at i * channels + c.
std::vector<float> Tone(std::size_t frames, int channels, float step) {
  std::vector<float> s(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * channels + c] = 0.5f * std::sin(step * static_cast<float>(i) + static_cast<float>(c));
  return s;
}

// ---- exports ----

TEST(CliExport, UsedFolderNeedsForceWhichRemovesOnlyItsOwnFiles) {
  TempDir dir;
  ASSERT_TRUE(
      clitest::WriteAudio(dir.file("loop.wav"), 16000, 2, SF_FORMAT_PCM_16, Tone(16000, 2, 0.01f)));
  const std::string x = dir.file("x");
  // 16000 frames in 32 equal slices gives 500 frames each. The export writes 32 WAV files plus
  // loop.csv, loop.mid and loop.sfz, 35 in all; notes.txt, added next, makes the 36 that the
  // refusal has to report.
  RunResult r =
      Cli({"slices", dir.file("loop.wav"), "--chopmode", "32 Equal", "--export", x, "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(clitest::WriteText(x + "/notes.txt", "mine"));
  // Again with fewer slices: refused, nothing touched.
  r = Cli({"slices", dir.file("loop.wav"), "--chopmode", "8 Equal", "--export", x, "-q"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("export folder " + x + " holds 36 files already"), std::string::npos)
      << r.err;
  // The refused run asked for 8 slices, so loop-32.wav can only come from the first export.
  // Finding it shows that the refusal came before anything was deleted.
  Audio a;
  EXPECT_TRUE(clitest::ReadAudio(x + "/loop-32.wav", a));
  // With --force: exactly 8 slices, the list and the MIDI file, plus the
  // file the export did not write.
  r = Cli(
      {"slices", dir.file("loop.wav"), "--chopmode", "8 Equal", "--export", x, "--force", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const RunResult ls = clitest::Run("/bin/ls", {x});
  // ls writes one name per line when its output is not a terminal. The numbered slices come before
  // loop.csv because '-' sorts before '.' in byte order. Comparing the whole listing also catches
  // a leftover such as loop-09.wav, which a search for the expected names would miss.
  EXPECT_EQ(ls.out,
            "loop-01.wav\nloop-02.wav\nloop-03.wav\nloop-04.wav\nloop-05.wav\nloop-06.wav\nloop-07."
            "wav\nloop-08.wav\n"
            "loop.csv\nloop.mid\nloop.sfz\nnotes.txt\n");
  EXPECT_EQ(clitest::ReadText(x + "/notes.txt"), "mine");
}

// The slices of `name` in `folder`, joined in order.
std::vector<float> Joined(const std::string& folder, const std::string& name, int count) {
  std::vector<float> joined;
  for (int i = 1; i <= count; ++i) {
    Audio slice;
    // %02d pads to two digits, so slice 3 is looked up as name-03.wav, the way the export numbers
    // its files for the counts used here.
    char file[64];
    std::snprintf(file, sizeof file, "/%s-%02d.wav", name.c_str(), i);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // vector. A slice that cannot be read is recorded as a failure and the loop goes on to the
    // next one.
    EXPECT_TRUE(clitest::ReadAudio(folder + file, slice)) << folder << file;
    joined.insert(joined.end(), slice.interleaved.begin(), slice.interleaved.end());
  }
  return joined;
}

TEST(CliExport, TwoLoopsShareAFolder) {
  TempDir dir;
  const std::vector<float> a = Tone(8000, 2, 0.01f), b = Tone(12000, 2, 0.03f);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("Alpha.wav"), 8000, 2, SF_FORMAT_FLOAT, a));
  ASSERT_TRUE(clitest::WriteAudio(dir.file("Beta.wav"), 8000, 2, SF_FORMAT_FLOAT, b));
  // Alpha, then Beta into the used folder, then Alpha again with fewer slices.
  RunResult r = Cli(
      {"slices", dir.file("Alpha.wav"), "--chopmode", "32 Equal", "--export", dir.file("x"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Cli({"slices", dir.file("Beta.wav"), "--chopmode", "8 Equal", "--export", dir.file("x"),
           "--force", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = Cli({"slices", dir.file("Alpha.wav"), "--chopmode", "16 Equal", "--export", dir.file("x"),
           "--force", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The sources are float files and the comparison is exact, so slices that overlap, leave a gap
  // or change a sample's value all fail here. Alpha's 16 slices hold 500 frames each and Beta's 8
  // hold 1500. Beta's must also survive the second forced export of Alpha.
  EXPECT_EQ(Joined(dir.file("x"), "Alpha", 16), a);
  EXPECT_EQ(Joined(dir.file("x"), "Beta", 8), b);
  Audio stale;
  // Alpha-17.wav was written by the first run with 32 slices. The last run writes 16, so a forced
  // export has to remove its own older files beyond the new count while leaving Beta's in place.
  EXPECT_FALSE(clitest::ReadAudio(dir.file("x/Alpha-17.wav"), stale));
}

TEST(CliExport, SeveralSamplesGetAFolderAndAPictureEach) {
  TempDir dir;
  const std::vector<float> a = Tone(8000, 2, 0.01f), b = Tone(12000, 2, 0.03f);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("Alpha.wav"), 8000, 2, SF_FORMAT_FLOAT, a));
  ASSERT_TRUE(clitest::WriteAudio(dir.file("Beta.wav"), 8000, 2, SF_FORMAT_FLOAT, b));
  // The arguments are kept in a vector because the same command runs twice: first into folders
  // that do not exist yet, then without --force into the folders it filled. With more than one
  // sample, the --svg path names a folder as well.
  const std::vector<std::string> both = {"slices",
                                         dir.file("Alpha.wav"),
                                         dir.file("Beta.wav"),
                                         "--chopmode",
                                         "8 Equal",
                                         "--export",
                                         dir.file("x"),
                                         "--svg",
                                         dir.file("maps")};
  RunResult r = Cli(both);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(", Alpha.mid, Alpha.csv and Alpha.sfz to " + dir.file("x/Alpha") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(clitest::Run("/bin/ls", {dir.file("x")}).out, "Alpha\nBeta\n");
  EXPECT_EQ(clitest::Run("/bin/ls", {dir.file("maps")}).out, "Alpha.svg\nBeta.svg\n");
  EXPECT_EQ(clitest::Run("/bin/ls", {dir.file("x/Beta")}).out,
            "Beta-01.wav\nBeta-02.wav\nBeta-03.wav\nBeta-04.wav\nBeta-05.wav\nBeta-06.wav\n"
            "Beta-07.wav\nBeta-08.wav\nBeta.csv\nBeta.mid\nBeta.sfz\n");
  EXPECT_EQ(Joined(dir.file("x/Alpha"), "Alpha", 8), a);
  EXPECT_EQ(Joined(dir.file("x/Beta"), "Beta", 8), b);
  // The rule as --help states it.
  EXPECT_NE(
      Cli({"slices", "--help"}).out.find("--export DIR writes each sample's files into\nDIR/NAME/"),
      std::string::npos);
  // Each sample's folder is held to the used-folder rule on its own.
  r = Cli(both);
  EXPECT_EQ(r.exitCode, 4);
  // The 11 files are 8 slices plus the MIDI, CSV and SFZ files. The message names x/Alpha and not
  // x, since the folder checked is the one belonging to the sample.
  EXPECT_NE(r.err.find("export folder " + dir.file("x/Alpha") + " holds 11 files already"),
            std::string::npos)
      << r.err;
}

TEST(CliExport, MonoEightBitStaysMonoAtSixteen) {
  TempDir dir;
  // The values are whole steps of 1/128 from -100 to 99, which 8-bit PCM can hold exactly. The
  // first sample is -100/128 = -0.78125, which is -25600/32768 in 16 bits, so the joined slices
  // can be compared without a tolerance.
  std::vector<float> s(8000);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<float>(static_cast<int>(i % 200) - 100) / 128.0f;
  ASSERT_TRUE(qxtest::WriteWav(dir.file("lofi.wav"), 11025, 1, qxtest::WavEncoding::kPcm8, s));
  RunResult r = Cli(
      {"slices", dir.file("lofi.wav"), "--chopmode", "8 Equal", "--export", dir.file("x"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<float> joined;
  for (int i = 1; i <= 8; ++i) {
    Audio slice;
    ASSERT_TRUE(clitest::ReadAudio(dir.file("x/lofi-0" + std::to_string(i) + ".wav"), slice));
    EXPECT_EQ(slice.channels, 1);
    EXPECT_EQ(slice.rate, 11025);
    EXPECT_EQ(slice.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    joined.insert(joined.end(), slice.interleaved.begin(), slice.interleaved.end());
  }
  EXPECT_EQ(joined, s) << "8-bit values are exact in 16 bits";
  // --format overrides the depth.
  r = Cli({"slices", dir.file("lofi.wav"), "--export", dir.file("y"), "--format", "24", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio slice;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("y/lofi-01.wav"), slice));
  EXPECT_EQ(slice.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
}

TEST(CliExport, FadeRampsBothEndsOfEachSlice) {
  TempDir dir;
  ASSERT_TRUE(clitest::WriteAudio(dir.file("dc.wav"), 8000, 1, SF_FORMAT_FLOAT,
                                  std::vector<float>(8000, 0.5f)));
  // 8 slices of 1000 frames; 10 ms at 8 kHz = 80 frames of ramp.
  RunResult r = Cli({"slices", dir.file("dc.wav"), "--chopmode", "8 Equal", "--export",
                     dir.file("x"), "--fade", "10", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio slice;
  ASSERT_TRUE(clitest::ReadAudio(dir.file("x/dc-03.wav"), slice));
  ASSERT_EQ(slice.frames(), 1000u);
  // The frames picked sit on both ramps, at their edges and in the flat middle. The gain is the
  // smallest of 1, i/80 and (999 - i)/80: frame 0 gives 0, frame 40 gives 0.5 and a sample of
  // 0.25, frame 80 reaches full level, frame 920 is already down to 79/80, and frame 999 is 0
  // again. Slice 3 is used because it has neighbours on both sides.
  for (std::size_t i : {0u, 1u, 40u, 79u, 80u, 500u, 920u, 960u, 999u}) {
    const double fromStart = i / 80.0, fromEnd = (999.0 - i) / 80.0;
    EXPECT_NEAR(slice.at(i, 0), 0.5 * std::min({1.0, fromStart, fromEnd}), 1e-6) << i;
  }
}

TEST(CliExport, CsvListsTheSliceMap) {
  TempDir dir;
  // Clicks every 2500 frames: the transient map finds them.
  std::vector<float> s(20000, 0.0f);
  // Each click is a square wave of 8 frames per period that decays with a time constant of 60
  // frames. After 400 frames it is down to about a thousandth of its start, and silence follows
  // until the next click, which gives the detector clear onsets. Eight clicks 2500 frames apart
  // fill the 20000 frames exactly.
  for (std::size_t k = 0; k < 8; ++k)
    for (std::size_t i = 0; i < 400; ++i)
      s[k * 2500 + i] =
          0.8f * std::exp(-static_cast<float>(i) / 60.0f) * ((i % 8) < 4 ? 1.0f : -1.0f);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("clicks.wav"), 20000, 1, SF_FORMAT_PCM_24, s));
  // This run has no -q, because the rows of the printed slice table are compared with the CSV
  // further down.
  RunResult r = Cli({"slices", dir.file("clicks.wav"), "--chopmode", "Transient", "--basenote",
                     "C1", "--export", dir.file("x")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> csv = Lines(clitest::ReadText(dir.file("x/clicks.csv")));
  ASSERT_GE(csv.size(), 2u);
  EXPECT_EQ(csv[0], "index,start_frame,end_frame,start_seconds,length_seconds,key,key_number");
  // Each row: the slice table line of the same run, and the exported file.
  std::size_t previousEnd = 0;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    int index = 0, key = 0;
    unsigned start = 0, end = 0;
    double startSeconds = 0, length = 0;
    char keyName[8] = {};
    // %7[^,] takes at most seven characters, which leaves room for the terminator in keyName. It
    // needs at least one character to match, so a row with an empty key field stops after five
    // fields and fails the count of 7.
    ASSERT_EQ(std::sscanf(csv[i].c_str(), "%d,%u,%u,%lf,%lf,%7[^,],%d", &index, &start, &end,
                          &startSeconds, &length, keyName, &key),
              7)
        << csv[i];
    EXPECT_EQ(index, static_cast<int>(i));
    // The base note C1 is key 36 and the index starts at 1, so slice 1 lies on 35 + 1 = 36 and
    // slice 8 on 43.
    EXPECT_EQ(key, 35 + index);
    EXPECT_DOUBLE_EQ(startSeconds, std::round(start / 20000.0 * 1e6) / 1e6);
    EXPECT_NEAR(length, (end - start) / 20000.0, 1e-6);
    // Slices must follow one another without a gap or overlap: the first starts at frame 0 and
    // later ones start where the row before ended. Together with the check after the loop that the
    // last end is 20000, this proves that the map covers the whole file.
    EXPECT_EQ(start, i == 1 ? 0u : previousEnd);
    previousEnd = end;
    char row[96];
    // The widths repeat the columns of the printed table, so a change to that layout has to be
    // made here too. The search is for the start of a row, up to the end frame.
    std::snprintf(row, sizeof row, "  %5d  %11u  %9u", index, start, end);
    EXPECT_NE(r.out.find(row), std::string::npos) << row;
    Audio slice;
    char name[32];
    std::snprintf(name, sizeof name, "x/clicks-%02d.wav", index);
    ASSERT_TRUE(clitest::ReadAudio(dir.file(name), slice));
    EXPECT_EQ(slice.frames(), end - start);
    EXPECT_EQ(slice.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
  }
  EXPECT_EQ(previousEnd, 20000u);
  EXPECT_EQ(csv.size(), 1u + 8u) << "one slice per click";
}

// A small SFZ reader: headers, opcodes (sample= runs to the end of the line,
// spaces included), // comments; each region with what its <control> and
// <group> give it.
std::vector<std::map<std::string, std::string>> SfzRegions(const std::string& text) {
  // A malformed text gives an empty list instead of an error. The caller notices because it
  // compares the number of regions with the number of keyed CSV rows, which must be above zero.
  std::vector<std::map<std::string, std::string>> regions;
  // current points at the map that receives the opcodes being read: control, group or the newest
  // region. It is null until the first header, so an opcode before any header counts as malformed.
  std::map<std::string, std::string> control, group, *current = nullptr;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t comment = line.find("//"); comment != std::string::npos)
      line.resize(comment);
    std::size_t p = 0;
    while (p < line.size()) {
      if (std::isspace(static_cast<unsigned char>(line[p]))) {
        ++p;
        continue;
      }
      if (line[p] == '<') {
        const std::size_t close = line.find('>', p);
        if (close == std::string::npos) return {};
        const std::string header = line.substr(p + 1, close - p - 1);
        p = close + 1;
        if (header == "control") {
          current = &control;
        } else if (header == "group") {
          // A new group starts empty, so nothing carries over from the group before it. The
          // control values are kept for the rest of the text.
          group.clear();
          current = &group;
        } else if (header == "region") {
          // A region starts as a copy of the control values, then takes the group's values over
          // them, and its own opcodes are written last. The innermost setting therefore wins.
          std::map<std::string, std::string> region = control;
          for (const auto& [k, v] : group) region[k] = v;
          regions.push_back(region);
          // push_back may move the vector's elements, which would leave a pointer to an earlier
          // region dangling. Taking the address again after each push_back keeps current valid.
          current = &regions.back();
        } else {
          return {};
        }
        continue;
      }
      const std::size_t eq = line.find('=', p);
      if (eq == std::string::npos || !current) return {};
      const std::string key = line.substr(p, eq - p);
      // Other values end at the next blank, so "lokey=36 hikey=36" gives two opcodes. A sample
      // value takes the rest of the line, as "sample=Demo Loop 92-01.wav" would otherwise be cut
      // after "Demo".
      std::size_t end = key == "sample" ? line.size() : line.find_first_of(" \t", eq);
      if (end == std::string::npos) end = line.size();
      std::string value = line.substr(eq + 1, end - eq - 1);
      // Trimming the end also removes the carriage return that getline leaves behind when the
      // lines end in CR LF.
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
        value.pop_back();
      (*current)[key] = value;
      p = end;
    }
  }
  return regions;
}

// The SFZ instrument beside an export maps the keys the CSV lists, one
// region per slice with a key, each playing that slice's file.
TEST(CliExport, SfzPlaysEverySliceOnItsKey) {
  struct SfzCase {
    std::vector<std::string> args;
    std::string base;
    // Zero means that the case fixes no count; the regions are then compared with the keyed CSV
    // rows alone. In the first case the base note is 100 and MIDI keys stop at 127, so 28 of the
    // 32 slices get a key and the last four have none.
    std::size_t regions;
  };
  for (const SfzCase& c :
       {SfzCase{{"--demo", "--chopmode", "32 Equal", "--basenote", "100"}, "Demo Loop 92", 28},
        SfzCase{{"--demo", "--chopmode", "Transient", "--basenote", "C1"}, "Demo Loop 92", 0}}) {
    TempDir dir;
    std::vector<std::string> args = {"slices", "--export", dir.file("kit"), "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> csv =
        Lines(clitest::ReadText(dir.file("kit/" + c.base + ".csv")));
    const auto regions = SfzRegions(clitest::ReadText(dir.file("kit/" + c.base + ".sfz")));
    std::size_t keyed = 0;
    for (std::size_t i = 1; i < csv.size(); ++i) {
      int index = 0, key = -1;
      unsigned start = 0, end = 0;
      double startSeconds = 0, length = 0;
      char keyName[8] = {};
      const int fields = std::sscanf(csv[i].c_str(), "%d,%u,%u,%lf,%lf,%7[^,],%d", &index, &start,
                                     &end, &startSeconds, &length, keyName, &key);
      if (fields < 7) continue;  // no key: no region
      ++keyed;
      // Counting the matches, instead of stopping at the first, also catches two regions on the
      // same key.
      std::size_t found = 0;
      for (const auto& region : regions) {
        if (region.count("lokey") == 0 || region.at("lokey") != std::to_string(key)) continue;
        ++found;
        EXPECT_EQ(region.at("hikey"), std::to_string(key));
        EXPECT_EQ(region.at("pitch_keycenter"), std::to_string(key));
        EXPECT_EQ(region.at("loop_mode"), "one_shot");
        char name[64];
        std::snprintf(name, sizeof name, "%s-%02d.wav", c.base.c_str(), index);
        EXPECT_EQ(region.at("sample"), name);
        Audio slice;
        // The sample opcode holds the bare file name and default_path holds the folder in front of
        // it, relative to the SFZ file. Joining the two the way a player would shows that the
        // instrument finds its files.
        ASSERT_TRUE(clitest::ReadAudio(dir.file("kit/" + region.at("default_path") + name), slice));
        EXPECT_EQ(slice.frames(), end - start) << name;
      }
      EXPECT_EQ(found, 1u) << "key " << key;
    }
    // Each keyed row has exactly one region by now, so equal totals rule out extra regions for
    // keys that the CSV does not list.
    EXPECT_EQ(regions.size(), keyed);
    if (c.regions) {
      EXPECT_EQ(regions.size(), c.regions);
    }
    EXPECT_GT(keyed, 0u);
  }
}

TEST(CliExport, PictureBesideANewExportFolder) {
  TempDir dir;
  // Neither new nor new/deeper exists beforehand, and the picture goes into the very folder the
  // export creates. The picture must not fail for want of that folder, nor may its presence make
  // the export see a used folder.
  const RunResult r = Cli({"slices", "--demo", "--export", dir.file("new/deeper"), "--svg",
                           dir.file("new/deeper/map.svg"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(clitest::ReadText(dir.file("new/deeper/map.svg")).empty());
  Audio slice;
  EXPECT_TRUE(clitest::ReadAudio(dir.file("new/deeper/Demo Loop 92-16.wav"), slice));
}

// ---- the slice map picture ----

TEST(CliSvg, LabelsStayApartUpTo128Slices) {
  if (!clitest::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  // 32 s at 8 kHz with --bpm 120 and "1/8 Beat": 128 slices.
  ASSERT_TRUE(
      clitest::WriteAudio(dir.file("long.wav"), 8000, 1, SF_FORMAT_PCM_16, Tone(256000, 1, 0.02f)));
  // The file has 256000 frames at 8000 Hz, which is 32 s. A beat at 120 BPM lasts 0.5 s, and 128
  // slices over 32 s makes each one 0.25 s or 2000 frames, half a beat.
  RunResult r = Cli({"slices", dir.file("long.wav"), "--chopmode", "1/8 Beat", "--bpm", "120",
                     "--svg", dir.file("map.svg"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Upright labels are as wide as their font size; neighbours must not touch.
  const RunResult check =
      clitest::Run("/usr/bin/python3",
                   {"-c",
                    "import sys, xml.etree.ElementTree as E\n"
                    "t = E.parse(sys.argv[1])\n"
                    "for cls in ('slice-number', 'slice-key'):\n"
                    "  xs = [(float(e.get('x')), float(e.get('font-size'))) for e in t.iter() if "
                    "e.get('class') == cls]\n"
                    "  print(len(xs), min(b[0] - a[0] - a[1] for a, b in zip(xs, xs[1:])) >= 0)\n",
                    dir.file("map.svg")});
  // The script prints one line for the slice numbers and one for the keys: how many labels there
  // are, and whether the smallest gap is at least zero. A gap is the distance to the next label's
  // x less this label's font size.
  EXPECT_EQ(check.out, "128 True\n128 True\n") << check.err;
  r = Cli({"slices", "--demo", "--chopmode", "Bars", "--svg", dir.file("one.svg"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string svg = clitest::ReadText(dir.file("one.svg"));
  EXPECT_NE(svg.find("Bars, "), std::string::npos);
  // One slice has to be worded in the singular. The search would also match a count that merely
  // ends in 1, such as "11 slices", so it suits this map but not every slice count.
  EXPECT_EQ(svg.find("1 slices"), std::string::npos);
}

// ---- the sample folder view ----

TEST(CliSamples, FolderAsThePluginNumbersIt) {
  if (!clitest::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  const std::string f = dir.file("loops");
  ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((f + "/sub").c_str(), 0700), 0);
  const std::vector<float> tiny = Tone(800, 1, 0.1f);
  // 126 short files, a 40 s file, a refused one, a 25-byte name and one in a
  // sub-folder: 129 .wav files, of which 127 get numbers.
  for (int i = 0; i < 126; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/b%03d.wav", i);
    ASSERT_TRUE(clitest::WriteAudio(f + name, 8000, 1, SF_FORMAT_PCM_16, tiny));
  }
  // 160000 frames at 4000 Hz last 40 s, more than the 32 s the host reports as its limit. The
  // listing still gives the full 40.0 seconds beside the note that the sample is cut.
  ASSERT_TRUE(clitest::WriteAudio(f + "/a long one.wav", 4000, 1, SF_FORMAT_PCM_U8,
                                  Tone(160000, 1, 0.01f)));
  // The text is 8 bytes long, so the refusal expected below is about the length being under the 44
  // bytes of a WAV header, not about the RIFX tag.
  ASSERT_TRUE(clitest::WriteText(f + "/a refused one.wav", "RIFX...."));
  // The name without its extension has 25 bytes. The expected listing shows its first 23 followed
  // by a tilde, 24 in total.
  ASSERT_TRUE(clitest::WriteAudio(f + "/a name of 25 bytes, long!.wav", 8000, 2, SF_FORMAT_FLOAT,
                                  Tone(800, 2, 0.1f)));
  ASSERT_TRUE(clitest::WriteAudio(f + "/sub/hidden.wav", 8000, 1, SF_FORMAT_PCM_16, tiny));
  ASSERT_TRUE(clitest::WriteText(f + "/notes.txt", "not a sample"));
  // The JSON goes to standard output while the page goes to its own file, so one run yields both.
  // The JSON is then saved to a file because the Python script takes a path.
  const RunResult r = Cli({"samples", f, "--json", "--html", dir.file("page.html"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(clitest::WriteText(dir.file("samples.json"), r.out));
  const RunResult json = clitest::Run(
      "/usr/bin/python3", {"-c",
                           "import sys, json\n"
                           "d = json.load(open(sys.argv[1]))\n"
                           "s = d['samples']\n"
                           "print(d['found'], len(s))\n"
                           "for i in (0, 1, 2, 3, 4, 127, 128):\n"
                           "  r = s[i]\n"
                           "  print(r['index'], r['shown'], r['verdict'], r.get('rate'), "
                           "r.get('channels'), r.get('seconds'), r.get('slices'))\n",
                           dir.file("samples.json")});
  // The folder itself holds 129 WAV files; the one in sub is not counted. The list has 130 entries
  // because the built-in demo loop takes index 0. The three names starting with "a" get 1 to 3 and
  // b000 gets 4, so b123 lands on 127 and b124 is the first past the cap. Entries without a value
  // print None, since get returns None for a missing field.
  EXPECT_EQ(json.out,
            "129 130\n"
            "0 Demo Loop 92 plays 44100 2 5.217 16\n"
            "1 a long one cut to 32 s 4000 1 40.0 16\n"
            "2 a name of 25 bytes, lon~ plays 8000 2 0.1 16\n"
            "3 a refused one refused: shorter than a WAV header (44 bytes) None None None None\n"
            "4 b000 plays 8000 1 0.1 16\n"
            "127 b123 plays 8000 1 0.1 16\n"
            "None b124 not listed: past the 127-file cap None None None None\n")
      << json.err << r.out.substr(0, 600);
  // The page: well-formed, one row per file, one picture per playable file.
  const RunResult page = clitest::Run(
      "/usr/bin/python3", {"-c",
                           "import sys, xml.etree.ElementTree as E\n"
                           "t = E.parse(sys.argv[1])\n"
                           "ns = '{http://www.w3.org/2000/svg}'\n"
                           "print(len(t.findall('.//tr')) - 1, len(list(t.iter(ns + 'svg'))))\n",
                           dir.file("page.html")});
  // The 130 rows leave out the table's header row. Of those files one is refused and two, b124 and
  // b125, lie past the cap, which leaves 127 pictures. The file that is cut to 32 s still gets
  // one.
  EXPECT_EQ(page.out, "130 127\n") << page.err;
  // The table says the same.
  const RunResult table = Cli({"samples", f, "-q"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  // The columns that a refused file has no values for are filled with dashes, and the pattern
  // accepts one or more of them. The column widths are left open by " +".
  EXPECT_TRUE(std::regex_search(
      table.out, std::regex("\n +3  a refused one +(- +)+refused: shorter than a WAV header")))
      << table.out.substr(0, 800);
  EXPECT_TRUE(
      std::regex_search(table.out, std::regex("\n +2  a name of 25 bytes, lon~ +8000 +2 +0\\.10 ")))
      << table.out.substr(0, 800);
}

TEST(CliSamples, PluginFolderListsBothFolders) {
  TempDir dir;
  const std::string drive = dir.path();
  // mkdir creates a single level, so the parents have to come first in this list. The second
  // sample folder lies beside Plugins at the top of the drive, two levels above the path given to
  // --plugin-folder.
  for (const char* p : {"/Plugins", "/Plugins/Quorlix", "/Plugins/Quorlix/Content",
                        "/Plugins/Quorlix/Content/Samples", "/Quorlix Samples"})
    ASSERT_EQ(::mkdir((drive + p).c_str(), 0700), 0);
  const std::vector<float> tiny = Tone(800, 1, 0.1f);
  ASSERT_TRUE(
      clitest::WriteAudio(drive + "/Quorlix Samples/Zed.wav", 8000, 1, SF_FORMAT_PCM_16, tiny));
  ASSERT_TRUE(clitest::WriteAudio(drive + "/Plugins/Quorlix/Content/Samples/Ace.wav", 8000, 1,
                                  SF_FORMAT_PCM_16, tiny));
  const RunResult r = Cli({"samples", "--plugin-folder", drive + "/Plugins/Quorlix", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::size_t ace = r.out.find("\"name\":\"Ace\""), zed = r.out.find("\"name\":\"Zed\"");
  // These two checks must stand beside the order check: npos is the largest size_t, so a missing
  // Zed alone would still satisfy ace < zed.
  EXPECT_NE(ace, std::string::npos);
  EXPECT_NE(zed, std::string::npos);
  EXPECT_LT(ace, zed);
}

// ---- sound files ----

struct FormatCase {
  // The extension chooses the container, as no other argument in these cases names one. "o.WAV"
  // covers an extension in capitals.
  const char* file;
  // Arguments added after the common ones. When empty, the case tests the default sample format of
  // its container.
  std::vector<std::string> extra;
  int major;
  int subtype;
};

class CliFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CliFormats, ReadBackByLibsndfile) {
  const FormatCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {
      "render", kPlugin, "-o", dir.file(c.file), "--notes", "36@0:0.5", "--seconds", "0.5", "-q"};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  const RunResult r = Cli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Audio a;
  ASSERT_TRUE(clitest::ReadAudio(dir.file(c.file), a));
  EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, c.major);
  EXPECT_EQ(a.format & SF_FORMAT_SUBMASK, c.subtype);
  EXPECT_EQ(a.rate, 44100) << "the demo loop's own rate";
  EXPECT_EQ(a.channels, 2);
  // 0.5 s at 44100 Hz is 22050 frames. The count must be exact for Ogg Vorbis too, although its
  // samples are not.
  EXPECT_EQ(a.frames(), 22050u);
  float peak = 0.0f;
  for (float v : a.interleaved) peak = std::max(peak, std::fabs(v));
  // The header could be right over a silent file, so some sound is required. The limit is low so
  // that lossy coding and the different bit depths do not matter.
  EXPECT_GT(peak, 0.05f);
  if (c.major != SF_FORMAT_OGG && clitest::HaveProgram("sox")) {
    // Another reader takes the header without a word.
    const RunResult sox = clitest::Run("/usr/bin/sox", {dir.file(c.file), "-n", "stat"});
    EXPECT_EQ(sox.exitCode, 0) << sox.err;
    EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << sox.err;
  }
}

// Without --format, WAV and AIFF hold 32-bit float, while FLAC, which stores integers, gets 24
// bits. Ogg takes Vorbis as its subtype and has no bit depth to choose.
INSTANTIATE_TEST_SUITE_P(
    Containers, CliFormats,
    ::testing::Values(FormatCase{"o.wav", {}, SF_FORMAT_WAV, SF_FORMAT_FLOAT},
                      FormatCase{"o.wav", {"--format", "16"}, SF_FORMAT_WAV, SF_FORMAT_PCM_16},
                      FormatCase{"o.WAV", {"--format", "24"}, SF_FORMAT_WAV, SF_FORMAT_PCM_24},
                      FormatCase{"o.flac", {}, SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
                      FormatCase{"o.flac", {"--format", "16"}, SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
                      FormatCase{"o.ogg", {}, SF_FORMAT_OGG, SF_FORMAT_VORBIS},
                      FormatCase{"o.aiff", {}, SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
                      FormatCase{"o.aif", {"--format", "16"}, SF_FORMAT_AIFF, SF_FORMAT_PCM_16}));

TEST(CliStdout, WavOnStandardOutputIntoSox) {
  if (!clitest::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  // The word sh after the script becomes $0, so the host's path is $1 and the plug-in's is $2;
  // quoting them keeps paths with blanks whole. The 2>&1 belongs to sox alone, and the exit code
  // is that of sox, the last command in the pipe.
  const RunResult r = clitest::Run(
      "/bin/sh",
      {"-c", "\"$1\" render \"$2\" -o - --notes 36@0:0.5 --seconds 1.5 | sox -t wav - -n stat 2>&1",
       "sh", QX_CLI_PATH, kPlugin});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
  // sox counts the samples of both channels: 1.5 s * 44100 * 2 = 132300. A wrong data size in the
  // streamed header would show up in this number or in the length.
  EXPECT_NE(r.out.find("Samples read:            132300"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Length (seconds):      1.500000"), std::string::npos) << r.out;
  // Standard output holds the WAV file and nothing else; the summary goes
  // to standard error.
  const RunResult raw =
      Cli({"render", kPlugin, "-o", "-", "--seconds", "0.1", "--notes", "36@0:0.1"});
  ASSERT_EQ(raw.exitCode, 0);
  const RunResult file = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--seconds", "0.1",
                              "--notes", "36@0:0.1", "-q"});
  ASSERT_EQ(file.exitCode, 0);
  EXPECT_EQ(raw.out.rfind("RIFF", 0), 0u);
  // The comparison sits inside EXPECT_TRUE so that a failure does not print two binary files, as
  // EXPECT_EQ would.
  EXPECT_TRUE(raw.out == clitest::ReadText(dir.file("o.wav"))) << "the same bytes as a file";
  EXPECT_EQ(raw.err.rfind("rendered 0.10 s at 44100 Hz (the sample's rate) to standard output", 0),
            0u)
      << raw.err;
}

// The same notes give the same bytes, whenever they are rendered: nothing
// in a file the host writes depends on the clock.
TEST(CliStdout, SameRenderSameBytesAcrossASecond) {
  TempDir dir;
  for (const char* name : {"a.wav", "b.wav"}) {
    const RunResult r = Cli(
        {"render", kPlugin, "-o", dir.file(name), "--seconds", "0.1", "--notes", "36@0:0.1", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The pause follows the first file and is longer than a second, so that a time stamp counting
    // whole seconds is bound to differ between the two files.
    if (name[0] == 'a') std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_TRUE(clitest::ReadText(dir.file("a.wav")) == clitest::ReadText(dir.file("b.wav")));
}

// ---- --set with what info shows ----

// Plain values per parameter id from a state file (the chunk's records).
std::map<std::string, float> StateValues(const std::vector<std::uint8_t>& s) {
  std::map<std::string, float> values;
  // A file shorter than the 12-byte header or with another tag gives an empty map, which the
  // caller's count check then reports. The record count is read from byte 8 and the records start
  // at byte 12.
  if (s.size() < 12 || std::memcmp(s.data(), "MPCP", 4) != 0) return values;
  std::uint32_t count = 0;
  std::memcpy(&count, s.data() + 8, 4);
  std::size_t p = 12;
  for (std::uint32_t i = 0; i < count && p < s.size(); ++i) {
    // A record is a length byte n, n bytes of id, a 4-byte float and 4 more bytes that are not
    // used here. For "cutoff" n is 6: the id starts at p + 1, the float at p + 7, and the next
    // record at p + 15. memcpy is used because the float may lie at an unaligned address.
    const std::size_t n = s[p];
    float plain = 0.0f;
    std::memcpy(&plain, s.data() + p + 1 + n, 4);
    values[std::string(reinterpret_cast<const char*>(s.data()) + p + 1, n)] = plain;
    p += 1 + n + 8;
  }
  return values;
}

struct SetCase {
  const char* set;
  const char* id;
  // The value as the state file stores it, in the parameter's own unit. For a parameter with a
  // list of choices it is the position in that list, not the number in the text: "lofi=8kHz" is
  // stored as 5.
  float plain;
};

class CliSetForms : public ::testing::TestWithParam<SetCase> {};

TEST_P(CliSetForms, TakesWhatInfoShows) {
  const SetCase& c = GetParam();
  TempDir dir;
  // The sound is not looked at, so the render is as short as 0.01 s. The saved state is what shows
  // how the host understood the text.
  const RunResult r = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--seconds", "0.01",
                           "--settle", "0", "--set", c.set, "--save-state", dir.file("st"), "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto values = StateValues(qxtest::ReadFile(dir.file("st")));
  ASSERT_EQ(values.count(c.id), 1u);
  // The tolerance grows with the value and has a floor for zero: 0.001 when 0 is expected and
  // about 1.5 for a cutoff of 1500.
  EXPECT_NEAR(values.at(c.id), c.plain, 1e-3 * (std::fabs(c.plain) + 1.0f)) << c.set;
}

// C1 is 36, so C0 is 24 and F#2 is C2, 48, plus 6 = 54. Units are converted to the parameter's
// own, so 0.1s becomes 100 for an attack in milliseconds. Texts with a display-only ending, such
// as "Auto 92.0" or "Transient (12)", must give the same value as the choice they name.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliSetForms,
    ::testing::Values(
        SetCase{"basenote=C1", "basenote", 36}, SetCase{"basenote=48", "basenote", 48},
        SetCase{"basenote=F#2", "basenote", 54}, SetCase{"flipnote=C0", "flipnote", 24},
        SetCase{"bpm=Auto", "bpm", 0}, SetCase{"bpm=Auto 92.0", "bpm", 0},
        SetCase{"bpm=100", "bpm", 100}, SetCase{"sample=Demo Loop 92", "sample", 0},
        SetCase{"cutoff=1kHz", "cutoff", 1000}, SetCase{"cutoff=1.5 kHz", "cutoff", 1500},
        SetCase{"cutoff=800Hz", "cutoff", 800}, SetCase{"volume=-6dB", "volume", -6},
        SetCase{"volume=-6 dB", "volume", -6}, SetCase{"sens=50%", "sens", 50},
        SetCase{"sens=25 %", "sens", 25}, SetCase{"attack=10ms", "attack", 10},
        SetCase{"attack=0.1s", "attack", 100}, SetCase{"pitch=12st", "pitch", 12},
        SetCase{"pitch=-3", "pitch", -3}, SetCase{"lofi=8kHz", "lofi", 5},
        SetCase{"lofi=8 kHz", "lofi", 5}, SetCase{"crush=8", "crush", 3},
        SetCase{"crush=8 bit", "crush", 3}, SetCase{"chopmode=Transient (12)", "chopmode", 3},
        SetCase{"keylock=Off (Em)", "keylock", 0}, SetCase{"reverse=On", "reverse", 1}));

// This is a plain test in a suite named like the parameterised one above, whose cases run as
// Forms/CliSetForms. A filter of CliSetForms.* therefore selects this test and not those cases.
TEST(CliSetForms, SampleNameWithItsExtension) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("loops").c_str(), 0700), 0);
  for (const char* n : {"/Ace.wav", "/Bee.wav"})
    ASSERT_TRUE(
        clitest::WriteAudio(dir.file("loops") + n, 8000, 1, SF_FORMAT_PCM_16, Tone(800, 1, 0.1f)));
  // All three forms must select the same file. The demo loop has index 0, so Ace is 1 and Bee is
  // 2. These runs leave out -q because the chosen sample is read from the summary on standard
  // error.
  for (const char* how : {"--sample=Bee.wav", "--sample=Bee", "--sample=2"}) {
    const RunResult r = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--samples",
                             dir.file("loops"), how, "--seconds", "0.01"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("sample 2 \"Bee\""), std::string::npos) << how << r.err;
  }
  // Single files as well as folders.
  const RunResult r = Cli({"render", kPlugin, "-o", dir.file("o.wav"), "--samples",
                           dir.file("loops/Bee.wav"), "--sample", "1", "--seconds", "0.01"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Bee was number 2 in the folder but is 1 here, because numbering follows the list that was
  // passed and not the folder the file lies in.
  EXPECT_NE(r.err.find("sample 1 \"Bee\""), std::string::npos) << r.err;
}

TEST(CliVersion, HostAndPlugin) {
  const RunResult r = Cli({"--version", kPlugin});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("quorlix-host ", 0), 0u);
  EXPECT_NE(lines[1].find(": VST 2.4 Quorlix, version "), std::string::npos);
  EXPECT_NE(lines[1].find(", unique id "), std::string::npos);
}

}  // namespace

namespace {

// An LV2 bundle shows numbers, not the plug-in's texts: --set still takes
// note names, Auto and units, and the summary names the sample from the
// host's own list.
TEST(CliLv2, SetFormsAndSummary) {
  const std::string bundle = std::string(QX_BINARY_DIR) + "/lv2-bundle/Quorlix.lv2";
  // The word struct is required: stat is also the name of a function, which hides the type.
  struct stat st {};
  if (::stat((bundle + "/manifest.ttl").c_str(), &st) != 0)
    GTEST_SKIP() << "no LV2 bundle in this build";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("loops").c_str(), 0700), 0);
  ASSERT_TRUE(clitest::WriteAudio(dir.file("loops/Ace.wav"), 8000, 1, SF_FORMAT_PCM_16,
                                  Tone(8000, 1, 0.1f)));
  // The sample has 8000 frames at 8000 Hz and so lasts 1.00 s, which as a single beat gives the
  // 60.0 BPM in the summary. Standard error is compared as a whole below, so any extra message
  // about one of the --set values would fail the test as well.
  const RunResult r =
      Cli({"render",          bundle,     "-o",       dir.file("o.wav"), "--samples",
           dir.file("loops"), "--sample", "Ace",      "--set",           "basenote=C1",
           "--set",           "bpm=Auto", "--set",    "cutoff=1kHz",     "--set",
           "volume=-6dB",     "--notes",  "36@0:0.1", "--seconds",       "0.2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The slicing comes from the plug-in's output ports; the LV2 edition runs
  // from 22050 Hz, so the 8 kHz sample plays at the common rate.
  EXPECT_EQ(r.err,
            "rendered 0.20 s at 44100 Hz (the plug-in does not run at the sample's 8000 "
            "Hz) to " +
                dir.file("o.wav") +
                " (WAV, 32-bit float): sample 1 \"Ace\" (8000 frames at 8000 Hz, 1.00 s), "
                "16 Equal: 16 slices, tempo 60.0 BPM (detected), key none\n");
}

}  // namespace
