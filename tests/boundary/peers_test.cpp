// Two VST 2.4 plug-ins that other people wrote, loaded by the same test host:
// if our host side of the interface were wrong, they would not work here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/vst2.h"
#include "tools/host/host.h"

namespace {

struct Peer {
  const char* path;
  const char* name;
  const char* vendor;
  std::int32_t uniqueId;
  std::int32_t numParams;
  std::int32_t numOutputs;
};

std::ostream& operator<<(std::ostream& os, const Peer& p) { return os << p.name; }

class Peers : public testing::TestWithParam<Peer> {};

TEST_P(Peers, LoadDescribeAndSound) {
  const Peer& peer = GetParam();
  std::string why;
  if (!qxhost::IsLoadableHere(peer.path, &why)) GTEST_SKIP() << peer.path << ": " << why;
  qxhost::Host host;
  std::string error;
  ASSERT_TRUE(host.load(peer.path, &error)) << error;
  EXPECT_EQ(host.name(), peer.name);
  EXPECT_EQ(host.vendor(), peer.vendor);
  EXPECT_EQ(host.uniqueId(), peer.uniqueId);
  EXPECT_EQ(host.numParams(), peer.numParams);
  EXPECT_EQ(host.numInputs(), 0);
  EXPECT_EQ(host.numOutputs(), peer.numOutputs);
  EXPECT_NE(host.flags() & vst::effFlagsIsSynth, 0);
  EXPECT_NE(host.flags() & vst::effFlagsCanReplacing, 0);
  EXPECT_EQ(host.canDo("receiveVstMidiEvent"), 1);
  for (std::int32_t i = 0; i < host.numParams(); ++i) EXPECT_FALSE(host.paramName(i).empty()) << i;
  std::printf("[ peer     ] %s by %s, id 0x%08X, flags 0x%X, %d parameters\n", host.name().c_str(),
              host.vendor().c_str(), static_cast<unsigned>(host.uniqueId()),
              static_cast<unsigned>(host.flags()), host.numParams());

  host.setSampleRate(44100.0);
  host.setBlockSize(512);
  host.resume();
  host.dispatch(vst::effStartProcess);
  host.noteOn(60, 110, 17);
  float peak = 0.0f;
  for (int block = 0; block < 20; ++block) {
    host.fillOutputs(0.0f);
    host.process(512);
    for (int c = 0; c < host.numOutputs(); ++c) peak = std::max(peak, host.peak(c));
  }
  host.noteOff(60, 0);
  host.process(512);
  host.dispatch(vst::effStopProcess);
  EXPECT_GT(peak, 0.01f) << "the note stayed silent";
  EXPECT_LT(peak, 10.0f);
  host.close();
  EXPECT_FALSE(host.loaded());
}

INSTANTIATE_TEST_SUITE_P(
    Debian, Peers,
    testing::Values(Peer{"/usr/lib/vst/amsynth_vst.so", "amsynth", "Nick Dowell", 0x616D7379, 41,
                         2},
                    Peer{"/usr/lib/vst/Kars-vst.so", "Kars", "falkTX", 0x444B7273, 3, 1}),
    [](const testing::TestParamInfo<Peer>& test) { return std::string(test.param.name); });

}  // namespace

// amsynth keeps its parameter objects until the process ends; that is its
// own business, not a leak of ours. Read by LeakSanitizer in sanitizer builds.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:amsynth_vst.so\n";
}
