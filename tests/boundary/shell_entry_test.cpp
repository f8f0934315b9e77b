// The entry point and the effect record, seen by a host through the real
// C boundary of the built plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "shell/vst2.h"
#include "tools/host/host.h"

namespace {

// A literal instead of the engine's constant, so a change in the number of parameters fails here
// until this value is changed too.
constexpr int kParams = 25;

// Whatever the instrument renders, it is finite and well inside full scale:
// the wrapper cleared the host's sentinel before the instrument added to it.
void ExpectSane(qxhost::Host& host) {
  // Reads the first 128 frames of both channels, so the block before the call must have had at
  // least that many. The limit of 4 lies below the 5.0 that callers fill the outputs with. A
  // failed assertion leaves only this helper, and the calling test runs on.
  for (int c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < 128; ++i) {
      const float x = host.output(c)[i];
      ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 4.0f) << "channel " << c << " frame " << i;
    }
}

// Loads a new instance for each test, which lets a test damage the record or close the instance
// without harming the others. It does not resume the plug-in; tests that render do so themselves.
class Loaded : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host.load(QX_PLUGIN_PATH, &error)) << error;
  }
  qxhost::Host host;
};

TEST_F(Loaded, TheRecordDescribesTheInstrument) {
  const vst::AEffect* e = host.effect();
  EXPECT_EQ(e->magic, 0x56737450);
  EXPECT_NE(e->dispatcher, nullptr);
  // Only the 32-bit replacing entry is offered; the accumulating and the double-precision pointers
  // have to stay null.
  EXPECT_EQ(e->process, nullptr);
  EXPECT_NE(e->setParameter, nullptr);
  EXPECT_NE(e->getParameter, nullptr);
  EXPECT_NE(e->processReplacing, nullptr);
  EXPECT_EQ(e->processDoubleReplacing, nullptr);
  EXPECT_EQ(e->numPrograms, 1);
  EXPECT_EQ(e->numParams, kParams);
  EXPECT_EQ(e->numInputs, 0);
  EXPECT_EQ(e->numOutputs, 2);
  EXPECT_EQ(e->flags, 0x130);
  EXPECT_EQ(e->initialDelay, 0);
  EXPECT_EQ(e->ioRatio, 1.0f);
  EXPECT_NE(e->object, nullptr);
  EXPECT_EQ(e->user, nullptr);
  EXPECT_EQ(e->uniqueID, 0x516B5672);
  EXPECT_EQ(e->version, 2000);
  EXPECT_EQ(e->resvd1, 0);
  EXPECT_EQ(e->resvd2, 0);
  for (char c : e->future) EXPECT_EQ(c, 0);
  // The record's size is the one of the published layout for this word size.
  EXPECT_EQ(sizeof(vst::AEffect), sizeof(void*) == 8 ? 192u : 144u);
}

TEST_F(Loaded, AsksTheHostItsVersionOnceWithoutARecord) {
  // The version query has to be the very first call. It comes while the plug-in is still being
  // created, so there is no record to pass with it. The check for an empty log must stop the test
  // before element 0 is read.
  ASSERT_FALSE(host.callLog().empty());
  EXPECT_EQ(host.callLog()[0].opcode, vst::audioMasterVersion);
  EXPECT_TRUE(host.callLog()[0].nullEffect);
  int versions = 0;
  for (const qxhost::HostCall& c : host.callLog()) versions += c.opcode == vst::audioMasterVersion;
  EXPECT_EQ(versions, 1);
}

TEST(Entry, AHostAnsweringVersionZeroGetsNoPlugin) {
  qxhost::Host host;
  // Has to be set before load, since the plug-in asks for the version while it is being created.
  host.hostVersion = 0;
  std::string error;
  EXPECT_FALSE(host.load(QX_PLUGIN_PATH, &error));
  EXPECT_EQ(error, "VSTPluginMain returned null");
}

TEST(Entry, AHostAnsweringZeroToEverythingGetsNoPlugin) {
  qxhost::Host host;
  // The version query gets 0 like every other call, so loading has to fail here just as it does
  // for hostVersion 0.
  host.hook = [](const qxhost::HostCall&, void*, std::intptr_t& answer) {
    answer = 0;
    return true;
  };
  EXPECT_FALSE(host.load(QX_PLUGIN_PATH));
}

TEST(Entry, AHostAnsweringZeroExceptVersionGetsAWorkingPlugin) {
  qxhost::Host host;
  host.hook = [](const qxhost::HostCall& call, void*, std::intptr_t& answer) {
    // Only the version is answered properly. Every later question, the one for the time info
    // included, gets 0, and the plug-in has to render all the same.
    answer = call.opcode == vst::audioMasterVersion ? 2400 : 0;
    return true;
  };
  ASSERT_TRUE(host.load(QX_PLUGIN_PATH));
  host.resume();
  // If the block were not cleared before rendering, this 5.0 would show up as the peak.
  host.fillOutputs(5.0f);
  host.process(128);
  // No note: the cleared outputs stay silent.
  EXPECT_EQ(host.peak(0), 0.0f);
  EXPECT_EQ(host.peak(1), 0.0f);
  host.noteOn(60, 100, 3);
  host.process(128);
  ExpectSane(host);
}

TEST(Entry, ANullHostCallbackStillGivesAWorkingPlugin) {
  qxhost::Host host;
  host.passNullCallback = true;
  ASSERT_TRUE(host.load(QX_PLUGIN_PATH));
  EXPECT_EQ(host.numParams(), kParams);
  EXPECT_EQ(host.name(), "Quorlix");
  host.resume();
  host.setParameter(0, 0.25f);
  EXPECT_FLOAT_EQ(host.getParameter(0), 0.25f);
  host.fillOutputs(5.0f);
  host.process(256);
  EXPECT_EQ(host.peak(0), 0.0f);
  host.noteOn(60, 100, 0);
  host.process(256);
  ExpectSane(host);
  EXPECT_TRUE(host.callLog().empty());  // nothing can reach the host
}

