// Arbitrary bytes as a MIDI file for quorlix-host's reader. A file it takes
// must give messages in time order with 7-bit data and a tempo map whose
// lookups agree; and the first bytes, read as notes, must come back whole
// through the writer and the reader.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qxcli::MidiFile midi;
  std::string error;
  if (qxcli::ParseMidiFile(data, size, midi, error)) {
    if (midi.tempoMap.empty() || midi.trackCount < 1) std::abort();
    double last = 0.0;
    for (const qxcli::MidiMessage& m : midi.messages) {
      if (!(m.seconds >= last) || m.data1 > 0x7F || m.data2 > 0x7F || m.status < 0x80 ||
          m.status >= 0xF0)
        std::abort();
      last = m.seconds;
    }
    if (!(midi.lengthSeconds >= last)) std::abort();
    double quarters = -1.0;
    for (const qxcli::TempoPoint& t : midi.tempoMap) {
      const double tempo = midi.tempoAtSeconds(t.seconds);
      if (!(tempo > 0.0) || !std::isfinite(tempo)) std::abort();
      const double q = midi.quartersAtSeconds(t.seconds);
      if (!(q >= quarters)) std::abort();
      quarters = q;
    }
  } else if (error.empty()) {
    std::abort();
  }

  // Notes of four bytes each: start step, length, key, velocity.
  std::vector<qxcli::MidiNote> notes;
  std::uint64_t at = 0;
  for (std::size_t i = 0; i + 4 <= size && notes.size() < 64; i += 4) {
    at += data[i];
    notes.push_back({at, static_cast<std::uint64_t>(data[i + 1]) + 1,
                     static_cast<std::uint8_t>(data[i + 2] & 0x7F),
                     static_cast<std::uint8_t>((data[i + 3] & 0x7F) | 1), 0});
  }
  const std::vector<std::uint8_t> file = qxcli::WriteMidiFile(notes, 480, 100.0, "fuzz");
  qxcli::MidiFile back;
  if (!qxcli::ParseMidiFile(file.data(), file.size(), back, error)) std::abort();
  if (back.messages.size() != 2 * notes.size()) std::abort();
  return 0;
}
