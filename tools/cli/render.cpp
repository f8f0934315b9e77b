/*
 * Renders the plug-in offline, block by block, to a sound file or standard output. RunRender
 * checks the options, reads the events and the state, starts the plug-in, applies the settings and
 * asks WhatPlays which sample sounds; only then are the rate, the frame count and the output
 * fixed, because a sample at another rate can restart the plug-in. The PluginSession is shared by
 * these steps and changed by them, so their order matters. Played carries the sample's verdict on
 * to CheckPlayed, TakeSampleRate and Report. Errors leave as CliError with an exit code.
 */
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/capacities.h"
#include "instrument/quorlix.h"
#include "library/folders.h"
#include "plugin/folder.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"
#include "tools/cli/midi_file.h"
#include "tools/cli/sample_file.h"
#include "tools/cli/sound_out.h"
#include "tools/cli/text.h"

namespace qxcli {
namespace {

// Times stay in seconds, not frames, because TakeSampleRate may still change the rate after the
// events are read; RenderBlocks does the conversion.
struct TimedMessage {
  double seconds;
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

// The text in a display's trailing parentheses: "Off (Em)" -> "Em".
std::string Addition(const std::string& text) {
  // For "Off (Em)" open is 3 and the size 8, so this takes 8 - 3 - 3 = 2 characters from position
  // 5. The search runs from the end, so earlier parentheses stay part of the text.
  const std::size_t open = text.rfind(" (");
  if (open == std::string::npos || text.empty() || text.back() != ')') return "";
  return text.substr(open + 2, text.size() - open - 3);
}
// The other half of Addition: "Off (Em)" gives "Off". A text without the trailing part comes back
// whole here, where Addition gives an empty string.
std::string WithoutAddition(const std::string& text) {
  const std::size_t open = text.rfind(" (");
  if (open == std::string::npos || text.empty() || text.back() != ')') return text;
  return text.substr(0, open);
}
// "92.00 BPM" -> "92.00": the summary names the unit itself.
std::string WithoutUnit(const std::string& text) {
  // The cut is made only when a number stands before the first space, so a text such as "Auto
  // 92.0" keeps both its words.
  const std::size_t space = text.find(' ');
  double number = 0.0;
  if (space != std::string::npos && ParseNumber(text.substr(0, space), number))
    return text.substr(0, space);
  return text;
}

// The caller picks the exit code, since the same excess is bad input from a MIDI file but a usage
// error from --notes. The negated test also catches NaN.
void CheckLength(double seconds, const char* what, int code) {
  if (!(seconds <= kMaxRenderSeconds))
    throw CliError(code, std::string("the render would last ") + Num("%.6g", seconds) + " s (" +
                             what + "); the limit is 3600 s");
}

// The sample the plug-in plays after the settings of the run.
struct Played {
  // Stays 0, with an empty `file`, when the plug-in has no `sample` parameter or the session is
  // not typed.
  long value = 0;           // the `sample` value
  std::string shown;        // the plug-in's text for it
  SampleFile file;          // as the plug-in's reader sees it; the demo loop when refused
  // Being non-empty is the mark of a refusal: CheckPlayed and Report test this, because `file`
  // holds the demo loop by then.
  std::string refusedPath;  // the file asked for, when the reader refuses it
  std::string refusal;
};

bool Readable(const std::string& file) { return ::access(file.c_str(), R_OK) == 0; }

// The file behind `value` when the plug-in lists its own folders (no
// --samples): the folders it reads from where it is installed, as it
// finds them. Empty when the host cannot tell.
std::string InstalledSampleFile(const PluginSession& session, long value,
                                const std::string& shown) {
  // With a null second argument realpath allocates the result, which has to be freed once copied.
  // It also resolves symbolic links, so the folder is sought from where the library really lies.
  char* real = ::realpath(session.path.c_str(), nullptr);
  if (!real) return {};
  const std::string path = real;
  std::free(real);
  std::string folder;
  // The environment variable wins over the place of the library; set but empty, it counts as
  // unset.
  const char* env = std::getenv("MPC_PLUGIN_FOLDER");
  if (env && *env)
    folder = env;
  else if (IsLv2Bundle(path))
    folder = path;
  else
    folder = mpc::PluginFolderFromLibrary(path, &Readable);
  std::vector<std::string> sources;
  for (const std::string& f : quorlix::SampleFoldersFor(folder)) {
    struct stat st {};
    // Candidate folders that do not exist or are not directories are dropped, so that one absent
    // folder does not spoil the listing of the others.
    if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) sources.push_back(f);
  }
  if (sources.empty()) return {};
  std::vector<std::string> files;
  try {
    files = ListSampleSources(sources);
  } catch (const CliError&) {
    // A listing that fails means only that the host cannot tell; the render goes on without a
    // known file.
    return {};
  }
  // Values count from 1, as 0 is the demo loop: value 3 is files[2]. A value past the list has no
  // file here.
  if (value < 1 || static_cast<std::size_t>(value) > files.size()) return {};
  const std::string& file = files[static_cast<std::size_t>(value - 1)];
  // The plug-in's own text must agree, where it has one.
  if (!session.descriptor.empty() && DisplayName(quorlix::BaseName(file)) != shown) return {};
  return file;
}

// Call it once the settings have settled, as it reads the plug-in's current value and text. The
// host's own list is used first, then the demo loop, then the installed folders. A value past the
// host's list leaves `file` empty unless the text names the demo loop.
Played WhatPlays(PluginSession& session) {
  Played p;
  const std::int32_t sampleIndex = session.findId("sample");
  if (sampleIndex < 0 || !session.typed) return p;
  PluginInstance& plugin = *session.plugin;
  const ParamInfo& sp = session.params[static_cast<std::size_t>(sampleIndex)];
  // Maps the normalised value back to the parameter's range: from 0 to 200, 0.015 gives 3.
  // Rounding matters, since a value a hair lower gives 2.9999, and truncation would pick the file
  // before.
  p.value = static_cast<long>(
      std::lround(sp.min + plugin.paramNormalised(sampleIndex) * (sp.max - sp.min)));
  p.shown = plugin.paramDisplay(sampleIndex);
  if (session.samples && p.value >= 1 &&
      static_cast<std::size_t>(p.value) <= session.samples->files().size())
    p.file = LoadSampleFile(session.samples->files()[static_cast<std::size_t>(p.value - 1)], false);
  else if (p.value <= 0 || p.shown == quorlix::kDemoLoopName)
    p.file = DemoSample(false);
  else if (!session.samples)
    if (const std::string file = InstalledSampleFile(session, p.value, p.shown); !file.empty())
      p.file = LoadSampleFile(file, false);
  // A path without audio is a refusal; an empty SampleFile has no path and is left alone. The path
  // and the reason must be copied before the demo loop overwrites them.
  if (!p.file.sample && !p.file.path.empty()) {
    // The plug-in's own fall-back.
    p.refusedPath = p.file.path;
    p.refusal = p.file.refusal;
    p.file = DemoSample(false);
  }
  return p;
}

// The one line that says what was rendered, and warnings about the sample.
void Report(PluginSession& session, const RenderOptions& o, const SoundFormat& format,
            double seconds, double rate, const std::string& rateNote, const Played& played) {
  // The summary goes to standard error, which leaves standard output to the audio when the output
  // is "-".
  std::string line = "rendered " + Num("%.2f", seconds) + " s at " + Num("%.0f", rate) + " Hz" +
                     rateNote + " to " + (o.out == "-" ? std::string("standard output") : o.out) +
                     " (" + format.label + ")";
  const std::int32_t sampleIndex = session.findId("sample");
  if (sampleIndex < 0 || !session.typed) {
    std::fprintf(stderr, "%s\n", TerminalText(line + " with " + session.plugin->name()).c_str());
    return;
  }
  PluginInstance& plugin = *session.plugin;
  const SampleFile& file = played.file;
  // Without the plug-in's own texts the name comes from the host's list.
  std::string name = played.shown;
  if (session.descriptor.empty())
    name = played.value <= 0   ? std::string(quorlix::kDemoLoopName)
           : file.path.empty() ? played.shown
                               : DisplayName(quorlix::BaseName(file.path));
  if (!played.refusedPath.empty())
    line += ": sample 0 \"" + std::string(quorlix::kDemoLoopName) + "\" in place of " +
            std::to_string(played.value) + " \"" +
            DisplayName(quorlix::BaseName(played.refusedPath)) + "\", which the reader refuses";
  else
    line += ": sample " + std::to_string(name == quorlix::kDemoLoopName ? 0 : played.value) +
            " \"" + name + "\"";
  if (file.sample) {
    // These are the frames held in memory, so a cut file shows its played length here and its full
    // length in the warning below.
    const double sampleRate = file.sample->sampleRate;
    line += " (" + std::to_string(file.sample->frames()) + " frames at " + Num("%.0f", sampleRate) +
            " Hz, " + Num("%.2f", static_cast<double>(file.sample->frames()) / sampleRate) + " s)";
    if (file.cut)
      Warn(file.path + " lasts " + Num("%.2f", file.sourceSeconds) +
           " s; the plug-in plays its first 32.00 s");
    if (file.truncated)
      Warn(file.path + " ends inside its audio data; the plug-in plays the " +
           std::to_string(file.sample->frames()) + " frames it holds");
  }
  // The slicing as the plug-in reports it: its display texts, or, for a
  // kind without them, its output controls.
  std::string mode, count, bpm, key;
  // One display can give both parts: "Transient (12)" yields the mode "Transient" and the count
  // "12".
  if (const std::int32_t i = session.findId("chopmode"); i >= 0) {
    mode = WithoutAddition(plugin.paramDisplay(i));
    count = Addition(plugin.paramDisplay(i));
  }
  if (const std::int32_t i = session.findId("bpm"); i >= 0) bpm = plugin.paramDisplay(i);
  if (const std::int32_t i = session.findId("keylock"); i >= 0)
    key = Addition(plugin.paramDisplay(i));
  double detected = -1.0;
  // Output controls fill only the slice count and key that the display texts left empty. The tempo
  // is kept apart, because whether it is needed depends on the setting read below.
  for (const OutputControl& c : plugin.outputControls()) {
    if (c.symbol == "slices" && count.empty()) count = Num("%.0f", c.value);
    if (c.symbol == "tempo") detected = c.value;
    if (c.symbol == "key" && key.empty()) key = c.text == "None" ? "none" : c.text;
  }
  if (session.descriptor.empty() && detected >= 0.0) {
    // Kinds without texts show the tempo as a number; below 40 is Auto.
    double set = 0.0;
    // With a setting of "0" and a detected 92.3 this makes "Auto 92.3", the same form the tempo
    // branch below takes apart.
    if (ParseNumber(bpm.substr(0, bpm.find(' ')), set) && set < 40.0)
      bpm = "Auto " + Num("%.1f", detected);
  }
  if (mode.empty() && count.empty() && bpm.empty()) {
    std::fprintf(stderr, "%s\n", TerminalText(line).c_str());
    return;
  }
  // Either part may be missing: without a mode the line reads "slices: 12 slices", and without a
  // count a "?" stands in its place.
  if (!mode.empty() || !count.empty()) {
    line += ", " + (mode.empty() ? std::string("slices") : mode) + ": " +
            (count.empty() ? std::string("?") : count) + (count == "1" ? " slice" : " slices");
    if (mode == "Transient" && count == std::to_string(quorlix::kMaxTransientSlices))
      Warn("the transient map holds its cap of " + std::to_string(quorlix::kMaxTransientSlices) +
           " slices: onsets past it make no slices of their own");
  }
  if (!bpm.empty()) {
    // "Auto T" shows the tempo the analysis published; 0 means it found none,
    // and the slicing then counts 120 BPM.
    double tempo = 0.0;
    // "Auto 92.3" is read from position 5, which gives 92.3. The size test is needed because
    // substr(5) throws on a bare "Auto", which has only four characters.
    if (bpm.rfind("Auto", 0) != 0)
      line += ", tempo " + WithoutUnit(bpm) + " BPM";
    else if (!ParseNumber(bpm.size() > 5 ? bpm.substr(5) : std::string(), tempo))
      line += ", tempo Auto";
    else if (tempo > 0.0)
      line += ", tempo " + bpm.substr(5) + " BPM (detected)";
    else
      line += ", tempo 120.0 BPM (Auto: none detected)";
  }
  if (!key.empty()) line += ", key " + key;
  std::fprintf(stderr, "%s\n", TerminalText(line).c_str());
}

// The options' own checks; the output's format.
SoundFormat CheckRenderOptions(const RenderOptions& o) {
  // A rate of 0 means that none was given. The range tests here on floating-point options are
  // written as negations so that NaN, which fails every comparison, is refused too.
  if (!(o.rate == 0.0 || (o.rate >= 8000.0 && o.rate <= 384000.0)))
    throw CliError(kExitUsage, "--rate must be from 8000 to 384000 Hz");
  if (o.block < 1 || o.block > 8192)
    throw CliError(kExitUsage, "--block must be from 1 to 8192 frames");
  if (!(o.tempo >= 20.0 && o.tempo <= 999.0))
    throw CliError(kExitUsage, "--tempo must be from 20 to 999 BPM");
  if (!(o.settleSeconds >= 0.0 && o.settleSeconds <= 60.0))
    throw CliError(kExitUsage, "--settle must be from 0 to 60 s");
  if (!o.midi.empty() && !o.notes.empty())
    throw CliError(kExitUsage, "give --midi or --notes, not both");
  // -1 stands for "not given"; RenderSeconds then works the length out from the events.
  if (!(o.seconds == -1.0 || (o.seconds > 0.0 && o.seconds <= kMaxRenderSeconds)))
    throw CliError(kExitUsage, "--seconds must be above 0 and at most 3600");
  if (o.out == "-" && ::isatty(1))
    throw CliError(kExitUsage, "-o - writes WAV data: send standard output to a file or a pipe");

  return ChooseSoundFormat(o.out, o.format, "float");
}

// What the render plays, in seconds: a MIDI file's messages as parsed (a
// copy would double what a large file costs), or the --notes.
struct Events {
  // Chooses which of the two stores is in use; count() and at() hide the choice, so RenderBlocks
  // runs one loop for both.
  bool fromMidi = false;
  MidiFile midi;
  std::vector<TimedMessage> notes;
  double contentEnd = 0.0;

