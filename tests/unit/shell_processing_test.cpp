// The processing wrapper seen from inside: what `process` receives, when
// prepare and reset run, flush-to-zero, and the MIDI output path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/processing.h"
#include "shell/vst2.h"
#include "tests/unit/shell_probe.h"

namespace {

using shelltest::FakeHost;
using shelltest::MidiList;
using shelltest::ProbePlugin;

// Owned stereo buffers for one block.
struct Buffers {
  // `ptrs` refers to the two vectors of this same object. A copy would still point at the source's
  // samples, so pass it by reference.
  explicit Buffers(int frames, float fill = 0.0f)
      : left(static_cast<std::size_t>(frames), fill),
        right(static_cast<std::size_t>(frames), fill) {
    ptrs[0] = left.data();
    ptrs[1] = right.data();
  }
  std::vector<float> left, right;
  float* ptrs[2];
};

TEST(EventQueue, SkipsNullsAndOtherEventTypesAndRaisesNegativeOffsets) {
  ProbePlugin p;
  // Of these three events the middle one is turned into another type and a null is put in after
  // the first. Only the first and third can be queued, with offsets -5 raised to 0 and 7 kept.
  MidiList list({{-5, 0x90, 60, 100}, {3, 0x80, 60, 0}, {7, 0x90, 61, 1}});
  list.midi[1].type = vst::kVstSysExType;
  list.pointers.insert(list.pointers.begin() + 1, nullptr);
  list.rebuild();
  mpc::QueueEvents(p, list.header());
  ASSERT_EQ(p.midiInCount, 2);
  EXPECT_EQ(p.midiInQueue[0].frameOffset, 0);
  EXPECT_EQ(p.midiInQueue[1].frameOffset, 7);
  EXPECT_EQ(p.midiInQueue[1].data[1], 61);

  mpc::QueueEvents(p, nullptr);
  // Written straight into the header, since rebuild() would set the count from `pointers` again.
  // Null, 0 and -4 must all leave the two queued events as they are.
  list.header()->numEvents = 0;
  mpc::QueueEvents(p, list.header());
  list.header()->numEvents = -4;
  mpc::QueueEvents(p, list.header());
  EXPECT_EQ(p.midiInCount, 2);
}

TEST(EventQueue, Keeps1024AndDropsTheRest) {
  ProbePlugin p;
  std::vector<MidiList::In> in;
  // Six more than the queue holds. The offset equals the arrival number, so entry 1023 shows that
  // the earliest events are kept and the last six dropped.
  for (int i = 0; i < 1030; ++i) in.push_back({i, 0x90, static_cast<std::uint8_t>(i & 127), 1});
  MidiList list(in);
  mpc::QueueEvents(p, list.header());
  ASSERT_EQ(p.midiInCount, 1024);
  EXPECT_EQ(p.midiInQueue[1023].frameOffset, 1023);
  // A queue that is already full takes nothing from a later call either.
  MidiList more({{1, 0x90, 1, 1}});
  mpc::QueueEvents(p, more.header());
  EXPECT_EQ(p.midiInCount, 1024);

  // Longer than the largest offset, so nothing is clamped. Processing hands over all 1024 events
  // and leaves the queue empty.
  Buffers b(2048);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 2048);
  EXPECT_EQ(p.events.size(), 1024u);
  EXPECT_EQ(p.midiInCount, 0);
}

TEST(EventQueue, EventsAccumulateOverCallsAndResumeEmptiesThem) {
  ProbePlugin p;
  MidiList a({{1, 0x90, 1, 1}});
  MidiList b({{2, 0x90, 2, 1}, {3, 0x90, 3, 1}});
  mpc::QueueEvents(p, a.header());
  mpc::QueueEvents(p, b.header());
  EXPECT_EQ(p.midiInCount, 3);
  // Resume discards the three waiting events; they are not delivered in a later block.
  p.resume();
  EXPECT_EQ(p.midiInCount, 0);
}

