// quorlix-probe: checks an installed Quorlix plug-in folder from the
// outside. It puts a short WAV file into the folder's Content/Samples, loads
// the plug-in with MPC_PLUGIN_FOLDER unset (so the plug-in must find its
// folder from its own location), selects the file, and plays a note.
// usage: quorlix-probe PATH/Quorlix/Quorlix.so
// Exit 0 when every check passes; otherwise one line naming the failed check.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/host.h"

namespace {

constexpr const char* kToneName = "Probe Tone";

int Fail(const std::string& why) {
  std::fprintf(stderr, "quorlix-probe: %s\n", why.c_str());
  return 1;
}

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Half a second of a decaying 440 Hz tone, 16-bit mono PCM at 44100 Hz.
bool WriteTone(const std::string& path) {
  constexpr std::uint32_t kRate = 44100, kFrames = 22050;
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
  Put32(b, 36 + kFrames * 2);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, 1);
  Put32(b, kRate);
  Put32(b, kRate * 2);
  Put16(b, 2);
  Put16(b, 16);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  Put32(b, kFrames * 2);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double v = 0.8 * std::exp(-4.0 * t) * std::sin(2.0 * M_PI * 440.0 * t);
    Put16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorlix-probe PATH/Quorlix/Quorlix.so\n");
    return 2;
  }
  char resolved[PATH_MAX];
  if (!::realpath(argv[1], resolved)) return Fail(std::string("cannot find ") + argv[1]);
  std::string folder = resolved;
  folder = folder.substr(0, folder.rfind('/'));
  const std::string samples = folder + "/Content/Samples";
  struct stat st {};
  if (::stat(samples.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail("the plug-in folder has no Content/Samples folder: " + samples);
  const std::string tone = samples + "/" + kToneName + ".wav";
  if (!WriteTone(tone)) return Fail("cannot write " + tone);
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::remove(path.c_str()); }
  } cleanup{tone};

  ::unsetenv("MPC_PLUGIN_FOLDER");
  qxhost::Host host;
  std::string error;
  if (!host.load(resolved, &error)) return Fail("the plug-in does not load: " + error);
  if (host.name() != "Quorlix") return Fail("unexpected plug-in name '" + host.name() + "'");
  if (host.numParams() != 25 || host.numOutputs() != 2)
    return Fail("unexpected parameter or output count");
  std::int32_t sampleIndex = -1;
  for (std::int32_t i = 0; i < host.numParams(); ++i)
    if (host.paramName(i) == "Sample") sampleIndex = i;
  if (sampleIndex < 0) return Fail("no Sample parameter");

  host.setSampleRate(44100.0);
  host.setBlockSize(256);
  host.resume();
  if (host.string2Parameter(sampleIndex, "1") != 1) return Fail("the Sample parameter refused 1");

  // The file list and the loader: wait (blocks keep running) until the
  // value text names the file, then a little longer for its slice map.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::string shown;
  while ((shown = host.paramDisplay(sampleIndex)) != kToneName) {
    if (Clock::now() > deadline)
      return Fail("the plug-in did not find " + tone + " from its own location (Sample shows '" +
                  shown + "')");
    host.process(256);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 100; ++i) {
    host.process(256);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  host.process(256);
  const float before = std::max(host.peak(0), host.peak(1));
  host.noteOn(36, 127, 0);
  float during = 0.0f;
  for (int i = 0; i < 40; ++i) {
    host.process(256);
    during = std::max(during, std::max(host.peak(0), host.peak(1)));
  }
  if (before > 1e-6f) return Fail("output before the note is not silent");
  if (during < 0.05f) return Fail("the note on the sample file is silent");
  std::printf("quorlix-probe: ok: %s found %s/%s.wav, and a note plays it (peak %.2f)\n", resolved,
              "Content/Samples", kToneName, during);
  return 0;
}