  std::size_t count() const { return fromMidi ? midi.messages.size() : notes.size(); }
  // Returns by value, converting one MIDI message at a time instead of building a second list.
  TimedMessage at(std::size_t i) const {
    if (!fromMidi) return notes[i];
    const MidiMessage& m = midi.messages[i];
    return TimedMessage{m.seconds, m.status, m.data1, m.data2};
  }
};

Events ReadEvents(const RenderOptions& o) {
  Events events;
  events.fromMidi = !o.midi.empty();
  if (events.fromMidi) {
    const std::vector<std::uint8_t> bytes = ReadBounded(o.midi, kMaxMidiBytes, "MIDI file");
    std::string error;
    if (!ParseMidiFile(bytes.data(), bytes.size(), events.midi, error))
      throw CliError(kExitInput, o.midi + ": " + error);
    // It holds no message later than its length.
    events.contentEnd = events.midi.lengthSeconds;
  } else if (!o.notes.empty()) {
    // At 120 BPM a beat is 0.5 s, so a note at beat 2 with length 1 starts at 1.0 s and ends at
    // 1.5 s.
    const double secondsPerBeat = 60.0 / o.tempo;
    std::vector<std::pair<int, TimedMessage>> ordered;  // note-offs first at equal times
    for (const BeatNote& n : ParseNotes(o.notes)) {
      const auto note = static_cast<std::uint8_t>(n.note);
      // The leading 1 or 0 is only a sort key that puts note-offs ahead of note-ons. When a pitch
      // repeats without a gap, the first note's end would otherwise arrive after the second note's
      // start and could stop it.
      ordered.push_back(
          {1, {n.start * secondsPerBeat, 0x90, note, static_cast<std::uint8_t>(n.velocity)}});
      ordered.push_back({0, {(n.start + n.length) * secondsPerBeat, 0x80, note, 0}});
    }
    // Being stable, the sort leaves notes that start together in the order ParseNotes gave them.
    // RenderBlocks needs the list in time order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return a.second.seconds != b.second.seconds ? a.second.seconds < b.second.seconds
                                                  : a.first < b.first;
    });
    for (const auto& e : ordered) events.notes.push_back(e.second);
    for (const TimedMessage& e : events.notes)
      events.contentEnd = std::max(events.contentEnd, e.seconds);
  }
  return events;
}

