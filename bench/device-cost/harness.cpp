// The device-cost harness: one small program that does exactly one piece of
// work per run, so that an instruction counter (our QEMU plug-in under
// qemu-aarch64 / qemu-arm, callgrind natively) can put a figure on it.
// bench/device-cost.sh runs it in pairs and takes differences, so that
// start-up, dlopen and warm-up cancel out:
//
//   qx_device_cost none                              nothing (the baseline of `analyse`)
//   qx_device_cost construct PLUGIN N                dlopen, then N times VSTPluginMain +
//                                                    effOpen + effClose
//   qx_device_cost render PLUGIN VOICES BLOCKS       VOICES held looping voices (or 0) through
//                                                    the effects chain
//   qx_device_cost render-dry PLUGIN VOICES BLOCKS   the same with every effect neutral
//   qx_device_cost play PLUGIN LANES BLOCKS          the playing scene: LANES of the lanes below
//                                                    through the effects chain
//   qx_device_cost play-count LANES BLOCKS...        the voice frames that scene sounds in its
//                                                    first BLOCKS blocks, for each BLOCKS given
//   qx_device_cost decode WAV                        read and decode a WAV file
//   qx_device_cost analyse WAV                       read, decode and analyse it
//   qx_device_cost write-wav WAV                     write the 30 s stereo test file
//
// The plug-in is driven only through its entry point and the record's C
// functions, as a host drives it. Everything measured runs on the main
// thread; the instance's loader thread is counted apart.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "engine/audio_engine.h"
#include "instrument/quorlix.h"
#include "library/sample.h"
#include "library/wav.h"
#include "shell/vst2.h"

// The plug-in this program is linked with, beside the one it loads: the
// voice count reads its voices (see play-count).
extern "C" vst::AEffect* VSTPluginMain(vst::AudioMasterCallback callback);

namespace {

constexpr double kRenderRate = 48000.0;
constexpr std::int32_t kBlock = 128;
constexpr int kVoices = 16;
constexpr int kBaseNote = 36;  // the default base note: notes 36..51 play slices 1..16
constexpr int kWarmUpBlocks = 8;

bool gInProcess = false;

vst::VstIntPtr HostCallback(vst::AEffect* /*effect*/, vst::VstInt32 opcode, vst::VstInt32 /*index*/,
                            vst::VstIntPtr /*value*/, void* /*ptr*/, float /*opt*/) {
  switch (opcode) {
    case vst::audioMasterVersion:
      return 2400;
    case vst::audioMasterGetSampleRate:
      return static_cast<vst::VstIntPtr>(kRenderRate);
    case vst::audioMasterGetBlockSize:
      return kBlock;
    case vst::audioMasterGetCurrentProcessLevel:
      return gInProcess ? 2 : 1;
    default:
      return 0;  // no transport: the plug-in runs on its own clock
  }
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "qx_device_cost: %s\n", why.c_str());
  std::exit(1);
}

using EntryPoint = vst::AEffect* (*)(vst::AudioMasterCallback);

EntryPoint LoadEntry(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) Fail(std::string("cannot load ") + path + ": " + dlerror());
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, "VSTPluginMain"));
  if (!entry) Fail(std::string(path) + " has no VSTPluginMain");
  return entry;  // never unloaded: its figures must not include dlclose
}

