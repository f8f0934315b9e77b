/*
 * Provides scratch folders, polling and whole-file reading and writing for the tests. WriteWav
 * encodes the samples into one byte vector, puts a 44-byte header before them in a second, and
 * hands the result to WriteFile. Multi-byte values are split by shifts, low byte first, so the
 * output does not depend on the host's byte order.
 */
#include "tests/support/test_support.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qxtest {

TempDir::TempDir() {
  const char* base = std::getenv("QX_TEST_TMP");
  std::string root = (base && *base) ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string pattern = root + "/qx-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  path_ = made ? made : root;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bool Eventually(const std::function<bool()>& done, const std::function<void()>& between) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the clock, so one that already holds returns true without a
  // sleep or a call to between.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (between) between();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return true;
}

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Clipping happens while the value is still a double, before the cast could overflow. At scale
// 32768, 1.0 becomes 32768 and is clipped to 32767, while -1.0 gives exactly -32768.
std::int64_t Quantise(float x, double scale, std::int64_t lo, std::int64_t hi) {
  const double v = std::nearbyint(static_cast<double>(x) * scale);
  if (v < static_cast<double>(lo)) return lo;
  if (v > static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(v);
}

}  // namespace

bool WriteWav(const std::string& path, int sampleRate, int channels, WavEncoding encoding,
              const std::vector<float>& interleaved) {
  int bits = 16;
  int tag = 1;
  switch (encoding) {
    case WavEncoding::kPcm8:
      bits = 8;
      break;
    case WavEncoding::kPcm16:
      bits = 16;
      break;
    case WavEncoding::kPcm24:
      bits = 24;
      break;
    case WavEncoding::kPcm32:
      bits = 32;
      break;
    case WavEncoding::kFloat32:
      bits = 32;
      tag = 3;
      break;
    case WavEncoding::kFloat64:
      bits = 64;
      tag = 3;
      break;
  }
  const std::uint32_t bytesPerSample = static_cast<std::uint32_t>(bits / 8);
  std::vector<std::uint8_t> data;
  data.reserve(interleaved.size() * bytesPerSample);
  for (float x : interleaved) {
    switch (encoding) {
      case WavEncoding::kPcm8:
        // 8-bit WAV samples are unsigned with silence at 128: -1.0 is stored as 0, 0.0 as 128 and
        // 1.0 as 255.
        data.push_back(static_cast<std::uint8_t>(Quantise(x, 128.0, -128, 127) + 128));
        break;
      case WavEncoding::kPcm16:
        // The cast wraps negatives modulo 2^32, leaving the two's-complement pattern in the low 16
        // bits: -1 is stored as FF FF.
        Put16(data, static_cast<std::uint32_t>(Quantise(x, 32768.0, -32768, 32767)));
        break;
      case WavEncoding::kPcm24: {
        const auto v = static_cast<std::uint32_t>(Quantise(x, 8388608.0, -8388608, 8388607));
        data.push_back(static_cast<std::uint8_t>(v));
        data.push_back(static_cast<std::uint8_t>(v >> 8));
        data.push_back(static_cast<std::uint8_t>(v >> 16));
        break;
      }
      case WavEncoding::kPcm32:
        Put32(data, static_cast<std::uint32_t>(Quantise(x, 2147483648.0, INT32_MIN, INT32_MAX)));
        break;
      case WavEncoding::kFloat32: {
        std::uint32_t u;
        std::memcpy(&u, &x, 4);
        Put32(data, u);
        break;
      }
      case WavEncoding::kFloat64: {
        const double d = x;
        std::uint64_t u;
        std::memcpy(&u, &d, 8);
        Put32(data, static_cast<std::uint32_t>(u));
        Put32(data, static_cast<std::uint32_t>(u >> 32));
        break;
      }
    }
  }
  std::vector<std::uint8_t> out;
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  // 36 covers WAVE (4), the fmt chunk (24) and the data chunk's header (8). An odd data size adds
  // a pad byte, counted here but not in the data chunk's own size: three 8-bit mono samples give
  // 40 here and 3 there.
  Put32(out, static_cast<std::uint32_t>(36 + data.size() + (data.size() & 1)));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, 16);
  Put16(out, static_cast<std::uint32_t>(tag));
  Put16(out, static_cast<std::uint32_t>(channels));
  Put32(out, static_cast<std::uint32_t>(sampleRate));
  Put32(out, static_cast<std::uint32_t>(sampleRate) * static_cast<std::uint32_t>(channels) *
                 bytesPerSample);
  Put16(out, static_cast<std::uint32_t>(channels) * bytesPerSample);
  Put16(out, static_cast<std::uint32_t>(bits));
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
  return WriteFile(path, out);
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector's data() may be null, which fwrite must not be given.
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs even after a failed write, and its result counts because buffered bytes may be
  // written out only then.
  return std::fclose(f) == 0 && ok;
}

// An empty result means either an empty file or one that could not be opened.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

}  // namespace qxtest