// --seconds, else the last event plus 1 s (2 s without events).
double RenderSeconds(const RenderOptions& o, const Events& events) {
  // A last note-off at 1.5 s gives a render of 2.5 s.
  const double seconds =
      o.seconds > 0.0 ? o.seconds : (events.count() == 0 ? 2.0 : events.contentEnd + 1.0);
  // Only a length worked out here needs the check; CheckRenderOptions has already bounded a given
  // --seconds.
  if (o.seconds <= 0.0)
    CheckLength(seconds,
                events.fromMidi
                    ? "the MIDI file's last event plus 1 s; --seconds sets a shorter one"
                    : "the last note's end plus 1 s; --seconds sets a shorter one",
                events.fromMidi ? kExitInput : kExitUsage);
  return seconds;
}

// The state, --set and --sample, then the wait for the plug-in to load.
void ApplySettings(PluginSession& session, const RenderOptions& o,
                   const std::vector<std::uint8_t>& state) {
  PluginInstance& plugin = *session.plugin;
  // The state goes in first, so that --set can change what it holds, and --sample comes last, so
  // that it has the final say on the sample.
  if (!state.empty() && !plugin.setState(state.data(), state.size()))
    throw CliError(kExitPlugin, "the plug-in refused the state in " + o.state);
  // The OR keeps a reload that was already asked for; an empty state must not clear it.
  session.reloadRequested = session.reloadRequested || !state.empty();
  for (const std::string& s : o.sets) {
    // Splits at the first "=", so the value may contain more of them: "a=b=c" sets a to "b=c". An
    // empty id is refused.
    const std::size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0)
      throw CliError(kExitUsage, "--set takes id=value, not '" + s + "'");
    session.set(s.substr(0, eq), s.substr(eq + 1));
  }
  if (!o.sample.empty()) session.selectSample(o.sample);
  if (!session.settle(o.settleSeconds, 20.0))
    Warn("the plug-in kept changing its sample texts; rendering anyway");
}

