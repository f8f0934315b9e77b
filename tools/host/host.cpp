/*
 * Loads a VST 2.4 shared library, calls its entry point and drives the one instance through the
 * function pointers in its effect record, while answering what the plug-in asks back. Most calls
 * to the plug-in go through dispatch(), which also notes when it is resumed or closed. Calls from
 * the plug-in arrive at a static function that finds the Host in a process-wide table, or in a
 * thread-local while the record is still being made. A block runs in a fixed order: queued MIDI,
 * audio, then the transport. Rate and block size are stored as well as sent, because the callback
 * reports them and the buffers depend on them.
 */
#include "tools/host/host.h"

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qxhost {
namespace {

// Older opcodes that third-party plug-ins still send; not in our header.
constexpr std::int32_t kAudioMasterWantMidi = 6;
constexpr std::int32_t kAudioMasterGetLanguageEnglish = 1;
constexpr std::int32_t kAutomationOff = 1;
constexpr std::int32_t kProcessLevelUser = 1;
constexpr std::int32_t kProcessLevelRealtime = 2;

// Instances by effect record, so the static callback finds its host. The
// lookup runs on the plug-in's audio path and is a plain scan.
constexpr int kMaxInstances = 256;
constexpr std::size_t kMaxLoggedCalls = 100000;
// A null effect marks a free slot. Both fields are atomic because Find reads them without taking
// gSlotsLock; the lock just keeps writers apart.
struct Slot {
  std::atomic<vst::AEffect*> effect{nullptr};
  std::atomic<Host*> host{nullptr};
};
Slot gSlots[kMaxInstances];
std::mutex gSlotsLock;

// The host whose VSTPluginMain is running on this thread: plug-ins call back
// before they have handed out their record.
thread_local Host* tCreating = nullptr;

void Register(vst::AEffect* effect, Host* host) {
  std::lock_guard<std::mutex> lock(gSlotsLock);
  for (Slot& s : gSlots) {
    if (s.effect.load() == nullptr) {
      // The host goes in before the effect. Find matches on the effect, so a reader that sees the
      // new key also sees the host that belongs to it.
      s.host.store(host);
      s.effect.store(effect);
      return;
    }
  }
}

void Unregister(vst::AEffect* effect) {
  std::lock_guard<std::mutex> lock(gSlotsLock);
  for (Slot& s : gSlots) {
    if (s.effect.load() == effect) {
      // The key is cleared first, so new lookups stop matching before the host goes. A lookup that
      // matched just before may still read a null host, which Callback handles.
      s.effect.store(nullptr);
      s.host.store(nullptr);
    }
  }
}

// A null or unregistered effect falls back to the host that is creating a plug-in on this thread.
// Outside an entry call that is null too, and Callback then gives its default answers.
Host* Find(vst::AEffect* effect) {
  if (effect) {
    for (Slot& s : gSlots)
      if (s.effect.load(std::memory_order_acquire) == effect) return s.host.load();
  }
  return tCreating;
}

// Writes up to limit + 1 bytes, the terminator included: a limit of 63 needs room for 64. Longer
// text is cut.
void CopyBounded(void* ptr, const std::string& text, std::size_t limit) {
  if (!ptr) return;
  const std::size_t n = std::min(text.size(), limit);
  std::memcpy(ptr, text.data(), n);
  static_cast<char*>(ptr)[n] = '\0';
}

}  // namespace

bool IsLoadableHere(const std::string& path, std::string* why) {
  auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail("cannot open the file");
  // Twenty bytes reach just past e_machine, the last field needed here. A shorter file is reported
  // as not being ELF.
  unsigned char header[20] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got < sizeof header || std::memcmp(header, ELFMAG, SELFMAG) != 0)
    return fail("not an ELF file");
  // The pointer size of this process decides the class: 8 bytes ask for a 64-bit file, otherwise a
  // 32-bit one is wanted.
  const int wantClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  if (header[EI_CLASS] != wantClass) return fail("ELF word size differs from this process");
#if defined(__x86_64__)
  const unsigned wantMachine = EM_X86_64;
#elif defined(__aarch64__)
  const unsigned wantMachine = EM_AARCH64;
#elif defined(__arm__)
  const unsigned wantMachine = EM_ARM;
#elif defined(__i386__)
  const unsigned wantMachine = EM_386;
#else
  // Zero turns the machine check off, so on other architectures the magic and the word size decide
  // alone.
  const unsigned wantMachine = 0;
#endif
  // e_machine is in the file's byte order; every target here is little-endian.
  const unsigned machine = header[18] | (static_cast<unsigned>(header[19]) << 8);
  if (wantMachine != 0 && machine != wantMachine)
    return fail("ELF machine differs from this process");
  return true;
}

