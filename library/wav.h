#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "library/sample.h"

namespace quorlix {

// A file is read in pieces of kWavReadPiece bytes until a piece takes the
// image past kWavReadLimit, so no decode looks at more than kWavImageCap
// bytes. A reader of a stream that wants the same decode reads that much
// (whole pieces, blocking) and hands the bytes to DecodeWav.
inline constexpr std::uint64_t kWavReadPiece = 65536;
inline constexpr std::uint64_t kWavReadLimit = 400000000;
inline constexpr std::uint64_t kWavImageCap = (kWavReadLimit / kWavReadPiece + 1) * kWavReadPiece;

// [loader] True when `sample` now holds audio; on failure it is untouched.
// Reads regular files only. When `keepGoing` is given and turns false, the
// read stops between pieces and fails.
bool ReadWavFile(const std::string& path, Sample& sample,
                 const std::atomic<bool>* keepGoing = nullptr);
// Decodes a whole file image held in memory.
bool DecodeWav(const std::uint8_t* image, std::size_t size, Sample& sample);

}  // namespace quorlix
