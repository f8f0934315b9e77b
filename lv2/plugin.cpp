// The LV2 boundary: the exported descriptor, one instance per mpc::Plugin,
// its ports, host time, the sample-file parameter and the state interface.
// Like the VST boundary it reaches the instrument only through the base, and
// runs its blocks through the base's one lifecycle. Each place the host
// enters carries the thread it comes on (common/threads.h): LV2's
// instantiation and state calls on [main], run and connect_port on [audio].
#include "plugin/plugin.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "instrument/instrument.h"
#include "lv2/ports.h"

namespace qxlv2 {
namespace {

constexpr double kMinRate = 22050.0;
constexpr double kMaxRate = 192000.0;
constexpr std::int32_t kDefaultBlock = 4096;
constexpr int kParams = quorlix::kNumParameters;
constexpr std::size_t kMaxPath = 4096;
// Host time beyond these is no transport anyone plays: tempo and speed are
// held to them, a position past kMaxBeat counts as unknown.
constexpr double kMaxBpm = 1000.0;
constexpr double kMaxSpeed = 16.0;
constexpr double kMaxBeatsPerBar = 64.0;
constexpr double kMaxBeatUnit = 64.0;
constexpr double kMaxBeat = 1e9;

struct Uris {
  LV2_URID atomFloat, atomDouble, atomInt, atomLong, atomPath, atomString, atomObject, atomBlank,
      atomUrid, atomSequence, midiEvent, timePosition, timeSpeed, timeBpm, timeBar, timeBarBeat,
      timeBeatsPerBar, timeBeatUnit, timeBeat, patchSet, patchGet, patchProperty, patchValue,
      sampleFile, bufMax, bufNominal, stateName, statePath;
  LV2_URID params[kParams];
};

struct Transport {
  bool known = false;  // a time:Position arrived
  bool tempoKnown = false;
  bool positionKnown = false;
  double speed = 0.0;
  double bpm = 120.0;
  double beatsPerBar = 4.0;
  double beatUnit = 4.0;
  double beat = 0.0;  // beats of beatUnit since the song's start
};

struct Instance {
  mpc::Plugin* plugin = nullptr;
  LV2_URID_Map* map = nullptr;
  LV2_State_Map_Path* mapPath = nullptr;
  Uris uris{};
  LV2_Atom_Forge forge{};
  double rate = 44100.0;
  std::int32_t maxBlock = kDefaultBlock;

  const LV2_Atom_Sequence* control = nullptr;
  LV2_Atom_Sequence* notify = nullptr;
  float* out[2] = {nullptr, nullptr};
  const float* paramPorts[kParams] = {};
  float* slicesPort = nullptr;
  float* tempoPort = nullptr;
  float* keyPort = nullptr;

  // The port value last applied; a port changes the parameter only when its
  // value moves, so a sample chosen by a restored name stays chosen.
  float applied[kParams];
  Transport transport;

