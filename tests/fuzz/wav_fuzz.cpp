// Fuzzes the WAV decoder on arbitrary images, and checks that the file
// reader (which streams a regular file instead of holding its image) gives
// the same verdict and the same samples.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/wav.h"

namespace {

// In memory where possible: rewriting a file on a disk file system can cost
// milliseconds per input.
std::string ScratchFile() {
  const char* base = std::getenv("QX_TEST_TMP");
  std::string folder =
      ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (base && *base ? base : "/tmp");
  return folder + "/qx-wav-fuzz-" + std::to_string(::getpid()) + ".wav";
}

bool Same(const quorlix::Sample& a, const quorlix::Sample& b) {
  return a.sampleRate == b.sampleRate && a.left.size() == b.left.size() &&
         a.right.size() == b.right.size() &&
         std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
         std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorlix::Sample fromMemory;
  fromMemory.sampleRate = -1.0;
  quorlix::WavVerdict verdict;
  const bool decoded = quorlix::DecodeWav(data, size, fromMemory, &verdict);
  if (decoded != (verdict.refusal == quorlix::WavRefusal::kNone)) std::abort();
  if (decoded && verdict.frames != fromMemory.left.size()) std::abort();
  if (decoded) {
    if (fromMemory.left.size() < 16 || fromMemory.left.size() != fromMemory.right.size())
      std::abort();
    if (fromMemory.sampleRate < 4000 || fromMemory.sampleRate > 384000) std::abort();
    if (fromMemory.left.size() > 32 * static_cast<std::size_t>(fromMemory.sampleRate)) std::abort();
  } else if (fromMemory.sampleRate != -1.0 || !fromMemory.left.empty()) {
    std::abort();  // a failed decode must leave the sample alone
  }

  static const std::string path = [] {
    std::string p = ScratchFile();
    std::atexit([] { ::unlink(ScratchFile().c_str()); });
    return p;
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  quorlix::Sample fromFile;
  fromFile.sampleRate = -1.0;
  quorlix::WavVerdict fileVerdict;
  const bool read = quorlix::ReadWavFile(path, fromFile, nullptr, &fileVerdict);
  if (read != decoded || fileVerdict.refusal != verdict.refusal) std::abort();
  if (read && !Same(fromMemory, fromFile)) std::abort();
  return 0;
}