TEST(ProcessBlock, SortsStablyAndClampsIntoTheBlock) {
  ProbePlugin p;
  MidiList list({{50, 0x90, 1, 1},
                 {10, 0x90, 2, 1},
                 {600, 0x90, 3, 1},
                 {10, 0x90, 4, 1},
                 {-5, 0x90, 5, 1},
                 {511, 0x90, 6, 1},
                 {512, 0x90, 7, 1}});
  mpc::QueueEvents(p, list.header());
  Buffers b(512);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 512);
  ASSERT_EQ(p.events.size(), 7u);
  const std::int32_t offsets[] = {0, 10, 10, 50, 511, 511, 511};
  // Sorted before clamping: 511, 512 and 600 keep that order on the last frame.
  const std::uint8_t notes[] = {5, 2, 4, 1, 6, 7, 3};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(p.events[i].frameOffset, offsets[i]) << i;
    EXPECT_EQ(p.events[i].data[1], notes[i]) << i;
  }
  EXPECT_EQ(p.lastContext.numEvents, 7);
  // The context points at the plug-in's queue itself, so the events are sorted and clamped in
  // place and not in a copy.
  EXPECT_EQ(p.lastContext.events, p.midiInQueue);
}

TEST(ProcessBlock, ReverseOrderWorstCaseSorts) {
  ProbePlugin p;
  std::vector<MidiList::In> in;
  // A full queue in strictly falling order, the most work for a sort that moves entries one by
  // one. Each offset occurs once, so position i must end up with offset i.
  for (int i = 0; i < 1024; ++i)
    in.push_back({1023 - i, 0x90, static_cast<std::uint8_t>(i % 128), 1});
  MidiList list(in);
  mpc::QueueEvents(p, list.header());
  Buffers b(1024);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 1024);
  ASSERT_EQ(p.events.size(), 1024u);
  for (std::size_t i = 0; i < 1024; ++i) EXPECT_EQ(p.events[i].frameOffset, static_cast<int>(i));
}

// std::stable_sort is the reference for every queue length and shape.
TEST(ProcessBlock, SortMatchesAStableSortOfAnyShape) {
  // A fixed seed gives the same lists on each run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so they are dropped before the
    // modulo is taken.
    return seed >> 8;
  };
  // The lengths run from a single pair up to 1024, the most the queue can hold, with 31, 32 and 33
  // next to each other.
  for (int n : {2, 5, 31, 32, 33, 64, 100, 257, 1024}) {
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<MidiList::In> in;
      for (int i = 0; i < n; ++i) {
        std::int32_t off = 0;
        switch (shape) {
          case 0:
            // Covers -10 to 689, so some offsets are raised to 0 and others are clamped to 511,
            // the last frame of the block.
            off = static_cast<std::int32_t>(next() % 700) - 10;
            break;  // random, duplicates
          case 1:
            off = static_cast<std::int32_t>(next() % 4);
            break;  // few distinct
          case 2:
            // Now and then an event falls five back: number 57 gets offset 52 and must land
            // directly after number 52, which has the same offset.
            off = i + (i % 50 == 7 ? -5 : 0);
            break;  // nearly ordered
          default:
            // Groups of equal offsets in falling order: for n = 5 they are 1, 1, 1, 0, 0. Whole
            // groups must change places while the order inside each one stays.
            off = (n - i) / 3;
            break;  // falling, in groups
        }
        // Stores the arrival number in the two data bytes, seven bits each: 300 becomes 44 and 2,
        // read back below as 44 + 2 * 128. This tells events with equal offsets apart.
        in.push_back({off, 0x90, static_cast<std::uint8_t>(i & 127),
                      static_cast<std::uint8_t>((i >> 7) & 127)});
      }
      // Reference: raise negatives (queueing), stable sort, then clamp.
      std::vector<std::pair<std::int32_t, int>> expected;
      for (int i = 0; i < n; ++i) expected.push_back({std::max(in[i].offset, 0), i});
      std::stable_sort(expected.begin(), expected.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // A fresh plug-in for each list, so that nothing queued earlier can mix in.
      ProbePlugin p;
      MidiList list(in);
      mpc::QueueEvents(p, list.header());
      Buffers b(512);
      mpc::ProcessReplacing(p, nullptr, b.ptrs, 512);
      ASSERT_EQ(p.events.size(), static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        const mpc::MidiShortEvent& e = p.events[static_cast<std::size_t>(i)];
        const int arrival = e.data[1] | (e.data[2] << 7);
        ASSERT_EQ(arrival, expected[static_cast<std::size_t>(i)].second)
            << "n " << n << " shape " << shape << " position " << i;
        // The reference is clamped only here, after its sort, in the same order of steps as the
        // block is expected to follow.
        ASSERT_EQ(e.frameOffset, std::min(expected[static_cast<std::size_t>(i)].first, 511));
      }
    }
  }
}

