/*
 * Builds a 44-byte header and one second of interleaved stereo samples in memory, then writes the
 * header once and that second repeatedly, so memory use stays the same at any length.
 */
#include "tests/support/long_wav.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qxtest {

namespace {

void Put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

bool WriteLongHighRateWav(const std::string& path, int seconds) {
  constexpr std::uint32_t kRate = 384000;
  // Each frame is 4 bytes, so a second takes 1,536,000 and the 32-bit size field has room for 2796
  // seconds.
  const std::uint32_t dataSize = static_cast<std::uint32_t>(seconds) * kRate * 4;
  std::vector<std::uint8_t> head;
  head.insert(head.end(), {'R', 'I', 'F', 'F'});
  Put(head, 36 + dataSize, 4);
  head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put(head, 16, 4);
  Put(head, 1, 2);
  Put(head, 2, 2);
  Put(head, kRate, 4);
  Put(head, kRate * 4, 4);
  Put(head, 4, 2);
  Put(head, 16, 2);
  head.insert(head.end(), {'d', 'a', 't', 'a'});
  Put(head, dataSize, 4);
  std::vector<std::uint8_t> second;
  second.reserve(kRate * 4);
  for (std::uint32_t i = 0; i < kRate; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // 330 Hz completes whole cycles in one second and the decay restarts every 0.25 s, so the
    // copies join without a jump.
    const double x =
        0.5 * std::exp(-std::fmod(t, 0.25) * 20.0) * std::sin(6.283185307179586 * 330.0 * t);
    // Negative samples keep their two's-complement low bytes.
    const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lrint(x * 32767.0)));
    Put(second, v, 2);
    Put(second, v, 2);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  for (int s = 0; s < seconds && ok; ++s)
    ok = std::fwrite(second.data(), 1, second.size(), f) == second.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace qxtest
