/*
 * Plays the host's part for one plug-in instance, entirely in memory. Events wait in queues until
 * stage() forges them into a single atom sequence; runStaged() lets the plug-in process it, and
 * collect() appends the audio and extracts the reported paths. An instance must be opened or
 * adopted before anything runs, and only an opened one is cleaned up by close(). Saving and
 * restoring pass through WithState, with Store and Retrieve working on a map keyed by URI. One
 * UridMap per driver serves the plug-in and the host side alike, so their numbers agree.
 */
#include "tests/lv2/lv2_driver.h"

#include <dlfcn.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "instrument/parameters.h"

namespace qxlv2test {

namespace {

LV2_URID MapFn(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridMap*>(handle)->map(uri);
}
const char* UnmapFn(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  return static_cast<UridMap*>(handle)->unmap(urid);
}

// Serves both directions: a save fills state and leaves source null, a restore reads source and
// gets a throwaway state.
struct StoreContext {
  UridMap* uris;
  State* state;
  const State* source;
};

// Keeps URIs instead of URIDs, so the saved state can be restored through another driver whose map
// numbers them differently. The bytes are copied, and a key stored twice keeps the later value.
LV2_State_Status Store(LV2_State_Handle handle, std::uint32_t key, const void* value,
                       std::size_t size, std::uint32_t type, std::uint32_t flags) {
  auto* context = static_cast<StoreContext*>(handle);
  StateValue v;
  v.type = context->uris->unmap(type);
  v.flags = flags;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  v.bytes.assign(bytes, bytes + size);
  (*context->state)[context->uris->unmap(key)] = v;
  return LV2_STATE_SUCCESS;
}

// Returns a pointer into the saved entry, so the State must stay alive and unchanged while the
// plug-in reads it. A missing key gives null and leaves the three outputs untouched.
const void* Retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                     std::uint32_t* type, std::uint32_t* flags) {
  auto* context = static_cast<StoreContext*>(handle);
  const auto found = context->source->find(context->uris->unmap(key));
  if (found == context->source->end()) return nullptr;
  *size = found->second.bytes.size();
  *type = context->uris->map(found->second.type);
  *flags = found->second.flags;
  return found->second.bytes.data();
}

// Abstract paths are relative to a "session folder"; elsewhere they stay absolute.
struct PathMapper {
  std::string folder;
};
char* AbstractPath(LV2_State_Map_Path_Handle handle, const char* absolute) {
  const std::string& folder = static_cast<PathMapper*>(handle)->folder;
  std::string path = absolute;
  // The slash is part of the comparison: with folder "/s", "/s/a.wav" becomes "a.wav", but
  // "/sx/a.wav" stays as it is.
  if (!folder.empty() && path.rfind(folder + "/", 0) == 0) path = path.substr(folder.size() + 1);
  return strdup(path.c_str());
}
char* AbsolutePath(LV2_State_Map_Path_Handle handle, const char* abstract) {
  const std::string& folder = static_cast<PathMapper*>(handle)->folder;
  std::string path = abstract;
  // Reverses AbstractPath: "a.wav" becomes "/s/a.wav". An empty path stays empty, as it would
  // otherwise turn into the folder itself. The strdup copy is the caller's to free.
  if (!folder.empty() && !path.empty() && path[0] != '/') path = folder + "/" + path;
  return strdup(path.c_str());
}

}  // namespace

// Both feature structs hold this object's address, so it must stay where it is while a plug-in
// uses them; a copied map would still refer to the original.
UridMap::UridMap() {
  map_.handle = this;
  map_.map = MapFn;
  unmap_.handle = this;
  unmap_.unmap = UnmapFn;
  uris_.emplace_back("");  // 0 is no URID
}

LV2_URID UridMap::map(const std::string& uri) {
  const auto found = ids_.find(uri);
  if (found != ids_.end()) return found->second;
  // The id is the index the new string is about to take, hence it is read before push_back. With
  // the placeholder in slot 0, the first URI gets 1.
  const auto id = static_cast<LV2_URID>(uris_.size());
  uris_.push_back(uri);
  ids_[uri] = id;
  return id;
}

const char* UridMap::unmap(LV2_URID urid) const {
  return urid < uris_.size() && urid != 0 ? uris_[urid].c_str() : nullptr;
}

