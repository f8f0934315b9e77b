// A small LV2 host for tests, written against the LV2 headers only: it maps
// URIs, owns every port buffer, writes MIDI, time:Position and patch events
// into the control sequence, reads patch:Set replies, and stores state in
// memory. An instance comes either from dlopen of the bundle's library (the
// cross builds have no lilv) or from a descriptor a lilv host instantiated.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lv2/ports.h"

namespace qxlv2test {

class UridMap {
 public:
  UridMap();
  LV2_URID map(const std::string& uri);
  const char* unmap(LV2_URID urid) const;
  LV2_URID_Map* mapFeature() { return &map_; }
  LV2_URID_Unmap* unmapFeature() { return &unmap_; }

 private:
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
  LV2_URID_Map map_;
  LV2_URID_Unmap unmap_;
};

// Saved state: key URI -> (type URI, bytes), as a host keeps it.
struct StateValue {
  std::string type;
  std::vector<std::uint8_t> bytes;
  std::uint32_t flags = 0;
};
using State = std::map<std::string, StateValue>;

struct Note {
  std::uint32_t frame;
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

struct Position {
  std::uint32_t frame = 0;
  float speed = 1.0f;
  float bpm = 120.0f;
  std::int64_t bar = 0;
  float barBeat = 0.0f;
  float beatsPerBar = 4.0f;
  std::int32_t beatUnit = 4;
  double beat = -1.0;  // >= 0: sent as time:beat instead of bar and barBeat
};

class Driver {
 public:
  static constexpr std::uint32_t kSequenceBytes = 64 * 1024;

  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // dlopen's the bundle's library and instantiates it; false with a reason.
  // blockLength <= 0 passes no options feature.
  bool open(const std::string& bundle, double rate, std::int32_t blockLength, std::string* why);
  // Adopts an instance a host library made; the driver connects its ports.
  void adopt(const LV2_Descriptor* descriptor, LV2_Handle handle, double rate);
  // The features a host passes when instantiating (for lilv and for open()).
  const LV2_Feature* const* features() { return featureList_.data(); }
  UridMap& uris() { return uris_; }

  void activate();
  void deactivate();
  void close();

  float& control(std::uint32_t port) { return controls_[port]; }
  void setParameter(int index, float plain) {
    controls_[qxlv2::kFirstParameterPort + index] = plain;
  }
  void queueNote(const Note& note) { notes_.push_back(note); }
  void queuePosition(const Position& position) { positions_.push_back(position); }
  void queueSamplePath(const std::string& path) { paths_.push_back(path); }
  void queueGet() { gets_ += 1; }
  // The next run's whole control sequence, header included, as given: what
  // a careless or hostile host might write. Replaces the queued events.
  void setRawControl(const std::vector<std::uint8_t>& sequence) { raw_ = sequence; }
  // The capacity the notify port's buffer announces (at most the default).
  std::uint32_t notifyCapacity = kSequenceBytes - sizeof(LV2_Atom);
  const LV2_Atom_Sequence* notifySequence() const {
    return reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
  }

  // One run() of `frames` with everything queued; appends to left/right.
  void run(std::uint32_t frames);
  // The same in three steps, so a real-time test can watch run() alone:
  // stage() writes the events and connects the outputs, runStaged() only
  // calls the plug-in, collect() keeps the audio and reads the replies.
  void stage(std::uint32_t frames);
  void runStaged(std::uint32_t frames) { descriptor_->run(handle_, frames); }
  void collect();
  void render(std::uint32_t frames, std::uint32_t block);  // several runs
  std::vector<float> left, right;
  // Paths from patch:Set replies, in order.
  std::vector<std::string> reportedPaths;
  // Runs 256-frame blocks until the last report of a block is `path` (true)
  // or 20 s have passed (false); clears reportedPaths before each block.
  bool waitForReport(const std::string& path);

  LV2_State_Status save(State& state, const std::string& folder = "");
  // False: save and restore pass no state:mapPath feature, as some hosts do.
  bool mapPaths = true;
  LV2_State_Status restore(const State& state, const std::string& folder = "");

  const LV2_Descriptor* descriptor() const { return descriptor_; }
  LV2_Handle handle() const { return handle_; }

 private:
  void connect();
  void writeControl(std::uint32_t frames);
  void readNotify();

  UridMap uris_;
  void* library_ = nullptr;
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  bool owned_ = false;
  bool active_ = false;
  double rate_ = 48000.0;
  std::int32_t blockLength_ = 0;
  std::vector<LV2_Options_Option> options_;
  LV2_Feature mapFeature_, unmapFeature_, optionsFeature_;
  std::vector<const LV2_Feature*> featureList_;

  float controls_[qxlv2::kPortCount] = {};
  std::vector<std::uint64_t> control_, notify_;  // 8-byte aligned atom storage
  std::vector<float> outL_, outR_;
  std::vector<Note> notes_;
  std::vector<Position> positions_;
  std::vector<std::string> paths_;
  int gets_ = 0;
  std::vector<std::uint8_t> raw_;
};

// The parameter table's defaults, in port order.
void SetDefaults(Driver& driver);

}  // namespace qxlv2test