Host::Host() = default;

Host::~Host() { close(); }

std::intptr_t Host::Callback(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                             std::intptr_t value, void* ptr, float opt) {
  Host* host = Find(effect);
  // Plug-ins commonly refuse to start when the host version is 0, so this one question gets a
  // usable answer even when no host is found.
  if (!host) return opcode == vst::audioMasterVersion ? 2400 : 0;
  return host->answer(effect, opcode, index, value, ptr, opt);
}

// Each call is logged first, then offered to the hook, and reaches the switch only if the hook
// returns false. A call the hook answers is therefore in the log, up to its limit, but leaves no
// trace in the records kept by the switch, such as automation().
std::intptr_t Host::answer(vst::AEffect* effect, std::int32_t opcode, std::int32_t index,
                           std::intptr_t value, void* ptr, float opt) {
  const HostCall call{opcode, index, value, opt, effect == nullptr};
  // Bounded, so long renders do not grow the log without end.
  if (callLog_.size() < kMaxLoggedCalls) callLog_.push_back(call);
  if (hook) {
    std::intptr_t result = 0;
    if (hook(call, ptr, result)) return result;
  }
  switch (opcode) {
    case vst::audioMasterVersion:
      return hostVersion;
    case vst::audioMasterAutomate:
      automation_.push_back({index, opt});
      return 0;
    case vst::audioMasterCurrentId:
      // The record is not known yet while the entry point runs, so a plug-in that asks then gets
      // 0.
      return effect_ ? effect_->uniqueID : 0;
    case vst::audioMasterIdle:
      return 1;
    case kAudioMasterWantMidi:
      return 1;
    case vst::audioMasterGetTime: {
      // Counted before the check below, so requests answered with null are included. The mask is
      // only recorded: validFlags go out the same whatever fields the plug-in asked for.
      ++timeRequests_;
      lastTimeRequestMask_ = value;
      if (!transport.provideTimeInfo) return 0;
      timeInfo_ = vst::VstTimeInfo{};
      timeInfo_.samplePos = transport.samplePos;
      timeInfo_.sampleRate = sampleRate_;
      timeInfo_.ppqPos = transport.ppqPos;
      timeInfo_.tempo = transport.tempo;
      timeInfo_.barStartPos = transport.barStartPos;
      timeInfo_.cycleStartPos = transport.cycleStartPos;
      timeInfo_.cycleEndPos = transport.cycleEndPos;
      timeInfo_.timeSigNumerator = transport.timeSigNumerator;
      timeInfo_.timeSigDenominator = transport.timeSigDenominator;
      std::int32_t flags = transport.validFlags;
      if (transport.playing) flags |= vst::kVstTransportPlaying;
      if (transport.recording) flags |= vst::kVstTransportRecording;
      if (transport.cycleActive) flags |= vst::kVstTransportCycleActive;
      timeInfo_.flags = flags;
      // The plug-in gets a pointer to a member, so it stays readable after this call returns. The
      // next request overwrites it.
      return reinterpret_cast<std::intptr_t>(&timeInfo_);
    }
    case vst::audioMasterProcessEvents: {
      const auto* events = static_cast<const vst::VstEvents*>(ptr);
      if (!events) return 0;
      for (std::int32_t i = 0; i < events->numEvents; ++i) {
        const vst::VstEvent* e = events->events[i];
        if (!e) continue;
        // The fields are copied, because the event belongs to the plug-in and may be gone after
        // the call. The data bytes stay zero unless it is a MIDI event.
        SentEvent sent{e->type, e->byteSize, e->deltaFrames, {0, 0, 0, 0}};
        if (e->type == vst::kVstMidiType) {
          const auto* m = reinterpret_cast<const vst::VstMidiEvent*>(e);
          for (int b = 0; b < 4; ++b) sent.data[b] = static_cast<std::uint8_t>(m->midiData[b]);
        }
        sentMidi_.push_back(sent);
      }
      return 1;
    }
    case vst::audioMasterIOChanged:
      return 0;
    case vst::audioMasterSizeWindow:
      return 0;
    case vst::audioMasterGetSampleRate:
      // The answer is an integer, so a fraction of the rate is cut off here; the time info carries
      // the full value.
      return static_cast<std::intptr_t>(sampleRate_);
    case vst::audioMasterGetBlockSize:
      return blockSize_;
    case vst::audioMasterGetCurrentProcessLevel:
      return inProcess_ ? kProcessLevelRealtime : kProcessLevelUser;
    case vst::audioMasterGetAutomationState:
      return kAutomationOff;
    case vst::audioMasterGetVendorString:
      CopyBounded(ptr, vendorString, 63);
      return ptr ? 1 : 0;
    case vst::audioMasterGetProductString:
      CopyBounded(ptr, productString, 63);
      return ptr ? 1 : 0;
    case vst::audioMasterGetVendorVersion:
      return 1;
    case vst::audioMasterCanDo: {
      if (!ptr) return 0;
      const std::string text(static_cast<const char*>(ptr));
      return std::find(canDoYes.begin(), canDoYes.end(), text) != canDoYes.end() ? 1 : 0;
    }
    case vst::audioMasterGetLanguage:
      return kAudioMasterGetLanguageEnglish;
    case vst::audioMasterUpdateDisplay:
    case vst::audioMasterBeginEdit:
    case vst::audioMasterEndEdit:
      return 1;
    default:
      return 0;
  }
}