Driver::Driver() : control_(kSequenceBytes / 8), notify_(kSequenceBytes / 8) {
  mapFeature_ = {LV2_URID__map, uris_.mapFeature()};
  unmapFeature_ = {LV2_URID__unmap, uris_.unmapFeature()};
  // Ready before any open(), because a lilv host instantiates with this list. The null entry ends
  // it, as LV2 requires.
  featureList_ = {&mapFeature_, &unmapFeature_, nullptr};
  SetDefaults(*this);
}

Driver::~Driver() { close(); }

bool Driver::open(const std::string& bundle, double rate, std::int32_t blockLength,
                  std::string* why) {
  close();
  const std::string binary = bundle + "/" + qxlv2::kBinaryName;
  // Kept mapped after dlclose: the library's own C++ runtime keeps a pool
  // that a leak checker would otherwise see as lost with the unmapped code.
  library_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library_) {
    if (why) *why = dlerror();
    return false;
  }
  using Entry = const LV2_Descriptor* (*)(std::uint32_t);
  auto entry = reinterpret_cast<Entry>(dlsym(library_, "lv2_descriptor"));
  descriptor_ = entry ? entry(0) : nullptr;
  if (!descriptor_) {
    if (why) *why = "no lv2_descriptor(0)";
    return false;
  }
  blockLength_ = blockLength;
  // Rebuilt from the start, so reopening does not carry over the options feature or the terminator
  // of an earlier list.
  featureList_ = {&mapFeature_, &unmapFeature_};
  if (blockLength > 0) {
    const LV2_URID intType = uris_.map(LV2_ATOM__Int);
    // The option points at the member blockLength_, not at the parameter, which is gone once
    // open() returns. The zeroed second entry ends the array.
    options_ = {{LV2_OPTIONS_INSTANCE, 0, uris_.map(LV2_BUF_SIZE__maxBlockLength),
                 sizeof(std::int32_t), intType, &blockLength_},
                {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
    featureList_.push_back(&optionsFeature_);
  }
  featureList_.push_back(nullptr);
  handle_ = descriptor_->instantiate(descriptor_, rate, bundle.c_str(), featureList_.data());
  if (!handle_) {
    if (why) *why = "instantiate refused";
    return false;
  }
  owned_ = true;
  rate_ = rate;
  connect();
  return true;
}

// With owned_ false, close() neither deactivates nor cleans up the instance; whoever made it does
// both. An instance opened earlier is not closed here.
void Driver::adopt(const LV2_Descriptor* descriptor, LV2_Handle handle, double rate) {
  descriptor_ = descriptor;
  handle_ = handle;
  owned_ = false;
  rate_ = rate;
  connect();
}

// One connection lasts for the instance's life because these buffers are not resized or moved. The
// audio vectors are refilled for each run and may move, so stage() connects them instead.
void Driver::connect() {
  for (std::uint32_t p = 0; p < qxlv2::kPortCount; ++p) {
    switch (p) {
      case qxlv2::kControlPort:
        descriptor_->connect_port(handle_, p, control_.data());
        break;
      case qxlv2::kNotifyPort:
        descriptor_->connect_port(handle_, p, notify_.data());
        break;
      case qxlv2::kLeftPort:
      case qxlv2::kRightPort:
        break;  // connected per run
      default:
        descriptor_->connect_port(handle_, p, &controls_[p]);
        break;
    }
  }
}

void Driver::activate() {
  if (descriptor_->activate) descriptor_->activate(handle_);
  active_ = true;
}

// The flag makes a second call do nothing; the descriptor's function may be null, since LV2 leaves
// it optional.
void Driver::deactivate() {
  if (active_ && descriptor_->deactivate) descriptor_->deactivate(handle_);
  active_ = false;
}

// The library goes last, because deactivate and cleanup are code inside it. Nulling the pointers
// lets close() be called again, as open() and the destructor do.
void Driver::close() {
  if (handle_ && owned_) {
    deactivate();
    descriptor_->cleanup(handle_);
  }
  handle_ = nullptr;
  descriptor_ = nullptr;
  if (library_) dlclose(library_);
  library_ = nullptr;
}

void Driver::writeControl(std::uint32_t frames) {
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, uris_.mapFeature());
  lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(control_.data()),
                            kSequenceBytes);
  LV2_Atom_Forge_Frame sequence;
  lv2_atom_forge_sequence_head(&forge, &sequence, 0);
  // Events in time order; at equal times a position goes first.
  std::vector<std::pair<std::uint32_t, int>> order;  // (frame, kind/index)
  // Scaling by 4 leaves room for a rank within a frame: at frame 10 a position gets 40 and a note
  // 41, both ahead of 44 for a position at 11. The second number tells the kinds apart, so 100002
  // means notes_[2]. The stable sort keeps the queue order of notes on one frame.
  for (std::size_t i = 0; i < positions_.size(); ++i)
    order.emplace_back(positions_[i].frame * 4, static_cast<int>(i));
  for (std::size_t i = 0; i < notes_.size(); ++i)
    order.emplace_back(notes_[i].frame * 4 + 1, 100000 + static_cast<int>(i));
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Gets and paths carry time 0 and are written ahead of the sorted events, so the times in the
  // sequence do not run backwards.
  for (int g = 0; g < gets_; ++g) {
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, uris_.map(LV2_PATCH__Get));
    lv2_atom_forge_pop(&forge, &frame);
  }
  for (const std::string& path : paths_) {
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &frame, 0, uris_.map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, uris_.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, uris_.map(qxlv2::kSampleFileUri));
    lv2_atom_forge_key(&forge, uris_.map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge, path.c_str(), static_cast<std::uint32_t>(path.size()));
    lv2_atom_forge_pop(&forge, &frame);
  }
  for (const auto& [when, which] : order) {
    if (which >= 100000) {
      const Note& n = notes_[static_cast<std::size_t>(which - 100000)];
      const std::uint8_t bytes[3] = {n.status, n.data1, n.data2};
      // A note past the end of the run is moved to its last frame: 3000 in a 256-frame run goes
      // out at 255.
      lv2_atom_forge_frame_time(&forge, n.frame < frames ? n.frame : frames - 1);
      lv2_atom_forge_atom(&forge, 3, uris_.map(LV2_MIDI__MidiEvent));
      lv2_atom_forge_write(&forge, bytes, 3);
    } else {
      const Position& p = positions_[static_cast<std::size_t>(which)];
      LV2_Atom_Forge_Frame frame;
      lv2_atom_forge_frame_time(&forge, p.frame);
      lv2_atom_forge_object(&forge, &frame, 0, uris_.map(LV2_TIME__Position));
      lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__speed));
      lv2_atom_forge_float(&forge, p.speed);
      lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beatsPerMinute));
      lv2_atom_forge_float(&forge, p.bpm);
      if (p.beat >= 0.0) {
        lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beat));
        lv2_atom_forge_double(&forge, p.beat);
      } else {
        lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__bar));
        lv2_atom_forge_long(&forge, p.bar);
        lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge, p.barBeat);
      }
      lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beatsPerBar));
      lv2_atom_forge_float(&forge, p.beatsPerBar);
      lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beatUnit));
      lv2_atom_forge_int(&forge, p.beatUnit);
      lv2_atom_forge_pop(&forge, &frame);
    }
  }
  lv2_atom_forge_pop(&forge, &sequence);
  notes_.clear();
  positions_.clear();
  paths_.clear();
  gets_ = 0;
}

