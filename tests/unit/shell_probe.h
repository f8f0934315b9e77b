// A test-only mpc::Plugin that records every call the base makes into it,
// and a fake audioMaster callback that records what the plug-in asks of the
// host. Used by the shell's unit tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "shell/vst2.h"
#include "tests/unit/test_parameter.h"

namespace shelltest {

// Plays both neighbours of the shell, the plug-in inside it and the host outside, and keeps what
// each was told. ProbePlugin writes prepare, reset and process into `log` in call order and lets a
// test step in through onProcess and formatter. FakeHost::Callback finds its instance through the
// static `current` and answers from that instance's fields. MidiList owns the events, the pointers
// to them and the header block that is passed to the shell, so it must outlive the call that reads
// it.
class ProbePlugin : public mpc::Plugin {
 public:
  struct Change {
    std::int32_t index;
    float plain;
  };

  ProbePlugin() {
    name = "Probe";
    vendor = "Test Vendor";
    uniqueId = 0x50726F62;
    version = 7;
    isInstrument = true;
    numOutputs = 2;
  }

  void prepare(double rate, std::int32_t maxBlock) override {
    // The cast drops the decimals that std::to_string prints for a double, so the entry reads
    // "prepare 44100 300".
    log.push_back("prepare " + std::to_string(static_cast<long long>(rate)) + " " +
                  std::to_string(maxBlock));
  }
  void reset() override { log.push_back("reset"); }
  void process(const mpc::ProcessContext& context) override {
    log.push_back("process " + std::to_string(context.numFrames));
    lastContext = context;
    // Copied because context.events points into the plug-in's own queue, which is reused for later
    // blocks. The pointers inside lastContext are not copied in depth.
    events.assign(context.events, context.events + context.numEvents);
    // Runs last, so the hook already finds this block in log, lastContext and events.
    if (onProcess) onProcess(*this, context);
  }
  void parameterChanged(std::int32_t index, float plain) override {
    changes.push_back({index, plain});
  }
  bool formatParameterValue(std::int32_t index, std::string& text, float plain) override {
    // Without a formatter the probe supplies no text and says so with false.
    if (!formatter) return false;
    return formatter(index, text, plain);
  }

  std::int32_t add(mpc::ParameterKind kind, const std::string& id, float min, float max,
                   float defaultValue, std::initializer_list<const char*> choices = {}) {
    return addParameter(
        qxtest::TestParameter(kind, id, min, max, defaultValue, 1.0f, false, choices));
  }

  std::vector<std::string> log;
  std::vector<Change> changes;
  std::vector<mpc::MidiShortEvent> events;
  mpc::ProcessContext lastContext;
  std::function<void(ProbePlugin&, const mpc::ProcessContext&)> onProcess;
  std::function<bool(std::int32_t, std::string&, float)> formatter;
};

// The audioMaster side of a unit test. One at a time: the callback is a
// plain function and reaches the active instance through `current`.
struct FakeHost {
  struct Automation {
    std::int32_t index;
    float value;
  };
  // Holds copies of the events for checking their content, and the original addresses only for
  // checking where they were stored.
  struct EventCall {
    std::int32_t numEvents;
    std::intptr_t reserved;
    std::vector<vst::VstMidiEvent> events;
    std::vector<const void*> pointers;
  };

  FakeHost() { current = this; }
  ~FakeHost() { current = nullptr; }

  static std::intptr_t Callback(vst::AEffect*, std::int32_t opcode, std::int32_t index,
                                std::intptr_t value, void* ptr, float opt) {
    FakeHost* h = current;
    // With no live FakeHost the callback answers 0 to everything.
    if (!h) return 0;
    h->opcodes.push_back(opcode);
    switch (opcode) {
      case vst::audioMasterVersion:
        return h->version;
      case vst::audioMasterGetTime:
        // Noted before giveTime is looked at, so a refused request is counted as well.
        h->timeMasks.push_back(value);
        // Hands out the address of the member itself, so it is valid only while this FakeHost
        // lives, and edits to `time` show at the next request.
        return h->giveTime ? reinterpret_cast<std::intptr_t>(&h->time) : 0;
      case vst::audioMasterAutomate:
        h->automation.push_back({index, opt});
        return 0;
      case vst::audioMasterProcessEvents: {
        const auto* list = static_cast<const vst::VstEvents*>(ptr);
        EventCall call{list->numEvents, list->reserved, {}, {}};
        for (std::int32_t i = 0; i < list->numEvents; ++i) {
          call.pointers.push_back(list->events[i]);
          // Expects each entry to be a non-null MIDI event; other kinds would be misread here.
          call.events.push_back(*reinterpret_cast<const vst::VstMidiEvent*>(list->events[i]));
        }
        h->eventCalls.push_back(call);
        return 1;
      }
      default:
        return 0;
    }
  }

  static inline FakeHost* current = nullptr;
  std::intptr_t version = 2400;
  bool giveTime = true;
  vst::VstTimeInfo time{};
  std::vector<std::int32_t> opcodes;
  std::vector<std::intptr_t> timeMasks;
  std::vector<Automation> automation;
  std::vector<EventCall> eventCalls;
};

// One VstEvents list of MIDI events built from (offset, three bytes).
struct MidiList {
  struct In {
    std::int32_t offset;
    std::uint8_t b0, b1, b2;
  };
  explicit MidiList(const std::vector<In>& in) {
    // Sized once before any address is taken: `pointers` refers into this vector, so growing it
    // later would leave them dangling.
    midi.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      vst::VstMidiEvent& m = midi[i];
      m = vst::VstMidiEvent{};
      m.type = vst::kVstMidiType;
      m.byteSize = sizeof(vst::VstMidiEvent);
      m.deltaFrames = in[i].offset;
      m.midiData[0] = static_cast<char>(in[i].b0);
      m.midiData[1] = static_cast<char>(in[i].b1);
      m.midiData[2] = static_cast<char>(in[i].b2);
    }
    for (auto& m : midi) pointers.push_back(reinterpret_cast<vst::VstEvent*>(&m));
    rebuild();
  }
  // Re-lays the header after `pointers` was edited.
  void rebuild() {
    // The number of pointer-sized words in front of the event array. With a 16-byte header and
    // 8-byte pointers that is 2, so three events need 5 words. Storage made of void* also gives
    // the header pointer alignment.
    const std::size_t words = offsetof(vst::VstEvents, events) / sizeof(void*);
    storage.assign(words + std::max<std::size_t>(pointers.size(), 2), nullptr);
    header()->numEvents = static_cast<std::int32_t>(pointers.size());
    header()->reserved = 0;
    for (std::size_t i = 0; i < pointers.size(); ++i) header()->events[i] = pointers[i];
  }
  vst::VstEvents* header() { return reinterpret_cast<vst::VstEvents*>(storage.data()); }

  std::vector<vst::VstMidiEvent> midi;
  std::vector<vst::VstEvent*> pointers;
  std::vector<void*> storage;
};

}  // namespace shelltest
