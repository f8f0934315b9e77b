#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/cli/cli.h"
#include "tools/cli/midi_file.h"

namespace qxcli {
namespace {

struct TimedMessage {
  double seconds;
  std::uint8_t status;
  std::uint8_t data1;
  std::uint8_t data2;
};

std::vector<std::uint8_t> ReadBytes(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CliError(kExitInput, std::string("cannot open ") + what + " " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Closes the file on every path; removes a half-written one on failure.
struct SoundFile {
  SNDFILE* file = nullptr;
  std::string path;
  bool done = false;
  ~SoundFile() {
    if (file) sf_close(file);
    if (!done && !path.empty()) std::remove(path.c_str());
  }
};

}  // namespace

int RunRender(const RenderOptions& o) {
  if (o.rate < 8000.0 || o.rate > 384000.0)
    throw CliError(kExitUsage, "--rate must be from 8000 to 384000 Hz");
  if (o.block < 1 || o.block > 8192) throw CliError(kExitUsage, "--block must be from 1 to 8192 frames");
  if (!(o.tempo >= 20.0 && o.tempo <= 999.0)) throw CliError(kExitUsage, "--tempo must be from 20 to 999 BPM");
  if (!o.midi.empty() && !o.notes.empty()) throw CliError(kExitUsage, "give --midi or --notes, not both");
  if (o.format != "float" && o.format != "24")
    throw CliError(kExitUsage, "--format must be float or 24, not '" + o.format + "'");
  if (o.seconds == 0.0 || (o.seconds < 0.0 && o.seconds != -1.0) || o.seconds > 3600.0)
    throw CliError(kExitUsage, "--seconds must be above 0 and at most 3600");

  // The events, in seconds.
  std::vector<TimedMessage> events;
  MidiFile midi;
  const bool fromMidi = !o.midi.empty();
  double contentEnd = 0.0;
  if (fromMidi) {
    std::string error;
    if (!ReadMidiFile(o.midi, midi, error)) throw CliError(kExitInput, error);
    for (const MidiMessage& m : midi.messages) events.push_back({m.seconds, m.status, m.data1, m.data2});
    contentEnd = midi.lengthSeconds;
  } else if (!o.notes.empty()) {
    const double secondsPerBeat = 60.0 / o.tempo;
    std::vector<std::pair<int, TimedMessage>> ordered;  // note-offs first at equal times
    for (const BeatNote& n : ParseNotes(o.notes)) {
      const auto note = static_cast<std::uint8_t>(n.note);
      ordered.push_back({1, {n.start * secondsPerBeat, 0x90, note, static_cast<std::uint8_t>(n.velocity)}});
      ordered.push_back({0, {(n.start + n.length) * secondsPerBeat, 0x80, note, 0}});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return a.second.seconds != b.second.seconds ? a.second.seconds < b.second.seconds : a.first < b.first;
    });
    for (const auto& e : ordered) events.push_back(e.second);
  }
  for (const TimedMessage& e : events) contentEnd = std::max(contentEnd, e.seconds);
  const double totalSeconds = o.seconds > 0.0 ? o.seconds : (events.empty() ? 2.0 : contentEnd + 1.0);
  const auto totalFrames = static_cast<std::int64_t>(std::llround(totalSeconds * o.rate));

  std::vector<std::uint8_t> state;
  if (!o.state.empty()) state = ReadBytes(o.state, "state file");

  PluginSession session(o.plugin, o.samples);
  qxhost::Host& host = session.host;
  const int channels = host.numOutputs();
  if (channels < 1) throw CliError(kExitPlugin, o.plugin + " has no audio outputs");
  host.setSampleRate(o.rate);
  host.setBlockSize(o.block);
  host.transport.playing = false;
  host.transport.tempo = fromMidi ? midi.tempoAtSeconds(0.0) : o.tempo;
  host.resume();

  if (!state.empty() && host.setChunk(state.data(), state.size()) != 1)
    throw CliError(kExitPlugin, "the plug-in refused the state in " + o.state);
  session.reloadRequested = session.reloadRequested || !state.empty();
  for (const std::string& s : o.sets) {
    const std::size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0)
      throw CliError(kExitUsage, "--set takes id=value, not '" + s + "'");
    session.set(s.substr(0, eq), s.substr(eq + 1));
  }
  if (!o.sample.empty()) session.selectSample(o.sample);
  if (!session.settle(o.settleSeconds, 20.0))
    std::fprintf(stderr, "quorlix-host: note: the plug-in kept changing its sample texts; rendering anyway\n");

