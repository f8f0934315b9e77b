#include "library/wav.h"

namespace quorlix {

// Placeholders until the WAV reader lands.
bool ReadWavFile(const std::string&, Sample&) { return false; }
bool DecodeWav(const std::uint8_t*, std::size_t, Sample&) { return false; }

}  // namespace quorlix
