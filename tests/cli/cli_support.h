// Helpers for the command-line host's tests: run the program, scratch
// folders, WAV files through libsndfile (an independent reader and writer).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace clitest {

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;     // the signal that ended it, 0 if none
  std::string out;
  std::string err;
};

// Runs `program` with `args` (no shell), with extra "NAME=value" entries in
// its environment, reading `input` as its standard input.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, const std::string& input = "/dev/null");

// quorlix-host with these arguments.
RunResult Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& input = "/dev/null");

using TempDir = qxtest::TempDir;

struct Audio {
  int rate = 0;
  int channels = 0;
  int format = 0;  // libsndfile format word
  std::vector<float> interleaved;
  std::size_t frames() const { return channels ? interleaved.size() / channels : 0; }
  float at(std::size_t frame, int channel) const { return interleaved[frame * channels + channel]; }
};

bool ReadAudio(const std::string& path, Audio& audio);
// `format` is a libsndfile subtype (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...).
bool WriteAudio(const std::string& path, int rate, int channels, int subtype,
                const std::vector<float>& interleaved);

// Any container libsndfile writes: `format` is the whole format word
// (SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ...). False when it cannot.
bool WriteSound(const std::string& path, int format, int rate, int channels,
                const std::vector<float>& interleaved);

// Every file under `folder` (relative path -> bytes), sub-folders included.
std::map<std::string, std::string> TreeOf(const std::string& folder);

bool WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
bool HaveProgram(const std::string& name);

// `s` with every `placeholder` (such as "@DIR") replaced by `value`.
// The text split at its newlines (a last line without one counts too).
std::vector<std::string> Lines(const std::string& text);

std::string ReplaceAll(std::string s, const std::string& placeholder, const std::string& value);

}  // namespace clitest