vst::VstIntPtr Dispatch(vst::AEffect* effect, vst::VstInt32 opcode, vst::VstInt32 index = 0,
                        vst::VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

vst::AEffect* Open(EntryPoint entry) {
  vst::AEffect* effect = entry(&HostCallback);
  if (!effect || effect->magic != vst::kEffectMagic) Fail("VSTPluginMain gave no instance");
  Dispatch(effect, vst::effOpen);
  return effect;
}

// Parameters are found by their names and set by their display texts, so
// the harness keeps working when the table is reordered.
void Set(vst::AEffect* effect, const char* name, const char* text) {
  for (vst::VstInt32 i = 0; i < effect->numParams; ++i) {
    char buffer[256] = {};
    Dispatch(effect, vst::effGetParamName, i, 0, buffer);
    if (std::strcmp(buffer, name) != 0) continue;
    if (Dispatch(effect, vst::effString2Parameter, i, 0, const_cast<char*>(text)) == 0)
      Fail(std::string("parameter ") + name + " does not take \"" + text + "\"");
    return;
  }
  Fail(std::string("no parameter ") + name);
}

int Construct(const char* plugin, int count) {
  const EntryPoint entry = LoadEntry(plugin);
  for (int i = 0; i < count; ++i) {
    vst::AEffect* effect = Open(entry);
    Dispatch(effect, vst::effClose);
  }
  std::printf("constructed %d\n", count);
  return 0;
}

// Sample rate, block size, every effect on and away from neutral (or all
// neutral), then processing on.
void Prepare(vst::AEffect* effect, bool wet) {
  Dispatch(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRenderRate));
  Dispatch(effect, vst::effSetBlockSize, 0, kBlock);
  // With the default "Mono" choke every note releases the others: several
  // voices only stay on with "Poly".
  Set(effect, "Choke", "Poly");
  if (wet) {
    Set(effect, "Filter", "Low-pass");
    Set(effect, "Cutoff", "2000");
    Set(effect, "Resonance", "40");
    Set(effect, "Drive", "30");
    Set(effect, "Bit Crush", "8 bit");
    Set(effect, "Lo-Fi Rate", "22 kHz");
    Set(effect, "Volume", "-6");
  }
  Dispatch(effect, vst::effMainsChanged, 0, 1);
  Dispatch(effect, vst::effStartProcess);
}

void Finish(vst::AEffect* effect) {
  Dispatch(effect, vst::effStopProcess);
  Dispatch(effect, vst::effMainsChanged, 0, 0);
  Dispatch(effect, vst::effClose);
}

// Up to kVoices note messages for one block, each at its frame.
class NoteList {
 public:
  void add(int status, int note, int velocity, std::int32_t frame) {
    if (count_ >= kVoices) Fail("too many notes in one block");
    vst::VstMidiEvent& e = notes_[count_];
    e = {};
    e.type = vst::kVstMidiType;
    e.byteSize = static_cast<vst::VstInt32>(sizeof(vst::VstMidiEvent));
    e.deltaFrames = frame;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(note);
    e.midiData[2] = static_cast<char>(velocity);
    list_.events[count_] = reinterpret_cast<vst::VstEvent*>(&e);
    list_.numEvents = ++count_;
  }
  // Hands the notes to the plug-in and starts a new list.
  void send(vst::AEffect* effect) {
    if (count_ > 0) Dispatch(effect, vst::effProcessEvents, 0, 0, &list_);
    count_ = 0;
    list_.numEvents = 0;
  }

 private:
  vst::VstMidiEvent notes_[kVoices] = {};
  struct {
    vst::VstInt32 numEvents;
    vst::VstIntPtr reserved;
    vst::VstEvent* events[kVoices];
  } list_ = {};
  int count_ = 0;
};

struct Buffers {
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock),
                     in = std::vector<float>(kBlock, 0.0f);
  float* inputs[2] = {in.data(), in.data()};
  float* outputs[2] = {left.data(), right.data()};

  void process(vst::AEffect* effect, std::int32_t frames = kBlock) {
    gInProcess = true;
    effect->processReplacing(effect, inputs, outputs, frames);
    gInProcess = false;
  }
  // The last block's level shows the voices really played (and is the same
  // every run); it is read once, so it costs nothing per block.
  double meanLevel() const {
    double level = 0.0;
    for (std::size_t f = 0; f < left.size(); ++f)
      level += std::fabs(static_cast<double>(left[f])) + std::fabs(static_cast<double>(right[f]));
    return level / (2.0 * kBlock);
  }
};

int Render(const char* plugin, int voices, int blocks, bool wet) {
  vst::AEffect* effect = Open(LoadEntry(plugin));
  Set(effect, "Play Mode", "Loop");
  Prepare(effect, wet);
  Buffers buffers;
  for (int i = 0; i < kWarmUpBlocks; ++i) buffers.process(effect);
  NoteList notes;
  for (int i = 0; i < voices && i < kVoices; ++i) notes.add(0x90, kBaseNote + i, 100, 0);
  notes.send(effect);
  for (int i = 0; i < kWarmUpBlocks; ++i) buffers.process(effect);

  for (int b = 0; b < blocks; ++b) buffers.process(effect);
  const double level = buffers.meanLevel();
  std::printf("rendered %d blocks, %d voices, last block's mean level %.6f\n", blocks, voices,
              level);
  if (voices > 0 && !(level > 0.0)) Fail("no voice sounded");
  std::fflush(stdout);
  Finish(effect);
  return 0;
}