  // A chosen file not yet posted: the loader's mailbox was being written
  // when it came.
  char pendingPath[kMaxPath];
  std::size_t pendingLength = 0;
  bool pathPending = false;
  bool reportWanted = true;
  const void* reported = nullptr;
};

LV2_URID Map(LV2_URID_Map* map, const char* uri) { return map->map(map->handle, uri); }

void MapUris(Instance& self) {
  LV2_URID_Map* m = self.map;
  Uris& u = self.uris;
  u.atomFloat = Map(m, LV2_ATOM__Float);
  u.atomDouble = Map(m, LV2_ATOM__Double);
  u.atomInt = Map(m, LV2_ATOM__Int);
  u.atomLong = Map(m, LV2_ATOM__Long);
  u.atomPath = Map(m, LV2_ATOM__Path);
  u.atomString = Map(m, LV2_ATOM__String);
  u.atomObject = Map(m, LV2_ATOM__Object);
  u.atomBlank = Map(m, LV2_ATOM__Blank);
  u.atomUrid = Map(m, LV2_ATOM__URID);
  u.atomSequence = Map(m, LV2_ATOM__Sequence);
  u.midiEvent = Map(m, LV2_MIDI__MidiEvent);
  u.timePosition = Map(m, LV2_TIME__Position);
  u.timeSpeed = Map(m, LV2_TIME__speed);
  u.timeBpm = Map(m, LV2_TIME__beatsPerMinute);
  u.timeBar = Map(m, LV2_TIME__bar);
  u.timeBarBeat = Map(m, LV2_TIME__barBeat);
  u.timeBeatsPerBar = Map(m, LV2_TIME__beatsPerBar);
  u.timeBeatUnit = Map(m, LV2_TIME__beatUnit);
  u.timeBeat = Map(m, LV2_TIME__beat);
  u.patchSet = Map(m, LV2_PATCH__Set);
  u.patchGet = Map(m, LV2_PATCH__Get);
  u.patchProperty = Map(m, LV2_PATCH__property);
  u.patchValue = Map(m, LV2_PATCH__value);
  u.sampleFile = Map(m, kSampleFileUri);
  u.bufMax = Map(m, LV2_BUF_SIZE__maxBlockLength);
  u.bufNominal = Map(m, LV2_BUF_SIZE__nominalBlockLength);
  u.stateName = Map(m, kStateSampleName);
  u.statePath = Map(m, kStateSamplePath);
  for (int i = 0; i < kParams; ++i) {
    const std::string key =
        std::string(kStatePrefix) + self.plugin->params[static_cast<std::size_t>(i)].id;
    u.params[i] = Map(m, key.c_str());
  }
}

bool ValidUris(const Uris& u) {
  const auto* ids = reinterpret_cast<const LV2_URID*>(&u);
  for (std::size_t i = 0; i < sizeof(Uris) / sizeof(LV2_URID); ++i)
    if (ids[i] == 0) return false;
  return true;
}

// The event `offset` bytes into a sequence's body, moving `offset` past it;
// null at the end or when the event would reach past the sequence's size,
// so a host's wrong size ends the walk instead of reading beyond its buffer.
const LV2_Atom_Event* NextEvent(const LV2_Atom_Sequence* sequence, std::uint64_t& offset) {
  const std::uint64_t size = sequence->atom.size;
  if (offset < sizeof(LV2_Atom_Sequence_Body)) offset = sizeof(LV2_Atom_Sequence_Body);
  if (offset + sizeof(LV2_Atom_Event) > size) return nullptr;
  const auto* event = reinterpret_cast<const LV2_Atom_Event*>(
      reinterpret_cast<const std::uint8_t*>(&sequence->body) + offset);
  const std::uint64_t end = offset + sizeof(LV2_Atom_Event) + event->body.size;
  if (end > size) return nullptr;
  offset = (end + 7) & ~std::uint64_t{7};
  return event;
}

bool IsObject(const Uris& u, const LV2_Atom& atom) {
  return (atom.type == u.atomObject || atom.type == u.atomBlank) &&
         atom.size >= sizeof(LV2_Atom_Object_Body);
}

// Finds the values of `count` keys in an object, reading only properties that
// lie wholly inside the object's size; a key not found leaves its value null.
void GetProperties(const LV2_Atom_Object* object, const LV2_URID* keys, const LV2_Atom** values,
                   int count) {
  for (int k = 0; k < count; ++k) values[k] = nullptr;
  const std::uint64_t size = object->atom.size;
  const auto* body = reinterpret_cast<const std::uint8_t*>(&object->body);
  std::uint64_t offset = sizeof(LV2_Atom_Object_Body);
  while (offset + sizeof(LV2_Atom_Property_Body) <= size) {
    const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
    const std::uint64_t end = offset + sizeof(LV2_Atom_Property_Body) + property->value.size;
    if (end > size) return;
    for (int k = 0; k < count; ++k)
      if (property->key == keys[k] && !values[k]) values[k] = &property->value;
    offset = (end + 7) & ~std::uint64_t{7};
  }
}

// A number atom of any of the four numeric types, as a double.
bool Number(const Uris& u, const LV2_Atom* atom, double& value) {
  if (!atom) return false;
  if (atom->type == u.atomFloat && atom->size >= sizeof(float))
    value = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
  else if (atom->type == u.atomDouble && atom->size >= sizeof(double))
    value = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
  else if (atom->type == u.atomInt && atom->size >= sizeof(std::int32_t))
    value = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
  else if (atom->type == u.atomLong && atom->size >= sizeof(std::int64_t))
    value = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
  else
    return false;
  return std::isfinite(value);
}

// Fills the transport from a time:Position object. Fields it does not carry
// keep their values, as the time extension asks; values no transport has are
// held to the nearest sound one or ignored.
void ReadPosition(Instance& self, const LV2_Atom_Object* object) {
  const Uris& u = self.uris;
  enum { kSpeed, kBpm, kBar, kBarBeat, kBeatsPerBar, kBeatUnit, kBeat, kFields };
  const LV2_URID keys[kFields] = {u.timeSpeed,       u.timeBpm,      u.timeBar, u.timeBarBeat,
                                  u.timeBeatsPerBar, u.timeBeatUnit, u.timeBeat};
  const LV2_Atom* values[kFields];
  GetProperties(object, keys, values, kFields);
  Transport& t = self.transport;
  double v = 0.0;
  t.known = true;
  if (Number(u, values[kSpeed], v)) t.speed = std::clamp(v, -kMaxSpeed, kMaxSpeed);
  if (Number(u, values[kBpm], v) && v > 0.0) {
    t.bpm = std::min(v, kMaxBpm);
    t.tempoKnown = true;
  }
  if (Number(u, values[kBeatsPerBar], v) && v > 0.0)
    t.beatsPerBar = std::clamp(v, 1.0, kMaxBeatsPerBar);
  if (Number(u, values[kBeatUnit], v) && v > 0.0) t.beatUnit = std::clamp(v, 1.0, kMaxBeatUnit);
  double barValue = 0.0, barBeatValue = 0.0;
  if (Number(u, values[kBar], barValue) && Number(u, values[kBarBeat], barBeatValue)) {
    t.beat = barValue * t.beatsPerBar + barBeatValue;
    t.positionKnown = true;
  } else if (Number(u, values[kBeat], v)) {
    t.beat = v;
    t.positionKnown = true;
  }
  if (!(std::fabs(t.beat) <= kMaxBeat)) {
    t.beat = 0.0;
    t.positionKnown = false;
  }
}

void PostPath(Instance& self) {
  if (!self.pathPending) return;
  if (self.plugin->requestSamplePath(self.pendingPath, self.pendingLength))
    self.pathPending = false;
}

// Keeps a chosen file for the next block to post. Too long a path travels
// as the empty one, which loads like a missing file.
void HoldPath(Instance& self, const char* text, std::size_t length) {
  if (length > kMaxPath) length = 0;
  std::memcpy(self.pendingPath, text, length);
  self.pendingLength = length;
  self.pathPending = true;
}
void HoldPath(Instance& self, const std::string& path) { HoldPath(self, path.data(), path.size()); }

void ReadPatch(Instance& self, const LV2_Atom_Object* object) {
  const Uris& u = self.uris;
  if (object->body.otype == u.patchGet) {
    self.reportWanted = true;
    return;
  }
  if (object->body.otype != u.patchSet) return;
  const LV2_URID keys[2] = {u.patchProperty, u.patchValue};
  const LV2_Atom* found[2];
  GetProperties(object, keys, found, 2);
  const LV2_Atom* property = found[0];
  const LV2_Atom* value = found[1];
  if (!property || property->type != u.atomUrid || property->size < sizeof(LV2_URID) ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != u.sampleFile)
    return;
  if (!value || value->type != u.atomPath) return;
  const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  HoldPath(self, text, strnlen(text, value->size));
  self.reportWanted = true;
  PostPath(self);
}

void ApplyPorts(Instance& self) {
  for (int i = 0; i < kParams; ++i) {
    const float* port = self.paramPorts[i];
    if (!port) continue;
    const float v = *port;
    if (std::isnan(v) || v == self.applied[i]) continue;
    self.applied[i] = v;
    self.plugin->setParameterPlain(i, v);
  }
}

// Renders [begin, end) of the block, with the MIDI queued for it, as one
// block of the base's lifecycle with the transport as it is now, then moves
// the transport on by that many frames.
void RenderSpan(Instance& self, std::uint32_t begin, std::uint32_t end) {
  const auto frames = static_cast<std::int32_t>(end - begin);
  float* outputs[2] = {self.out[0] ? self.out[0] + begin : nullptr,
                       self.out[1] ? self.out[1] + begin : nullptr};
  const Transport& t = self.transport;
  mpc::ProcessContext context;
  context.outputs = outputs;
  context.numFrames = frames;
  context.hasTimeInfo = t.known;
  context.isPlaying = t.known && t.speed > 0.0;
  context.tempoValid = t.tempoKnown;
  context.tempo = t.bpm;
  context.ppqValid = t.positionKnown;
  context.ppqPosition = t.beat * 4.0 / t.beatUnit;
  context.timeSigNumerator = static_cast<std::int32_t>(t.beatsPerBar);
  context.timeSigDenominator = static_cast<std::int32_t>(t.beatUnit);
  if (context.ppqValid) {
    const double barBeats = std::floor(t.beat / t.beatsPerBar) * t.beatsPerBar;
    context.barStartPosition = barBeats * 4.0 / t.beatUnit;
  }
  self.plugin->processBlock(context, nullptr);  // no MIDI output port
  if (t.speed != 0.0 && frames > 0) {
    Transport& moving = self.transport;
    moving.beat += t.speed * static_cast<double>(frames) / self.rate * t.bpm / 60.0;
    if (!(std::fabs(moving.beat) <= kMaxBeat)) {
      moving.beat = 0.0;
      moving.positionKnown = false;
    }
  }
}

void Report(Instance& self, const mpc::LiveStatus& status) {
  if (!self.notify) return;
  const std::uint32_t capacity = self.notify->atom.size;
  lv2_atom_forge_set_buffer(&self.forge, reinterpret_cast<std::uint8_t*>(self.notify), capacity);
  LV2_Atom_Forge_Frame sequence;
  if (!lv2_atom_forge_sequence_head(&self.forge, &sequence, 0)) return;
  if (self.reportWanted || status.mapIdentity != self.reported) {
    const Uris& u = self.uris;
    LV2_Atom_Forge_Frame frame;
    const char* path = status.samplePath ? status.samplePath : "";
    const bool written =
        lv2_atom_forge_frame_time(&self.forge, 0) &&
        lv2_atom_forge_object(&self.forge, &frame, 0, u.patchSet) &&
        lv2_atom_forge_key(&self.forge, u.patchProperty) &&
        lv2_atom_forge_urid(&self.forge, u.sampleFile) &&
        lv2_atom_forge_key(&self.forge, u.patchValue) &&
        lv2_atom_forge_path(&self.forge, path, static_cast<std::uint32_t>(std::strlen(path)));
    if (!written) {
      // No room for the whole reply: an empty sequence, never a cut-off
      // object; the reply waits for a block with room.
      lv2_atom_forge_set_buffer(&self.forge, reinterpret_cast<std::uint8_t*>(self.notify),
                                capacity);
      if (lv2_atom_forge_sequence_head(&self.forge, &sequence, 0))
        lv2_atom_forge_pop(&self.forge, &sequence);
      return;
    }
    lv2_atom_forge_pop(&self.forge, &frame);
    self.reportWanted = false;
    self.reported = status.mapIdentity;
  }
  lv2_atom_forge_pop(&self.forge, &sequence);
}

// ---- descriptor callbacks ----

// [main]
LV2_Handle Instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
  if (!(rate >= kMinRate && rate <= kMaxRate)) return nullptr;
  LV2_URID_Map* map = nullptr;
  LV2_State_Map_Path* mapPath = nullptr;
  const LV2_Options_Option* options = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    const char* uri = features[i]->URI;
    if (!uri) continue;
    if (std::strcmp(uri, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map*>(features[i]->data);
    if (std::strcmp(uri, LV2_STATE__mapPath) == 0)
      mapPath = static_cast<LV2_State_Map_Path*>(features[i]->data);
    if (std::strcmp(uri, LV2_OPTIONS__options) == 0)
      options = static_cast<const LV2_Options_Option*>(features[i]->data);
  }
  if (!map || !map->map) return nullptr;

  Instance* self = new (std::nothrow) Instance();
  if (!self) return nullptr;
  try {
    self->plugin = mpc::CreatePlugin();
  } catch (...) {
    self->plugin = nullptr;
  }
  // The ports are fixed: no audio input, a stereo output, the table's parameters.
  if (!self->plugin || self->plugin->numParameters() != kParams || self->plugin->numInputs != 0 ||
      self->plugin->numOutputs != 2) {
    delete self->plugin;
    delete self;
    return nullptr;
  }
  self->map = map;
  self->mapPath = mapPath;
  self->rate = rate;
  try {
    MapUris(*self);
  } catch (...) {
    delete self->plugin;
    delete self;
    return nullptr;
  }
  if (!ValidUris(self->uris)) {
    // A map handing out 0 (no id) would make every unknown atom look like one
    // of ours.
    delete self->plugin;
    delete self;
    return nullptr;
  }
  lv2_atom_forge_init(&self->forge, map);
  for (const LV2_Options_Option* o = options; o && o->key; ++o) {
    if ((o->key != self->uris.bufMax && o->key != self->uris.bufNominal) ||
        o->type != self->uris.atomInt || o->size < sizeof(std::int32_t) || !o->value)
      continue;
    const std::int32_t frames = *static_cast<const std::int32_t*>(o->value);
    // The largest block the host may run is what prepare must know.
    if (frames > 0 && (o->key == self->uris.bufMax || self->maxBlock == kDefaultBlock))
      self->maxBlock = frames;
  }
  for (float& v : self->applied) v = std::nanf("");
  self->plugin->setSampleRate(rate);
  self->plugin->setBlockSize(self->maxBlock);
  return self;
}

// [audio]
void ConnectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  auto* self = static_cast<Instance*>(handle);
  if (!self) return;
  switch (port) {
    case kControlPort:
      self->control = static_cast<const LV2_Atom_Sequence*>(data);
      return;
    case kNotifyPort:
      self->notify = static_cast<LV2_Atom_Sequence*>(data);
      return;
    case kLeftPort:
      self->out[0] = static_cast<float*>(data);
      return;
    case kRightPort:
      self->out[1] = static_cast<float*>(data);
      return;
    case kSlicesPort:
      self->slicesPort = static_cast<float*>(data);
      return;
    case kTempoPort:
      self->tempoPort = static_cast<float*>(data);
      return;
    case kKeyPort:
      self->keyPort = static_cast<float*>(data);
      return;
    default:
      break;
  }
  if (port >= kFirstParameterPort && port < kFirstParameterPort + kParams)
    self->paramPorts[port - kFirstParameterPort] = static_cast<const float*>(data);
}

// [main]
void Activate(LV2_Handle handle) {
  auto* self = static_cast<Instance*>(handle);
  ApplyPorts(*self);
  self->plugin->resume();
  self->transport = Transport();
}

// [audio]
void Run(LV2_Handle handle, std::uint32_t frames) {
  auto* self = static_cast<Instance*>(handle);
  ApplyPorts(*self);
  PostPath(*self);
  const Uris& u = self->uris;

  // Events up to each time:Position play with the transport before it.
  std::uint32_t spanStart = 0;
  if (self->control && self->control->atom.type == u.atomSequence) {
    std::uint64_t offset = 0;
    while (const LV2_Atom_Event* ev = NextEvent(self->control, offset)) {
      const std::int64_t when = ev->time.frames;
      std::uint32_t at = when < 0         ? 0u
                         : when >= frames ? (frames ? frames - 1 : 0u)
                                          : static_cast<std::uint32_t>(when);
      if (at < spanStart) at = spanStart;
      const LV2_Atom& body = ev->body;
      if (body.type == u.midiEvent) {
        // A run of no frames has no frame to play a message on.
        if (frames == 0) continue;
        // The offset as the host gave it, from this span's start: the base
        // sorts and clamps into the block as it does for every boundary.
        const std::int64_t from = std::max<std::int64_t>(when, spanStart) - spanStart;
        self->plugin->queueMidi(static_cast<std::int32_t>(std::min<std::int64_t>(
                                    from, std::numeric_limits<std::int32_t>::max())),
                                static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&body)),
                                body.size);
      } else if (IsObject(u, body)) {
        const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&body);
        if (object->body.otype == u.timePosition) {
          if (at > spanStart) {
            RenderSpan(*self, spanStart, at);
            spanStart = at;
          }
          ReadPosition(*self, object);
        } else {
          ReadPatch(*self, object);
        }
      }
    }
  }
  if (frames > spanStart) RenderSpan(*self, spanStart, frames);

  mpc::LiveStatus status;
  self->plugin->liveStatus(status);
  if (self->slicesPort) *self->slicesPort = static_cast<float>(status.sliceCount);
  if (self->tempoPort) *self->tempoPort = status.tempo;
  if (self->keyPort) *self->keyPort = static_cast<float>(status.key);
  Report(*self, status);
}

