// quorlix-host: shared pieces of the three commands.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/host/host.h"

namespace qxcli {

// Exit codes, documented in the main help text.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,    // bad command line: unknown option, parameter id, value, note text
  kExitInput = 3,    // an input file is missing, unreadable or not what it should be
  kExitOutput = 4,   // an output file cannot be written
  kExitPlugin = 5,   // the plug-in does not load or does not offer what was asked
};

// Thrown by the commands; main prints "quorlix-host: <message>" and exits.
struct CliError : std::runtime_error {
  CliError(int exitCode, const std::string& message) : std::runtime_error(message), code(exitCode) {}
  int code;
};

// One parameter as the host sees it. With a descriptor ('MPcs') the fields
// come from the plug-in's own JSON; otherwise from the VST opcodes.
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

// A loaded plug-in with its parameter list.
class PluginSession {
 public:
  // `samplesDir`, when not empty, becomes the plug-in's sample folder: a
  // private plug-in folder is made and MPC_PLUGIN_FOLDER points at it.
  PluginSession(const std::string& path, const std::string& samplesDir);
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  qxhost::Host host;
  std::string path;
  std::string descriptor;  // empty when the plug-in offers none
  std::vector<ParamInfo> params;

  // Index of the parameter named by `key`: its id, its name (any case), or
  // its index as a number. -1 when none.
  std::int32_t find(const std::string& key) const;
  // Sets a parameter from a plain value or a display text; throws CliError
  // naming the problem.
  void set(const std::string& key, const std::string& value);
  // `sample` by number or by the name its display text shows.
  void selectSample(const std::string& value);
  // Renders silent blocks until the sample and chop mode texts stop
  // changing (the plug-in loads in the background). No-op for plug-ins
  // without them, and when nothing that makes it load or re-slice was
  // changed (the first slice map is ready at construction). False when the
  // texts never settled within `timeoutSeconds`.
  bool settle(double quietSeconds, double timeoutSeconds);
  // Set by set() and selectSample() for sample, chopmode, sens and bpm;
  // the caller sets it after loading a state chunk.
  bool reloadRequested = false;

 private:
  void readParams();
  std::string tempRoot_;
};

// "C3" = 60 (the plug-in's note names), "C-2" = 0; also plain numbers.
bool ParseNoteName(const std::string& text, int& note);
std::string NoteName(int note);

// Strict number: the whole text (spaces around allowed), C locale.
bool ParseNumber(const std::string& text, double& value);

// A note of the --notes text form, in beats.
struct BeatNote {
  int note = 60;
  double start = 0.0;
  double length = 0.5;
  int velocity = 100;
};
// "36@0:0.5,38@0.5:0.25:90" (note@start:length[:velocity]); throws CliError.
std::vector<BeatNote> ParseNotes(const std::string& text);

struct InfoOptions {
  std::string plugin;
  bool json = false;
};
int RunInfo(const InfoOptions& options);

struct RenderOptions {
  std::string plugin;
  std::string out;
  std::string midi;
  std::string notes;
  std::vector<std::string> sets;
  std::string samples;
  std::string sample;
  double rate = 48000.0;
  int block = 256;
  double tempo = 120.0;
  bool play = false;
  double seconds = -1.0;
  std::string state;
  std::string saveState;
  std::string format = "float";
  double settleSeconds = 0.4;
  bool quiet = false;
};
int RunRender(const RenderOptions& options);

struct SlicesOptions {
  std::string sample;
  bool demo = false;
  std::string chopmode = "16 Equal";
  double sens = 50.0;
  double bpm = 0.0;
  int basenote = 36;
  std::string svg;
  std::string exportDir;
  bool quiet = false;
};
int RunSlices(const SlicesOptions& options);

}  // namespace qxcli