TEST(ProcessBlock, FillsTheContextFromTheHostsTimeInfo) {
  FakeHost host;
  ProbePlugin p;
  // An empty record is enough, because FakeHost::Callback ignores its first argument. The test
  // sets `effect` and `hostCallback` itself, as it does not go through MakeEffect.
  vst::AEffect record{};
  p.effect = &record;
  p.hostCallback = &FakeHost::Callback;
  p.setSampleRate(48000.0);
  host.time.tempo = 97.5;
  host.time.ppqPos = 12.25;
  host.time.barStartPos = 12.0;
  host.time.cycleStartPos = 4.0;
  host.time.cycleEndPos = 8.0;
  host.time.samplePos = 123456.0;
  host.time.timeSigNumerator = 7;
  host.time.timeSigDenominator = 8;
  // All the flags are set together here, so each field has to come from the host. The values
  // differ from the context's defaults, which would otherwise hide a field that was not carried
  // over.
  host.time.flags = vst::kVstTransportPlaying | vst::kVstTransportCycleActive |
                    vst::kVstTransportRecording | vst::kVstTempoValid | vst::kVstPpqPosValid |
                    vst::kVstBarsValid | vst::kVstCyclePosValid | vst::kVstTimeSigValid;
  Buffers b(64);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 64);
  const mpc::ProcessContext& c = p.lastContext;
  // One request per block, with a single mask that covers all the fields.
  ASSERT_EQ(host.timeMasks.size(), 1u);
  EXPECT_EQ(host.timeMasks[0], 0x3E00);
  EXPECT_TRUE(c.hasTimeInfo);
  EXPECT_TRUE(c.isPlaying);
  EXPECT_TRUE(c.isRecording);
  EXPECT_TRUE(c.isCycleActive);
  EXPECT_TRUE(c.tempoValid);
  EXPECT_TRUE(c.ppqValid);
  EXPECT_EQ(c.tempo, 97.5);
  EXPECT_EQ(c.ppqPosition, 12.25);
  EXPECT_EQ(c.barStartPosition, 12.0);
  EXPECT_EQ(c.cycleStart, 4.0);
  EXPECT_EQ(c.cycleEnd, 8.0);
  EXPECT_EQ(c.samplePosition, 123456.0);
  EXPECT_EQ(c.timeSigNumerator, 7);
  EXPECT_EQ(c.timeSigDenominator, 8);
  // The rate comes from setSampleRate and not from the host's time record, whose own rate is left
  // at 0.
  EXPECT_EQ(c.sampleRate, 48000.0);
  EXPECT_EQ(c.numFrames, 64);
  EXPECT_EQ(c.numInputs, 0);
  EXPECT_EQ(c.numOutputs, 2);
  // The host's array itself is passed on, not a copy of its pointers.
  EXPECT_EQ(c.outputs, b.ptrs);
}