void CheckStateSample(PluginSession& session, const RenderOptions& o,
                      const std::vector<std::uint8_t>& state) {
  // Has to follow ApplySettings, because the sample's text tells what plays only after the plug-in
  // has settled.
  PluginInstance& plugin = *session.plugin;
  // A state names its sample; the plug-in quietly keeps the demo loop when
  // the sample folders lack it.
  std::string stateSample;
  // With --sample the state's own sample no longer matters, so its absence is not reported.
  if (!state.empty() && o.sample.empty() && StateSampleName(state, stateSample)) {
    const std::int32_t i = session.findId("sample");
    const std::string shown = i >= 0 ? plugin.paramDisplay(i) : std::string();
    // The names are compared in their display form: a 30-byte name is shown as 23 bytes and "~",
    // and the full name would never match it.
    if (i >= 0 && shown != DisplayName(stateSample)) {
      const std::string message = "the state in " + o.state + " plays sample '" + stateSample +
                                  "', which is not in the sample folders (the plug-in plays \"" +
                                  shown + "\")";
      if (!o.allowMissingSample)
        throw CliError(kExitInput, message + "; give --samples, or --allow-missing-sample");
      Warn(message);
    }
  }
}

// A sample the reader refuses ends the run unless its fall-back is asked for.
void CheckPlayed(const Played& played, const RenderOptions& o) {
  // An accepted refusal leaves the demo loop in `played`, so TakeSampleRate then follows the demo
  // loop's rate.
  if (played.refusedPath.empty()) return;
  const std::string message = played.refusedPath +
                              " is not a WAV file the plug-in can read: " + played.refusal +
                              "; the plug-in plays \"" + quorlix::kDemoLoopName + "\" instead";
  if (!o.allowDemo) throw CliError(kExitInput, message + " (--allow-demo renders that)");
  Warn(message);
}

