// The MIDI file reader against files written by an independent tool
// (csvmidi), and the writer against its decoder (midicsv).
#include "tools/cli/midi_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>

#include "tests/cli/cli_support.h"

namespace {

using clitest::TempDir;

// Writes `csv` with csvmidi; skips the test where the tool is missing.
bool MakeMidi(const TempDir& dir, const std::string& name, const std::string& csv,
              std::string& path) {
  // Gives false when the text cannot be written or csvmidi fails. The skip itself is left to the
  // callers, which ask HaveProgram first and then assert on this result.
  const std::string csvPath = dir.file(name + ".csv");
  path = dir.file(name + ".mid");
  if (!clitest::WriteText(csvPath, csv)) return false;
  const clitest::RunResult r = clitest::Run("/usr/bin/csvmidi", {csvPath, path});
  return r.exitCode == 0;
}

struct Expected {
  double seconds;
  // The status byte holds the channel in its low four bits: 0x99 is a note-on on channel 9 and
  // 0x82 a note-off on channel 2.
  int status, data1, data2;
};

struct ReaderCase {
  const char* name;
  const char* csv;
  // Channel messages in time order, merged over the tracks. Tempo and end-of-track events are not
  // among them; they show only in the times and the length.
  std::vector<Expected> messages;
  // Runs to the last end-of-track, not to the last message: in "format0" that is tick 1200, or 2.5
  // quarters at 0.5 s each, 1.25 s.
  double lengthSeconds;
};

// Seconds are ticks over the header's last number, times the quarter's length. In
// "format1_tempo_map" tick 288 is 192 ticks at 120 BPM, 1 s, plus 96 ticks at 240 BPM, 0.25 s, so
// 1.25 s. Its pitch bend of 8192 splits into two 7-bit halves, 0 and 64. That row is also used by
// its index further down, so it has to stay second.
const ReaderCase kReaderCases[] = {
    {"format0",
     "0, 0, Header, 0, 1, 480\n"
     "1, 0, Start_track\n"
     "1, 0, Tempo, 500000\n"
     "1, 0, Note_on_c, 0, 36, 100\n"
     "1, 240, Note_off_c, 0, 36, 0\n"
     "1, 480, Note_on_c, 9, 38, 127\n"
     "1, 960, Note_off_c, 9, 38, 64\n"
     "1, 1000, Program_c, 0, 5\n"
     "1, 1000, Control_c, 0, 123, 0\n"
     "1, 1200, End_track\n"
     "0, 0, End_of_file\n",
     {{0.0, 0x90, 36, 100},
      {0.25, 0x80, 36, 0},
      {0.5, 0x99, 38, 127},
      {1.0, 0x89, 38, 64},
      {1000 / 960.0, 0xC0, 5, 0},
      {1000 / 960.0, 0xB0, 123, 0}},
     1.25},
    // Tempo map in the first track, notes in the second: 120 BPM for two
    // quarters (1 s), then 240 BPM.
    {"format1_tempo_map",
     "0, 0, Header, 1, 2, 96\n"
     "1, 0, Start_track\n"
     "1, 0, Tempo, 500000\n"
     "1, 192, Tempo, 250000\n"
     "1, 384, End_track\n"
     "2, 0, Start_track\n"
     "2, 0, Note_on_c, 0, 60, 100\n"
     "2, 96, Note_off_c, 0, 60, 0\n"
     "2, 288, Note_on_c, 1, 62, 90\n"
     "2, 384, Note_off_c, 1, 62, 0\n"
     "2, 480, Pitch_bend_c, 0, 8192\n"
     "2, 480, End_track\n"
     "0, 0, End_of_file\n",
     {{0.0, 0x90, 60, 100},
      {0.5, 0x80, 60, 0},
      {1.25, 0x91, 62, 90},
      {1.5, 0x81, 62, 0},
      {1.75, 0xE0, 0, 64}},
     1.75},
    // No tempo event: the default 120 BPM. Notes in two tracks interleave.
    {"format1_default_tempo",
     "0, 0, Header, 1, 2, 100\n"
     "1, 0, Start_track\n"
     "1, 50, Note_on_c, 0, 40, 1\n"
     "1, 150, Note_off_c, 0, 40, 0\n"
     "1, 150, End_track\n"
     "2, 0, Start_track\n"
     "2, 100, Note_on_c, 2, 41, 2\n"
     "2, 200, Note_off_c, 2, 41, 0\n"
     "2, 200, End_track\n"
     "0, 0, End_of_file\n",
     {{0.25, 0x90, 40, 1}, {0.5, 0x92, 41, 2}, {0.75, 0x80, 40, 0}, {1.0, 0x82, 41, 0}},
     1.0},
};

class MidiReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(MidiReader, ReadsFilesWrittenByCsvmidi) {
  if (!clitest::HaveProgram("csvmidi"))
    GTEST_SKIP() << "csvmidi (package midicsv) is not installed";
  const ReaderCase& c = GetParam();
  TempDir dir;
  std::string path;
  ASSERT_TRUE(MakeMidi(dir, c.name, c.csv, path));
  qxcli::MidiFile midi;
  std::string error;
  ASSERT_TRUE(qxcli::ReadMidiFile(path, midi, error)) << error;
  // An ASSERT, because the loop below indexes both lists by the same i.
  ASSERT_EQ(midi.messages.size(), c.messages.size());
  for (std::size_t i = 0; i < c.messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(midi.messages[i].seconds, c.messages[i].seconds, 1e-9);
    EXPECT_EQ(midi.messages[i].status, c.messages[i].status);
    EXPECT_EQ(midi.messages[i].data1, c.messages[i].data1);
    EXPECT_EQ(midi.messages[i].data2, c.messages[i].data2);
  }
  EXPECT_NEAR(midi.lengthSeconds, c.lengthSeconds, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Files, MidiReader, ::testing::ValuesIn(kReaderCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(MidiReader, TempoMapGivesQuartersAndTempo) {
  if (!clitest::HaveProgram("csvmidi")) GTEST_SKIP() << "csvmidi is not installed";
  TempDir dir;
  std::string path;
  // The map of this row changes from 120 to 240 BPM at tick 192, which is 1.0 s and two quarters
  // in.
  ASSERT_TRUE(MakeMidi(dir, "map", kReaderCases[1].csv, path));
  qxcli::MidiFile midi;
  std::string error;
  ASSERT_TRUE(qxcli::ReadMidiFile(path, midi, error)) << error;
  EXPECT_DOUBLE_EQ(midi.tempoAtSeconds(0.5), 120.0);
  EXPECT_DOUBLE_EQ(midi.tempoAtSeconds(1.2), 240.0);
  EXPECT_NEAR(midi.quartersAtSeconds(1.0), 2.0, 1e-12);
  // Two quarters in the first second, then 0.5 s at 0.25 s a quarter gives two more.
  EXPECT_NEAR(midi.quartersAtSeconds(1.5), 4.0, 1e-12);
}

// Many tempo changes in one track, notes in another: every lookup against a
// walk of the map written out here.
TEST(MidiReader, LongTempoMapAgainstAWalk) {
  // The steps of 10 and 7 ticks stay below 128, so each delta time fits in one byte. The last note
  // is at tick 2933, before the last tempo change at 2990, so the notes run through nearly the
  // whole map.
  constexpr int kPpq = 96, kChanges = 300, kStep = 10, kNotes = 420, kNoteStep = 7;
  // Microseconds a quarter, from 400000 for the first change to 698103 for the last. No two
  // changes share a value, so picking the wrong one shows, and all of them fit the event's three
  // bytes.
  const auto micros = [](int i) { return 400000u + 997u * static_cast<unsigned>(i); };
  const auto track = [](std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    // A chunk is its tag, then the body's length with the high byte first, then the body.
    file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24),
                             static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                             static_cast<std::uint8_t>(n)});
    file.insert(file.end(), body.begin(), body.end());
  };
  std::vector<std::uint8_t> tempos, notes;
  for (int i = 0; i < kChanges; ++i) {
    const unsigned m = micros(i);
    // A tempo event is FF 51 03 and three bytes of tempo. The first has delta 0, so the map holds
    // from tick 0.
    tempos.insert(tempos.end(), {static_cast<std::uint8_t>(i ? kStep : 0), 0xFF, 0x51, 0x03,
                                 static_cast<std::uint8_t>(m >> 16),
                                 static_cast<std::uint8_t>(m >> 8), static_cast<std::uint8_t>(m)});
  }
  for (int i = 0; i < kNotes; ++i)
    notes.insert(notes.end(), {static_cast<std::uint8_t>(i ? kNoteStep : 0), 0x90,
                               static_cast<std::uint8_t>(36 + i % 40), 100});
  // Six header bytes follow the length: format 1, two tracks and 96 ticks a quarter. Neither track
  // ends with an end-of-track event, so the parser has to take the end of the chunk as the end.
  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, kPpq};
  track(file, tempos);
  track(file, notes);
  qxcli::MidiFile midi;
  std::string error;
  ASSERT_TRUE(qxcli::ParseMidiFile(file.data(), file.size(), midi, error)) << error;
  ASSERT_EQ(midi.messages.size(), static_cast<std::size_t>(kNotes));
  const auto secondsAt = [&](long tick) {  // the walk
    // Adds one tick at a time at the tempo in force there: ticks 0 to 9 use change 0, ticks 10 to
    // 19 use change 1. Slow, but with no lookup that could share a mistake with the reader.
    double s = 0.0;
    for (long t = 0; t < tick; ++t)
      s += micros(static_cast<int>(std::min<long>(t / kStep, kChanges - 1))) * 1e-6 / kPpq;
    return s;
  };
  for (int i = 0; i < kNotes; ++i) {
    const long tick = static_cast<long>(i) * kNoteStep;
    const double seconds = secondsAt(tick);
    EXPECT_NEAR(midi.messages[static_cast<std::size_t>(i)].seconds, seconds, 1e-9) << i;
    EXPECT_NEAR(midi.quartersAtSeconds(seconds), static_cast<double>(tick) / kPpq, 1e-9) << i;
    // Between two changes, so rounding cannot pick the neighbour.
    const long inside = tick / kStep * kStep + kStep / 2;
    // For tick 47, inside is 45 and the change is 4, which has 403988 microseconds a quarter.
    // Dividing 60e6 by that gives the BPM.
    const int change = static_cast<int>(std::min<long>(inside / kStep, kChanges - 1));
    EXPECT_DOUBLE_EQ(midi.tempoAtSeconds(secondsAt(inside)), 60e6 / micros(change)) << i;
  }
}

