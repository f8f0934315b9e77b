// The VST 2.4 boundary: the exported entry point, the effect record, its
// three plain callbacks and the dispatcher. Every call finds the plug-in
// through the record's `object` field and does nothing without one. Each
// place the host enters carries the thread it comes on (common/threads.h).
#include "shell/entry.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "instrument/instrument.h"
#include "plugin/c_locale.h"
#include "plugin/host_calls.h"
#include "plugin/plugin.h"
#include "shell/processing.h"
#include "shell/vst2.h"

namespace mpc {
namespace {

// Answered as is to effGetVstVersion, in the form where 2400 means version 2.4.
constexpr vst::VstInt32 kVstVersion = 2400;
constexpr vst::VstInt32 kMidiChannels = 16;

// Per-opcode text limits: the host's buffer must hold the limit plus one.
constexpr std::size_t kProgramNameLimit = 24;
// With the terminator this needs 32 bytes from the host. Labels, names and display texts share the
// limit, and a longer text is cut without any sign to the host.
constexpr std::size_t kParamTextLimit = 31;
constexpr std::size_t kEffectNameLimit = 32;
constexpr std::size_t kVendorLimit = 64;
constexpr std::size_t kProductLimit = 64;
// This one and the next are sized to the record's own arrays: 63 + 1 fills label[64] and 7 + 1
// fills shortLabel[8]. Raising either would write past its field.
constexpr std::size_t kPropertyLabelLimit = 63;
constexpr std::size_t kPropertyShortLabelLimit = 7;

// Null for a null record and also for a record whose `object` is still null, so callers need one
// test for both cases.
Plugin* Object(vst::AEffect* effect) {
  return effect ? static_cast<Plugin*>(effect->object) : nullptr;
}

// Host indices are signed and unchecked. This must pass before any cast to size_t, where -1 would
// become a huge subscript into `params`. The plug-in itself must already be known to be non-null.
bool ValidParam(const Plugin* plugin, vst::VstInt32 index) {
  return index >= 0 && index < plugin->numParameters();
}

// Copies at most `limit` characters and always terminates.
void CopyBounded(void* ptr, const char* source, std::size_t limit) {
  // A null destination is ignored, which lets the name and label opcodes pass the host's pointer
  // on unchecked.
  if (!ptr) return;
  char* out = static_cast<char*>(ptr);
  std::size_t n = 0;
  // A null source skips the loop with n at 0, so the result is an empty string.
  if (source)
    while (n < limit && source[n] != '\0') {
      out[n] = source[n];
      ++n;
    }
  // n is at most `limit` here. With limit 7, "Attack Time" gives "Attack " and the terminator
  // lands at offset 7, the eighth byte.
  out[n] = '\0';
}

// Float to int by truncation toward zero, saturated.
vst::VstInt32 Truncate(float x) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  // 2^31 is the first float past the range; every float below it fits.
  if (x >= 2147483648.0f) return 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would
  // apply only after the literal.
  if (x <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<vst::VstInt32>(x);
}

// Narrowing an out-of-range double to float is undefined; saturate to the
// infinities, which the mappings clamp into range.
float ToFloat(double d) {
  // The comparison is made in double, before any narrowing: 1e39 exceeds FLT_MAX and becomes
  // +infinity. NaN fails both tests and passes through, so callers reject it first.
  if (d > static_cast<double>(FLT_MAX)) return INFINITY;
  if (d < -static_cast<double>(FLT_MAX)) return -INFINITY;
  return static_cast<float>(d);
}

// [any] Hosts automate from their audio thread as well as their main one.
void SetParameterCallback(vst::AEffect* effect, vst::VstInt32 index, float value) {
  Plugin* plugin = Object(effect);
  // The call reaches the plug-in without the dispatcher's lock, so it can run while a serialised
  // opcode is in progress. A bad index or a NaN is dropped and the host is not told, as the
  // callback returns nothing.
  if (!plugin || !ValidParam(plugin, index) || std::isnan(value)) return;
  plugin->setParameterNormalized(index, value);
}

// [any]
float GetParameterCallback(vst::AEffect* effect, vst::VstInt32 index) {
  Plugin* plugin = Object(effect);
  if (!plugin || !ValidParam(plugin, index)) return 0.0f;
  return plugin->getParameterNormalized(index);
}

// [audio]
void ProcessReplacingCallback(vst::AEffect* effect, float** inputs, float** outputs,
                              vst::VstInt32 frames) {
  Plugin* plugin = Object(effect);
  if (!plugin || frames <= 0) return;
  ProcessReplacing(*plugin, inputs, outputs, frames);
}

// Turns typed text into a plain value, trying names first and numbers second. Returns 1 when the
// parameter was set and 0 when the text was refused, in which case the parameter is left alone.
vst::VstIntPtr String2Parameter(Plugin* plugin, vst::VstInt32 index, const char* text) {
  if (!text || !ValidParam(plugin, index)) return 0;
  const ParameterInfo& info = plugin->params[static_cast<std::size_t>(index)];
  float value = 0.0f;
  bool matched = false;
  // Four exact spellings are known by name. Other text, "ON" included, goes on to the number
  // parser, so "1" also switches the parameter on.
  if (info.kind == kBool) {
    if (std::strcmp(text, "on") == 0 || std::strcmp(text, "On") == 0) {
      value = 1.0f;
      matched = true;
    } else if (std::strcmp(text, "Off") == 0 || std::strcmp(text, "off") == 0) {
      value = 0.0f;
      matched = true;
    }
  } else if (info.kind == kChoice) {
    // The position in the list is the plain value: with choices A, B, C the text "B" gives 1. The
    // match is exact and the first of two equal names wins.
    for (std::size_t i = 0; i < info.choices.size() && !matched; ++i) {
      if (info.choices[i] == text) {
        value = static_cast<float>(i);
        matched = true;
      }
    }
    // A choice never falls through to the number parser, so "2" is refused unless a choice is
    // spelled that way.
    if (!matched) return 0;
  }
  if (!matched) {
    char* end = nullptr;
    const double parsed = ParseDoubleC(text, &end);
    // An end pointer still at the start means that no number was read. What follows a number is
    // not examined.
    if (end == text) return 0;
    // "nan" parses, but a NaN must never become a parameter value.
    if (std::isnan(parsed)) return 0;
    value = ToFloat(parsed);
  }
  // The value is in the parameter's own units, not the 0 to 1 scale of SetParameterCallback.
  // Infinities from ToFloat may arrive here too.
  plugin->setParameterPlain(index, value);
  return 1;
}

// Describes one input or output pin, numbered from 1 for the user. With two outputs, index 0 gives
// "Out 1" and "Out1" with the stereo flag, and index 1 is active only. With three, index 2 has no
// partner and stays mono.
vst::VstIntPtr PinProperties(const Plugin* plugin, vst::VstInt32 index, void* ptr, bool input) {
  const vst::VstInt32 count = input ? plugin->numInputs : plugin->numOutputs;
  if (!ptr || index < 0 || index >= count) return 0;
  auto* pin = static_cast<vst::VstPinProperties*>(ptr);
  // Clears the arrangement type and the reserved bytes, which are not set below.
  std::memset(pin, 0, sizeof *pin);
  const char* text = input ? "In" : "Out";
  FormatC(pin->label, sizeof pin->label, "%s %d", text, index + 1);
  FormatC(pin->shortLabel, sizeof pin->shortLabel, "%s%d", text, index + 1);
  // Even pins open a stereo pair with the next one.
  pin->flags = (index % 2 == 0 && index + 1 < count) ? (vst::kVstPinIsActive | vst::kVstPinIsStereo)
                                                     : vst::kVstPinIsActive;
  return 1;
}

vst::VstIntPtr ParameterProperties(const Plugin* plugin, vst::VstInt32 index, void* ptr) {
  if (!ptr || !ValidParam(plugin, index)) return 0;
  const ParameterInfo& info = plugin->params[static_cast<std::size_t>(index)];
  auto* props = static_cast<vst::VstParameterProperties*>(ptr);
  std::memset(props, 0, sizeof *props);
  CopyBounded(props->label, info.name.c_str(), kPropertyLabelLimit);
  CopyBounded(props->shortLabel, info.name.c_str(), kPropertyShortLabelLimit);
  // The flags tell the host which fields to read. Integer and choice parameters offer their range
  // with a step of 1, a switch needs no range, and a float sets no flag, so its zeroed step fields
  // are not announced.
  switch (info.kind) {
    case kInt:
    case kChoice:
      props->flags |= vst::kVstParameterUsesIntegerMinMax | vst::kVstParameterUsesIntStep;
      props->minInteger = Truncate(info.min);
      props->maxInteger = Truncate(info.max);
      props->stepInteger = 1;
      props->largeStepInteger = 1;
      break;
    case kBool:
      props->flags |= vst::kVstParameterIsSwitch;
      break;
    case kFloat:
    default:
      break;
  }
  return 1;
}

// Answers 1 for yes, -1 for no and 0 for don't know. MPE support answers 0 rather than -1 when no
// parameter has that role, the same answer an unknown question gets.
vst::VstIntPtr CanDo(const Plugin* plugin, const char* text) {
  if (!text) return 0;
  auto is = [text](const char* s) { return std::strcmp(text, s) == 0; };
  if (is("receiveVstEvents") || is("receiveVstMidiEvent"))
    return (plugin->isInstrument || plugin->receivesMidi) ? 1 : -1;
  if (is("sendVstEvents") || is("sendVstMidiEvent")) return plugin->sendsMidi ? 1 : -1;
  if (is("receiveVstTimeInfo")) return 1;
  if (is("MPE") || is("mpcMPESettings")) return plugin->roleParams[kMpeEnabledParam] >= 0 ? 1 : 0;
  if (is("bypass")) return -1;
  if (is("offline")) return -1;
  return 0;
}

// The opcodes that read or write what several host threads may share: the
// program number, parameter texts, state and the vendor commands. The chunk,
// descriptor and program calls also lock inside the base, for callers that
// are not this dispatcher.
bool SerialisedOpcode(vst::VstInt32 opcode) {
  // effProcessEvents is not listed, so the audio thread never waits for this lock in the
  // dispatcher. A new opcode runs unlocked until it is added here.
  switch (opcode) {
    case vst::effSetProgram:
    case vst::effGetProgram:
    case vst::effGetProgramName:
    case vst::effGetParamDisplay:
    case vst::effGetChunk:
    case vst::effSetChunk:
    case vst::effString2Parameter:
    case vst::effVendorSpecific:
      return true;
    default:
      return false;
  }
}

// [main] for every opcode but effProcessEvents, which comes on [audio] just
// before processReplacing; the opcodes that share state between several
// host threads are serialised.
vst::VstIntPtr Dispatcher(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index,
                          vst::VstIntPtr value, void* ptr, float opt) {
  Plugin* plugin = Object(effect);
  if (!plugin) return 0;
  // Created unlocked and taken only for the listed opcodes, then held until return, so texts are
  // copied out under the lock. The mutex is recursive: a nested lock by the same thread succeeds
  // instead of deadlocking.
  std::unique_lock<std::recursive_mutex> serialised(plugin->hostCalls->lock, std::defer_lock);
  if (SerialisedOpcode(opcode)) serialised.lock();
  switch (opcode) {
    case vst::effClose:
      // The mutex dies with the plug-in. effClose must therefore stay out of SerialisedOpcode, or
      // `serialised` would unlock a destroyed mutex on return. The record is freed last, with free
      // because MakeEffect used calloc.
      delete plugin;
      std::free(effect);
      return 0;
    case vst::effSetProgram:
      // The program index travels in a pointer-sized value; anything that
      // does not fit 32 bits names no program.
      if (value >= INT32_MIN && value <= INT32_MAX)
        plugin->selectProgram(static_cast<std::int32_t>(value));
      return 0;
    case vst::effGetProgram:
      return plugin->currentProgram;
    case vst::effGetProgramName: {
      if (!ptr) return 0;
      // A plug-in without programs still reports one to the host (see MakeEffect), and this is its
      // name.
      const char* text = "Default";
      if (!plugin->programs.empty()) {
        const std::int32_t p = plugin->currentProgram;
        text = (p >= 0 && p < static_cast<std::int32_t>(plugin->programs.size()))
                   ? plugin->programs[static_cast<std::size_t>(p)].name.c_str()
                   : "";
      }
      CopyBounded(ptr, text, kProgramNameLimit);
      return 0;
    }
    case vst::effGetParamLabel:
      if (ValidParam(plugin, index))
        CopyBounded(ptr, plugin->params[static_cast<std::size_t>(index)].unit.c_str(),
                    kParamTextLimit);
      return 0;
    case vst::effGetParamDisplay:
      if (ValidParam(plugin, index)) {
        // Held in a local so that the characters outlive the copy below.
        const std::string text = plugin->parameterText(index);
        CopyBounded(ptr, text.c_str(), kParamTextLimit);
      }
      return 0;
    case vst::effGetParamName:
      if (ValidParam(plugin, index))
        CopyBounded(ptr, plugin->params[static_cast<std::size_t>(index)].name.c_str(),
                    kParamTextLimit);
      return 0;
    case vst::effSetSampleRate:
      plugin->setSampleRate(static_cast<double>(opt));
      return 0;
    case vst::effSetBlockSize:
      plugin->setBlockSize(static_cast<std::int32_t>(value));
      return 0;
    case vst::effMainsChanged:
      if (value != 0)
        plugin->resume();
      else
        plugin->suspend();
      return 0;
    case vst::effGetChunk: {
      if (!ptr) return 0;
      const std::uint8_t* data = nullptr;
      // The host receives the address of the bytes, not a copy, so they must stay readable after
      // this call returns. The const_cast is there only because the interface passes a plain
      // void*.
      const std::size_t size = plugin->buildChunk(&data);
      *static_cast<void**>(ptr) = const_cast<std::uint8_t*>(data);
      return static_cast<vst::VstIntPtr>(size);
    }
    case vst::effSetChunk:
      // A negative size would turn into a huge length in the cast to size_t.
      if (value < 0) return 0;
      return plugin->applyChunk(static_cast<const std::uint8_t*>(ptr),
                                static_cast<std::size_t>(value))
                 ? 1
                 : 0;
    case vst::effProcessEvents:
      QueueEvents(*plugin, static_cast<const vst::VstEvents*>(ptr));
      return 1;
    case vst::effCanBeAutomated:
      if (!ValidParam(plugin, index)) return 0;
      return plugin->params[static_cast<std::size_t>(index)].automatable ? 1 : 0;
    case vst::effString2Parameter:
      return String2Parameter(plugin, index, static_cast<const char*>(ptr));
    case vst::effGetProgramNameIndexed: {
      if (index < 0) return 0;
      const char* text = nullptr;
      // An empty list acts as a single program at index 0. Unlike effGetProgramName, an index out
      // of range answers 0 and leaves the host's buffer untouched.
      if (plugin->programs.empty()) {
        if (index != 0) return 0;
        text = "Default";
      } else {
        if (index >= static_cast<vst::VstInt32>(plugin->programs.size())) return 0;
        text = plugin->programs[static_cast<std::size_t>(index)].name.c_str();
      }
      CopyBounded(ptr, text, kProgramNameLimit);
      return 1;
    }
    case vst::effGetInputProperties:
      return PinProperties(plugin, index, ptr, true);
    case vst::effGetOutputProperties:
      return PinProperties(plugin, index, ptr, false);
    case vst::effGetPlugCategory:
      return plugin->isInstrument ? vst::kPlugCategSynth : vst::kPlugCategEffect;
    case vst::effGetEffectName:
      CopyBounded(ptr, plugin->name, kEffectNameLimit);
      return 1;
    case vst::effGetVendorString:
      CopyBounded(ptr, plugin->vendor, kVendorLimit);
      return 1;
    case vst::effGetProductString:
      CopyBounded(ptr, plugin->name, kProductLimit);
      return 1;
    case vst::effGetVendorVersion:
      return plugin->version;
    case vst::effVendorSpecific:
      // Only these two commands go further; other vendor calls answer 0 here.
      if (index != mpc::kMpeCommand && index != mpc::kDescriptorCommand) return 0;
      return plugin->vendorSpecific(index, value, ptr);
    case vst::effCanDo:
      return CanDo(plugin, static_cast<const char*>(ptr));
    case vst::effGetTailSize:
      return plugin->tailSize;
    case vst::effGetParameterProperties:
      return ParameterProperties(plugin, index, ptr);
    case vst::effGetVstVersion:
      return kVstVersion;
    case vst::effSetProcessPrecision:
      // Only 32-bit processing is accepted, in line with the null processDoubleReplacing in the
      // record.
      return value == vst::kVstProcessPrecision32 ? 1 : 0;
    case vst::effGetNumMidiInputChannels:
      return (plugin->isInstrument || plugin->receivesMidi) ? kMidiChannels : 0;
    case vst::effGetNumMidiOutputChannels:
      return plugin->sendsMidi ? kMidiChannels : 0;
    default:
      return 0;
  }
}

}  // namespace

// Code outside shell/ does not include vst2.h and uses its own constant for this opcode. The build
// stops if the two drift apart.
static_assert(kHostAutomate == vst::audioMasterAutomate);

// [main]
vst::AEffect* MakeEffect(Plugin* plugin, HostCallback hostCallback) {
  if (!plugin) return nullptr;
  // Zeroed memory gives the reserved fields, `user` and `future` their required zeros without
  // naming them.
  auto* effect = static_cast<vst::AEffect*>(std::calloc(1, sizeof(vst::AEffect)));
  if (!effect) {
    // Ownership passed to this function with the call, so the failure path must release the
    // plug-in; the caller does not.
    delete plugin;
    return nullptr;
  }
  effect->magic = vst::kEffectMagic;
  effect->dispatcher = &Dispatcher;
  effect->process = nullptr;
  effect->setParameter = &SetParameterCallback;
  effect->getParameter = &GetParameterCallback;
  // The count is fixed here and must agree with the "Default" fallback in the dispatcher.
  effect->numPrograms =
      plugin->programs.empty() ? 1 : static_cast<vst::VstInt32>(plugin->programs.size());
  effect->numParams = plugin->numParameters();
  effect->numInputs = plugin->numInputs;
  effect->numOutputs = plugin->numOutputs;
  effect->flags = vst::effFlagsCanReplacing | vst::effFlagsProgramChunks;
  if (plugin->isInstrument) effect->flags |= vst::effFlagsIsSynth;
  effect->initialDelay = plugin->initialDelay;
  effect->ioRatio = 1.0f;
  effect->object = plugin;
  effect->uniqueID = plugin->uniqueId;
  effect->version = plugin->version;
  effect->processReplacing = &ProcessReplacingCallback;
  effect->processDoubleReplacing = nullptr;
  // The back link and the callback are both needed before the plug-in can call the host: the time
  // and MIDI output paths do nothing while either is null.
  plugin->effect = effect;
  plugin->hostCallback = hostCallback;
  return effect;
}

}  // namespace mpc

// [main]
extern "C" __attribute__((visibility("default"))) vst::AEffect* VSTPluginMain(
    vst::AudioMasterCallback hostCallback) {
  // A host that answers 0 to the version query is refused before anything is built. A null
  // callback is accepted and gives a plug-in without a host. The query passes a null effect
  // because no record exists yet.
  if (hostCallback && hostCallback(nullptr, vst::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
    return nullptr;
  mpc::Plugin* plugin = nullptr;
  // No exception may cross into the host: a failed construction releases its
  // own memory and the host gets no record.
  try {
    plugin = mpc::CreatePlugin();
  } catch (...) {
    return nullptr;
  }
  return mpc::MakeEffect(plugin, hostCallback);
}
