// Helpers shared by the test binaries: scratch folders and WAV fixtures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxtest {

// A fresh folder under $QX_TEST_TMP (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

enum class WavEncoding { kPcm8, kPcm16, kPcm24, kPcm32, kFloat32, kFloat64 };

// Writes a plain RIFF/WAVE file; `interleaved` holds frames × channels values
// in -1..1 (integer encodings are rounded and clipped).
bool WriteWav(const std::string& path, int sampleRate, int channels, WavEncoding encoding,
              const std::vector<float>& interleaved);

// Polls `done` (a check of something another thread publishes) until it
// holds, calling `between` after each miss (where a host runs a block) and
// pausing a few milliseconds; false after a limit only a failing run reaches.
bool Eventually(const std::function<bool()>& done, const std::function<void()>& between = {});

// Raw file helpers.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);

}  // namespace qxtest
