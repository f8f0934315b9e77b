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

// Why the reader refused a file, the first check it failed; kNone when it
// was read.
enum class WavRefusal : std::uint8_t {
  kNone,
  kCannotOpen,      // open() failed; WavVerdict::error holds errno
  kNotRegularFile,  // a folder, pipe, FIFO or device
  kTooShort,        // under the 44 bytes of the smallest header
  kBigEndian,       // RIFX
  kRf64,            // RF64 or BW64
  kNotRiffWave,
  kNoData,
  kNoFmt,
  kNoChannels,
  kRate,        // outside 4000..384000 Hz
  kPcmDepth,    // integer PCM other than 8, 16, 24 or 32 bits
  kFloatDepth,  // float other than 32 or 64 bits
  kNotPcm,      // any other format tag: ADPCM, A-law, MP3 ...
  kTooFewFrames,
  kUnreadable,  // a read failed
  kStopped,     // the owner cleared keepGoing
};

// A short English text for each refusal ("" for kNone), for the people who
// have to fix the file.
const char* WavRefusalText(WavRefusal refusal);

// What the reader made of a file: its verdict and, as far as the header
// walk got, what the header says. When read, `frames` is what `sample`
// holds, at most 32 seconds of the `fileFrames` whole frames the data
// chunk has in the image.
struct WavVerdict {
  WavRefusal refusal = WavRefusal::kNone;
  int error = 0;
  std::uint16_t formatTag = 0;  // the sub-format's tag for an extensible fmt
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t fileFrames = 0;
  std::uint64_t frames = 0;
  bool truncated = false;  // the data chunk claims more bytes than the image has
};

// [loader] True when `sample` now holds audio; on failure it is untouched.
// Reads regular files only. When `keepGoing` is given and turns false, the
// read stops between pieces and fails. `verdict`, when given, says why.
bool ReadWavFile(const std::string& path, Sample& sample,
                 const std::atomic<bool>* keepGoing = nullptr, WavVerdict* verdict = nullptr);
// Decodes a whole file image held in memory.
bool DecodeWav(const std::uint8_t* image, std::size_t size, Sample& sample,
               WavVerdict* verdict = nullptr);

}  // namespace quorlix