// [main]
void Deactivate(LV2_Handle handle) { static_cast<Instance*>(handle)->plugin->suspend(); }

// [main]
void Cleanup(LV2_Handle handle) {
  auto* self = static_cast<Instance*>(handle);
  if (!self) return;
  delete self->plugin;
  delete self;
}

// ---- state ----

LV2_State_Map_Path* FindMapPath(Instance& self, const LV2_Feature* const* features) {
  for (int i = 0; features && features[i]; ++i)
    if (features[i]->URI && std::strcmp(features[i]->URI, LV2_STATE__mapPath) == 0)
      return static_cast<LV2_State_Map_Path*>(features[i]->data);
  return self.mapPath;
}

LV2_State_Free_Path* FindFreePath(const LV2_Feature* const* features) {
  for (int i = 0; features && features[i]; ++i)
    if (features[i]->URI && std::strcmp(features[i]->URI, LV2_STATE__freePath) == 0)
      return static_cast<LV2_State_Free_Path*>(features[i]->data);
  return nullptr;
}

void FreePath(LV2_State_Free_Path* freePath, char* path) {
  if (!path) return;
  if (freePath && freePath->free_path)
    freePath->free_path(freePath->handle, path);
  else
    std::free(path);
}

// `path` as an absolute path: a relative one is taken from the working
// folder, where the loader found it.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char folder[kMaxPath];
  if (!getcwd(folder, sizeof folder)) return path;
  return std::string(folder) + "/" + path;
}