// The playing scene: lane i plays slice i of the demo loop (its note) with
// the play mode, direction, attack and pitch of its row, set just before its
// note like a host automating them; at most one lane acts in a block (lane i
// in blocks i, i + 16, ...), so every note takes its own row. One slice lasts
// 122 blocks at pitch 0 (14380 frames at 44.1 kHz played at 48 kHz), and
// each lane starts again only after its voice has ended: the lanes never
// sound more than one voice each, so no note has to take a sounding voice.
// Release is 3 s for every voice, so a released voice sounds until its slice
// ends.
struct Lane {
  const char* playMode;
  bool reverse;
  const char* attack;  // ms
  const char* pitch;   // semitones
  int period;          // blocks from one start to the next (a multiple of 16); 0: held
  int releaseAfter;    // blocks from its start to its note-off; 0: none
};

// 6 forward one-shots, 3 reversed, 3 in gate mode released partway, 4 held
// loops; 4 lanes in a 500 ms attack; pitches from -12 to +12 semitones.
constexpr Lane kLanes[kVoices] = {
    {"One-shot", false, "0", "0", 128, 0},    {"One-shot", false, "0", "7", 96, 0},
    {"One-shot", false, "500", "-5", 176, 0}, {"One-shot", false, "0", "12", 64, 0},
    {"Gate", false, "0", "-12", 256, 96},     {"One-shot", false, "500", "0", 128, 0},
    {"One-shot", true, "0", "0", 128, 0},     {"One-shot", true, "0", "3", 112, 0},
    {"One-shot", true, "500", "-7", 192, 0},  {"Gate", true, "0", "0", 128, 48},
    {"Loop", false, "0", "0", 0, 0},          {"Gate", false, "500", "5", 96, 48},
    {"Loop", true, "0", "-3", 0, 0},          {"Loop", false, "0", "2", 0, 0},
    {"One-shot", false, "0", "-2", 144, 0},   {"Loop", true, "0", "4", 0, 0},
};
constexpr const char* kLaneParameters[] = {"Play Mode", "Reverse", "Attack", "Pitch"};
constexpr int kLaneParameterCount = 4;

class Scene {
 public:
  Scene(vst::AEffect* effect, int lanes)
      : effect_(effect), lanes_(lanes < kVoices ? lanes : kVoices) {
    Set(effect, "Release", "3000");
    // Each row as normalised values, found once through the display texts.
    for (int p = 0; p < kLaneParameterCount; ++p) index_[p] = Find(effect, kLaneParameters[p]);
    for (int i = 0; i < lanes_; ++i) {
      const Lane& lane = kLanes[i];
      const char* texts[kLaneParameterCount] = {lane.playMode, lane.reverse ? "On" : "Off",
                                                lane.attack, lane.pitch};
      for (int p = 0; p < kLaneParameterCount; ++p) {
        Set(effect, kLaneParameters[p], texts[p]);
        value_[i][p] = effect->getParameter(effect, index_[p]);
      }
    }
  }
  // The notes of block b (counted from the scene's start), its lane's row
  // set first: a note-off, too, takes the play mode of its block.
  // Returns whether a note starts.
  bool before(int b) {
    // Lane i acts only in blocks i, i + 16, ...
    const int i = b % kVoices;
    const int age = b - i;
    if (i >= lanes_) return false;
    const Lane& lane = kLanes[i];
    const bool start = age == 0 || (lane.period > 0 && age % lane.period == 0);
    const bool release =
        lane.releaseAfter > 0 && lane.period > 0 && age % lane.period == lane.releaseAfter;
    if (!start && !release) return false;
    for (int p = 0; p < kLaneParameterCount; ++p)
      effect_->setParameter(effect_, index_[p], value_[i][p]);
    const int note = kBaseNote + i;
    if (release) notes_.add(0x80, note, 0, 0);
    if (start) notes_.add(0x90, note, 100, 0);
    notes_.send(effect_);
    return start;
  }