// Each failure after dlopen unloads the library and clears library_, so the same Host can try
// another file. The record is stored only once its magic has been checked.
bool Host::load(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  if (library_ || effect_) return fail("a plug-in is already loaded");
  // With keepMapped, dlclose leaves the file mapped: a plug-in that links
  // its C++ runtime statically holds process-wide allocations (exception
  // pools, caches) that unloading would orphan, and a leak report can still
  // name the plug-in's code.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
  // With RTLD_NOW an unresolved symbol makes dlopen fail here, and not later in the middle of a
  // block.
  if (!library_) {
    const char* why = dlerror();
    return fail(why ? why : "dlopen failed");
  }
  using Entry = vst::AEffect* (*)(vst::AudioMasterCallback);
  void* symbol = dlsym(library_, "VSTPluginMain");
  // Older plug-ins export the same entry under these names.
  if (!symbol) symbol = dlsym(library_, "main_plugin");
  if (!symbol) symbol = dlsym(library_, "main");
  if (!symbol) {
    dlclose(library_);
    library_ = nullptr;
    return fail("no VSTPluginMain in " + path);
  }
  Entry entry = reinterpret_cast<Entry>(symbol);
  // Saved and put back, not just cleared, so that a load started inside another plug-in's entry
  // call leaves the outer host in place.
  Host* previous = tCreating;
  tCreating = this;
  vst::AEffect* effect = entry(passNullCallback ? nullptr : &Host::Callback);
  tCreating = previous;
  if (!effect) {
    dlclose(library_);
    library_ = nullptr;
    return fail("VSTPluginMain returned null");
  }
  // Checked before the record is registered or any of its function pointers is called, as a wrong
  // magic means the other fields cannot be relied on.
  if (effect->magic != vst::kEffectMagic) {
    dlclose(library_);
    library_ = nullptr;
    return fail("the record has no VstP magic");
  }
  effect_ = effect;
  // Has to come before effOpen: plug-ins call back with their record while opening, and tCreating
  // no longer points here by then.
  Register(effect, this);
  if (openOnLoad) dispatch(vst::effOpen);
  if (error) error->clear();
  return true;
}

// Drops the record without calling the plug-in. The library stays loaded, so close() still has its
// dlclose to do.
void Host::forget() {
  if (effect_) Unregister(effect_);
  effect_ = nullptr;
  resumed_ = false;
}

// The order matters: switch off, effClose, forget the record, and unload last, because the
// plug-in's code has to be present for the earlier steps. If effClose was already sent through
// dispatch(), effect_ is null and only the unloading is left.
void Host::close() {
  if (effect_) {
    if (resumed_) dispatch(vst::effMainsChanged, 0, 0);
    vst::AEffect* e = effect_;
    e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
    // Comes after effClose, so that callbacks made while closing still find this host.
    forget();
  }
  if (library_) {
    dlclose(library_);
    library_ = nullptr;
  }
}

