// Instances in one process share the demo loop: a later instance starts
// exactly where the first one did, whether the first is still open or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/boundary/boundary_support.h"
#include "tools/host/host.h"

namespace {

using namespace qxboundary;

constexpr int kRate = 48000;
constexpr int kBlock = 256;

// Every key of the first two banks' worth of notes, one after the other,
// each held for a while and released: what the start-up map sounds like.
std::vector<float> PlayEveryKey(qxhost::Host& host) {
  std::vector<float> out;
  for (int note = 36; note < 68; ++note) {
    host.noteOn(note, 100, 0);
    for (int block = 0; block < 12; ++block) {
      if (block == 8) host.noteOff(note, 0);
      host.process(kBlock);
      out.insert(out.end(), host.output(0).begin(), host.output(0).begin() + kBlock);
      out.insert(out.end(), host.output(1).begin(), host.output(1).begin() + kBlock);
    }
  }
  return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(InstancesTest, LaterInstancesStartOnTheSameDemoLoop) {
  std::string error;
  qxhost::Host first;
  ASSERT_TRUE(StartPlugin(first, kRate, kBlock, &error)) << error;
  EXPECT_EQ(first.paramDisplay(kSample), "Demo Loop 92");
  const std::string slices = first.paramDisplay(kChopMode);
  const std::vector<float> heard = PlayEveryKey(first);
  float peak = 0.0f;
  for (float v : heard) peak = std::max(peak, v < 0.0f ? -v : v);
  ASSERT_GT(peak, 0.01f) << "the demo loop did not sound";

  // A second instance while the first is open.
  qxhost::Host second;
  ASSERT_TRUE(StartPlugin(second, kRate, kBlock, &error)) << error;
  EXPECT_EQ(second.paramDisplay(kSample), "Demo Loop 92");
  EXPECT_EQ(second.paramDisplay(kChopMode), slices);
  EXPECT_TRUE(SameBits(PlayEveryKey(second), heard));

  // The first one's end leaves the second and any later one unchanged.
  first.close();
  qxhost::Host third;
  ASSERT_TRUE(StartPlugin(third, kRate, kBlock, &error)) << error;
  EXPECT_EQ(third.paramDisplay(kSample), "Demo Loop 92");
  EXPECT_TRUE(SameBits(PlayEveryKey(third), heard));
  EXPECT_TRUE(SameBits(PlayEveryKey(second), PlayEveryKey(third)));
}

}  // namespace
