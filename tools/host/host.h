// qxhost: a small VST 2.4 host for tests, benchmarks and the command-line
// host. It loads any VST 2.4 plug-in file with dlopen, creates one instance
// through VSTPluginMain and drives it through the record's C entry points,
// exactly as a real host would: nothing here links against the plug-in.
//
// One Host object holds one plug-in instance. Typical use:
//
//   qxhost::Host host;
//   std::string error;
//   if (!host.load("/path/Quorlix.so", &error)) ...;
//   host.setSampleRate(48000.0);
//   host.setBlockSize(256);
//   host.resume();
//   host.noteOn(60, 100, 0);        // delivered before the next block
//   host.process(256);              // renders into host.output(0), output(1)
//   host.close();                   // effClose + dlclose (also in ~Host)
//
// The audioMaster callback answers:
//   audioMasterVersion                 `hostVersion` (2400 unless changed)
//   audioMasterGetTime                 a VstTimeInfo built from `transport`,
//                                      or null when transport.provideTimeInfo
//                                      is false
//   audioMasterAutomate                recorded in automation()
//   audioMasterProcessEvents           MIDI events recorded in sentMidi()
//   audioMasterGetSampleRate / ...BlockSize   the values last set
//   audioMasterGetCurrentProcessLevel  2 (real time) inside process(), else 1
//   audioMasterCanDo                   1 for the texts in canDoYes(), else 0
//   audioMasterGetVendorString / ProductString / VendorVersion   fixed texts
//   audioMasterCurrentId               the unique id of the instance
//   everything else                    0 (idle, display updates and edits: 1)
// Every call is also logged in callLog(). `hook`, when set, sees each call
// first and may answer it instead.
//
// Threads: a Host is not thread-safe; drive each one from one thread at a
// time (a test may still call process() on one thread and read values on
// another if it synchronises itself).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/vst2.h"

namespace qxhost {

// The transport the host reports through audioMasterGetTime.
struct Transport {
  bool provideTimeInfo = true;  // false: audioMasterGetTime answers null
  bool playing = false;         // kVstTransportPlaying
  bool recording = false;       // kVstTransportRecording
  bool cycleActive = false;     // kVstTransportCycleActive
  double tempo = 120.0;
  double ppqPos = 0.0;  // advanced after each block while playing
  double barStartPos = 0.0;
  double cycleStartPos = 0.0;
  double cycleEndPos = 0.0;
  double samplePos = 0.0;  // advanced after each block while playing
  std::int32_t timeSigNumerator = 4;
  std::int32_t timeSigDenominator = 4;
  // Which fields the host marks valid (kVst*Valid bits). The transport bits
  // above are added from the booleans.
  std::int32_t validFlags = vst::kVstPpqPosValid | vst::kVstTempoValid | vst::kVstBarsValid |
                            vst::kVstCyclePosValid | vst::kVstTimeSigValid;
};

struct AutomationCall {
  std::int32_t index;
  float value;
};

// One event the plug-in sent through audioMasterProcessEvents.
struct SentEvent {
  std::int32_t type;
  std::int32_t byteSize;
  std::int32_t deltaFrames;
  std::uint8_t data[4];  // midiData for MIDI events, zero otherwise
};

struct HostCall {
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  float opt;
  bool nullEffect;  // the plug-in passed no effect pointer
};

// True when `path` is an ELF shared object for this process's architecture
// (word size and machine), i.e. dlopen can load it here. `why` gets a reason
// when false.
bool IsLoadableHere(const std::string& path, std::string* why = nullptr);

class Host {
 public:
  Host();
  ~Host();  // close()
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // ---- options, to set before load() ----
  std::intptr_t hostVersion = 2400;  // answer to audioMasterVersion
  bool passNullCallback = false;     // VSTPluginMain(nullptr)
  bool openOnLoad = true;            // send effOpen after creation
  // close() still calls dlclose, but the file stays mapped (RTLD_NODELETE),
  // as in most hosts: re-loading is cheap and sanitizer reports stay readable.
  bool keepMapped = true;
  std::vector<std::string> canDoYes = {"sendVstEvents",    "sendVstMidiEvent",    "sendVstTimeInfo",
                                       "receiveVstEvents", "receiveVstMidiEvent", "supplyIdle"};
  std::string vendorString = "qxhost";
  std::string productString = "qxhost test host";
  // Sees every audioMaster call first; return true and set `answer` to
  // answer it, false to let the host answer.
  std::function<bool(const HostCall& call, void* ptr, std::intptr_t& answer)> hook;

  // ---- loading ----
  // dlopen + VSTPluginMain (or the older "main_plugin" / "main") + effOpen. False with a reason
  // when the file does not load, has no entry point, returns null or a record without the "VstP"
  // magic. A Host loads at most one plug-in at a time.
  bool load(const std::string& path, std::string* error = nullptr);
  bool loaded() const { return effect_ != nullptr; }
  // effMainsChanged(0) when resumed, effClose, dlclose. Safe to repeat.
  void close();

  // ---- the raw boundary ----
  vst::AEffect* effect() const { return effect_; }
  // The record's dispatcher. Sending effClose through here closes the
  // instance: the host then forgets the record (the library stays loaded
  // until close()).
  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f);
  // The record's own audio callback: delivers nothing, advances nothing.
  void processReplacingRaw(float** inputs, float** outputs, std::int32_t frames);