std::intptr_t Host::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value,
                             void* ptr, float opt) {
  // Without a plug-in every opcode answers 0, so the string getters return empty text and the
  // numeric ones 0.
  if (!effect_ || !effect_->dispatcher) return 0;
  vst::AEffect* e = effect_;
  const std::intptr_t result = e->dispatcher(e, opcode, index, value, ptr, opt);
  // The plug-in frees its record during effClose, so the host must let go of the pointer at once.
  if (opcode == vst::effClose) forget();
  // Tracked here and not in resume(), so that a caller sending the opcode directly also gets a
  // proper switch-off in close().
  if (opcode == vst::effMainsChanged) resumed_ = value != 0;
  return result;
}

void Host::processReplacingRaw(float** inputs, float** outputs, std::int32_t frames) {
  if (!effect_) return;
  // Lets the callback report the real-time process level to a plug-in that asks while it renders.
  inProcess_ = true;
  if (effect_->processReplacing) {
    effect_->processReplacing(effect_, inputs, outputs, frames);
  } else if (effect_->process) {
    // The older call adds to the output buffers instead of replacing them, so their earlier
    // content is part of the result.
    effect_->process(effect_, inputs, outputs, frames);
  }
  inProcess_ = false;
}

std::string Host::readString(std::int32_t opcode, std::int32_t index) {
  // Generous and zeroed: many plug-ins write more than the nominal limits.
  char buffer[512] = {};
  dispatch(opcode, index, 0, buffer, 0.0f);
  // Covers a plug-in that filled the buffer to the end. If it wrote nothing, the zeroed buffer
  // gives an empty string.
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

std::string Host::name() { return readString(vst::effGetEffectName, 0); }
std::string Host::vendor() { return readString(vst::effGetVendorString, 0); }
std::string Host::product() { return readString(vst::effGetProductString, 0); }
std::int32_t Host::vendorVersion() {
  return static_cast<std::int32_t>(dispatch(vst::effGetVendorVersion));
}
std::int32_t Host::uniqueId() const { return effect_ ? effect_->uniqueID : 0; }
std::int32_t Host::version() const { return effect_ ? effect_->version : 0; }
std::int32_t Host::flags() const { return effect_ ? effect_->flags : 0; }
std::int32_t Host::numParams() const { return effect_ ? effect_->numParams : 0; }
std::int32_t Host::numPrograms() const { return effect_ ? effect_->numPrograms : 0; }
std::int32_t Host::numInputs() const { return effect_ ? effect_->numInputs : 0; }
std::int32_t Host::numOutputs() const { return effect_ ? effect_->numOutputs : 0; }

std::intptr_t Host::canDo(const std::string& text) {
  // Copied because the dispatcher takes a writable pointer, and the plug-in must not be able to
  // change the caller's string.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return dispatch(vst::effCanDo, 0, 0, buffer.data(), 0.0f);
}

std::string Host::paramName(std::int32_t index) { return readString(vst::effGetParamName, index); }
std::string Host::paramLabel(std::int32_t index) {
  return readString(vst::effGetParamLabel, index);
}
std::string Host::paramDisplay(std::int32_t index) {
  return readString(vst::effGetParamDisplay, index);
}

void Host::setParameter(std::int32_t index, float normalised) {
  // Parameters have their own function pointers in the record and do not go through the
  // dispatcher. The value is passed on without clamping.
  if (effect_ && effect_->setParameter) effect_->setParameter(effect_, index, normalised);
}

float Host::getParameter(std::int32_t index) {
  return effect_ && effect_->getParameter ? effect_->getParameter(effect_, index) : 0.0f;
}

std::intptr_t Host::string2Parameter(std::int32_t index, const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return dispatch(vst::effString2Parameter, index, 0, buffer.data(), 0.0f);
}

void Host::setSampleRate(double rate) {
  // Kept as a double for the time info and the transport; the plug-in gets it as a float in opt.
  // It is stored even when no plug-in is loaded.
  sampleRate_ = rate;
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
}

void Host::setBlockSize(std::int32_t frames) {
  // Also the size that output(), input() and fillOutputs() use when they have to make buffers.
  // Unlike the rate, it travels in value.
  blockSize_ = frames;
  dispatch(vst::effSetBlockSize, 0, frames, nullptr, 0.0f);
}

void Host::resume() { dispatch(vst::effMainsChanged, 0, 1); }
void Host::suspend() { dispatch(vst::effMainsChanged, 0, 0); }

void Host::midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t frame) {
  queue_.push_back({frame, {status, data1, data2}});
}