// Without --rate the render takes the played sample's rate: the plug-in
// restarts at it (and loads again) when it runs at that rate. Returns the
// note the summary gives the rate.
std::string TakeSampleRate(PluginSession& session, const RenderOptions& o, const Played& played,
                           double& rate) {
  PluginInstance& plugin = *session.plugin;
  std::string rateNote = o.rate > 0.0 ? "" : " (the sample's rate)";
  // Nothing restarts when --rate was given, when the sample is unknown or when the plug-in already
  // runs at its rate.
  if (o.rate <= 0.0 && played.file.sample && played.file.sample->sampleRate != rate) {
    const double wanted = played.file.sample->sampleRate;
    bool started = false;
    // The same limits as for --rate; outside them the plug-in is not even tried and keeps running
    // as it is.
    if (wanted >= 8000.0 && wanted <= 384000.0) {
      try {
        plugin.start(wanted, o.block);
        started = true;
      } catch (const CliError&) {
        // Goes back to the rate that worked before. If this start fails too, its error ends the
        // run.
        plugin.start(rate, o.block);
      }
    }
    if (started)
      rate = wanted;
    else
      rateNote = " (the plug-in does not run at the sample's " + Num("%.0f", wanted) + " Hz)";
    // A restart loads the sample again, so the render must wait for it once more, as it did after
    // the settings.
    session.reloadRequested = true;
    if (!session.settle(o.settleSeconds, 20.0))
      Warn("the plug-in kept changing its sample texts; rendering anyway");
  }
  return rateNote;
}

