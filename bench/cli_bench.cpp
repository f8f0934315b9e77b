// quorlix-host's readers on files at the size of their caps.
//
//   BM_MidiTempoChanges/N   ParseMidiFile on a file with N tempo changes, a
//                           note after each (1,000 tempo changes are 11 kB;
//                           the 64 MB cap holds about 6 million)
//   BM_MidiManyTracks/N     ParseMidiFile on 60 MB of N tracks of running status,
//                           which the reader merges into time order
//   BM_MidiPeakMemory/N     a whole `render --midi` of a 63 MB file of one
//                           running-status message after another, in N
//                           tracks; counters:
//                           the process's peak resident memory and its ratio
//                           to the file's size
//   BM_SamplesPeakMemory    a whole `samples` of a folder of 8 files of 33 s
//                           at 384 kHz; counter: the process's peak memory
//
// The whole-process figures start quorlix-host as a child and read its peak
// resident set from wait4, so nothing of this process is counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/cli/midi_file.h"

extern char** environ;

namespace {

// A format 0 file: the header, then one track holding `body`.
std::vector<std::uint8_t> MidiFileWith(const std::vector<std::uint8_t>& body) {
  static const std::uint8_t kHead[] = {'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                       0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
  static const std::uint8_t kEnd[] = {0x00, 0xFF, 0x2F, 0x00};
  const auto length = static_cast<std::uint32_t>(body.size() + sizeof kEnd);
  std::vector<std::uint8_t> file(sizeof kHead + 4 + length);
  std::uint8_t* p = file.data();
  p = std::copy(std::begin(kHead), std::end(kHead), p);
  for (int s = 24; s >= 0; s -= 8) *p++ = static_cast<std::uint8_t>(length >> s);
  p = std::copy(body.data(), body.data() + body.size(), p);
  std::copy(std::begin(kEnd), std::end(kEnd), p);
  return file;
}

// Each step: one tick later a new tempo (60..180 BPM), and a note-on.
std::vector<std::uint8_t> TempoChanges(std::int64_t count) {
  std::vector<std::uint8_t> body;
  body.reserve(static_cast<std::size_t>(count) * 11);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint32_t micros = 333333 + static_cast<std::uint32_t>(i % 667) * 1000;
    body.insert(body.end(),
                {0x01, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(micros >> 16),
                 static_cast<std::uint8_t>(micros >> 8), static_cast<std::uint8_t>(micros), 0x00,
                 0x90, static_cast<std::uint8_t>(36 + i % 32), 100});
  }
  return MidiFileWith(body);
}

// Parses `file` once per iteration and reports its size.
void ParseEach(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  for (auto _ : state) {
    qxcli::MidiFile midi;
    std::string error;
    if (!qxcli::ParseMidiFile(file.data(), file.size(), midi, error)) state.SkipWithError("parse");
    benchmark::DoNotOptimize(midi.lengthSeconds);
  }
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_MidiTempoChanges(benchmark::State& state) {
  const std::vector<std::uint8_t> file = TempoChanges(state.range(0));
  ParseEach(state, file);
}
BENCHMARK(BM_MidiTempoChanges)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(160000)
    ->Arg(1000000)
    ->Arg(5700000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A file of `tracks` tracks (format 0 for one, else 1) holding `bytes` in
// all: a message with running status every tick in each, 3 bytes apiece,
// so several tracks need the reader's merge into time order.
std::vector<std::uint8_t> RunningStatus(std::size_t tracks, std::size_t bytes) {
  const std::size_t perTrack = (bytes - 14) / tracks - 12;
  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
  file.push_back(tracks > 1 ? 1 : 0);
  file.push_back(static_cast<std::uint8_t>(tracks >> 8));
  file.push_back(static_cast<std::uint8_t>(tracks));
  file.push_back(0x01);
  file.push_back(0xE0);
  file.reserve(bytes);
  for (std::size_t t = 0; t < tracks; ++t) {
    std::vector<std::uint8_t> body = {0x00, 0xB0, 0x07, 0x40};
    body.reserve(perTrack);
    while (body.size() + 3 <= perTrack) {
      body.push_back(0x01);
      body.push_back(0x07);
      body.push_back(static_cast<std::uint8_t>(t % 128));
    }
    const std::vector<std::uint8_t> one = MidiFileWith(body);
    file.insert(file.end(), one.begin() + 14, one.end());  // its track only
  }
  return file;
}

void BM_MidiManyTracks(benchmark::State& state) {
  const std::vector<std::uint8_t> file =
      RunningStatus(static_cast<std::size_t>(state.range(0)), 60u << 20);
  ParseEach(state, file);
}
BENCHMARK(BM_MidiManyTracks)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string Scratch() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qx-cli-bench-XXXXXX";
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Runs quorlix-host with `args`, standard output to /dev/null; the child's
// peak resident set in bytes, or -1 when it failed. A spawned child starts
// out sharing this process's memory, and its peak counts that memory's peak
// until its exec: so this process's peak is first reset to what it holds
// now, which the files it made are freed from.
double PeakOfRun(const std::vector<std::string>& args) {
  std::ofstream("/proc/self/clear_refs") << "5";
  std::vector<std::string> all = {QX_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

void BM_MidiPeakMemory(benchmark::State& state) {
  const std::string dir = Scratch();
  const std::string path = dir + "/running.mid";
  std::size_t size = 0;
  {
    const std::vector<std::uint8_t> file =
        RunningStatus(static_cast<std::size_t>(state.range(0)), 63u << 20);
    size = file.size();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
  }
  double peak = 0.0;
  for (auto _ : state) {
    peak = PeakOfRun({"render", QX_PLUGIN_PATH, "-o", "-", "--midi", path, "--seconds", "0.05",
                      "--settle", "0", "-q"});
    if (peak < 0) state.SkipWithError("quorlix-host render failed");
  }
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["x_file"] = peak / static_cast<double>(size);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MidiPeakMemory)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// 33 s of mono 16-bit at 384 kHz: clicks on a quiet tone.
void WriteLongWav(const std::string& path, int seed) {
  constexpr std::uint32_t kRate = 384000, kFrames = kRate * 33;
  std::vector<std::uint8_t> out;
  out.reserve(44 + kFrames * 2);
  const auto put = [&out](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + kFrames * 2, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(kRate, 4);
  put(kRate * 2, 4);
  put(2, 2);
  put(16, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(kFrames * 2, 4);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    const double click = (i % (96000 + 1000 * seed)) < 2000 ? 0.6 : 0.0;
    const double v = click + 0.05 * std::sin(0.01 * i);
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))), 2);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

void BM_SamplesPeakMemory(benchmark::State& state) {
  const std::string dir = Scratch();
  for (int i = 0; i < 8; ++i) WriteLongWav(dir + "/long-" + std::to_string(i) + ".wav", i);
  double peak = 0.0;
  for (auto _ : state) {
    peak = PeakOfRun({"samples", dir, "-q"});
    if (peak < 0) state.SkipWithError("quorlix-host samples failed");
  }
  state.counters["peak_MB"] = peak / 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SamplesPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