// The masks keep each byte valid by wrapping, not clamping. Note 60 with velocity 100 on channel 2
// gives 0x92 0x3C 0x64, but velocity 128 becomes 0, which MIDI treats as a note-off.
void Host::noteOn(int note, int velocity, std::int32_t frame, int channel) {
  midi(static_cast<std::uint8_t>(0x90 | (channel & 15)), static_cast<std::uint8_t>(note & 127),
       static_cast<std::uint8_t>(velocity & 127), frame);
}

void Host::noteOff(int note, std::int32_t frame, int channel, int velocity) {
  midi(static_cast<std::uint8_t>(0x80 | (channel & 15)), static_cast<std::uint8_t>(note & 127),
       static_cast<std::uint8_t>(velocity & 127), frame);
}

// Controller 64 with value 127 on channel 0 gives 0xB0 0x40 0x7F.
void Host::controlChange(int controller, int value, std::int32_t frame, int channel) {
  midi(static_cast<std::uint8_t>(0xB0 | (channel & 15)),
       static_cast<std::uint8_t>(controller & 127), static_cast<std::uint8_t>(value & 127), frame);
}

std::intptr_t Host::processEvents(const std::vector<vst::VstEvent*>& events) {
  // A VstEvents header followed by its pointer array, in pointer-sized words.
  const std::size_t headerWords = offsetof(vst::VstEvents, events) / sizeof(void*);
  // With the array at offset 16 and 8-byte pointers, three events take 2 + 3 = 5 words. The
  // minimum of two matches the array VstEvents itself declares, so the storage is never smaller
  // than the struct. Being a member, it stays allocated after the call.
  eventsStorage_.assign(headerWords + std::max<std::size_t>(events.size(), 2), nullptr);
  auto* header = reinterpret_cast<vst::VstEvents*>(eventsStorage_.data());
  header->numEvents = static_cast<std::int32_t>(events.size());
  header->reserved = 0;
  for (std::size_t i = 0; i < events.size(); ++i) header->events[i] = events[i];
  return dispatch(vst::effProcessEvents, 0, 0, header, 0.0f);
}

// Turns the queue into VstMidiEvent records and sends them in one call, in the order they were
// queued; they are not sorted by frame.
std::intptr_t Host::deliverMidi() {
  if (queue_.empty()) return 0;
  // Sized once before any address is taken, because growing it later would move the events the
  // pointers refer to.
  midiStorage_.assign(queue_.size(), vst::VstMidiEvent{});
  std::vector<vst::VstEvent*> pointers(queue_.size());
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    vst::VstMidiEvent& m = midiStorage_[i];
    m.type = vst::kVstMidiType;
    m.byteSize = static_cast<std::int32_t>(sizeof(vst::VstMidiEvent));
    m.deltaFrames = queue_[i].frame;
    for (int b = 0; b < 3; ++b) m.midiData[b] = static_cast<char>(queue_[i].data[b]);
    pointers[i] = reinterpret_cast<vst::VstEvent*>(&m);
  }
  // Emptied before the call out, so that MIDI queued while the plug-in handles these events waits
  // for the next block and is not lost.
  queue_.clear();
  return processEvents(pointers);
}

// Buffers only grow in length, so a shorter block keeps the earlier samples beyond its end. There
// are at least two outputs, so a mono plug-in still has an output(1), and at least one frame, so
// each buffer has an address to pass.
void Host::ensureBuffers(std::int32_t frames) {
  const std::size_t n = static_cast<std::size_t>(std::max(frames, 1));
  const int outs = std::max(numOutputs(), 2);
  const int ins = std::max(numInputs(), 0);
  outputs_.resize(static_cast<std::size_t>(outs));
  inputs_.resize(static_cast<std::size_t>(ins));
  for (auto& b : outputs_)
    if (b.size() < n) b.resize(n, 0.0f);
  for (auto& b : inputs_)
    if (b.size() < n) b.resize(n, 0.0f);
  outputPtrs_.resize(outputs_.size());
  inputPtrs_.resize(std::max<std::size_t>(inputs_.size(), 1));
  // Set again on each call, as the resizing above may have moved the samples.
  for (std::size_t c = 0; c < outputs_.size(); ++c) outputPtrs_[c] = outputs_[c].data();
  // A plug-in without inputs still gets a valid array, whose one entry is null. With inputs, the
  // loop below replaces it.
  inputPtrs_[0] = nullptr;
  for (std::size_t c = 0; c < inputs_.size(); ++c) inputPtrs_[c] = inputs_[c].data();
}