 private:
  static vst::VstInt32 Find(vst::AEffect* effect, const char* name) {
    for (vst::VstInt32 i = 0; i < effect->numParams; ++i) {
      char buffer[256] = {};
      Dispatch(effect, vst::effGetParamName, i, 0, buffer);
      if (std::strcmp(buffer, name) == 0) return i;
    }
    Fail(std::string("no parameter ") + name);
  }

  vst::AEffect* effect_;
  int lanes_;
  NoteList notes_;
  vst::VstInt32 index_[kLaneParameterCount] = {};
  float value_[kVoices][kLaneParameterCount] = {};
};

int Play(const char* plugin, int lanes, int blocks) {
  vst::AEffect* effect = Open(LoadEntry(plugin));
  Prepare(effect, true);
  Scene scene(effect, lanes);
  Buffers buffers;
  for (int i = 0; i < kWarmUpBlocks; ++i) buffers.process(effect);
  for (int b = 0; b < blocks; ++b) {
    scene.before(b);
    buffers.process(effect);
  }
  const double level = buffers.meanLevel();
  std::printf("played %d blocks, %d lanes, last block's mean level %.6f\n", blocks, lanes, level);
  if (lanes > 0 && !(level > 0.0)) Fail("no voice sounded");
  std::fflush(stdout);
  Finish(effect);
  return 0;
}

// The voice frames of the playing scene, from the voices of the plug-in
// this program is linked with (the same sources as the loaded one, and the
// scene repeats to the frame): each block is processed a frame at a time
// and the sounding voices counted after every frame. Prints, for each
// length asked, "voice-frames BLOCKS COUNT", then the most voices that
// sounded at once. A second pass in whole blocks must see the same voices
// at every block's end, or the count would not be the measured scene's.
int PlayCount(int lanes, const std::vector<int>& lengths) {
  int longest = 0;
  for (int n : lengths) longest = n > longest ? n : longest;
  std::vector<int> atBlockEnd[2];
  std::vector<long long> cumulative;
  int most = 0;
  int stolen = 0;
  for (int pass = 0; pass < 2; ++pass) {
    vst::AEffect* effect = Open(&VSTPluginMain);
    Prepare(effect, true);
    Scene scene(effect, lanes);
    auto* instrument = static_cast<quorlix::Quorlix*>(static_cast<mpc::Plugin*>(effect->object));
    const auto sounding = [&] {
      int n = 0;
      for (const quorlix::Voice& v : instrument->engine.voice.voices) n += v.active ? 1 : 0;
      return n;
    };
    Buffers buffers;
    for (int i = 0; i < kWarmUpBlocks; ++i) buffers.process(effect);
    long long total = 0;
    for (int b = 0; b < longest; ++b) {
      // All voices sounding: the new note would take one (the oldest).
      if (scene.before(b) &&
          sounding() == static_cast<int>(std::size(instrument->engine.voice.voices)))
        ++stolen;
      if (pass == 0) {
        for (std::int32_t f = 0; f < kBlock; ++f) {
          buffers.process(effect, 1);
          const int n = sounding();
          total += n;
          most = n > most ? n : most;
        }
        cumulative.push_back(total);
      } else {
        buffers.process(effect);
      }
      atBlockEnd[pass].push_back(sounding());
    }
    Finish(effect);
  }
  if (atBlockEnd[0] != atBlockEnd[1]) Fail("the scene sounds other voices in single frames");
  if (stolen > 0) Fail("a note of the scene took a sounding voice");
  for (int n : lengths)
    std::printf("voice-frames %d %lld\n", n,
                n > 0 ? cumulative[static_cast<std::size_t>(n - 1)] : 0);
  std::printf("most voices at once %d\n", most);
  return 0;
}

int Decode(const char* path, bool analyse) {
  quorlix::Sample sample;
  if (!quorlix::ReadWavFile(path, sample)) Fail(std::string("cannot decode ") + path);
  if (analyse) Analyse(sample);
  std::printf("%zu frames, %zu onsets, tempo %.3f, key %d%s\n", sample.frames(),
              sample.onsets.size(), static_cast<double>(sample.tempo), sample.key,
              sample.minor ? " minor" : "");
  return 0;
}