  // ---- identity ----
  std::string name();            // effGetEffectName
  std::string vendor();          // effGetVendorString
  std::string product();         // effGetProductString
  std::int32_t vendorVersion();  // effGetVendorVersion
  std::int32_t uniqueId() const;
  std::int32_t version() const;
  std::int32_t flags() const;
  std::int32_t numParams() const;
  std::int32_t numPrograms() const;
  std::int32_t numInputs() const;
  std::int32_t numOutputs() const;
  // effCanDo: 1, 0 or -1.
  std::intptr_t canDo(const std::string& text);

  // ---- parameters ----
  std::string paramName(std::int32_t index);     // effGetParamName
  std::string paramLabel(std::int32_t index);    // effGetParamLabel (unit)
  std::string paramDisplay(std::int32_t index);  // effGetParamDisplay
  void setParameter(std::int32_t index, float normalised);
  float getParameter(std::int32_t index);
  // effString2Parameter; returns the plug-in's answer.
  std::intptr_t string2Parameter(std::int32_t index, const std::string& text);

  // ---- configuration and processing ----
  void setSampleRate(double rate);         // effSetSampleRate
  void setBlockSize(std::int32_t frames);  // effSetBlockSize
  void resume();                           // effMainsChanged(1)
  void suspend();                          // effMainsChanged(0)
  double sampleRate() const { return sampleRate_; }
  std::int32_t blockSize() const { return blockSize_; }

  // MIDI for the next block. `frame` is the event's deltaFrames; any value,
  // negative or past the block, is passed through unchanged.
  void noteOn(int note, int velocity, std::int32_t frame = 0, int channel = 0);
  void noteOff(int note, std::int32_t frame = 0, int channel = 0, int velocity = 0);
  void controlChange(int controller, int value, std::int32_t frame = 0, int channel = 0);
  void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t frame = 0);
  std::size_t queuedMidi() const { return queue_.size(); }
  // Sends the queued MIDI now as one effProcessEvents call (nothing when
  // the queue is empty) and returns the plug-in's answer (0 when nothing
  // was sent). process() calls this first.
  std::intptr_t deliverMidi();
  // effProcessEvents with exactly these event pointers (nulls allowed).
  std::intptr_t processEvents(const std::vector<vst::VstEvent*>& events);

  // Renders `frames` frames into the host's own buffers: output(c) for each
  // of max(numOutputs, 2) channels, input(c) for numInputs channels. The
  // output buffers are not cleared first (fillOutputs sets them), so a test
  // can see what the plug-in writes. Delivers queued MIDI first, then calls
  // processReplacing (or the accumulating process of very old plug-ins),
  // then advances the transport when it is playing. Frames ≤ 0 are passed
  // to the plug-in as they are.
  void process(std::int32_t frames);
  // The same with the caller's buffer arrays (in-place, shared or null
  // buffers are the caller's choice).
  void process(float** inputs, float** outputs, std::int32_t frames);
  std::vector<float>& output(int channel);
  std::vector<float>& input(int channel);
  void fillOutputs(float value);
  // Largest |sample| of output channel c over the last rendered frames.
  float peak(int channel) const;

  // ---- state ----
  // effGetChunk; copies the plug-in's chunk into `out` and returns its size
  // (the plug-in's answer), 0 when the plug-in gives none.
  std::intptr_t getChunk(std::vector<std::uint8_t>& out, bool preset = false);
  // effSetChunk; returns the plug-in's answer.
  std::intptr_t setChunk(const void* data, std::size_t size, bool preset = false);
  // effVendorSpecific(index = command).
  std::intptr_t vendorSpecific(std::int32_t command, std::intptr_t value, void* ptr,
                               float opt = 0.0f);
  // effGetProgram / effSetProgram / effGetProgramName.
  std::intptr_t program();
  void setProgram(std::int32_t program);
  std::string programName();

  // ---- what the plug-in told the host ----
  Transport transport;
  const std::vector<AutomationCall>& automation() const { return automation_; }
  const std::vector<SentEvent>& sentMidi() const { return sentMidi_; }
  const std::vector<HostCall>& callLog() const { return callLog_; }
  int timeRequests() const { return timeRequests_; }
  std::intptr_t lastTimeRequestMask() const { return lastTimeRequestMask_; }
  void clearRecords();

  // The audioMaster callback (public so that tests can hand it to a
  // plug-in themselves).
  static std::intptr_t Callback(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                                std::intptr_t value, void* ptr, float opt);

 private:
  std::intptr_t answer(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt);
  std::string readString(std::int32_t opcode, std::int32_t index);
  void ensureBuffers(std::int32_t frames);
  void advanceTransport(std::int32_t frames);
  void forget();

  void* library_ = nullptr;
  vst::AEffect* effect_ = nullptr;
  bool resumed_ = false;
  bool inProcess_ = false;
  double sampleRate_ = 44100.0;
  std::int32_t blockSize_ = 512;
  std::int32_t lastFrames_ = 0;
  vst::VstTimeInfo timeInfo_{};
  struct Queued {
    std::int32_t frame;
    std::uint8_t data[3];
  };
  std::vector<Queued> queue_;
  std::vector<vst::VstMidiEvent> midiStorage_;
  std::vector<void*> eventsStorage_;
  std::vector<std::vector<float>> outputs_;
  std::vector<std::vector<float>> inputs_;
  std::vector<float*> outputPtrs_;
  std::vector<float*> inputPtrs_;
  std::vector<AutomationCall> automation_;
  std::vector<SentEvent> sentMidi_;
  std::vector<HostCall> callLog_;
  int timeRequests_ = 0;
  std::intptr_t lastTimeRequestMask_ = 0;
};

}  // namespace qxhost
