// The one reading of a MIDI message for every boundary: what the VST
// dispatcher and the LV2 run call hand the base's queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/plugin.h"

namespace mpc {

// Bytes a message with this status byte takes, the status included:
// 2 for program change and channel pressure, 3 for the other channel
// messages and song position, 2 for time code and song select, 1 for the
// rest of the system messages.
std::uint8_t MidiMessageLength(std::uint8_t status);

// Reads one message from `size` bytes into `message` (data and length; the
// frame offset is left alone). A message is taken only when it is one: a
// status byte first (no running status across events), not a SysEx start,
// every byte its length needs present, and each of those after the status
// a data byte (below 0x80). Bytes past its length are not part of it and
// read as 0. Anything else is refused, so the instrument never sees a
// "velocity" of 0x90 or a note number above 127.
bool ParseMidiMessage(const std::uint8_t* bytes, std::size_t size, MidiShortEvent& message);

}  // namespace mpc