// The blocks: events at their frames, the transport, the outputs
// interleaved into `out`.
void RenderBlocks(PluginInstance& plugin, const RenderOptions& o, const Events& events,
                  double totalSeconds, double rate, int channels, SoundOutput& out) {
  // 2.5 s at 44100 Hz is 110250 frames: in blocks of 512, 215 full ones and a last one of 170.
  // RunRender checks the file size with the same rounding, so the two must stay alike.
  const auto totalFrames = static_cast<std::int64_t>(std::llround(totalSeconds * rate));
  const MidiFile& midi = events.midi;
  const bool fromMidi = events.fromMidi;
  const std::size_t eventCount = events.count();
  const bool live = !o.quiet && totalSeconds > 5.0 && ::isatty(2);
  using Clock = std::chrono::steady_clock;
  auto lastReport = Clock::now();
  // One buffer for a full block, reused each time.
  std::vector<float> interleaved(static_cast<std::size_t>(o.block) *
                                 static_cast<std::size_t>(channels));
  // Carries on from block to block, so each event is sent once; this relies on the events being in
  // time order.
  std::size_t next = 0;
  HostTransport transport;
  // Set before the loop because without --play the transport is never updated, yet the plug-in is
  // still handed a tempo.
  transport.tempo = fromMidi ? midi.tempoAtSeconds(0.0) : o.tempo;
  for (std::int64_t pos = 0; pos < totalFrames; pos += o.block) {
    const auto frames =
        static_cast<std::int32_t>(std::min<std::int64_t>(o.block, totalFrames - pos));
    // Taken from the frame position and not summed block by block, so rounding errors do not build
    // up.
    const double blockSeconds = static_cast<double>(pos) / rate;
    if (o.play) {
      transport.playing = true;
      transport.samplePosition = static_cast<double>(pos);
      if (fromMidi) {
        transport.tempo = midi.tempoAtSeconds(blockSeconds);
        transport.ppqPosition = midi.quartersAtSeconds(blockSeconds);
      } else {
        // One second at 120 BPM is 2 quarter notes.
        transport.ppqPosition = blockSeconds * o.tempo / 60.0;
      }
    }
    const std::int64_t blockEnd = pos + frames;
    while (next < eventCount) {
      const TimedMessage e = events.at(next);
      const double at = e.seconds * rate;
      // An event beyond the end stops the loop, and so does a NaN time.
      if (!(at < static_cast<double>(totalFrames) + 1.0)) break;  // also keeps llround in range
      const auto frame = static_cast<std::int64_t>(std::llround(at));
      // The event belongs to a later block; `next` stays on it.
      if (frame >= blockEnd) break;
      // The plug-in takes an offset within the block: an event at 0.5 s and 44100 Hz is frame
      // 22050, so in the block from 22016 it is 34. The clamp keeps the offset from going
      // negative. Events go in before process(), which renders the block they belong to.
      plugin.midi(e.status, e.data1, e.data2,
                  static_cast<std::int32_t>(std::max<std::int64_t>(frame - pos, 0)));
      ++next;
    }
    plugin.process(frames, transport);
    // Sample i of channel c goes to i * channels + c: with two channels, frame 3 of the second
    // lands at 7.
    for (int c = 0; c < channels; ++c) {
      const float* buffer = plugin.output(c);
      for (std::int32_t i = 0; i < frames; ++i)
        interleaved[static_cast<std::size_t>(i) * channels + c] = buffer[i];
    }
    // Writes `frames` and not the block size, since after a short last block the buffer's tail
    // still holds the block before.
    out.write(interleaved.data(), frames);
    // Redraws at most four times a second, so the terminal does not slow the render.
    if (live && Clock::now() - lastReport > std::chrono::milliseconds(250)) {
      lastReport = Clock::now();
      std::fprintf(stderr, "\rrendering %7.1f / %.1f s", blockSeconds, totalSeconds);
    }
  }
  if (live) std::fprintf(stderr, "\r%60s\r", "");
}

}  // namespace

