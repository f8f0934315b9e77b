// What quorlix-host needs from a loaded plug-in, whatever kind of plug-in
// file it is: identity and info rows, parameters as texts, MIDI in, blocks
// of audio out, state. Each kind lives in a file of its own (vst_plugin.cpp)
// and OpenPlugin picks the kind from the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qxcli {

// One parameter as the host sees it. With a descriptor the fields come
// from the plug-in's own JSON; otherwise from the plug-in kind's own calls.
struct ParamInfo {
  std::int32_t index = 0;
  std::string id;
  std::string name;
  std::string unit;
  std::string kind = "float";  // float, int, bool, choice
  bool hasRange = false;
  double min = 0.0;
  double max = 1.0;
  std::vector<std::string> choices;
};

// The host's transport for one block.
struct HostTransport {
  bool playing = false;
  double tempo = 120.0;
  double ppqPosition = 0.0;
  double samplePosition = 0.0;
};

// An output control a plug-in kind reports (LV2 output ports).
struct OutputControl {
  std::string symbol;
  float value = 0.0f;
  std::string text;  // its scale point's label, else empty
};

class PluginInstance {
 public:
  virtual ~PluginInstance() = default;

  virtual std::string kindName() const = 0;  // "VST 2.4"
  virtual std::string name() = 0;
  // A version text and an identity text for --version ("2000", "1364543851 ('Qrlx')").
  virtual std::string versionText() = 0;
  virtual std::string identityText() = 0;
  // Label/value rows for the info command, in order.
  virtual std::vector<std::pair<std::string, std::string>> infoRows() = 0;
  // The plug-in's JSON parameter descriptor; empty when it offers none.
  virtual std::string descriptor() = 0;
  virtual std::vector<ParamInfo> params() = 0;

  virtual std::string paramDisplay(std::int32_t index) = 0;
  virtual float paramNormalised(std::int32_t index) = 0;
  // The plug-in's own text parser; false when it refuses the text.
  virtual bool setParamText(std::int32_t index, const std::string& text) = 0;
  virtual void setParamNormalised(std::int32_t index, float value) = 0;

  virtual int numOutputs() = 0;
  // Rate and largest block, then ready to process.
  virtual void start(double rate, std::int32_t maxBlock) = 0;
  // A MIDI message for the next block, `frame` frames into it.
  virtual void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                    std::int32_t frame) = 0;
  // Renders `frames` (at most maxBlock) frames from silence; output(c) then
  // holds them.
  virtual void process(std::int32_t frames, const HostTransport& transport) = 0;
  virtual const float* output(int channel) = 0;
  // The plug-in's output controls after the last block; none by default.
  virtual std::vector<OutputControl> outputControls() { return {}; }

  // The state as the plug-in saves it; false when it has none.
  virtual bool getState(std::vector<std::uint8_t>& out) = 0;
  virtual bool setState(const std::uint8_t* data, std::size_t size) = 0;
};

// Opens the plug-in file; throws CliError (exit 3) with the reason when it
// is not a plug-in this host can load here.
std::unique_ptr<PluginInstance> OpenPlugin(const std::string& path);

// The processor an ELF file is built for ("x86-64", "aarch64", "armhf"),
// empty when it is no ELF file.
std::string ElfMachine(const std::string& path);
// This host's own processor, in the same words.
std::string HostMachine();

// The VST 2.4 kind.
std::unique_ptr<PluginInstance> OpenVstPlugin(const std::string& path, std::string& error);
// The LV2 kind: a bundle folder (tools/cli/lv2_plugin.cpp).
bool IsLv2Bundle(const std::string& path);
std::unique_ptr<PluginInstance> OpenLv2Plugin(const std::string& path, std::string& error);

}  // namespace qxcli
