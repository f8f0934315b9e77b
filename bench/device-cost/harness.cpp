// The device-cost harness: one small program that does exactly one piece of
// work per run, so that an instruction counter (our QEMU plug-in under
// qemu-aarch64 / qemu-arm, callgrind natively) can put a figure on it.
// bench/device-cost.sh runs it in pairs and takes differences, so that
// start-up, dlopen and warm-up cancel out:
//
//   qx_device_cost none                         nothing (the baseline of `analyse`)
//   qx_device_cost construct PLUGIN N           dlopen, then N times VSTPluginMain + effOpen +
//   effClose qx_device_cost render PLUGIN VOICES BLOCKS  16 looping voices (or 0) through the
//   effects chain qx_device_cost render-dry PLUGIN VOICES BLOCKS   the same with every effect
//   neutral qx_device_cost decode WAV                   read and decode a WAV file qx_device_cost
//   analyse WAV                  read, decode and analyse it qx_device_cost write-wav WAV write the
//   30 s stereo test file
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
#include <string>
#include <vector>

#include "library/sample.h"
#include "library/wav.h"
#include "shell/vst2.h"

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

int Render(const char* plugin, int voices, int blocks, bool wet) {
  vst::AEffect* effect = Open(LoadEntry(plugin));
  Dispatch(effect, vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRenderRate));
  Dispatch(effect, vst::effSetBlockSize, 0, kBlock);
  // With the default "Mono" choke every note releases the others: 16 voices
  // only stay on with "Poly". Every effect is on and away from neutral.
  Set(effect, "Play Mode", "Loop");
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

  std::vector<float> left(kBlock), right(kBlock), in(kBlock, 0.0f);
  float* inputs[2] = {in.data(), in.data()};
  float* outputs[2] = {left.data(), right.data()};
  auto process = [&] {
    gInProcess = true;
    effect->processReplacing(effect, inputs, outputs, kBlock);
    gInProcess = false;
  };

  for (int i = 0; i < kWarmUpBlocks; ++i) process();
  if (voices > 0) {
    vst::VstMidiEvent notes[kVoices] = {};
    struct {
      vst::VstInt32 numEvents;
      vst::VstIntPtr reserved;
      vst::VstEvent* events[kVoices];
    } list = {};
    const int count = voices < kVoices ? voices : kVoices;
    for (int i = 0; i < count; ++i) {
      notes[i].type = vst::kVstMidiType;
      notes[i].byteSize = static_cast<vst::VstInt32>(sizeof(vst::VstMidiEvent));
      notes[i].midiData[0] = static_cast<char>(0x90);
      notes[i].midiData[1] = static_cast<char>(kBaseNote + i);
      notes[i].midiData[2] = 100;
      list.events[i] = reinterpret_cast<vst::VstEvent*>(&notes[i]);
    }
    list.numEvents = count;
    Dispatch(effect, vst::effProcessEvents, 0, 0, &list);
  }
  for (int i = 0; i < kWarmUpBlocks; ++i) process();

  for (int b = 0; b < blocks; ++b) process();
  // The last block's level shows the voices really played (and is the same
  // every run); it is read once, so it costs nothing per block.
  double level = 0.0;
  for (std::size_t f = 0; f < left.size(); ++f)
    level += std::fabs(static_cast<double>(left[f])) + std::fabs(static_cast<double>(right[f]));
  std::printf("rendered %d blocks, %d voices, last block's mean level %.6f\n", blocks, voices,
              level / (2.0 * kBlock));
  std::fflush(stdout);
  Dispatch(effect, vst::effStopProcess);
  Dispatch(effect, vst::effMainsChanged, 0, 0);
  Dispatch(effect, vst::effClose);
  return 0;
}

int Decode(const char* path, bool analyse) {
  quorlix::Sample sample;
  if (!quorlix::ReadWavFile(path, sample)) Fail(std::string("cannot decode ") + path);
  if (analyse) sample.Analyse();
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
      "                      render-dry PLUGIN VOICES BLOCKS | decode WAV | analyse WAV |\n"
      "                      write-wav WAV\n");
  return 2;
}

int Run(const std::string& mode, int argc, char** argv) {
  if (mode == "none") return 0;
  if (mode == "construct" && argc == 4) return Construct(argv[2], std::atoi(argv[3]));
  if ((mode == "render" || mode == "render-dry") && argc == 5)
    return Render(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), mode == "render");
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
