// The base's one block lifecycle, seen through both boundaries: the VST
// record (MakeEffect, the dispatcher, processReplacing) and the LV2
// descriptor (instantiate, activate, run, state) drive the same probe
// plug-in here, and each case must leave the same calls in its log. The
// probe stands in for the instrument: this executable links the boundaries
// and the base, and CreatePlugin below, but no instrument.
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/params.h"
#include "instrument/instrument.h"
#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/vst2.h"
#include "tests/lv2/lv2_driver.h"
#include "tests/unit/shell_probe.h"

// The LV2 entry point is declared by hand at global scope with C linkage, so that it names the
// function the linked LV2 boundary exports; inside the namespace below it would be easy to mistake
// for a local one.
extern "C" const LV2_Descriptor* lv2_descriptor(std::uint32_t index);

namespace {

// The probe with the parameter count the LV2 ports are laid out for. Each
// block's log line also names its events (offset:note), says when the first
// output reached `process` holding anything but silence, and when a
// denormal result inside `process` was not flushed to zero.
class LifecycleProbe : public shelltest::ProbePlugin {
 public:
  // The parameters get the distinct names p0, p1 and so on, each from 0 to 1 and starting at 0.
  LifecycleProbe() {
    for (int i = 0; i < quorlix::kNumParameters; ++i)
      add(mpc::kFloat, std::string("p").append(std::to_string(i)), 0.0f, 1.0f, 0.0f);
    // The hook extends the last log line, so the probe must have logged its "process N" line
    // before calling it; on an empty log, back() would be undefined.
    onProcess = [](ProbePlugin& self, const mpc::ProcessContext& c) {
      std::string& line = self.log.back();
      // An event at frame 3 with note 7 turns "process 64" into "process 64 3:7". Events are
      // written in the order received, without sorting here, so the log shows the order the base
      // handed them over in.
      for (int i = 0; i < c.numEvents; ++i)
        line.append(" ")
            .append(std::to_string(c.events[i].frameOffset))
            .append(":")
            .append(std::to_string(c.events[i].data[1]));
      // Only the first output is looked at. The boundaries fill their outputs with 7 or pass them
      // as inputs too, so a non-zero sample means that the buffer was not cleared before this
      // call.
      const float* out = c.outputs[0];
      if (std::any_of(out, out + c.numFrames, [](float v) { return v != 0.0f; })) line += " kept";
      // The product is about 1e-40, below the smallest normal float of about 1.2e-38. It reads as
      // zero only while the processor flushes denormals, and since no expected log contains
      // "denormals", a missing flush fails the comparison.
      volatile float small = 1e-30f;  // volatile, so the product is computed here
      volatile float scale = 1e-10f;
      if (small * scale != 0.0f) line += " denormals";
    };
  }
};

// LV2 instantiation returns only an opaque handle, so this is how the test reaches the probe
// created behind it. It does not own the probe and is overwritten by each CreatePlugin call.
LifecycleProbe* gLastMade = nullptr;

}  // namespace

