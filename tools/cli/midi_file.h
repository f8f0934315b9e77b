// Standard MIDI Files: a bounded reader (formats 0 and 1, tempo map) and a
// writer of single-track note files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxcli {

// One channel message, placed in time by the file's tempo map.
struct MidiMessage {
  std::uint64_t tick = 0;
  double seconds = 0.0;
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t length = 3;  // 2 for program change and channel pressure
  std::int32_t track = 0;
};

struct TempoPoint {
  std::uint64_t tick = 0;
  double seconds = 0.0;   // when this tempo starts
  double quarters = 0.0;  // quarter notes before it
  std::uint32_t microsPerQuarter = 500000;
};

struct MidiFile {
  std::int32_t format = 0;
  std::int32_t trackCount = 0;
  // Ticks per quarter note; for SMPTE time the file's ticks per second are
  // in ticksPerSecond and ticksPerQuarter is 0.
  std::int32_t ticksPerQuarter = 480;
  double ticksPerSecond = 0.0;
  std::vector<MidiMessage> messages;  // every track's messages, in time order
  std::vector<TempoPoint> tempoMap;   // at least one point, at tick 0
  std::uint64_t lastTick = 0;         // of any event, end-of-track included
  double lengthSeconds = 0.0;

  // Each a binary search of the tempo map, so a render's per-block calls
  // and a parse's per-message ones stay cheap for millions of changes.
  double secondsAtTick(std::uint64_t tick) const;
  double quartersAtSeconds(double seconds) const;
  double tempoAtSeconds(double seconds) const;  // BPM
};

// False with a one-line reason when the bytes are not a usable MIDI file.
bool ParseMidiFile(const std::uint8_t* data, std::size_t size, MidiFile& out, std::string& error);
bool ReadMidiFile(const std::string& path, MidiFile& out, std::string& error);

// A note for the writer, in ticks.
struct MidiNote {
  std::uint64_t start = 0;
  std::uint64_t length = 1;
  std::uint8_t note = 60;
  std::uint8_t velocity = 100;
  std::uint8_t channel = 0;
};

// Format 0 file: one tempo, 4/4, the notes (note-off before note-on at equal
// ticks, so repeated keys retrigger cleanly).
std::vector<std::uint8_t> WriteMidiFile(const std::vector<MidiNote>& notes,
                                        std::int32_t ticksPerQuarter, double bpm,
                                        const std::string& trackName);

}  // namespace qxcli