struct BadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // A part of the expected reason; the rest of the wording is free.
  const char* message;
};

// "format2" and "zero_division" hold no track chunk either, yet expect their own reasons, so the
// header's fields have to be checked before the tracks are looked for.
const BadCase kBadCases[] = {
    {"empty", {}, "not a Standard MIDI File"},
    {"riff",
     {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0},
     "not a Standard MIDI File"},
    {"format2", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 96}, "format 2"},
    {"zero_division", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}, "time division"},
    {"no_track", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "no track"},
    {"huge_header_length",
     {'M', 'T', 'h', 'd', 0x7F, 0, 0, 6, 0, 0, 0, 1, 0, 96},
     "bad header length"},
    // A data byte with no running status to continue.
    {"data_without_status",
     {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,   0,
      96,  'M', 'T', 'r', 'k', 0, 0, 0, 3, 0, 0x3C, 0x40},
     "data byte without a status"},
    // A meta event whose length runs past the track.
    {"meta_past_end",
     {'M', 'T', 'h', 'd', 0,   0, 0, 6, 0, 0, 0,    1,    0,
      96,  'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x03, 0x7F},
     "meta event cut off"},
    // A delta time longer than four bytes.
    {"long_delta",
     {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0,    0,    0,    1,    0,   96,
      'M', 'T', 'r', 'k', 0, 0, 0, 5, 0x81, 0x81, 0x81, 0x81, 0x01},
     "bad delta time"},
};

class MidiReaderBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(MidiReaderBad, RefusesWithAReason) {
  const BadCase& c = GetParam();
  qxcli::MidiFile midi;
  std::string error;
  // The "empty" row passes size 0 with a data() that may be null, so the parser must look at the
  // size before it reads a byte.
  EXPECT_FALSE(qxcli::ParseMidiFile(c.bytes.data(), c.bytes.size(), midi, error));
  EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Bytes, MidiReaderBad, ::testing::ValuesIn(kBadCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(MidiReader, RunningStatusAndTruncatedTrack) {
  // Running status for the second note-on; the track's length field claims
  // more bytes than the file holds, and reading stops at the end.
  const std::vector<std::uint8_t> bytes = {'M', 'T', 'h',  'd',  0,   0,   0,    6,   0,  0,
                                           0,   1,   0,    96,   'M', 'T', 'r',  'k', 0,  0,
                                           1,   0,   0x00, 0x90, 60,  100, 0x60, 62,  101};
  qxcli::MidiFile midi;
  std::string error;
  // The track claims 256 bytes and holds 7. The second event is delta 0x60, then 62 and 101 with
  // no status byte, so it takes over the 0x90 of the first.
  ASSERT_TRUE(qxcli::ParseMidiFile(bytes.data(), bytes.size(), midi, error)) << error;
  ASSERT_EQ(midi.messages.size(), 2u);
  EXPECT_EQ(midi.messages[1].status, 0x90);
  EXPECT_EQ(midi.messages[1].data1, 62);
  // 0x60 is 96 ticks, one quarter in this file, and without a tempo event a quarter lasts 0.5 s.
  EXPECT_NEAR(midi.messages[1].seconds, 0.5, 1e-12);
}

// A cut-off file either is refused with a reason or reads as the start of
// the whole one: each message it gives is the whole file's message at that
// place, at the same time. At 100 BPM and 480 ticks a quarter, 240 ticks
// are 0.3 s.
TEST(MidiReader, EveryPrefixIsRefusedOrReadsAsTheFilesStart) {
  // The fields start with start tick, length in ticks, note and velocity. The first note ends at
  // tick 240, just where the second starts, so a note-off and a note-on share one time in the list
  // below.
  qxcli::MidiNote a{0, 240, 36, 100, 0}, b{240, 240, 38, 90, 0};
  const std::vector<std::uint8_t> file = qxcli::WriteMidiFile({a, b}, 480, 100.0, "x");
  const Expected whole[] = {
      {0.0, 0x90, 36, 100}, {0.3, 0x80, 36, 0}, {0.3, 0x90, 38, 90}, {0.6, 0x80, 38, 0}};
  std::size_t complete = 0;  // prefixes that read all four
  // Runs from no bytes at all up to and including the full file.
  for (std::size_t n = 0; n <= file.size(); ++n) {
    SCOPED_TRACE(n);
    qxcli::MidiFile midi;
    std::string error;
    if (!qxcli::ParseMidiFile(file.data(), n, midi, error)) {
      EXPECT_FALSE(error.empty());
      // A refusal is allowed for a shortened file but not for the whole one.
      EXPECT_LT(n, file.size());
      continue;
    }
    // Also keeps the index below inside `whole`.
    ASSERT_LE(midi.messages.size(), std::size(whole));
    for (std::size_t i = 0; i < midi.messages.size(); ++i) {
      EXPECT_NEAR(midi.messages[i].seconds, whole[i].seconds, 1e-9) << i;
      EXPECT_EQ(midi.messages[i].status, whole[i].status) << i;
      EXPECT_EQ(midi.messages[i].data1, whole[i].data1) << i;
      EXPECT_EQ(midi.messages[i].data2, whole[i].data2) << i;
    }
    if (midi.messages.size() == std::size(whole)) ++complete;
  }
  // More than one is possible, since a prefix that loses only bytes after the last message still
  // reads all four.
  EXPECT_GE(complete, 1u);  // the whole file at least
  qxcli::MidiFile header;
  std::string error;
  // 13 bytes is one short of the full header: 8 for tag and length and 6 for the fields.
  EXPECT_FALSE(qxcli::ParseMidiFile(file.data(), 13, header, error));  // the header cut short
}

TEST(MidiWriter, MidicsvDecodesTheWrittenFile) {
  if (!clitest::HaveProgram("midicsv")) GTEST_SKIP() << "midicsv is not installed";
  TempDir dir;
  const std::vector<qxcli::MidiNote> notes = {
      {0, 240, 36, 127, 0}, {240, 240, 37, 127, 0}, {480, 100, 36, 64, 0}};
  const std::vector<std::uint8_t> bytes = qxcli::WriteMidiFile(notes, 480, 92.0, "Loop");
  const std::string path = dir.file("w.mid");
  // Built from iterators, because the bytes contain zeros and a C string would end at the first
  // one.
  ASSERT_TRUE(clitest::WriteText(path, std::string(bytes.begin(), bytes.end())));
  const clitest::RunResult r = clitest::Run("/usr/bin/midicsv", {path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string text = r.out;
  // 60000000 / 92 is 652173.9, so the tempo has to be rounded and not cut. The third note starts
  // at 480 and lasts 100 ticks, which puts its note-off at 580.
  for (const char* line : {"0, 0, Header, 0, 1, 480", "1, 0, Title_t, \"Loop\"",
                           "1, 0, Tempo, 652174", "1, 0, Note_on_c, 0, 36, 127",
                           "1, 240, Note_off_c, 0, 36, 0", "1, 240, Note_on_c, 0, 37, 127",
                           "1, 480, Note_on_c, 0, 36, 64", "1, 580, Note_off_c, 0, 36, 0"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Note-off before the note-on at the same tick.
  EXPECT_LT(text.find("1, 240, Note_off_c"), text.find("1, 240, Note_on_c"));
}

}  // namespace