// The LV2 boundary makes its plug-in through this.
mpc::Plugin* mpc::CreatePlugin() {
  // The caller receives a raw pointer and nothing in this test deletes it; gLastMade is only a
  // second view of the same object.
  gLastMade = new LifecycleProbe;
  return gLastMade;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// One plug-in behind one boundary, driven in the same words.
class Boundary {
 public:
  // The tests hold a boundary through a pointer to this base, so the virtual destructor is what
  // lets each derived class close its plug-in.
  virtual ~Boundary() = default;
  // Must succeed before any other call, since the others use the instance without checking it.
  // These methods return void because the ASSERT macros need it; a failure returns from the method
  // alone, so the caller has to check for it.
  virtual void open(double rate, std::int32_t maxBlock, std::int32_t inputs) = 0;
  virtual void activate() = 0;
  virtual void deactivate() = 0;
  // One MIDI message for the next run, at `frame` of it.
  virtual void midi(std::int64_t frame, const Bytes& bytes) = 0;
  // One block of `frames`, its outputs holding 7 until the plug-in clears
  // them; `inPlace`: the outputs are also the inputs (VST only).
  virtual void run(std::uint32_t frames, bool inPlace) = 0;
  // The state saved and loaded back: a bulk change.
  virtual void reloadState() = 0;
  virtual void setRate(double rate) = 0;          // VST only
  virtual void setBlockSize(std::int32_t n) = 0;  // VST only
  // Valid only after a successful open, because both versions dereference a pointer that is null
  // until then.
  virtual LifecycleProbe& probe() = 0;
};

// Plays the part of a VST host: each word becomes a dispatcher opcode or a processReplacing call,
// sent at once. MIDI is therefore handed over message by message, ahead of the block that plays
// it.
class VstBoundary : public Boundary {
 public:
  ~VstBoundary() override {
    // effect_ is null if open was not reached or made no effect, and then there is nothing to
    // close.
    if (effect_) effect_->dispatcher(effect_, vst::effClose, 0, 0, nullptr, 0.0f);
  }
  void open(double rate, std::int32_t maxBlock, std::int32_t inputs) override {
    probe_ = new LifecycleProbe;
    // Set before MakeEffect, so that the input count is already in place when the effect record is
    // built.
    probe_->numInputs = inputs;
    effect_ = mpc::MakeEffect(probe_, &shelltest::FakeHost::Callback);
    ASSERT_NE(effect_, nullptr);
    // Rate and block size are sent before any activation. A block size of 0 is passed on as it is:
    // the case that runs without a resume uses it to show that the first block's length, 300, is
    // prepared instead.
    setRate(rate);
    setBlockSize(maxBlock);
  }
  void activate() override { call(vst::effMainsChanged, 0, 1); }
  void deactivate() override { call(vst::effMainsChanged, 0, 0); }
  void midi(std::int64_t frame, const Bytes& bytes) override {
    ASSERT_EQ(bytes.size(), 3u) << "a VST event carries three bytes";
    // The list lives only until this method returns, while its event plays in a later run, so the
    // event has to be taken over during the dispatcher call. Several calls before one run add up
    // to that block's events.
    shelltest::MidiList list({{static_cast<std::int32_t>(frame), bytes[0], bytes[1], bytes[2]}});
    effect_->dispatcher(effect_, vst::effProcessEvents, 0, 0, list.header(), 0.0f);
  }
  void run(std::uint32_t frames, bool inPlace) override {
    // Refilled for every block, so that silence left by an earlier run cannot hide outputs that
    // were not cleared this time.
    left_.assign(frames, 7.0f);
    right_.assign(frames, 7.0f);
    std::vector<float> in0(frames, 1.0f), in1(frames, 1.0f);
    float* outputs[2] = {left_.data(), right_.data()};
    float* inputs[2] = {in0.data(), in1.data()};
    // In place, the same two pointers serve as inputs and outputs, so the 7s are the input signal
    // and must survive until process. Otherwise the inputs are separate buffers of 1s and the
    // outputs are expected to arrive cleared.
    effect_->processReplacing(effect_, inPlace ? outputs : inputs, outputs,
                              static_cast<vst::VstInt32>(frames));
  }
  void reloadState() override {
    void* data = nullptr;
    const std::intptr_t size = call(vst::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The chunk's memory belongs to the plug-in, which may reuse it while loading, so the bytes
    // are copied before being handed back.
    Bytes copy(bytes, bytes + size);
    ASSERT_EQ(call(vst::effSetChunk, 0, size, copy.data()), 1);
  }
  void setRate(double rate) override {
    // The rate travels in the float argument, which call() fixes at 0, hence the direct dispatcher
    // call. The table's rates, such as 44100 and 96000, are exact in a float.
    effect_->dispatcher(effect_, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
  }
  void setBlockSize(std::int32_t n) override { call(vst::effSetBlockSize, 0, n); }
  LifecycleProbe& probe() override { return *probe_; }

 private:
  std::intptr_t call(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                     void* ptr = nullptr) {
    return effect_->dispatcher(effect_, opcode, index, value, ptr, 0.0f);
  }
  // A member, so that it outlives the effect: the destructor body sends effClose before any member
  // is destroyed.
  shelltest::FakeHost host_;
  vst::AEffect* effect_ = nullptr;
  LifecycleProbe* probe_ = nullptr;
  std::vector<float> left_, right_;
};

// Plays the part of an LV2 host through the shared driver. Unlike the VST side, it holds MIDI back
// until run, because LV2 delivers events as one sequence on a port together with the block.
class Lv2Boundary : public Boundary {
 public:
  ~Lv2Boundary() override {
    // A failed open can leave no instance, and then neither call below has anything to act on.
    // Otherwise the instance is deactivated before cleanup, as LV2 requires, since most cases end
    // while still active.
    if (!handle_) return;
    driver_.deactivate();
    descriptor_->cleanup(handle_);
  }
  void open(double rate, std::int32_t maxBlock, std::int32_t inputs) override {
    ASSERT_EQ(inputs, 0) << "the LV2 ports have no audio input";
    descriptor_ = lv2_descriptor(0);
    ASSERT_NE(descriptor_, nullptr);
    // The option below stores the address of this value, not the value, so it is kept in a member
    // rather than in a local.
    maxBlock_ = maxBlock;
    // The instance gets the driver's own map, so the ids it learns here match those written into
    // the event sequences and the state later.
    qxlv2test::UridMap& uris = driver_.uris();
    options_[0] = {LV2_OPTIONS_INSTANCE,
                   0,
                   uris.map(LV2_BUF_SIZE__maxBlockLength),
                   sizeof(std::int32_t),
                   uris.map(LV2_ATOM__Int),
                   &maxBlock_};
    // An entry with a zero key and a null value ends the option list; without it the plug-in would
    // read past the array.
    options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    const LV2_Feature map{LV2_URID__map, uris.mapFeature()};
    const LV2_Feature options{LV2_OPTIONS__options, options_};
    const LV2_Feature* features[] = {&map, &options, nullptr};
    // Cleared first, so that the check after instantiate proves this call made a probe. A pointer
    // left from an earlier test could refer to a plug-in already gone.
    gLastMade = nullptr;
    handle_ = descriptor_->instantiate(descriptor_, rate, "", features);
    ASSERT_NE(handle_, nullptr);
    ASSERT_NE(gLastMade, nullptr);
    probe_ = gLastMade;
    driver_.adopt(descriptor_, handle_, rate);
  }
  void activate() override { driver_.activate(); }
  void deactivate() override { driver_.deactivate(); }
  void midi(std::int64_t frame, const Bytes& bytes) override {
    // Any length is accepted here, even none, which is how the shortened and overlong messages
    // reach the plug-in.
    pending_.emplace_back(frame, bytes);
  }
  void run(std::uint32_t frames, bool inPlace) override {
    ASSERT_FALSE(inPlace) << "the LV2 ports have no audio input";
    if (!pending_.empty()) {
      // Written in the order given, unsorted as it may be: what a careless
      // host sends.
      std::vector<std::uint64_t> storage(4096);
      LV2_Atom_Forge forge;
      lv2_atom_forge_init(&forge, driver_.uris().mapFeature());
      // The capacity is given in bytes: 4096 words of 8 make 32768. Storage made of 64-bit words
      // also gives the sequence the 8-byte alignment atoms need.
      lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(storage.data()),
                                storage.size() * sizeof(std::uint64_t));
      LV2_Atom_Forge_Frame sequence;
      // Unit 0 means that the time stamps count frames.
      lv2_atom_forge_sequence_head(&forge, &sequence, 0);
      const LV2_URID midiType = driver_.uris().map(LV2_MIDI__MidiEvent);
      for (const auto& [frame, bytes] : pending_) {
        lv2_atom_forge_frame_time(&forge, frame);
        lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(bytes.size()), midiType);
        // An empty message is still sent, as an atom of size 0 without a body; an empty vector's
        // data pointer may be null, so it is not passed on.
        if (!bytes.empty())
          lv2_atom_forge_write(&forge, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
      }
      lv2_atom_forge_pop(&forge, &sequence);
      const auto* head = reinterpret_cast<const std::uint8_t*>(storage.data());
      // An atom's size leaves out its own 8-byte header, so that is added. One three-byte note
      // gives 8 bytes of sequence body, 8 of time stamp, 8 of event header and 3 padded to 8: size
      // 32, and 40 bytes copied.
      driver_.setRawControl(
          Bytes(head, head + sizeof(LV2_Atom) + reinterpret_cast<const LV2_Atom*>(head)->size));
      // Without this the same events would be sent again with the next block.
      pending_.clear();
    }
    driver_.run(frames);
  }
  void reloadState() override {
    // Saved from and restored into the same running instance, so the values do not change and the
    // log shows only what the load itself causes.
    qxlv2test::State state;
    ASSERT_EQ(driver_.save(state), LV2_STATE_SUCCESS);
    ASSERT_EQ(driver_.restore(state), LV2_STATE_SUCCESS);
  }
  // Fails rather than ignoring the call, so a case wrongly marked as fit for LV2 shows up at once.
  void setRate(double) override { FAIL() << "an LV2 instance keeps its rate"; }
  void setBlockSize(std::int32_t) override { FAIL() << "an LV2 instance keeps its block size"; }
  LifecycleProbe& probe() override { return *probe_; }

 private:
  qxlv2test::Driver driver_;
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  LifecycleProbe* probe_ = nullptr;
  std::int32_t maxBlock_ = 0;
  LV2_Options_Option options_[2] = {};
  std::vector<std::pair<std::int64_t, Bytes>> pending_;
};

enum class Format { kVst, kLv2 };

std::unique_ptr<Boundary> Make(Format format) {
  if (format == Format::kVst) return std::make_unique<VstBoundary>();
  return std::make_unique<Lv2Boundary>();
}

std::string Name(Format format) { return format == Format::kVst ? "Vst" : "Lv2"; }

// ---- the lifecycle table ----

struct Step {
  // The kind decides what value means: a frame offset for kMidi, a length in frames for the runs
  // and kBlockSize, hertz for kRate. Activation, deactivation and reload leave it unused.
  enum Kind { kActivate, kDeactivate, kMidi, kRun, kRunInPlace, kReload, kRate, kBlockSize } kind;
  std::int64_t value = 0;
  Bytes bytes = {};
};
Step Activate() { return {Step::kActivate}; }
Step Deactivate() { return {Step::kDeactivate}; }
// A note-on with velocity 1, since velocity 0 would mean a note-off. The note number mainly serves
// as a label that tells events apart in the log.
Step Note(std::int64_t frame, std::uint8_t note) { return {Step::kMidi, frame, {0x90, note, 1}}; }
Step Run(std::int64_t frames) { return {Step::kRun, frames}; }
Step RunInPlace(std::int64_t frames) { return {Step::kRunInPlace, frames}; }
Step Reload() { return {Step::kReload}; }
Step Rate(std::int64_t rate) { return {Step::kRate, rate}; }
Step BlockSize(std::int64_t frames) { return {Step::kBlockSize, frames}; }

// There is one expected log per case, not one per format: that is what holds both boundaries to
// the same behaviour.
struct LifecycleCase {
  const char* id;
  bool lv2;  // false: LV2 has no way to say it (no rate change, no inputs, no run before activate)
  double rate;
  std::int32_t maxBlock;
  std::int32_t inputs;
  std::vector<Step> steps;
  std::vector<std::string> log;  // the probe's calls, in order
  std::int32_t blockSize;        // the base's largest block afterwards
};

// In the sorting case the offsets order as -5, 10, 10, 50, 511, 600, the two at 10 staying as
// sent, and then clamp to 0 and 511. Clamping first would tie note 3 with note 6 at 511 and leave
// note 3 ahead, as it was sent first.
const std::vector<LifecycleCase>& LifecycleCases() {
  // One case to a few lines reads as a table.
  // clang-format off
  static const std::vector<LifecycleCase> cases = {
      {"ActivationPreparesOnceThenResets", true, 48000, 512, 0,
       {Activate(), Run(256), Run(256)},
       {"prepare 48000 512", "reset", "process 256", "process 256"}, 512},
      {"ReactivationResetsWithoutPreparing", true, 44100, 256, 0,
       {Activate(), Run(64), Deactivate(), Activate(), Run(64)},
       {"prepare 44100 256", "reset", "process 64", "reset", "process 64"}, 256},
      {"ALongerBlockRunsWithoutPreparing", true, 48000, 128, 0,
       {Activate(), Run(128), Run(300), Run(100)},
       {"prepare 48000 128", "reset", "process 128", "process 300", "process 100"}, 300},
      {"AStateLoadResetsOnceAtTheNextBlock", true, 48000, 256, 0,
       {Activate(), Run(64), Reload(), Run(64), Run(64)},
       {"prepare 48000 256", "reset", "process 64", "reset", "process 64", "process 64"}, 256},
      // Activation resets on its own account; the next block still owes the load its reset.
      {"AStateLoadOutlastsAReactivation", true, 48000, 256, 0,
       {Activate(), Run(64), Reload(), Deactivate(), Activate(), Run(64)},
       {"prepare 48000 256", "reset", "process 64", "reset", "reset", "process 64"}, 256},
      // Sorted before they are clamped: 511 and 600 keep that order on the last frame.
      {"EventsSortedStablyAndClampedIntoTheBlock", true, 48000, 512, 0,
       {Activate(), Note(50, 1), Note(10, 2), Note(600, 3), Note(10, 4), Note(-5, 5),
        Note(511, 6), Run(512)},
       {"prepare 48000 512", "reset", "process 512 0:5 10:2 10:4 50:1 511:6 511:3"}, 512},
      {"EventsPlayInTheirOwnBlockOnly", true, 48000, 256, 0,
       {Activate(), Note(3, 7), Run(64), Run(64)},
       {"prepare 48000 256", "reset", "process 64 3:7", "process 64"}, 256},
      {"NewRateAndBlockSizePrepareAtTheNextBlock", false, 44100, 256, 0,
       {Activate(), Run(64), Rate(96000), BlockSize(512), Run(64), Run(64)},
       {"prepare 44100 256", "reset", "process 64", "prepare 96000 512", "process 64",
        "process 64"}, 512},
      {"ANewRateBeforeResumePreparesThere", false, 44100, 256, 0,
       {Activate(), Rate(96000), Activate(), Run(64)},
       {"prepare 44100 256", "reset", "prepare 96000 256", "reset", "process 64"}, 256},
      {"WithoutResumeTheFirstBlockPreparesWithItsLength", false, 44100, 0, 0,
       {Run(300), Run(100)},
       {"prepare 44100 300", "process 300", "process 100"}, 300},
      {"ResumeDropsMidiQueuedBeforeIt", false, 48000, 256, 0,
       {Note(3, 7), Activate(), Run(64)},
       {"prepare 48000 256", "reset", "process 64"}, 256},
      {"InPlaceOutputsKeepTheirInput", false, 48000, 256, 2,
       {Activate(), Run(32), RunInPlace(32)},
       {"prepare 48000 256", "reset", "process 32", "process 32 kept"}, 256},
  };
  // clang-format on
  return cases;
}

using LifecycleParam = std::pair<Format, LifecycleCase>;

class Lifecycle : public testing::TestWithParam<LifecycleParam> {};

TEST_P(Lifecycle, LeavesTheSameCallsThroughEitherBoundary) {
  const auto& [format, c] = GetParam();
  std::unique_ptr<Boundary> boundary = Make(format);
  // A fatal failure inside open only returns from open, so without this wrapper the steps would go
  // on with a null instance.
  ASSERT_NO_FATAL_FAILURE(boundary->open(c.rate, c.maxBlock, c.inputs));
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::kActivate:
        boundary->activate();
        break;
      case Step::kDeactivate:
        boundary->deactivate();
        break;
      case Step::kMidi:
        boundary->midi(step.value, step.bytes);
        break;
      case Step::kRun:
      case Step::kRunInPlace:
        boundary->run(static_cast<std::uint32_t>(step.value), step.kind == Step::kRunInPlace);
        break;
      case Step::kReload:
        boundary->reloadState();
        break;
      case Step::kRate:
        boundary->setRate(static_cast<double>(step.value));
        break;
      case Step::kBlockSize:
        boundary->setBlockSize(static_cast<std::int32_t>(step.value));
        break;
    }
    // Stops at the step that failed, instead of going on to a log comparison that would only blur
    // the cause.
    ASSERT_FALSE(HasFatalFailure());
  }
  // The whole log is compared, so an extra prepare or reset fails as surely as a missing one.
  EXPECT_EQ(boundary->probe().log, c.log);
  EXPECT_EQ(boundary->probe().blockSize, c.blockSize);
}

