// Decoding a 32-second stereo 44.1 kHz WAV file (16- and 24-bit), ours
// against libsndfile's sf_readf_float on the same file, both including the
// file read (the file itself is in the page cache).
//
//   BM_Warm*   repeated decodes in one process: buffers come back warm.
//   BM_Fresh*  the first decode in a new process: each iteration starts this
//              binary again with --qx-once and takes the time it reports for
//              its single decode, so first-touch page faults are counted.
//
// Other modes of this binary, for timing whole processes from outside:
//   wav_bench --qx-make-files DIR          writes DIR/stereo16.wav, stereo24.wav
//   wav_bench --qx-once=ours|sndfile FILE  one decode; prints its nanoseconds
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/wav.h"

#ifdef QX_HAVE_SNDFILE
#include <sndfile.h>
#endif

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 32;

bool WriteTestFile(const std::string& path, int bits) {
  const std::uint32_t frames = kRate * kSeconds;
  const std::uint32_t bytes = bits / 8;
  const std::uint32_t dataSize = frames * 2 * bytes;
  std::vector<std::uint8_t> out;
  out.reserve(44 + dataSize);
  auto put = [&out](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put(36 + dataSize, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(kRate, 4);
  put(kRate * 2 * bytes, 4);
  put(2 * bytes, 2);
  put(bits, 2);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put(dataSize, 4);
  std::uint32_t x = 1;
  for (std::uint32_t i = 0; i < frames * 2; ++i) {
    x = x * 1664525u + 1013904223u;
    put(x >> 8, static_cast<int>(bytes));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

// One decode each way; returns the number of frames (to keep it observable).
std::size_t DecodeOurs(const std::string& path) {
  quorlix::Sample sample;
  if (!quorlix::ReadWavFile(path, sample)) return 0;
  benchmark::DoNotOptimize(sample.left.data());
  benchmark::DoNotOptimize(sample.right.data());
  return sample.left.size();
}

std::size_t DecodeSndfile(const std::string& path) {
#ifdef QX_HAVE_SNDFILE
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return 0;
  std::unique_ptr<float[]> data(new float[static_cast<std::size_t>(info.frames) * info.channels]);
  const sf_count_t got = sf_readf_float(file, data.get(), info.frames);
  sf_close(file);
  benchmark::DoNotOptimize(data.get());
  return static_cast<std::size_t>(got);
#else
  (void)path;
  return 0;
#endif
}

std::string g_self;
std::string g_dir;

std::string FileFor(int bits) { return g_dir + (bits == 16 ? "/stereo16.wav" : "/stereo24.wav"); }

void BM_WarmOurs(benchmark::State& state) {
  const std::string path = FileFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (DecodeOurs(path) != kRate * kSeconds) state.SkipWithError("decode failed");
  }
}

void BM_WarmSndfile(benchmark::State& state) {
  const std::string path = FileFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (DecodeSndfile(path) != kRate * kSeconds) state.SkipWithError("libsndfile not available");
  }
}

// Starts this binary with --qx-once and reads back the nanoseconds of its
// one decode. Returns a negative value on failure.
double RunOnce(const char* which, const std::string& path) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const std::string mode = std::string("--qx-once=") + which;
  char* argv[] = {g_self.data(), const_cast<char*>(mode.c_str()), const_cast<char*>(path.c_str()),
                  nullptr};
  pid_t child;
  const int rc = posix_spawn(&child, g_self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  char text[64] = {};
  std::size_t used = 0;
  ssize_t got;
  while (used < sizeof text - 1 &&
         (got = ::read(pipeFds[0], text + used, sizeof text - 1 - used)) > 0)
    used += got;
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(text, nullptr);
}

void Fresh(benchmark::State& state, const char* which) {
  const std::string path = FileFor(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const double ns = RunOnce(which, path);
    if (ns < 0) {
      state.SkipWithError("child run failed");
      break;
    }
    state.SetIterationTime(ns * 1e-9);
  }
}

void BM_FreshOurs(benchmark::State& state) { Fresh(state, "ours"); }
void BM_FreshSndfile(benchmark::State& state) { Fresh(state, "sndfile"); }

BENCHMARK(BM_WarmOurs)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmSndfile)->Arg(16)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshOurs)
    ->Arg(16)
    ->Arg(24)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshSndfile)
    ->Arg(16)
    ->Arg(24)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

int OnceMode(const char* which, const char* path) {
  const bool ours = std::strcmp(which, "ours") == 0;
  const auto start = std::chrono::steady_clock::now();
  const std::size_t frames = ours ? DecodeOurs(path) : DecodeSndfile(path);
  const auto end = std::chrono::steady_clock::now();
  if (frames == 0) return 1;
  std::printf("%.0f\n", std::chrono::duration<double, std::nano>(end - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--qx-once=", 10) == 0)
    return OnceMode(argv[1] + 10, argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--qx-make-files") == 0) {
    g_dir = argv[2];
    std::filesystem::create_directories(g_dir);
    return WriteTestFile(FileFor(16), 16) && WriteTestFile(FileFor(24), 24) ? 0 : 1;
  }

  g_self = std::filesystem::read_symlink("/proc/self/exe").string();
  const char* tmp = std::getenv("QX_TEST_TMP");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  const std::string templ = base + "/qx-wav-bench-XXXXXX";
  std::vector<char> pattern(templ.begin(), templ.end());
  pattern.push_back('\0');
  if (!mkdtemp(pattern.data())) return 1;
  g_dir = pattern.data();
  if (!WriteTestFile(FileFor(16), 16) || !WriteTestFile(FileFor(24), 24)) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
