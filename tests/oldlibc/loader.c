// A host small enough to be built against an older system's C library: it
// loads a packaged Quorlix.so, plays a note through it and closes it.
//   qx_oldlibc_loader vst LIBRARY   VSTPluginMain, open, play, close
//   qx_oldlibc_loader lv2 LIBRARY   lv2_descriptor, instantiate, run, clean up
// It prints the C library it runs on and the loudest sample it got; it fails
// when the library does not load or stays silent. Plain C, so that nothing
// but that C library comes into it.
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/midi/midi.h"
#include "lv2/urid/urid.h"

// With the 2 ms pause after each block, 4000 blocks give the library at least 8 s of real time to
// make a sound.
enum { kRate = 48000, kBlock = 128, kNote = 36, kMaxBlocks = 4000 };
// The demo loop is built by the instance's own loader thread; until it is
// ready the note stays silent, so the note is played again now and then.
enum { kReplayEvery = 64 };

// The largest absolute sample over all channels. A NaN fails the comparison and so leaves the peak
// as it was.
static float peak_of(float* const* out, int channels, int frames) {
  float peak = 0.0f;
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < frames; ++i)
      if (fabsf(out[c][i]) > peak) peak = fabsf(out[c][i]);
  return peak;
}

// Sleeps 2 ms so that the library's own thread gets real time to work between blocks.
static void pause_a_little(void) {
  const struct timespec wait = {0, 2000000};
  nanosleep(&wait, NULL);
}

// ---- VST 2.4: the records and opcodes this host uses ----

typedef intptr_t (*dispatcher_fn)(void* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
typedef void (*process_fn)(void* effect, float** inputs, float** outputs, int32_t frames);

// The library fills in this record, so the order and width of the members are a binary contract.
// Members this host does not use must stay, or the ones after them would be read from the wrong
// offsets.
struct effect {
  int32_t magic;
  dispatcher_fn dispatcher;
  void* process;
  void* set_parameter;
  void* get_parameter;
  int32_t programs, params, inputs, outputs, flags;
  intptr_t reserved1, reserved2;
  int32_t delay, real_qualities, off_qualities;
  float io_ratio;
  void* object;
  void* user;
  int32_t unique_id, version;
  process_fn process_replacing;
  void* process_double_replacing;
  char future[56];
};

struct midi_event {
  int32_t type, byte_size, delta_frames, flags, note_length, note_offset;
  char midi[4];
  char detune, note_off_velocity, reserved1, reserved2;
};

// Only the first count entries of event are meant to be read.
struct events {
  int32_t count;
  intptr_t reserved;
  void* event[2];
};

// The last two are not opcodes sent to the effect: kHostVersion is a question the library puts to
// the host callback, and kMidiType marks the kind of an event record.
enum {
  kOpen = 0,
  kClose = 1,
  kSetSampleRate = 10,
  kSetBlockSize = 11,
  kMainsChanged = 12,
  kProcessEvents = 25,
  kHostVersion = 1,
  kMidiType = 1
};

// The library's way of calling back. It reports version 2400, for VST 2.4, and answers every other
// request with 0.
static intptr_t host(void* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                     float opt) {
  (void)effect, (void)index, (void)value, (void)ptr, (void)opt;
  return opcode == kHostVersion ? 2400 : 0;
}

// Opens the effect, sets rate and block size while it is still switched off, then switches it on;
// the end undoes this in reverse. Returns 0 once a sample has been louder than 1e-4, otherwise 1.
static int play_vst(void* library) {
  typedef struct effect* (*entry_fn)(void* host);
  entry_fn entry = (entry_fn)(uintptr_t)dlsym(library, "VSTPluginMain");
  if (!entry) return fprintf(stderr, "no VSTPluginMain\n"), 1;
  struct effect* fx = entry((void*)(uintptr_t)host);
  if (!fx || fx->magic != 0x56737450 || !fx->process_replacing || fx->outputs < 1)
    return fprintf(stderr, "VSTPluginMain gave no usable effect\n"), 1;
  fx->dispatcher(fx, kOpen, 0, 0, NULL, 0.0f);
  // The rate travels in the float argument, whereas the block size below travels in the integer
  // one.
  fx->dispatcher(fx, kSetSampleRate, 0, 0, NULL, (float)kRate);
  fx->dispatcher(fx, kSetBlockSize, 0, kBlock, NULL, 0.0f);
  fx->dispatcher(fx, kMainsChanged, 0, 1, NULL, 0.0f);

  static float buffers[8][kBlock];
  float* out[8];
  int channels = fx->outputs < 8 ? fx->outputs : 8;
  for (int c = 0; c < 8; ++c) out[c] = buffers[c];
  struct midi_event on = {kMidiType, sizeof on, 0, 0, 0, 0, {(char)0x90, kNote, 100, 0},
                          0,         0,         0, 0};
  struct events list = {1, 0, {&on, NULL}};
  float peak = 0.0f;
  int block = 0;
  for (; block < kMaxBlocks && peak <= 1e-4f; ++block) {
    // The note goes out on blocks 0, 64, 128 and so on, about every 0.17 s of audio, and must be
    // handed over before the block that is to play it.
    if (block % kReplayEvery == 0) fx->dispatcher(fx, kProcessEvents, 0, 0, &list, 0.0f);
    fx->process_replacing(fx, out, out, kBlock);
    peak = peak_of(out, channels, kBlock);
    pause_a_little();
  }
  fx->dispatcher(fx, kMainsChanged, 0, 0, NULL, 0.0f);
  fx->dispatcher(fx, kClose, 0, 0, NULL, 0.0f);
  printf("VST: played note %d, peak %.4f after %d blocks of %d frames\n", kNote, peak, block,
         kBlock);
  return peak > 1e-4f ? 0 : 1;
}

// ---- LV2 ----

static char uris[64][128];
// Ids are index plus one, so the first URI gets 1 and 0 is left to mean "not mapped".
static int uri_count;

// Gives the same id for the same text each time. A full table or a URI of 128 characters or more,
// which would leave no room for the terminator, gives 0.
static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
  (void)handle;
  for (int i = 0; i < uri_count; ++i)
    if (strcmp(uris[i], uri) == 0) return (LV2_URID)(i + 1);
  if (uri_count == 64 || strlen(uri) >= sizeof uris[0]) return 0;
  strcpy(uris[uri_count], uri);
  return (LV2_URID)++uri_count;
}