int RunRender(const RenderOptions& o) {
  const SoundFormat format = CheckRenderOptions(o);
  const StdinSample fromStdin(o.samples);
  // A reference into `fromStdin`, which must therefore live as long as the run uses it.
  const std::vector<std::string>& samples = fromStdin.sources();

  // The files of the run, so that no output lands on an input.
  FileRoles roles;
  roles.input(o.plugin, "the plug-in");
  if (!o.midi.empty()) roles.input(o.midi, "the MIDI file");
  if (!o.state.empty()) roles.input(o.state, "the state file");
  // Folders are expanded to their files, so that an output naming a single sample inside one is
  // caught as well.
  for (const std::string& f :
       samples.empty() ? std::vector<std::string>() : ListSampleSources(samples))
    roles.input(f, "a sample");
  roles.output(o.out, "output");
  if (!o.saveState.empty()) roles.output(o.saveState, "--save-state");

  // Events, length and state are dealt with before the plug-in is loaded, so a bad file ends the
  // run early.
  const Events events = ReadEvents(o);
  const double totalSeconds = RenderSeconds(o, events);
  std::vector<std::uint8_t> state;
  if (!o.state.empty()) state = ReadBounded(o.state, kMaxStateBytes, "state file");

  PluginSession session(o.plugin, samples);
  PluginInstance& plugin = *session.plugin;
  const int channels = plugin.numOutputs();
  if (channels < 1) throw CliError(kExitPlugin, o.plugin + " has no audio outputs");
  // It starts at the common rate until the sample is known.
  double rate = o.rate > 0.0 ? o.rate : 44100.0;
  plugin.start(rate, o.block);
  session.blockSize = o.block;
  // From here the order is fixed: settings, then the sample they lead to, then its checks, then
  // the rate it asks for.
  ApplySettings(session, o, state);
  CheckStateSample(session, o, state);
  const Played played = WhatPlays(session);
  CheckPlayed(played, o);
  const std::string rateNote = TakeSampleRate(session, o, played, rate);
  // Waits for the final rate, which sets the number of frames, and comes before the output is
  // created.
  CheckFileSize(o.out, format, static_cast<long long>(std::llround(totalSeconds * rate)), channels);

  SoundOutput out(o.out, static_cast<int>(std::lround(rate)), channels, format);
  RenderBlocks(plugin, o, events, totalSeconds, rate, channels, out);
  std::vector<std::uint8_t> chunk;
  // The state is read after the last block, so it includes what the events changed. A plug-in that
  // gives none ends the run before finish() and before a state file is written.
  if (!o.saveState.empty() && !plugin.getState(chunk))
    throw CliError(kExitPlugin, "the plug-in gives no state");
  out.finish();
  if (!o.saveState.empty())
    WriteFileAtomically(o.saveState, std::string(chunk.begin(), chunk.end()));
  // --quiet also drops the warnings that Report gives about the sample.
  if (!o.quiet) Report(session, o, format, totalSeconds, rate, rateNote, played);
  return kExitOk;
}

}  // namespace qxcli