void Driver::readNotify() {
  const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
  const LV2_URID set = uris_.map(LV2_PATCH__Set);
  const LV2_URID value = uris_.map(LV2_PATCH__value);
  const LV2_URID pathType = uris_.map(LV2_ATOM__Path);
  // stage() marks the buffer as a Chunk, so this type is there only if the plug-in wrote a
  // sequence; otherwise there is nothing to read.
  if (sequence->atom.type != uris_.map(LV2_ATOM__Sequence)) return;
  LV2_ATOM_SEQUENCE_FOREACH(sequence, ev) {
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
    if (object->body.otype != set) continue;
    const LV2_Atom* v = nullptr;
    lv2_atom_object_get(object, value, &v, 0);
    if (v && v->type == pathType)
      reportedPaths.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(v)));
  }
}

void Driver::run(std::uint32_t frames) {
  stage(frames);
  runStaged(frames);
  collect();
}

void Driver::stage(std::uint32_t frames) {
  if (!active_) activate();
  // Raw bytes stand in for one run only and are cut at the buffer size. The queues are not touched
  // then, so their events go out with the next run that has no raw sequence.
  if (raw_.empty()) {
    writeControl(frames);
  } else {
    std::memcpy(control_.data(), raw_.data(), std::min<std::size_t>(raw_.size(), kSequenceBytes));
    raw_.clear();
  }
  auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
  // Zeroing removes the last run's replies, which could otherwise be read twice. Type and size
  // then tell the plug-in how much room it has: at most 65536 - 8 = 65528 bytes after the atom
  // header.
  std::memset(notify_.data(), 0, kSequenceBytes);
  notify->atom.type = uris_.map(LV2_ATOM__Chunk);
  notify->atom.size = std::min<std::uint32_t>(notifyCapacity, kSequenceBytes - sizeof(LV2_Atom));
  outL_.assign(frames, 7.0f);  // the plug-in must overwrite every frame
  outR_.assign(frames, 7.0f);
  // Must follow the two assigns, which may have moved the storage.
  descriptor_->connect_port(handle_, qxlv2::kLeftPort, outL_.data());
  descriptor_->connect_port(handle_, qxlv2::kRightPort, outR_.data());
}

