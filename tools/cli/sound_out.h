// Sound files written through libsndfile: the container follows the file
// name's extension, the sample format follows --format, and the file
// appears only when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace qxcli {

class AtomicOutput;

// How a libsndfile sample subtype is named in the host's lines ("24-bit").
std::string DepthWords(int subtype);

struct SoundFormat {
  int format = 0;     // libsndfile format word (container | subtype)
  std::string label;  // "WAV, 32-bit float"
};

// `path` "-" is WAV on standard output. `depth` is "float", "16", "24",
// "32" or empty for `fallback` ("float", "16", "24" or "32"), which a
// container that cannot hold it replaces with its nearest depth. Throws
// CliError (exit 2) for an unknown extension or a depth the container
// cannot hold.
SoundFormat ChooseSoundFormat(const std::string& path, const std::string& depth,
                              const std::string& fallback);

// Throws CliError (exit 2) when `frames` frames would not fit the
// container's size fields (WAV and AIFF: 4 GB).
void CheckFileSize(const std::string& path, const SoundFormat& format, long long frames,
                   int channels);

class SoundOutput {
 public:
  SoundOutput(const std::string& path, int rate, int channels, const SoundFormat& format);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // Interleaved frames; throws CliError (exit 4).
  void write(const float* interleaved, long long frames);
  // For a 64-bit float WAV file only.
  void write(const double* interleaved, long long frames);
  // Closes the file and moves it into place (or copies it to standard
  // output); throws CliError (exit 4).
  void finish();

 private:
  std::string path_;
  std::unique_ptr<AtomicOutput> file_;
  std::string tempForStdout_;
  int slot_ = -1;
  void* sndfile_ = nullptr;
  // Float WAV (32 or 64-bit), written without libsndfile (see sound_out.cpp).
  std::FILE* raw_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  std::uint64_t rawFrames_ = 0;
  int bytes_ = 4;  // per sample: 4 or 8
  void writeRaw(const void* interleaved, long long frames);
};

}  // namespace qxcli
