// The one reading of a MIDI message for every boundary: what the VST
// dispatcher and the LV2 run call hand the base's queue. Included by
// plugin/plugin.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpc {

// One queued MIDI message: its frame in the block, the status byte and its
// data bytes (0 past its length), and that length.
struct MidiShortEvent {
  std::int32_t frameOffset;
  std::uint8_t data[3];
  std::uint8_t length;
};
static_assert(sizeof(MidiShortEvent) == 8);

// Bytes a message with this status byte takes, the status included:
// 2 for program change and channel pressure, 3 for the other channel
// messages and song position, 2 for time code and song select, 1 for the
// rest of the system messages.
constexpr std::uint8_t MidiMessageLength(std::uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF2) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  return 1;
}

// Reads one message from `size` bytes into `message` (data and length; the
// frame offset is left alone). A message is taken only when it is one: a
// status byte first (no running status across events), not a SysEx start,
// every byte its length needs present, and each of those after the status
// a data byte (below 0x80). Bytes past its length are not part of it and
// read as 0. Anything else is refused, so the instrument never sees a
// "velocity" of 0x90 or a note number above 127.
// Inline, as it runs once per event on the audio thread.
inline bool ParseMidiMessage(const std::uint8_t* bytes, std::size_t size, MidiShortEvent& message) {
  if (!bytes || size == 0) return false;
  const std::uint8_t status = bytes[0];
  if (status < 0x80 || status == 0xF0) return false;
  const std::uint8_t length = MidiMessageLength(status);
  if (size < length) return false;
  const std::uint8_t first = length > 1 ? bytes[1] : 0;
  const std::uint8_t second = length > 2 ? bytes[2] : 0;
  if ((first | second) >= 0x80) return false;
  message.data[0] = status;
  message.data[1] = first;
  message.data[2] = second;
  message.length = length;
  return true;
}

}  // namespace mpc
