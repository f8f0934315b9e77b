// What the reader accepts as a source: regular files only. A pipe, FIFO or
// device gives whatever happens to be in it at the moment of reading, so
// they are refused, however much of a good file is waiting in them. And a
// read that is asked to stop gives up between pieces, leaving nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis.h"
#include "library/sample.h"
#include "library/wav.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

quorlix::Sample Sentinel() {
  quorlix::Sample s;
  s.sampleRate = 12345.0;
  s.left.assign(3, 0.5f);
  s.right.assign(3, -0.5f);
  return s;
}

void ExpectUntouched(const quorlix::Sample& s) {
  EXPECT_EQ(s.sampleRate, 12345.0);
  EXPECT_EQ(s.left.size(), 3u);
  EXPECT_EQ(s.right.size(), 3u);
}

// A good ten-second file, as bytes.
std::vector<std::uint8_t> TenSeconds(const qxtest::TempDir& dir) {
  qxtest::KeyedWav keyed;
  keyed.seconds = 10.0;
  keyed.sampleRate = 8000;
  EXPECT_TRUE(qxtest::WriteKeyedWav(dir.file("ten.wav"), keyed));
  return qxtest::ReadFile(dir.file("ten.wav"));
}

// Writes all of `bytes` to `fd` (blocking), then closes it.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

TEST(WavSourceTest, TheSameBytesInARegularFileAreRead) {
  qxtest::TempDir dir;
  const auto bytes = TenSeconds(dir);
  quorlix::Sample s;
  ASSERT_TRUE(quorlix::ReadWavFile(dir.file("ten.wav"), s));
  EXPECT_EQ(s.frames(), 80000u);
  quorlix::Sample m;
  ASSERT_TRUE(quorlix::DecodeWav(bytes.data(), bytes.size(), m));
  EXPECT_EQ(m.left, s.left);
}

// A pipe holding the first part of a good file (the writer is slow) was
// once read short and accepted; now it is refused at once, whatever it holds.
TEST(WavSourceTest, APipeIsRefusedEvenWithAGoodFileInIt) {
  qxtest::TempDir dir;
  const auto bytes = TenSeconds(dir);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 4096);
  ASSERT_EQ(::write(fds[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
  quorlix::Sample s = Sentinel();
  EXPECT_FALSE(quorlix::ReadWavFile("/proc/self/fd/" + std::to_string(fds[0]), s));
  ExpectUntouched(s);
  ::close(fds[1]);
  ::close(fds[0]);
}

// A FIFO with a writer that delivers the whole file: still not a file.
TEST(WavSourceTest, AFifoWithAWriterIsRefused) {
  qxtest::TempDir dir;
  const auto bytes = TenSeconds(dir);
  const std::string fifo = dir.file("fifo.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening for reading too keeps the writer's open from blocking.
  const int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  std::thread feed(WriteAll, writer, bytes);
  quorlix::Sample s = Sentinel();
  const auto start = Clock::now();
  EXPECT_FALSE(quorlix::ReadWavFile(fifo, s));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ExpectUntouched(s);
  // Drain so the writer finishes.
  std::vector<std::uint8_t> sink(65536);
  for (;;) {
    const ssize_t n = ::read(keep, sink.data(), sink.size());
    if (n == 0) break;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  feed.join();
  ::close(keep);
}

TEST(WavSourceTest, DevicesAndLinksToThemAreRefused) {
  qxtest::TempDir dir;
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.wav").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir.file("fifo").c_str(), dir.file("fifo.wav").c_str()), 0);
  for (const std::string& path : {std::string("/dev/zero"), std::string("/dev/null"),
                                  dir.file("zero.wav"), dir.file("fifo.wav")}) {
    quorlix::Sample s = Sentinel();
    EXPECT_FALSE(quorlix::ReadWavFile(path, s)) << path;
    ExpectUntouched(s);
  }
}

TEST(WavSourceTest, AStoppedReadGivesUpAndLeavesTheSampleAlone) {
  qxtest::TempDir dir;
  TenSeconds(dir);
  const std::atomic<bool> stopped{false};
  quorlix::Sample s = Sentinel();
  EXPECT_FALSE(quorlix::ReadWavFile(dir.file("ten.wav"), s, &stopped));
  ExpectUntouched(s);
  const std::atomic<bool> running{true};
  EXPECT_TRUE(quorlix::ReadWavFile(dir.file("ten.wav"), s, &running));
  EXPECT_EQ(s.frames(), 80000u);
}

TEST(WavSourceTest, AStoppedAnalysisGivesUp) {
  qxtest::TempDir dir;
  TenSeconds(dir);
  quorlix::Sample s;
  ASSERT_TRUE(quorlix::ReadWavFile(dir.file("ten.wav"), s));
  const std::atomic<bool> stopped{false};
  EXPECT_FALSE(Analyse(s, &stopped));
  const std::atomic<bool> running{true};
  EXPECT_TRUE(Analyse(s, &running));
  quorlix::Sample t;
  ASSERT_TRUE(quorlix::ReadWavFile(dir.file("ten.wav"), t));
  Analyse(t);
  EXPECT_EQ(s.onsets, t.onsets);
  EXPECT_EQ(s.tempo, t.tempo);
  EXPECT_EQ(s.key, t.key);
}

}  // namespace