  SoundFile out;
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(o.rate));
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (o.format == "24" ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT);
  out.file = sf_open(o.out.c_str(), SFM_WRITE, &info);
  if (!out.file) throw CliError(kExitOutput, "cannot write " + o.out + ": " + sf_strerror(nullptr));
  out.path = o.out;
  sf_command(out.file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

  const bool progress = !o.quiet && totalSeconds > 5.0;
  const bool live = progress && ::isatty(2);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto lastReport = start;
  std::vector<float> interleaved(static_cast<std::size_t>(o.block) * static_cast<std::size_t>(channels));
  std::size_t next = 0;
  for (std::int64_t pos = 0; pos < totalFrames; pos += o.block) {
    const auto frames = static_cast<std::int32_t>(std::min<std::int64_t>(o.block, totalFrames - pos));
    const double blockSeconds = static_cast<double>(pos) / o.rate;
    if (o.play) {
      host.transport.playing = true;
      host.transport.samplePos = static_cast<double>(pos);
      if (fromMidi) {
        host.transport.tempo = midi.tempoAtSeconds(blockSeconds);
        host.transport.ppqPos = midi.quartersAtSeconds(blockSeconds);
      } else {
        host.transport.ppqPos = blockSeconds * o.tempo / 60.0;
      }
    }
    const std::int64_t blockEnd = pos + frames;
    while (next < events.size()) {
      const auto frame = static_cast<std::int64_t>(std::llround(events[next].seconds * o.rate));
      if (frame >= blockEnd) break;
      const TimedMessage& e = events[next];
      host.midi(e.status, e.data1, e.data2, static_cast<std::int32_t>(std::max<std::int64_t>(frame - pos, 0)));
      ++next;
    }
    host.fillOutputs(0.0f);
    host.process(frames);
    for (int c = 0; c < channels; ++c) {
      const std::vector<float>& buffer = host.output(c);
      for (std::int32_t i = 0; i < frames; ++i)
        interleaved[static_cast<std::size_t>(i) * channels + c] = buffer[static_cast<std::size_t>(i)];
    }
    if (sf_writef_float(out.file, interleaved.data(), frames) != frames)
      throw CliError(kExitOutput, "cannot write " + o.out + ": " + sf_strerror(out.file));
    host.clearRecords();
    if (live && Clock::now() - lastReport > std::chrono::milliseconds(250)) {
      lastReport = Clock::now();
      std::fprintf(stderr, "\rrendering %7.1f / %.1f s", blockSeconds, totalSeconds);
    }
  }
  if (sf_close(out.file) != 0) {
    out.file = nullptr;
    throw CliError(kExitOutput, "cannot finish " + o.out);
  }
  out.file = nullptr;
  out.done = true;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (live) std::fprintf(stderr, "\r%60s\r", "");
  if (progress)
    std::fprintf(stderr, "rendered %.1f s in %.2f s (%.0fx real time)\n", totalSeconds, wall,
                 wall > 0.0 ? totalSeconds / wall : 0.0);

  if (!o.saveState.empty()) {
    std::vector<std::uint8_t> chunk;
    if (host.getChunk(chunk) <= 0) throw CliError(kExitPlugin, "the plug-in gives no state chunk");
    std::ofstream file(o.saveState, std::ios::binary);
    if (!file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())))
      throw CliError(kExitOutput, "cannot write " + o.saveState);
  }
  return kExitOk;
}

}  // namespace qxcli