void Driver::collect() {
  left.insert(left.end(), outL_.begin(), outL_.end());
  right.insert(right.end(), outR_.begin(), outR_.end());
  readNotify();
}

// Splits 1000 frames with block 256 into 256, 256, 256 and 232. Queued events all go out with the
// first block, and block must be above 0 for the loop to end.
void Driver::render(std::uint32_t frames, std::uint32_t block) {
  while (frames > 0) {
    const std::uint32_t n = frames < block ? frames : block;
    run(n);
    frames -= n;
  }
}

bool Driver::waitForReport(const std::string& path) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    reportedPaths.clear();
    run(256);
    if (!reportedPaths.empty() && reportedPaths.back() == path) return true;
    // The pause gives the plug-in real time between blocks, which would otherwise be run in a
    // tight loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

namespace {

// Calls `call(interface, features)` with a mapPath feature whose paths are
// relative to `folder` (or with no feature at all when `mapPaths` is false);
// without a state interface, LV2_STATE_ERR_NO_FEATURE.
template <typename Call>
LV2_State_Status WithState(const LV2_Descriptor* descriptor, const std::string& folder,
                           bool mapPaths, Call call) {
  const auto* iface =
      static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
  if (!iface) return LV2_STATE_ERR_NO_FEATURE;
  // Mapper and features live on this stack frame, so they are valid only during the call.
  PathMapper mapper{folder};
  LV2_State_Map_Path mapPath{&mapper, AbstractPath, AbsolutePath};
  LV2_Feature mapPathFeature{LV2_STATE__mapPath, &mapPath};
  // With mapPaths false the first entry is already the terminator, so the plug-in gets an empty
  // list rather than a null one.
  const LV2_Feature* features[] = {mapPaths ? &mapPathFeature : nullptr, nullptr};
  return call(*iface, features);
}

}  // namespace

// Entries are added to state without clearing it, so keys the plug-in does not store again keep
// their old values.
LV2_State_Status Driver::save(State& state, const std::string& folder) {
  return WithState(descriptor_, folder, mapPaths,
                   [&](const LV2_State_Interface& iface, const LV2_Feature* const* features) {
                     StoreContext context{&uris_, &state, nullptr};
                     return iface.save(handle_, Store, &context,
                                       LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
                   });
}

LV2_State_Status Driver::restore(const State& state, const std::string& folder) {
  return WithState(descriptor_, folder, mapPaths,
                   [&](const LV2_State_Interface& iface, const LV2_Feature* const* features) {
                     State unused;
                     StoreContext context{&uris_, &unused, &state};
                     return iface.restore(handle_, Retrieve, &context, 0, features);
                   });
}

// Writes plain values, not normalised ones, into the port buffers alone. The constructor calls it
// so that the control inputs hold valid values before an instance is connected.
void SetDefaults(Driver& driver) {
  const auto& table = quorlix::ParameterTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    driver.setParameter(static_cast<int>(i), quorlix::MakeParameterInfo(table[i]).defaultValue);
}

}  // namespace qxlv2test
