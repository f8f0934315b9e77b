// Small mpc::Plugin subclasses for the state, descriptor and vendor-command
// tests: they record what the base tells the instrument.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "tests/unit/test_parameter.h"

namespace qxtest {

class RecordingPlugin : public mpc::Plugin {
 public:
  struct Change {
    std::int32_t index;
    float plain;
  };

  RecordingPlugin() {
    name = "Recorder";
    vendor = "Test";
    uniqueId = 0x54737431;
    version = 1;
    isInstrument = true;
    numOutputs = 2;
  }

  void process(const mpc::ProcessContext&) override {}
  void parameterChanged(std::int32_t index, float plain) override {
    changes.push_back({index, plain});
  }
  void saveExtraState(std::vector<std::uint8_t>& out) override {
    out.insert(out.end(), extraToSave.begin(), extraToSave.end());
  }
  void loadExtraState(const std::uint8_t* data, std::size_t size) override {
    extraLoaded.emplace_back(data, data + size);
  }

  std::int32_t add(mpc::ParameterKind kind, const std::string& id, float min, float max,
                   float defaultValue, float skew = 1.0f, bool log = false,
                   std::initializer_list<const char*> choices = {}) {
    return addParameter(TestParameter(kind, id, min, max, defaultValue, skew, log, choices));
  }

  // The stored normalised values, bit for bit.
  std::vector<float> cells() const {
    std::vector<float> out;
    for (const float* cell : paramValues) out.push_back(*cell);
    return out;
  }

  void forget() {
    changes.clear();
    extraLoaded.clear();
    paramsDirty.store(false);
  }

  std::vector<Change> changes;
  std::vector<std::uint8_t> extraToSave;
  std::vector<std::vector<std::uint8_t>> extraLoaded;
};

// Six parameters, one of every mapping: linear, integer, switch, choice,
// logarithmic and skewed.
class SixPlugin : public RecordingPlugin {
 public:
  enum { kGain, kSteps, kOn, kMode, kFreq, kCurve };
  SixPlugin() {
    add(mpc::kFloat, "gain", -36.0f, 6.0f, 0.0f);
    add(mpc::kInt, "steps", 0.0f, 127.0f, 36.0f);
    add(mpc::kBool, "on", 0.0f, 1.0f, 1.0f);
    add(mpc::kChoice, "mode", 0.0f, 4.0f, 2.0f, 1.0f, false, {"A", "B", "C", "D", "E"});
    add(mpc::kFloat, "freq", 20.0f, 20000.0f, 1000.0f, 1.0f, true);
    add(mpc::kFloat, "curve", 0.0f, 1.0f, 0.25f, 0.4f);
  }
};

// Assigns every MPE role and both lock toggles. "level" follows the MPE
// lock (group bit 0), "tone" follows the plain lock (group bit 1), "free"
// is never locked.
class MpePlugin : public RecordingPlugin {
 public:
  enum { kLevel, kTone, kFree, kMpeOn, kZone, kChannels, kBend, kMpeLock, kLock };
  MpePlugin() {
    add(mpc::kFloat, "level", 0.0f, 1.0f, 0.5f);
    add(mpc::kFloat, "tone", 0.0f, 1.0f, 0.5f);
    add(mpc::kFloat, "free", 0.0f, 1.0f, 0.5f);
    add(mpc::kBool, "mpe", 0.0f, 1.0f, 0.0f);
    add(mpc::kChoice, "zone", 0.0f, 1.0f, 0.0f, 1.0f, false, {"Lower", "Upper"});
    add(mpc::kInt, "channels", 1.0f, 15.0f, 15.0f);
    add(mpc::kInt, "bend", 0.0f, 96.0f, 48.0f);
    add(mpc::kBool, "mpelock", 0.0f, 1.0f, 0.0f);
    add(mpc::kBool, "lock", 0.0f, 1.0f, 0.0f);
    roleParams[mpc::kMpeEnabledParam] = kMpeOn;
    roleParams[mpc::kMpeZoneParam] = kZone;
    roleParams[mpc::kMpeChannelsParam] = kChannels;
    roleParams[mpc::kMpeBendRangeParam] = kBend;
    roleParams[mpc::kMpeLockParam] = kMpeLock;
    roleParams[mpc::kLockParam] = kLock;
    lockGroups = {1, 2, 0};
    programs.push_back({"Init", {0.1f, 0.2f, 0.3f}});
  }
};

}  // namespace qxtest