// One flag of the host's time record at a time, every value in the record
// set: each flag carries over exactly its own fields, and every other field
// keeps the context's default (tempo 120, positions 0, 4/4). The sample
// position needs no flag.
struct TimeFlagCase {
  const char* name;
  std::int32_t flags;
  bool playing, recording, cycleActive, tempoValid, ppqValid;
  double tempo, ppq, barStart, cycleStart, cycleEnd;
  std::int32_t numerator, denominator;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// the bytes of the struct.
void PrintTo(const TimeFlagCase& c, std::ostream* os) { *os << c.name; }

class TimeInfoFlag : public testing::TestWithParam<TimeFlagCase> {};

TEST_P(TimeInfoFlag, CarriesOverOnlyItsOwnFields) {
  const TimeFlagCase& e = GetParam();
  FakeHost host;
  ProbePlugin p;
  vst::AEffect record{};
  p.effect = &record;
  p.hostCallback = &FakeHost::Callback;
  host.time.tempo = 140.0;
  host.time.ppqPos = 3.5;
  host.time.barStartPos = 2.0;
  host.time.cycleStartPos = 1.0;
  host.time.cycleEndPos = 5.0;
  host.time.samplePos = 99.0;
  host.time.timeSigNumerator = 3;
  host.time.timeSigDenominator = 2;
  host.time.flags = e.flags;
  Buffers b(16);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 16);
  const mpc::ProcessContext& c = p.lastContext;
  // True even for the row without flags: it depends on the host returning a record, not on what
  // the record marks as valid.
  EXPECT_TRUE(c.hasTimeInfo);
  EXPECT_EQ(c.isPlaying, e.playing);
  EXPECT_EQ(c.isRecording, e.recording);
  EXPECT_EQ(c.isCycleActive, e.cycleActive);
  EXPECT_EQ(c.tempoValid, e.tempoValid);
  EXPECT_EQ(c.ppqValid, e.ppqValid);
  EXPECT_EQ(c.tempo, e.tempo);
  EXPECT_EQ(c.ppqPosition, e.ppq);
  EXPECT_EQ(c.barStartPosition, e.barStart);
  EXPECT_EQ(c.cycleStart, e.cycleStart);
  EXPECT_EQ(c.cycleEnd, e.cycleEnd);
  EXPECT_EQ(c.timeSigNumerator, e.numerator);
  EXPECT_EQ(c.timeSigDenominator, e.denominator);
  // Expected in each row, with or without flags.
  EXPECT_EQ(c.samplePosition, 99.0);
}