TEST(Entry, InstancesAreIndependent) {
  qxhost::Host a, b;
  ASSERT_TRUE(a.load(QX_PLUGIN_PATH));
  ASSERT_TRUE(b.load(QX_PLUGIN_PATH));
  EXPECT_NE(a.effect(), b.effect());
  // Separate records alone would not prove independence, as both could share one object; the
  // parameter check below covers the state itself.
  EXPECT_NE(a.effect()->object, b.effect()->object);
  a.setParameter(3, 0.9f);
  EXPECT_FLOAT_EQ(a.getParameter(3), 0.9f);
  // Parameter 3 was never set in b, so it still reads its default of 0.5; shared state would give
  // 0.9.
  EXPECT_FLOAT_EQ(b.getParameter(3), 0.5f);
}

TEST_F(Loaded, SetParameterClampsAndIgnoresBadInput) {
  host.setParameter(0, 1.7f);
  EXPECT_EQ(host.getParameter(0), 1.0f);
  host.setParameter(0, -0.2f);
  EXPECT_EQ(host.getParameter(0), 0.0f);
  // Infinities are clamped to the ends of the range like any value that is too large or too small,
  // while NaN is dropped. The 0.3 set before the NaN differs from both ends, so a NaN that was
  // clamped instead of ignored would be noticed.
  host.setParameter(0, std::numeric_limits<float>::infinity());
  EXPECT_EQ(host.getParameter(0), 1.0f);
  host.setParameter(0, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(host.getParameter(0), 0.0f);
  host.setParameter(0, 0.3f);
  host.setParameter(0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FLOAT_EQ(host.getParameter(0), 0.3f);

  std::vector<float> all;
  // All values are recorded first, so that a write with a bad index that lands on some other
  // parameter is found.
  for (int i = 0; i < kParams; ++i) all.push_back(host.getParameter(i));
  host.setParameter(-1, 0.7f);
  host.setParameter(kParams, 0.7f);
  host.setParameter(1 << 30, 0.7f);
  for (int i = 0; i < kParams; ++i) EXPECT_EQ(host.getParameter(i), all[i]) << i;
  EXPECT_EQ(host.getParameter(-1), 0.0f);
  EXPECT_EQ(host.getParameter(kParams), 0.0f);
  EXPECT_TRUE(host.automation().empty());  // the host made these changes itself
}

TEST_F(Loaded, ProcessWithNoFramesTouchesNothing) {
  host.resume();
  host.fillOutputs(7.0f);
  // Taken after resume, so the comparison covers the two empty blocks alone: neither a zero nor a
  // negative frame count may ask for the time.
  const int requests = host.timeRequests();
  host.process(0);
  host.process(-64);
  EXPECT_EQ(host.output(0)[0], 7.0f);
  EXPECT_EQ(host.output(1)[0], 7.0f);
  EXPECT_EQ(host.timeRequests(), requests);
}

TEST_F(Loaded, EachBlockAsksForTimeOnceWithTheDocumentedMask) {
  host.resume();
  host.transport.playing = true;
  for (int i = 0; i < 3; ++i) host.process(64);
  EXPECT_EQ(host.timeRequests(), 3);
  EXPECT_EQ(host.lastTimeRequestMask(), 0x3E00);
  host.transport.provideTimeInfo = false;  // a host without time info
  // The request is counted although the host has nothing to answer; a missing answer must not keep
  // the plug-in from asking in each block.
  host.process(64);
  EXPECT_EQ(host.timeRequests(), 4);
}

// With the object gone from the record every entry answers 0 and does nothing.
TEST_F(Loaded, ARecordWithoutObjectAnswersNothing) {
  vst::AEffect* e = host.effect();
  // The record holds the pointer to the instance, so it is kept here and put back before the last
  // two checks, which need the instance again.
  void* object = e->object;
  e->object = nullptr;
  std::vector<float> l(64, 3.0f), r(64, 3.0f);
  float* outs[] = {l.data(), r.data()};
  char buffer[128] = "untouched";
  // Covers the opcodes from 1 to 79 and the values just outside them. All get the same buffer, so
  // a single write by any of them changes the text compared below.
  for (std::int32_t op = -1; op <= 80; ++op) {
    if (op == vst::effClose) continue;  // tested below, it would end the test's instance
    EXPECT_EQ(e->dispatcher(e, op, 0, 0, buffer, 0.0f), 0) << op;
  }
  // With no object in the record, closing must not end the instance either; the calls after the
  // pointer is restored show that it still lives.
  EXPECT_EQ(e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f), 0);
  EXPECT_STREQ(buffer, "untouched");
  e->setParameter(e, 0, 0.9f);
  EXPECT_EQ(e->getParameter(e, 0), 0.0f);
  e->processReplacing(e, nullptr, outs, 64);
  EXPECT_EQ(l[10], 3.0f);
  e->object = object;
  // The 0.9 sent while the object was missing must not have reached the instance.
  EXPECT_NE(host.getParameter(0), 0.9f);
  EXPECT_EQ(host.dispatch(vst::effGetVstVersion), 2400);
}

TEST_F(Loaded, CloseThroughTheDispatcherEndsTheInstance) {
  EXPECT_EQ(host.dispatch(vst::effClose), 0);
  // Sending effClose is enough for the host to count the instance as gone; no separate unload call
  // is made.
  EXPECT_FALSE(host.loaded());
}

}  // namespace
