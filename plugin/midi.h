// The one reading of a MIDI message for every boundary: what the VST
// dispatcher and the LV2 run call hand the base's queue. Included by
// plugin/plugin.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpc {

// One queued MIDI message: its frame in the block, its three bytes as sent
// (0 where the host sent fewer), and the length its status byte gives.
struct MidiShortEvent {
  std::int32_t frameOffset;
  std::uint8_t data[3];
  std::uint8_t length;
};
static_assert(sizeof(MidiShortEvent) == 8);

// Bytes a message with this status byte takes, the status included:
// 2 for program change and channel pressure, 3 for the other channel
// messages (and for a first byte below 0x80, which is no status at all) and
// song position, 2 for time code and song select, 1 for the rest of the
// system messages.
constexpr std::uint8_t MidiMessageLength(std::uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  if (status == 0xF2) return 3;
  if (status == 0xF1 || status == 0xF3) return 2;
  return 1;
}

// Reads one message from `size` bytes into `message` (data and length; the
// frame offset is left alone). The bytes are kept as the host sent them, the
// length comes from the first byte alone, and nothing is interpreted: the
// instrument decides what a message means and ignores what it does not
// play. A VST event always carries three bytes; an LV2 event that holds
// fewer than its status byte's length is refused, and bytes it does not
// hold read as 0.
// Inline, as it runs once per event on the audio thread.
inline bool ParseMidiMessage(const std::uint8_t* bytes, std::size_t size, MidiShortEvent& message) {
  if (!bytes || size == 0) return false;
  const std::uint8_t length = MidiMessageLength(bytes[0]);
  if (size < length) return false;
  for (std::size_t b = 0; b < 3; ++b) message.data[b] = b < size ? bytes[b] : 0;
  message.length = length;
  return true;
}

}  // namespace mpc