// clang-format off
const TimeFlagCase kTimeFlagCases[] = {
    // name         flags                           play   rec    cycle  tempo  ppq    tempo  ppq  bar  cycle     sig.
    {"None",        0,                              false, false, false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
    {"Playing",     vst::kVstTransportPlaying,      true,  false, false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
    {"Recording",   vst::kVstTransportRecording,    false, true,  false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
    {"CycleActive", vst::kVstTransportCycleActive,  false, false, true,  false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
    {"Tempo",       vst::kVstTempoValid,            false, false, false, true,  false, 140.0, 0.0, 0.0, 0.0, 0.0, 4, 4},
    {"Ppq",         vst::kVstPpqPosValid,           false, false, false, false, true,  120.0, 3.5, 0.0, 0.0, 0.0, 4, 4},
    {"Bars",        vst::kVstBarsValid,             false, false, false, false, false, 120.0, 0.0, 2.0, 0.0, 0.0, 4, 4},
    {"CyclePos",    vst::kVstCyclePosValid,         false, false, false, false, false, 120.0, 0.0, 0.0, 1.0, 5.0, 4, 4},
    {"TimeSig",     vst::kVstTimeSigValid,          false, false, false, false, false, 120.0, 0.0, 0.0, 0.0, 0.0, 3, 2}};
// clang-format on

INSTANTIATE_TEST_SUITE_P(OneFlag, TimeInfoFlag, testing::ValuesIn(kTimeFlagCases),
                         [](const testing::TestParamInfo<TimeFlagCase>& test) {
                           // The text becomes part of the test's name, so the names in the table
                           // must be unique and free of spaces and punctuation.
                           return std::string(test.param.name);
                         });

TEST(ProcessBlock, RunsWithDefaultsWithoutTimeInfo) {
  FakeHost host;
  // The host is asked but answers 0, so the first pass covers a refused request.
  host.giveTime = false;
  ProbePlugin p;
  vst::AEffect record{};
  p.effect = &record;
  p.hostCallback = &FakeHost::Callback;
  Buffers b(16);
  for (int pass = 0; pass < 2; ++pass) {
    mpc::ProcessReplacing(p, nullptr, b.ptrs, 16);
    const mpc::ProcessContext& c = p.lastContext;
    EXPECT_FALSE(c.hasTimeInfo);
    EXPECT_FALSE(c.isPlaying || c.isRecording || c.isCycleActive || c.tempoValid || c.ppqValid);
    EXPECT_EQ(c.tempo, 120.0);
    EXPECT_EQ(c.timeSigNumerator, 4);
    EXPECT_EQ(c.timeSigDenominator, 4);
    EXPECT_EQ(c.samplePosition, 0.0);
    // Second pass: no callback at all; the host is never asked.
    p.hostCallback = nullptr;
  }
  // The one request belongs to the first pass, which FakeHost counts although it gave no record.
  EXPECT_EQ(host.timeMasks.size(), 1u);
}

TEST(ProcessBlock, ClearsOutputsExceptThoseThatAreAlsoInputs) {
  ProbePlugin p;
  p.numInputs = 2;
  p.numOutputs = 3;
  std::vector<float> in0(8, 1.0f), in1(8, 2.0f), out1(8, 3.0f), out2(8, 4.0f);
  float* inputs[] = {in0.data(), in1.data()};
  // Output 0 is input 1's buffer (in place), output 1 its own, output 2 null.
  float* outputs[] = {in1.data(), out1.data(), nullptr};
  std::vector<float> seen0, seen1;
  // The buffers are copied inside the hook because the state at the moment process starts is what
  // counts.
  p.onProcess = [&](ProbePlugin&, const mpc::ProcessContext& c) {
    seen0.assign(c.outputs[0], c.outputs[0] + c.numFrames);
    seen1.assign(c.outputs[1], c.outputs[1] + c.numFrames);
  };
  mpc::ProcessReplacing(p, inputs, outputs, 8);
  // Output 0 shares its buffer with input 1, not input 0. The 2.0 survives only if each output is
  // compared with all inputs and not just with the one of the same index; clearing it would wipe
  // input that is still to be read.
  EXPECT_EQ(seen0, std::vector<float>(8, 2.0f));
  EXPECT_EQ(seen1, std::vector<float>(8, 0.0f));
  // This buffer is not in the output array, whose third entry is null, so nothing may write to it.
  EXPECT_EQ(out2, std::vector<float>(8, 4.0f));

  // Without inputs an output buffer is always cleared.
  p.onProcess = nullptr;
  std::vector<float> lone(8, 5.0f);
  float* only[] = {lone.data(), nullptr, nullptr};
  mpc::ProcessReplacing(p, nullptr, only, 8);
  EXPECT_EQ(lone, std::vector<float>(8, 0.0f));
  // The plug-in still declares three outputs, so the clearing step has to cope with a null array,
  // and process must run all the same.
  mpc::ProcessReplacing(p, inputs, nullptr, 8);  // no output array at all
  EXPECT_EQ(p.log.back(), "process 8");
}

TEST(Lifecycle, PrepareRunsOnceBeforeTheFirstBlockAndAfterEachChange) {
  ProbePlugin p;
  // With no size from the host, prepare gets the length of the first block, 300. The shorter
  // second block neither prepares again nor lowers blockSize.
  p.setBlockSize(0);
  Buffers b(300);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 300);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 100);
  EXPECT_EQ(p.log, (std::vector<std::string>{"prepare 44100 300", "process 300", "process 100"}));
  EXPECT_EQ(p.blockSize, 300);

  // A larger block raises blockSize without preparing again.
  p.log.clear();
  Buffers big(400);
  mpc::ProcessReplacing(p, nullptr, big.ptrs, 400);
  EXPECT_EQ(p.log, (std::vector<std::string>{"process 400"}));
  EXPECT_EQ(p.blockSize, 400);
}

TEST(Lifecycle, ThroughTheDispatcher) {
  FakeHost host;
  auto* p = new ProbePlugin;
  p->add(mpc::kFloat, "a", 0, 1, 0);
  p->programs.push_back({"One", {0.1f}});
  p->programs.push_back({"Two", {0.9f}});
  vst::AEffect* e = mpc::MakeEffect(p, &FakeHost::Callback);
  ASSERT_NE(e, nullptr);
  std::vector<float> l(512), r(512);
  float* outs[] = {l.data(), r.data()};

  // The rate travels in the last argument and the block size in `value`. Neither call prepares by
  // itself: the log has a single prepare, written when the first block arrives.
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
  e->dispatcher(e, vst::effSetBlockSize, 0, 256, nullptr, 0.0f);
  e->processReplacing(e, nullptr, outs, 256);
  e->processReplacing(e, nullptr, outs, 256);
  EXPECT_EQ(p->log, (std::vector<std::string>{"prepare 48000 256", "process 256", "process 256"}));

  p->log.clear();
  e->dispatcher(e, vst::effSetProgram, 0, 1, nullptr, 0.0f);
  EXPECT_TRUE(p->log.empty());  // reset waits for the audio thread
  e->processReplacing(e, nullptr, outs, 256);
  e->processReplacing(e, nullptr, outs, 256);
  // One reset for one program change; the second block must not repeat it.
  EXPECT_EQ(p->log, (std::vector<std::string>{"reset", "process 256", "process 256"}));

  // resume prepares when needed, resets, and empties the queue.
  p->log.clear();
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 96000.0f);
  // A `value` of 1 resumes and 0 suspends. The first resume prepares because the rate changed; the
  // suspend leaves no entry; the second resume only resets, as nothing changed in between. The
  // block of 128 then runs without another prepare or reset.
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  e->processReplacing(e, nullptr, outs, 128);
  EXPECT_EQ(p->log,
            (std::vector<std::string>{"prepare 96000 256", "reset", "reset", "process 128"}));

  // A block size of 0 set by the host is passed to prepare at resume as it is.
  p->log.clear();
  e->dispatcher(e, vst::effSetBlockSize, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0.0f);
  EXPECT_EQ(p->log, (std::vector<std::string>{"prepare 96000 0", "reset"}));

  // Zero and negative frame counts reach nothing.
  p->log.clear();
  // A marker value: it would be gone if a block without frames still cleared the outputs.
  std::fill(l.begin(), l.end(), 9.0f);
  e->processReplacing(e, nullptr, outs, 0);
  e->processReplacing(e, nullptr, outs, -5);
  EXPECT_TRUE(p->log.empty());
  EXPECT_EQ(l[0], 9.0f);

  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

TEST(FlushToZero, IsOnInsideProcessAndRestoredAfter) {
  ProbePlugin p;
  // The smallest normal float is about 1.18e-38, so 1e-39 can only be stored as a denormal. It
  // checks that denormal inputs count as zero, while small * scale, about 1e-40, checks that
  // denormal results do.
  volatile float tiny = 1e-39f;  // a denormal input
  volatile float one = 1.0f;     // volatile, so the multiplication is not folded away
  volatile float small = 1e-30f;
  volatile float scale = 1e-10f;  // small * scale is a denormal result
  float inputInside = -1.0f, resultInside = -1.0f;
  p.onProcess = [&](ProbePlugin&, const mpc::ProcessContext&) {
    inputInside = tiny * one;
    resultInside = small * scale;
  };
  const float before = small * scale;
  // The test means something only if denormals survive outside process, so it stops here when they
  // do not.
  ASSERT_NE(before, 0.0f) << "this machine already flushes denormals";
  Buffers b(4);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 4);
  EXPECT_EQ(resultInside, 0.0f);
  EXPECT_EQ(inputInside, 0.0f);
  // Both products are computed again after the block, because the calling thread must get its own
  // floating-point mode back.
  EXPECT_NE(small * scale, 0.0f);
  EXPECT_NE(tiny * one, 0.0f);
}

// The hook plays a plug-in that queues `toSend` events in each block, at offsets 10, 11 and so on.
// It reads `toSend` when it runs, so a test may change it between blocks, up to kMaxMidiEvents.
class MidiOutput : public testing::Test {
 protected:
  void SetUp() override {
    p.effect = &record;
    p.hostCallback = &FakeHost::Callback;
    p.sendsMidi = true;
    p.onProcess = [this](ProbePlugin& self, const mpc::ProcessContext&) {
      for (int i = 0; i < toSend; ++i) {
        mpc::MidiShortEvent& e = self.midiOutQueue[i];
        e.frameOffset = 10 + i;
        e.data[0] = 0x91;
        e.data[1] = static_cast<std::uint8_t>(60 + (i % 60));
        e.data[2] = 99;
        e.length = 3;
      }
      // Set afresh in each block, since the count is back at 0 once a block is done.
      self.midiOutCount = toSend;
    };
  }
  FakeHost host;
  ProbePlugin p;
  vst::AEffect record{};
  int toSend = 2;
};

TEST_F(MidiOutput, SendsTheQueuedEventsFromTheObjectsOwnStorage) {
  Buffers b(32);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 32);
  ASSERT_EQ(host.eventCalls.size(), 1u);
  const FakeHost::EventCall& call = host.eventCalls[0];
  EXPECT_EQ(call.numEvents, 2);
  EXPECT_EQ(call.reserved, 0);
  for (int i = 0; i < 2; ++i) {
    const vst::VstMidiEvent& m = call.events[static_cast<std::size_t>(i)];
    EXPECT_EQ(m.type, vst::kVstMidiType);
    EXPECT_EQ(m.byteSize, 32);
    EXPECT_EQ(m.deltaFrames, 10 + i);
    EXPECT_EQ(static_cast<std::uint8_t>(m.midiData[0]), 0x91);
    EXPECT_EQ(static_cast<std::uint8_t>(m.midiData[1]), 60 + i);
    EXPECT_EQ(static_cast<std::uint8_t>(m.midiData[2]), 99);
    EXPECT_EQ(m.midiData[3], 0);
    // Joined with OR, the fields give 0 only if each of them is 0.
    EXPECT_EQ(m.flags | m.noteLength | m.noteOffset | m.detune | m.noteOffVelocity, 0);
    const auto* where =
        static_cast<const unsigned char*>(call.pointers[static_cast<std::size_t>(i)]);
    // The events handed to the host must lie in the plug-in object's own block, not in a temporary
    // of the call. Only the addresses are compared; the contents were copied in the callback.
    EXPECT_GE(where, p.hostEventBlock);
    EXPECT_LT(where, p.hostEventBlock + sizeof p.hostEventBlock);
  }
  EXPECT_EQ(p.midiOutCount, 0);
}