// [main] LV2 may call save while run() goes on: it reads the value cells
// and asks the instrument for its sample, both safe beside a block.
LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      std::uint32_t, const LV2_Feature* const* features) {
  auto* self = static_cast<Instance*>(handle);
  const Uris& u = self->uris;
  const std::uint32_t pod = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  try {
    for (int i = 0; i < kParams; ++i) {
      const float v = self->plugin->getParameterPlain(i);
      const LV2_State_Status s = store(state, u.params[i], &v, sizeof v, u.atomFloat, pod);
      if (s != LV2_STATE_SUCCESS) return s;
    }
    std::string name, path;
    self->plugin->currentSample(name, path);
    LV2_State_Status s =
        store(state, u.stateName, name.c_str(), name.size() + 1, u.atomString, pod);
    if (s != LV2_STATE_SUCCESS) return s;
    if (!path.empty()) {
      // The host's own form of the path when it maps paths; otherwise the
      // absolute path, which still finds the file on this machine (the name
      // alone finds only files in the sample folders).
      LV2_State_Map_Path* mapPath = FindMapPath(*self, features);
      char* abstract = mapPath && mapPath->abstract_path
                           ? mapPath->abstract_path(mapPath->handle, path.c_str())
                           : nullptr;
      if (abstract) {
        s = store(state, u.statePath, abstract, std::strlen(abstract) + 1, u.atomPath,
                  LV2_STATE_IS_POD);
        FreePath(FindFreePath(features), abstract);
      } else {
        const std::string absolute = AbsolutePath(path);
        s = store(state, u.statePath, absolute.c_str(), absolute.size() + 1, u.atomPath,
                  LV2_STATE_IS_POD);
      }
      if (s != LV2_STATE_SUCCESS) return s;
    }
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
  return LV2_STATE_SUCCESS;
}

// A text value: its size includes the terminating zero and nothing after it.
bool TextValue(const void* value, std::size_t size) {
  if (!value || size == 0) return false;
  const char* text = static_cast<const char*>(value);
  return text[size - 1] == '\0' && std::strlen(text) == size - 1;
}

// [main]
LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, std::uint32_t,
                         const LV2_Feature* const* features) {
  auto* self = static_cast<Instance*>(handle);
  const Uris& u = self->uris;
  mpc::Plugin& plugin = *self->plugin;

  // Everything is read and checked before the first value is stored: a host
  // told "failed" expects the instance untouched.
  bool present[kParams] = {};
  float values[kParams] = {};
  int found = 0;
  for (int i = 0; i < kParams; ++i) {
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* value = retrieve(state, u.params[i], &size, &type, &flags);
    if (!value) continue;
    if (type != u.atomFloat || size != sizeof(float)) return LV2_STATE_ERR_BAD_TYPE;
    std::memcpy(&values[i], value, sizeof(float));
    if (!std::isfinite(values[i])) return LV2_STATE_ERR_BAD_TYPE;
    present[i] = true;
    ++found;
  }
  std::size_t nameSize = 0, pathSize = 0;
  std::uint32_t nameType = 0, pathType = 0, flags = 0;
  const void* name = retrieve(state, u.stateName, &nameSize, &nameType, &flags);
  const void* path = retrieve(state, u.statePath, &pathSize, &pathType, &flags);
  if (name && (nameType != u.atomString || !TextValue(name, nameSize)))
    return LV2_STATE_ERR_BAD_TYPE;
  if (path && (pathType != u.atomPath || !TextValue(path, pathSize))) return LV2_STATE_ERR_BAD_TYPE;
  if (found == 0 && !name && !path) return LV2_STATE_ERR_NO_PROPERTY;

  std::string absolute;
  if (path) {
    LV2_State_Map_Path* mapPath = FindMapPath(*self, features);
    const char* abstract = static_cast<const char*>(path);
    char* mapped = mapPath && mapPath->absolute_path
                       ? mapPath->absolute_path(mapPath->handle, abstract)
                       : nullptr;
    try {
      absolute = mapped ? std::string(mapped) : std::string(abstract);
    } catch (...) {
      FreePath(FindFreePath(features), mapped);
      return LV2_STATE_ERR_UNKNOWN;
    }
    FreePath(FindFreePath(features), mapped);
  }

  for (int i = 0; i < kParams; ++i) {
    if (!present[i]) continue;
    plugin.setParameterPlain(i, values[i]);
    self->applied[i] = values[i];
  }
  // A restore supersedes every sample request made before it: a chosen file
  // this instance still holds, and whatever waits for the loader. A path
  // replaces the waiting request at once; when the mailbox is being written
  // at this very moment, the next block posts it instead. Never a wait on
  // the loader, never a request dropped.
  self->pathPending = false;
  try {
    if (path) {
      if (!plugin.requestSamplePath(absolute.data(), absolute.size())) HoldPath(*self, absolute);
    } else {
      plugin.requestSampleName(name ? std::string(static_cast<const char*>(name)) : std::string());
    }
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
  self->reportWanted = true;
  plugin.noteBulkChange();
  return LV2_STATE_SUCCESS;
}

const LV2_State_Interface kStateInterface = {Save, Restore};

// [any]
const void* ExtensionData(const char* uri) {
  if (uri && std::strcmp(uri, LV2_STATE__interface) == 0) return &kStateInterface;
  return nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, Instantiate, ConnectPort, Activate,
                                    Run,        Deactivate,  Cleanup,     ExtensionData};

}  // namespace
}  // namespace qxlv2

// [main]
extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    std::uint32_t index) {
  return index == 0 ? &qxlv2::kDescriptor : nullptr;
}
