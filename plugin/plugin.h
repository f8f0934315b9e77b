// mpc::Plugin: the format-free plug-in base. The VST boundary (shell/) and
// the LV2 boundary (lv2/) drive it through one block lifecycle; the
// instrument derives from it and sees plain values only.
//
// Operations and shared fields carry the project's thread tags
// (common/threads.h); [audio] here is effProcessEvents, processReplacing and
// LV2 run.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/capacities.h"
#include "plugin/midi.h"

namespace vst {
struct AEffect;
}  // namespace vst

namespace mpc {

using HostCallback = std::intptr_t (*)(vst::AEffect* effect, std::int32_t opcode,
                                       std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt);
// The one host opcode the base sends itself (audioMasterAutomate); the VST
// boundary holds it to its own declaration.
inline constexpr std::int32_t kHostAutomate = 0;

enum ParameterKind : std::int32_t {
  kFloat = 0,
  kInt = 1,
  kBool = 2,
  kChoice = 3,
};

struct ParameterInfo {
  ParameterKind kind = kFloat;
  std::string id;
  std::string name;
  std::string unit;
  float min = 0.0f;
  float max = 1.0f;
  float defaultValue = 0.0f;  // "default" in the descriptor; a C++ keyword here
  float skew = 1.0f;
  bool log = false;
  std::int32_t decimals = 2;
  bool automatable = true;
  std::vector<std::string> choices;
};

struct ProgramInfo {
  std::string name;
  std::vector<float> values;  // plain values in parameter index order
};

struct ProcessContext {
  float** inputs = nullptr;
  float** outputs = nullptr;
  std::int32_t numInputs = 0;
  std::int32_t numOutputs = 0;
  std::int32_t numFrames = 0;
  const MidiShortEvent* events = nullptr;
  std::int32_t numEvents = 0;
  double sampleRate = 44100.0;
  bool hasTimeInfo = false;
  bool isPlaying = false;
  bool isRecording = false;
  bool isCycleActive = false;
  bool tempoValid = false;
  bool ppqValid = false;
  double tempo = 120.0;
  double ppqPosition = 0.0;
  double barStartPosition = 0.0;
  double cycleStart = 0.0;
  double cycleEnd = 0.0;
  double samplePosition = 0.0;
  std::int32_t timeSigNumerator = 4;
  std::int32_t timeSigDenominator = 4;
};

// The vendor commands the base answers in vendorSpecific, as the
// four-character codes hosts send them.
constexpr std::int32_t FourCharCode(char a, char b, char c, char d) {
  return static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
      (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
      static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}
inline constexpr std::int32_t kDescriptorCommand =
    FourCharCode('M', 'P', 'c', 's');                                          // JSON, bulk values
inline constexpr std::int32_t kMpeCommand = FourCharCode('M', 'P', 'E', 's');  // MPE settings

// The 64-byte record of the 'MPEs' vendor command (little-endian int32s).
struct MpeSettings {
  std::int32_t size;
  std::int32_t format;
  std::int32_t enabled;
  std::int32_t upperZone;
  std::int32_t firstMemberChannel;
  std::int32_t lastMemberChannel;
  std::int32_t pitchBendRange;
  std::int32_t reserved[9];
};
static_assert(sizeof(MpeSettings) == 64);

// What the instrument shows beyond its parameters: the live analysis values
// and the sample the audio thread plays, for boundaries that report them as
// output ports or messages.
struct LiveStatus {
  std::int32_t sliceCount = 0;
  float tempo = 0.0f;
  std::int32_t key = -1;
  // Changes whenever the audio thread moves to another slice map.
  const void* mapIdentity = nullptr;
  // The playing sample's file, "" for a built-in one; valid until the next block.
  const char* samplePath = "";
};

enum RoleSlot : int {
  kMpeLockParam = 0,
  kMpeEnabledParam = 1,
  kMpeZoneParam = 2,
  kMpeChannelsParam = 3,
  kMpeBendRangeParam = 4,
  kLockParam = 5,
};

// A value cell is written by the host's threads and by the audio thread's
// sample-index hand-back; each access is one whole relaxed 32-bit access.
inline float LoadCell(const float* cell) {
  return std::atomic_ref<const float>(*cell).load(std::memory_order_relaxed);
}
inline void StoreCell(float* cell, float value) {
  std::atomic_ref<float>(*cell).store(value, std::memory_order_relaxed);
}

struct ReplyBuffers;  // plugin/host_calls.h, with the lock of the host's [main] calls
struct HostCalls;

class Plugin {
 public:
  Plugin();
  virtual ~Plugin();  // slots 0 and 1
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // ---- the nine virtual operations, in slot order ----
  // [audio] or [main] (effMainsChanged); before the first block and after a
  // change of rate or block size.
  virtual void prepare(double sampleRate, std::int32_t maxBlockSize);
  // [audio] or [main]; after bulk parameter changes and on resume.
  virtual void reset();
  // [audio] once per host block. No lock, no allocation, no system call.
  virtual void process(const ProcessContext& context) = 0;
  // [any] after every stored value change; must be one bounded store.
  virtual void parameterChanged(std::int32_t index, float plainValue);
  // [main] state chunk writer; append to `out`.
  virtual void saveExtraState(std::vector<std::uint8_t>& out);
  // [main] state chunk reader; never called with size 0.
  virtual void loadExtraState(const std::uint8_t* data, std::size_t size);
  // [main] display text; return false to use the default text.
  virtual bool formatParameterValue(std::int32_t index, std::string& text, float plainValue);

  // ---- sample and status access for boundaries other than the chunk ----
  // [main] the name of the sample that plays next (a request still waiting
  // or loading, else the current one), and its file when the host chose it
  // by path (empty otherwise).
  virtual void currentSample(std::string& sampleName, std::string& chosenPath);
  // [main] asks for a sample by name, as a restored chunk does; supersedes
  // every request still waiting. The empty name only withdraws them.
  virtual void requestSampleName(const std::string& sampleName);
  // [any] lock- and allocation-free: asks for a sample file by path,
  // replacing a request still waiting. False only while another thread is
  // posting at that moment: the caller keeps the path and tries again.
  virtual bool requestSamplePath(const char* path, std::size_t length);
  // [audio] after a block: the values of the block just rendered.
  virtual void liveStatus(LiveStatus& status);

  // ---- parameter and program model ----
  std::int32_t addParameter(const ParameterInfo& info);  // [main], construction only
  static float normalize(const ParameterInfo& info, float plain);
  static float denormalize(const ParameterInfo& info, float normalised);
  static std::string defaultValueText(const ParameterInfo& info, float plain);
  std::string parameterText(std::int32_t index);
  float getParameterPlain(std::int32_t index) const;
  float getParameterNormalized(std::int32_t index) const;
  void setParameterNormalized(std::int32_t index, float normalised);
  void setParameterPlain(std::int32_t index, float plain);
  void setParameterAndNotify(std::int32_t index, float plain);
  void selectProgram(std::int32_t program);
  std::uint32_t lockMask() const;
  bool isLocked(std::int32_t index, std::uint32_t mask) const;
  std::int32_t numParameters() const { return static_cast<std::int32_t>(params.size()); }

  // ---- block lifecycle, one for every boundary ----
  // The VST dispatcher and the LV2 descriptor call these and nothing else
  // of the processing state: sampleRate, blockSize, prepared and paramsDirty
  // are written here only.
  //
  // [main] effSetSampleRate, LV2 instantiate. `prepare` sees the new rate at
  // the next resume or block, not now.
  void setSampleRate(double rate);
  // [main] effSetBlockSize, LV2 instantiate (the announced largest block);
  // taken like the rate. 0 or less: the first block's length is used.
  void setBlockSize(std::int32_t maxFrames);
  // [main] effMainsChanged(on), LV2 activate: prepare if the rate or block
  // size changed since the last one, reset, and drop MIDI queued meanwhile.
  void resume();
  // [main] effMainsChanged(off), LV2 deactivate. Nothing to release: every
  // block's storage lives in the object, and resume resets what is left.
  void suspend();
  // [any] After a bulk parameter change (program, state, set-all-values):
  // the next block calls `reset` once before it runs.
  void noteBulkChange();
  // [audio] One MIDI message of `size` bytes for the next block, at
  // `frameOffset` in it (a negative offset plays at 0). False, and nothing
  // queued, when the bytes are not one message (plugin/midi.h) or the queue
  // is full.
  bool queueMidi(std::int32_t frameOffset, const std::uint8_t* bytes, std::size_t size);
  // Where a block's outgoing MIDI goes, called once after `process` when
  // the instrument queued any; null drops it.
  using MidiSink = void (*)(Plugin& plugin, const MidiShortEvent* events, std::int32_t count);
  // [audio] One host block. The boundary fills the buffers, the frame count
  // and the host time; this does the rest the same way for every format:
  // flush-to-zero, prepare if needed, reset after a bulk change, the block
  // size raised to the longest block, the queued events sorted (stably) and
  // clamped into the block, outputs cleared unless they are also inputs,
  // `process`, the queue emptied, outgoing MIDI handed to `sendMidi`.
  // A block of no frames does nothing and keeps the queue.
  void processBlock(ProcessContext& context, MidiSink sendMidi);

  // ---- state chunk and descriptor ----
  std::size_t buildChunk(const std::uint8_t** data);                                   // [main]
  bool applyChunk(const std::uint8_t* data, std::size_t size);                         // [main]
  std::size_t buildDescriptor(const char** text);                                      // [main]
  std::intptr_t vendorSpecific(std::int32_t command, std::intptr_t value, void* ptr);  // [main]
  // The calling thread's reply buffers (plugin/host_calls.h).
  ReplyBuffers& replyBuffers();

  // ---- members, in the base's declared order ----
  vst::AEffect* effect = nullptr;
  HostCallback hostCallback = nullptr;
  const char* name = "";
  const char* vendor = "";
  std::int32_t uniqueId = 0;
  std::int32_t version = 0;
  bool isInstrument = false;
  std::int32_t numInputs = 0;
  std::int32_t numOutputs = 0;
  bool receivesMidi = false;
  bool sendsMidi = false;
  std::int32_t initialDelay = 0;
  std::int32_t tailSize = 0;
  std::vector<ParameterInfo> params;
  // Cells are allocated one by one so a reference to a value survives table
  // growth during construction. Written and read whole, without locks.
  std::vector<float*> paramValues;
  std::vector<ProgramInfo> programs;
  std::int32_t roleParams[kNumRoleParams];
  std::vector<std::uint8_t> lockGroups;
  std::int32_t currentProgram = 0;
  double sampleRate = 44100.0;
  std::int32_t blockSize = 128;
  bool prepared = false;
  std::atomic<bool> paramsDirty{false};  // main sets (release), audio exchanges
  // The lock and reply sets of the host's [main] calls (plugin/host_calls.h),
  // held apart so that the audio path never sees a lock type. Owned; made
  // by the constructor.
  HostCalls* hostCalls = nullptr;
  MidiShortEvent midiInQueue[kMaxMidiEvents];
  std::int32_t midiInCount = 0;
  // Scratch for sorting a long, disordered midiInQueue; holds nothing between calls.
  MidiShortEvent midiSortScratch[kMaxMidiEvents];
  MidiShortEvent midiOutQueue[kMaxMidiEvents];
  std::int32_t midiOutCount = 0;
  // 1024 VstMidiEvent records (32 bytes each), then a VstEvents header with
  // room for 1024 pointers; kept as raw storage so VST types stay in shell/*.cpp.
  static constexpr std::size_t kHostEventBytes =
      std::size_t{kMaxMidiEvents} * 32 + sizeof(void*) * (2 + kMaxMidiEvents);
  alignas(16) unsigned char hostEventBlock[kHostEventBytes];
};

// Inline: the VST boundary calls it once per event of a list.
inline bool Plugin::queueMidi(std::int32_t frameOffset, const std::uint8_t* bytes,
                              std::size_t size) {
  // Full: dropped, never waited for.
  if (midiInCount >= kMaxMidiEvents) return false;
  MidiShortEvent& queued = midiInQueue[midiInCount];
  if (!ParseMidiMessage(bytes, size, queued)) return false;
  queued.frameOffset = frameOffset < 0 ? 0 : frameOffset;
  ++midiInCount;
  return true;
}

}  // namespace mpc