TEST_F(MidiOutput, SendsAFullQueue) {
  // A full queue must go out as one list. The last offset is expected exactly as queued, with no
  // clamp to the 32-frame block.
  toSend = mpc::kMaxMidiEvents;
  Buffers b(32);
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 32);
  ASSERT_EQ(host.eventCalls.size(), 1u);
  EXPECT_EQ(host.eventCalls[0].numEvents, mpc::kMaxMidiEvents);
  EXPECT_EQ(host.eventCalls[0].events.back().deltaFrames, 10 + mpc::kMaxMidiEvents - 1);
}

TEST_F(MidiOutput, SendsNothingWithoutTheFlagOrTheCallback) {
  Buffers b(32);
  // Each block lacks one condition: first the flag, then the callback, then any events. The
  // callback may still be used to ask for the time, so only eventCalls is checked.
  p.sendsMidi = false;
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 32);
  p.sendsMidi = true;
  p.hostCallback = nullptr;
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 32);
  p.hostCallback = &FakeHost::Callback;
  // Events were queued in the two blocks before but not sent; they must not turn up now, and an
  // empty list is not sent at all.
  toSend = 0;
  mpc::ProcessReplacing(p, nullptr, b.ptrs, 32);
  EXPECT_TRUE(host.eventCalls.empty());
  EXPECT_EQ(p.midiOutCount, 0);
}

}  // namespace