void Host::advanceTransport(std::int32_t frames) {
  if (!transport.playing || frames <= 0) return;
  transport.samplePos += frames;
  // ppqPos counts quarter notes: 24000 frames at 48000 Hz are 0.5 s, which at tempo 120 is 0.5 *
  // 120 / 60 = 1.
  if (sampleRate_ > 0.0) transport.ppqPos += frames / sampleRate_ * transport.tempo / 60.0;
}

void Host::process(std::int32_t frames) {
  ensureBuffers(frames);
  process(inputPtrs_.data(), outputPtrs_.data(), frames);
}

void Host::process(float** inputs, float** outputs, std::int32_t frames) {
  // MIDI goes first because its frame offsets refer to the block that follows. The transport moves
  // last, so during the block the plug-in reads the position of its first frame.
  deliverMidi();
  processReplacingRaw(inputs, outputs, frames);
  lastFrames_ = frames;
  advanceTransport(frames);
}

std::vector<float>& Host::output(int channel) {
  // A negative channel turns into a huge index here. If the channel still does not exist after the
  // buffers are made, at() throws std::out_of_range. The buffer may be longer than the last block.
  if (static_cast<std::size_t>(channel) >= outputs_.size() || outputs_.empty())
    ensureBuffers(blockSize_);
  return outputs_.at(static_cast<std::size_t>(channel));
}

std::vector<float>& Host::input(int channel) {
  // For a plug-in without inputs this makes no buffer, and at() throws for any channel.
  if (static_cast<std::size_t>(channel) >= inputs_.size()) ensureBuffers(blockSize_);
  return inputs_.at(static_cast<std::size_t>(channel));
}

void Host::fillOutputs(float value) {
  ensureBuffers(blockSize_);
  // Fills the whole buffers, not just one block, so samples left from a longer block are
  // overwritten as well.
  for (auto& b : outputs_) std::fill(b.begin(), b.end(), value);
}

float Host::peak(int channel) const {
  if (static_cast<std::size_t>(channel) >= outputs_.size()) return 0.0f;
  const auto& b = outputs_[static_cast<std::size_t>(channel)];
  // Limited to the frames of the last block, since the buffer may hold older samples after them. A
  // zero or negative frame count gives a peak of 0.
  const std::size_t n = std::min(b.size(), static_cast<std::size_t>(std::max(lastFrames_, 0)));
  float p = 0.0f;
  // A NaN sample is passed over, because comparing with it is false and max then keeps p.
  for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(b[i]));
  return p;
}

// The plug-in stores the address of its own memory in `data`; the bytes are copied so that the
// caller's state does not depend on it. `out` is cleared first, so nothing of an earlier state
// remains when there is no chunk. Index 1 asks for the current program, 0 for the whole bank.
std::intptr_t Host::getChunk(std::vector<std::uint8_t>& out, bool preset) {
  void* data = nullptr;
  const std::intptr_t size = dispatch(vst::effGetChunk, preset ? 1 : 0, 0, &data, 0.0f);
  out.clear();
  if (size > 0 && data) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.assign(bytes, bytes + size);
  }
  return size;
}

std::intptr_t Host::setChunk(const void* data, std::size_t size, bool preset) {
  // The cast is needed just because the dispatcher takes a plain void pointer for every opcode.
  return dispatch(vst::effSetChunk, preset ? 1 : 0, static_cast<std::intptr_t>(size),
                  const_cast<void*>(data), 0.0f);
}

std::intptr_t Host::vendorSpecific(std::int32_t command, std::intptr_t value, void* ptr,
                                   float opt) {
  return dispatch(vst::effVendorSpecific, command, value, ptr, opt);
}

std::intptr_t Host::program() { return dispatch(vst::effGetProgram); }
void Host::setProgram(std::int32_t program) { dispatch(vst::effSetProgram, 0, program); }
std::string Host::programName() { return readString(vst::effGetProgramName, 0); }

// Also makes room in the call log, which stops recording at kMaxLoggedCalls. The automation and
// MIDI lists have no such limit, so a long run relies on this call. The transport is left as it
// is.
void Host::clearRecords() {
  automation_.clear();
  sentMidi_.clear();
  callLog_.clear();
  timeRequests_ = 0;
  lastTimeRequestMask_ = 0;
}

}  // namespace qxhost
