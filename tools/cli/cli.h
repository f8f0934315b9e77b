// quorlix-host: shared pieces of the commands.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/cli/plugin.h"

namespace qxcli {

// Exit codes, documented in the main help text.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,   // bad command line: unknown option, parameter id, value, note text
  kExitInput = 3,   // an input file is missing, unreadable or not what it should be
  kExitOutput = 4,  // an output file cannot be written
  kExitPlugin = 5,  // the plug-in does not load or does not offer what was asked
};

// Thrown by the commands; main prints "quorlix-host: <message>" and exits.
struct CliError : std::runtime_error {
  CliError(int exitCode, const std::string& message)
      : std::runtime_error(message), code(exitCode) {}
  int code;
};

// The longest render, whatever sets its length.
inline constexpr double kMaxRenderSeconds = 3600.0;
// State files and pipes read as samples are bounded like this.
inline constexpr std::size_t kMaxStateBytes = 16u << 20;
inline constexpr std::size_t kMaxMidiBytes = 64u << 20;

// One number through printf's `format`, in the C locale whatever the
// process's locale is.
std::string Num(const char* format, double v);
// ASCII lower case.
std::string Lower(std::string s);
// Prints "quorlix-host: warning: ..." on standard error.
void Warn(const std::string& message);
// "1 slice", "2 slices".
std::string Plural(long long count, const std::string& one, const std::string& many = "");
// Edit distance for suggestions; "" when nothing is close.
std::string Closest(const std::string& word, const std::vector<std::string>& candidates);

// Terminal columns a UTF-8 text takes: combining marks none, East Asian
// wide characters two, anything else (a stray byte included) one.
std::size_t DisplayWidth(const std::string& text);

// The sub-folders of `folder` (as folder/name), sorted; none for a file.
std::vector<std::string> SubFolders(const std::string& folder);

// The sample files a run hands to the plug-in: a private plug-in folder
// whose Content/Samples holds a link to each file of the given folders and
// files, so the plug-in lists exactly those. Removed on destruction and on
// SIGINT/SIGTERM.
class SampleFolder {
 public:
  explicit SampleFolder(const std::vector<std::string>& sources);
  ~SampleFolder();
  SampleFolder(const SampleFolder&) = delete;
  SampleFolder& operator=(const SampleFolder&) = delete;

  const std::string& pluginFolder() const { return pluginFolder_; }
  // The files as the plug-in numbers them (1 = first), original paths.
  const std::vector<std::string>& files() const { return files_; }
  // Every .wav found, before the cap.
  std::size_t found() const { return found_; }

 private:
  std::string root_;
  std::string pluginFolder_;
  std::vector<std::string> links_;
  std::vector<std::string> files_;
  std::size_t found_ = 0;
  std::vector<int> slots_;
};

// A sample given as - : standard input, read whole (up to 400 MB) into
// stdin.wav in a private temporary folder, removed on destruction and on
// SIGINT/SIGTERM. sources() is the list given with - replaced by that file.
class StdinSample {
 public:
  explicit StdinSample(const std::vector<std::string>& given);
  ~StdinSample();
  StdinSample(const StdinSample&) = delete;
  StdinSample& operator=(const StdinSample&) = delete;
  const std::vector<std::string>& sources() const { return sources_; }

 private:
  std::vector<std::string> sources_;
  std::string folder_, file_;
  std::vector<int> slots_;
};

// The .wav files of folders (not their sub-folders) and single files, in
// the plug-in's order: by lower-case name, then path. Folders and files
// that do not exist throw CliError (exit 3).
std::vector<std::string> ListSampleSources(const std::vector<std::string>& sources);

// A loaded plug-in with its parameter list.
class PluginSession {
 public:
  // `samples`, when not empty, become the plug-in's sample folder for the
  // run (see SampleFolder).
  PluginSession(const std::string& path, const std::vector<std::string>& samples);
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  std::unique_ptr<PluginInstance> plugin;
  std::string path;
  std::string descriptor;  // empty when the plug-in offers none
  bool typed = false;      // the parameters come with kinds, ranges and choices
  std::vector<ParamInfo> params;
  std::unique_ptr<SampleFolder> samples;

  // Index of the parameter named by `key`: its id, its name (any case), or
  // its index as a number. -1 when none.
  std::int32_t find(const std::string& key) const;
  std::int32_t findId(const std::string& id) const;
  // Sets a parameter from a plain value or a display text; throws CliError
  // naming the problem and the accepted forms.
  void set(const std::string& key, const std::string& value);
  // `sample` by number or by the name its display text shows (with or
  // without ".wav"); throws CliError when there is no such sample.
  void selectSample(const std::string& value);
  // How many files the plug-in lists: from the sample folder when the host
  // made it, else by walking the parameter's display texts.
  std::size_t sampleCount();
  // Renders silent blocks until the sample and chop mode texts stop
  // changing (the plug-in loads in the background). No-op for plug-ins
  // without them, and when nothing that makes it load or re-slice was
  // changed. False when the texts never settled within `timeoutSeconds`.
  bool settle(double quietSeconds, double timeoutSeconds);
  // Set by set() and selectSample() for sample, chopmode, sens and bpm;
  // the caller sets it after loading a state.
  bool reloadRequested = false;
  // The block size settle() renders with (at most the started maximum).
  std::int32_t blockSize = 64;
};

// "C3" = 60 (the plug-in's note names), "C-2" = 0; also plain numbers.
bool ParseNoteName(const std::string& text, int& note);
std::string NoteName(int note);

// Strict number: the whole text (spaces around allowed), C locale, finite.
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

// The sample name a Quorlix state names, when it names one.
bool StateSampleName(const std::vector<std::uint8_t>& state, std::string& name);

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
  std::vector<std::string> samples;
  std::string sample;
  double rate = 0.0;  // 0: the played sample's own rate
  int block = 256;
  double tempo = 120.0;
  bool play = false;
  double seconds = -1.0;
  std::string state;
  std::string saveState;
  std::string format;  // empty: the container's best
  double settleSeconds = 0.4;
  bool allowMissingSample = false;
  bool allowDemo = false;
  bool quiet = false;
};
int RunRender(const RenderOptions& options);

struct SlicesOptions {
  std::vector<std::string> samples;
  bool demo = false;
  std::string chopmode = "16 Equal";
  double sens = 50.0;
  double bpm = 0.0;
  int basenote = 36;
  std::string svg;
  std::string exportDir;
  std::string format;  // empty: the source's depth
  double fadeMs = 0.0;
  bool force = false;
  bool quiet = false;
};
int RunSlices(const SlicesOptions& options);

struct SamplesOptions {
  std::vector<std::string> folders;
  std::string pluginFolder;
  std::string chopmode = "16 Equal";
  double sens = 50.0;
  double bpm = 0.0;
  bool json = false;
  std::string html;
  int jobs = 0;
  bool quiet = false;
};
int RunSamples(const SamplesOptions& options);

struct PrepareOptions {
  std::vector<std::string> inputs;
  std::string out;
  bool trim = false;
  bool force = false;
  bool quiet = false;
};
int RunPrepare(const PrepareOptions& options);

}  // namespace qxcli
