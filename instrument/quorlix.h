// Quorlix: the sample-slicing instrument, the one subclass of mpc::Plugin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "instrument/parameters.h"
#include "plugin/plugin.h"

namespace quorlix {

class Quorlix final : public mpc::Plugin {
 public:
  Quorlix();            // [main]
  ~Quorlix() override;  // [main]

  void prepare(double sampleRate, std::int32_t maxBlockSize) override;       // [audio]/[main]
  void reset() override;                                                     // [audio]/[main]
  void process(const mpc::ProcessContext& context) override;                 // [audio]
  void parameterChanged(std::int32_t index, float plainValue) override;      // [any]
  void saveExtraState(std::vector<std::uint8_t>& out) override;              // [main]
  void loadExtraState(const std::uint8_t* data, std::size_t size) override;  // [main]
  bool formatParameterValue(std::int32_t index, std::string& text,
                            float plainValue) override;                           // [main]
  void currentSample(std::string& sampleName, std::string& chosenPath) override;  // [main]
  void requestSampleName(const std::string& sampleName) override;                 // [main]
  bool requestSamplePath(const char* path, std::size_t length) override;          // [any]
  void liveStatus(mpc::LiveStatus& status) override;                              // [audio]

  Engine engine{ParameterDefaults()};
  EventEntry eventBuffer[kMaxBlockEvents];  // this block's events; not initialised

 private:
  void resetEngine();
};

// The sample folders for a plug-in folder, first entry first.
std::vector<std::string> SampleFoldersFor(const std::string& pluginFolder);

}  // namespace quorlix