// Little-endian fields of the WAV header and samples.
void Put16(std::FILE* f, std::uint32_t v) {
  std::fputc(static_cast<int>(v & 0xFFu), f);
  std::fputc(static_cast<int>((v >> 8) & 0xFFu), f);
}

void Put32(std::FILE* f, std::uint32_t v) {
  Put16(f, v & 0xFFFFu);
  Put16(f, v >> 16);
}

// 30 s of 16-bit stereo at 44.1 kHz: a kick on every beat at 100 BPM, a hat
// on the off-beats and an A-minor chord, the right channel a little quieter.
// Only integer noise and correctly rounded libm calls, so every run writes
// the same bytes.
int WriteWav(const char* path) {
  constexpr std::uint32_t rate = 44100, frames = 30 * rate, channels = 2, bytes = 2;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) Fail(std::string("cannot write ") + path);
  const std::uint32_t dataSize = frames * channels * bytes;
  std::fputs("RIFF", f);
  Put32(f, 36 + dataSize);
  std::fputs("WAVEfmt ", f);
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * channels * bytes);
  Put16(f, channels * bytes);
  Put16(f, 16);
  std::fputs("data", f);
  Put32(f, dataSize);
  const std::uint32_t beat = rate * 60 / 100;
  const double twoPi = 6.283185307179586;
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const std::uint32_t inBeat = i % beat;
    const std::uint32_t inHalf = (i + beat / 2) % beat;
    noise = noise * 1664525u + 1013904223u;
    const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
    double x = 0.10 * std::sin(twoPi * 220.0 * t) + 0.08 * std::sin(twoPi * 261.63 * t) +
               0.08 * std::sin(twoPi * 329.63 * t);
    if (inBeat < 4410) {
      const double d = static_cast<double>(inBeat) / rate;
      x += 0.5 * std::exp(-d * 30.0) *
           std::sin(twoPi * 55.0 * d + 9.0 * (1.0 - std::exp(-d * 40.0)));
    }
    if (inHalf < 1500) x += 0.2 * std::exp(-static_cast<double>(inHalf) / 300.0) * white;
    for (std::uint32_t c = 0; c < channels; ++c) {
      long v = std::lrint(x * (c ? 0.8 : 1.0) * 32767.0);
      if (v > 32767) v = 32767;
      if (v < -32768) v = -32768;
      Put16(f, static_cast<std::uint32_t>(v));
    }
  }
  if (std::fclose(f) != 0) Fail(std::string("cannot write ") + path);
  return 0;
}

// With QX_PRINT_MAPS set, the program's file mappings go to stderr at the
// end, so that a profile of guest addresses can be put back on functions.
void PrintMaps() {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps))
    if (std::strchr(line, '/')) std::fprintf(stderr, "map %s", line);
  std::fclose(maps);
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: qx_device_cost none | construct PLUGIN N | render PLUGIN VOICES BLOCKS |\n"
      "                      render-dry PLUGIN VOICES BLOCKS | play PLUGIN LANES BLOCKS |\n"
      "                      play-count LANES BLOCKS... | decode WAV | analyse WAV |\n"
      "                      write-wav WAV\n");
  return 2;
}

int Run(const std::string& mode, int argc, char** argv) {
  if (mode == "none") return 0;
  if (mode == "construct" && argc == 4) return Construct(argv[2], std::atoi(argv[3]));
  if ((mode == "render" || mode == "render-dry") && argc == 5)
    return Render(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), mode == "render");
  if (mode == "play" && argc == 5) return Play(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "play-count" && argc >= 4) {
    std::vector<int> lengths;
    for (int i = 3; i < argc; ++i) lengths.push_back(std::atoi(argv[i]));
    return PlayCount(std::atoi(argv[2]), lengths);
  }
  if (mode == "decode" && argc == 3) return Decode(argv[2], false);
  if (mode == "analyse" && argc == 3) return Decode(argv[2], true);
  if (mode == "write-wav" && argc == 3) return WriteWav(argv[2]);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const int status = Run(argv[1], argc, argv);
  if (std::getenv("QX_PRINT_MAPS")) PrintMaps();
  return status;
}