std::vector<LifecycleParam> LifecycleParams() {
  std::vector<LifecycleParam> all;
  // Every case runs through VST and those marked lv2 run again through LV2: 12 cases, 7 of them
  // marked, give 19 tests.
  for (const LifecycleCase& c : LifecycleCases()) {
    all.emplace_back(Format::kVst, c);
    if (c.lv2) all.emplace_back(Format::kLv2, c);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, Lifecycle, testing::ValuesIn(LifecycleParams()),
                         [](const testing::TestParamInfo<LifecycleParam>& p) {
                           // The format prefix keeps names unique when a case runs twice, as in
                           // Vst_EventsPlayInTheirOwnBlockOnly and its Lv2 twin. Ids must stay
                           // free of spaces and punctuation, which googletest rejects in names.
                           return Name(p.param.first).append("_").append(p.param.second.id);
                         });

// ---- the one MIDI reading ----

struct MessageCase {
  const char* id;
  Bytes bytes;  // as the host sends them; VST events always carry three
  bool taken;
  std::uint8_t data[3];
  std::uint8_t length;
};

// The status byte sets the length, while data keeps up to three bytes as sent: C3 05 06 counts 2
// yet still holds the 06. Sent as C3 05, the missing byte reads 0. A message shorter than its
// status needs is dropped, and bytes beyond the third are cut off.
const std::vector<MessageCase>& MessageCases() {
  static const std::vector<MessageCase> cases = {
      {"NoteOn", {0x90, 0x3C, 0x64}, true, {0x90, 0x3C, 0x64}, 3},
      {"NoteOff", {0x81, 0x3C, 0x00}, true, {0x81, 0x3C, 0x00}, 3},
      {"Controller", {0xB5, 0x7B, 0x00}, true, {0xB5, 0x7B, 0x00}, 3},
      {"PitchBend", {0xE0, 0x00, 0x7F}, true, {0xE0, 0x00, 0x7F}, 3},
      {"ProgramChange", {0xC3, 0x05, 0x06}, true, {0xC3, 0x05, 0x06}, 2},
      {"ChannelPressure", {0xD0, 0x40, 0x7F}, true, {0xD0, 0x40, 0x7F}, 2},
      {"SongPosition", {0xF2, 0x01, 0x02}, true, {0xF2, 0x01, 0x02}, 3},
      {"TimeCode", {0xF1, 0x05, 0x77}, true, {0xF1, 0x05, 0x77}, 2},
      {"SongSelect", {0xF3, 0x05, 0x77}, true, {0xF3, 0x05, 0x77}, 2},
      {"Clock", {0xF8, 0x99, 0xAA}, true, {0xF8, 0x99, 0xAA}, 1},
      {"Reset", {0xFF, 0x00, 0x00}, true, {0xFF, 0x00, 0x00}, 1},
      {"SysExStartAlone", {0xF0, 0x7E, 0x7F}, true, {0xF0, 0x7E, 0x7F}, 1},
      // Nothing is judged here: the instrument plays what it knows.
      {"HighNoteNumber", {0x90, 0x80, 0x64}, true, {0x90, 0x80, 0x64}, 3},
      {"HighVelocity", {0x90, 0x3C, 0xC8}, true, {0x90, 0x3C, 0xC8}, 3},
      {"NoStatusByteCountsThree", {0x40, 0x3C, 0x64}, true, {0x40, 0x3C, 0x64}, 3},
      {"Zeros", {0x00, 0x00, 0x00}, true, {0x00, 0x00, 0x00}, 3},
      // Only an LV2 host can send other lengths.
      {"NoteCutShort", {0x90, 0x3C}, false, {}, 0},
      {"StatusAlone", {0x90}, false, {}, 0},
      {"Empty", {}, false, {}, 0},
      {"ProgramChangeInTwoBytes", {0xC3, 0x05}, true, {0xC3, 0x05, 0x00}, 2},
      {"ClockInOneByte", {0xF8}, true, {0xF8, 0x00, 0x00}, 1},
      {"NoteWithATrailingByte", {0x90, 0x3C, 0x64, 0x00}, true, {0x90, 0x3C, 0x64}, 3},
  };
  return cases;
}

using MessageParam = std::pair<Format, MessageCase>;

class MidiReading : public testing::TestWithParam<MessageParam> {};

TEST_P(MidiReading, IsTheSameThroughEitherBoundary) {
  const auto& [format, c] = GetParam();
  std::unique_ptr<Boundary> boundary = Make(format);
  // The block of 64 frames leaves room for the event at frame 5, so its offset must arrive
  // unchanged by clamping.
  ASSERT_NO_FATAL_FAILURE(boundary->open(48000, 64, 0));
  boundary->activate();
  ASSERT_NO_FATAL_FAILURE(boundary->midi(5, c.bytes));
  ASSERT_NO_FATAL_FAILURE(boundary->run(64, false));
  const std::vector<mpc::MidiShortEvent>& seen = boundary->probe().events;
  // For a refused message the expected data and length mean nothing, so the check ends once no
  // event has been seen.
  if (!c.taken) {
    EXPECT_TRUE(seen.empty());
    return;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].frameOffset, 5);
  EXPECT_EQ(seen[0].length, c.length);
  for (int b = 0; b < 3; ++b) EXPECT_EQ(seen[0].data[b], c.data[b]) << "byte " << b;
}

std::vector<MessageParam> MessageParams() {
  std::vector<MessageParam> all;
  for (const MessageCase& c : MessageCases()) {
    // A VST event has exactly three bytes, so other lengths would fail the assertion in
    // VstBoundary::midi. Of the 22 messages 16 qualify, which gives 38 tests.
    if (c.bytes.size() == 3) all.emplace_back(Format::kVst, c);
    all.emplace_back(Format::kLv2, c);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, MidiReading, testing::ValuesIn(MessageParams()),
                         [](const testing::TestParamInfo<MessageParam>& p) {
                           return Name(p.param.first).append("_").append(p.param.second.id);
                         });

}  // namespace