// Lays a sequence header, one event header and the event's bytes next to each other, as a sequence
// is read in memory. The MIDI message uses 3 of the 8 bytes; the rest pads the event to 64 bits.
struct note_sequence {
  LV2_Atom_Sequence head;
  LV2_Atom_Event event;
  uint8_t midi[8];
};

static int play_lv2(void* library, const char* path) {
  typedef const LV2_Descriptor* (*entry_fn)(uint32_t index);
  entry_fn entry = (entry_fn)(uintptr_t)dlsym(library, "lv2_descriptor");
  if (!entry) return fprintf(stderr, "no lv2_descriptor\n"), 1;
  const LV2_Descriptor* d = entry(0);
  if (!d) return fprintf(stderr, "lv2_descriptor(0) gave nothing\n"), 1;
  LV2_URID_Map map = {NULL, map_uri};
  const LV2_Feature map_feature = {LV2_URID__map, &map};
  const LV2_Feature* features[] = {&map_feature, NULL};
  char bundle[4096];
  snprintf(bundle, sizeof bundle, "%s", path);
  // Cuts the path after its last slash, since instantiate expects the bundle's folder with the
  // slash kept: "/a/q.lv2/x.so" becomes "/a/q.lv2/".
  char* slash = strrchr(bundle, '/');
  if (slash) slash[1] = '\0';
  LV2_Handle instance = d->instantiate(d, kRate, bundle, features);
  if (!instance) return fprintf(stderr, "%s did not instantiate\n", d->URI), 1;

  static float left[kBlock], right[kBlock];
  // The uint64_t elements give the buffer the 8-byte alignment atoms need; it holds 4096 bytes.
  static uint64_t notify[512];
  struct note_sequence control;
  memset(&control, 0, sizeof control);
  d->connect_port(instance, 0, &control);
  d->connect_port(instance, 1, notify);
  d->connect_port(instance, 2, left);
  d->connect_port(instance, 3, right);
  if (d->activate) d->activate(instance);
  float* out[2] = {left, right};
  float peak = 0.0f;
  int block = 0;
  for (; block < kMaxBlocks && peak <= 1e-4f; ++block) {
    control.head.atom.type = map_uri(NULL, LV2_ATOM__Sequence);
    // An atom's size leaves out its own header, so an empty sequence counts just the 8-byte body
    // header. Setting this in each block keeps the last note from being played again.
    control.head.atom.size = sizeof(LV2_Atom_Sequence_Body);
    if (block % kReplayEvery == 0) {
      control.head.atom.size = sizeof control - sizeof(LV2_Atom);
      control.event.time.frames = 0;
      control.event.body.type = map_uri(NULL, LV2_MIDI__MidiEvent);
      control.event.body.size = 3;
      control.midi[0] = 0x90, control.midi[1] = kNote, control.midi[2] = 100;
    }
    LV2_Atom* reply = (LV2_Atom*)notify;
    reply->type = 0;
    // Before the run the size tells the library how much room it has, here 4096 - 8 = 4088 bytes.
    // It has to be restored for each block because the library writes its own size over it.
    reply->size = sizeof notify - sizeof(LV2_Atom);
    d->run(instance, kBlock);
    peak = peak_of(out, 2, kBlock);
    pause_a_little();
  }
  // The activate and deactivate functions are optional in LV2 and may be null; cleanup is not.
  if (d->deactivate) d->deactivate(instance);
  d->cleanup(instance);
  printf("LV2 %s: played note %d, peak %.4f after %d blocks of %d frames\n", d->URI, kNote, peak,
         block, kBlock);
  return peak > 1e-4f ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "vst") != 0 && strcmp(argv[1], "lv2") != 0)) {
    fprintf(stderr, "usage: %s vst|lv2 LIBRARY\n", argv[0]);
    return 2;
  }
  printf("C library: glibc %s\n", gnu_get_libc_version());
  // RTLD_NOW binds every symbol at once, so a function the running C library lacks makes the load
  // fail here instead of in the middle of playing.
  void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (!library) return fprintf(stderr, "dlopen: %s\n", dlerror()), 1;
  int status = strcmp(argv[1], "vst") == 0 ? play_vst(library) : play_lv2(library, argv[2]);
  // Unloading belongs to the check: a failing dlclose gives status 1 even if the note was heard.
  if (dlclose(library) != 0) return fprintf(stderr, "dlclose: %s\n", dlerror()), 1;
  fflush(stdout);
  return status;
}
