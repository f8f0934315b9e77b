// The slices command: the plug-in's own analysis and slicing code, run on one
// sample, drawn as a slice map and optionally exported as slice files and a
// MIDI file that re-plays the loop.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "engine/engine.h"
#include "engine/slice_map.h"
#include "instrument/parameters.h"
#include "library/folders.h"
#include "library/sample.h"
#include "library/wav.h"
#include "shell/c_locale.h"
#include "tools/cli/cli.h"
#include "tools/cli/midi_file.h"

namespace qxcli {
namespace {

std::string Num(const char* format, double v) {
  char buffer[64];
  mpc::FormatC(buffer, sizeof buffer, format, v);
  return buffer;
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out += '?';
        else out += c;
    }
  }
  return out;
}

std::string KeyText(const quorlix::Sample& s) {
  if (s.key < 0 || s.key > 11) return "none";
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return std::string(kNames[s.key]) + (s.minor ? " minor" : " major");
}

// The key that plays slice i in bank A (note - base note = slice index).
int KeyFor(int basenote, int slice) { return basenote + slice <= 127 ? basenote + slice : -1; }

struct Drawing {
  const quorlix::Sample& sample;
  const quorlix::SliceMap& map;
  std::string modeLabel;
  int basenote;
};

std::string MakeSvg(const Drawing& d) {
  constexpr double kWidth = 1200.0, kLeft = 40.0, kRight = 20.0;
  constexpr double kTop = 70.0, kWaveHeight = 260.0, kCaptionY = 380.0, kHeight = 420.0;
  const double plotWidth = kWidth - kLeft - kRight;
  const double mid = kTop + kWaveHeight / 2.0;
  const double bottom = kTop + kWaveHeight;
  const std::size_t frames = d.sample.frames();
  const double scale = frames > 0 ? plotWidth / static_cast<double>(frames) : 0.0;
  auto xAt = [&](double frame) { return kLeft + frame * scale; };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"420\" viewBox=\"0 0 1200 420\" "
         "font-family=\"sans-serif\">\n";
  svg += "<title>" + XmlEscape(d.sample.name) + " slice map</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"1200\" height=\"420\" fill=\"#fbfbf8\"/>\n";

  // Slices as alternating bands under everything else.
  const int count = d.map.count();
  for (int i = 0; i < count; ++i) {
    const double x0 = xAt(d.map.starts[static_cast<std::size_t>(i)]);
    const double x1 = xAt(d.map.ends[static_cast<std::size_t>(i)]);
    svg += "<rect class=\"slice\" x=\"" + Num("%.2f", x0) + "\" y=\"" + Num("%.1f", kTop) + "\" width=\"" +
           Num("%.2f", std::max(0.0, x1 - x0)) + "\" height=\"" + Num("%.1f", kWaveHeight) + "\" fill=\"" +
           (i % 2 ? "#eef2f7" : "#f7f9fc") + "\"/>\n";
  }

  // Waveform: the min..max of the mono mix for each pixel column.
  svg += "<path class=\"waveform\" fill=\"none\" stroke=\"#2d4f7c\" stroke-width=\"1\" d=\"";
  const int columns = static_cast<int>(plotWidth);
  for (int c = 0; c < columns && frames > 0; ++c) {
    const std::size_t a = static_cast<std::size_t>(static_cast<double>(c) / columns * frames);
    const std::size_t b = std::max(a + 1, static_cast<std::size_t>(static_cast<double>(c + 1) / columns * frames));
    float lo = 0.0f, hi = 0.0f;
    for (std::size_t f = a; f < b && f < frames; ++f) {
      const float v = 0.5f * (d.sample.left[f] + d.sample.right[f]);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    const double x = kLeft + c + 0.5;
    const double y0 = mid - std::clamp(static_cast<double>(hi), -1.0, 1.0) * kWaveHeight / 2.0;
    double y1 = mid - std::clamp(static_cast<double>(lo), -1.0, 1.0) * kWaveHeight / 2.0;
    if (y1 - y0 < 0.5) y1 = y0 + 0.5;
    svg += "M" + Num("%.1f", x) + " " + Num("%.1f", y0) + "V" + Num("%.1f", y1);
  }
  svg += "\"/>\n";

  // Onsets: a marker rising from the bottom edge, as tall as its strength.
  float strongest = 0.0f;
  for (float s : d.sample.onsetStrengths) strongest = std::max(strongest, s);
  for (std::size_t j = 0; j < d.sample.onsets.size(); ++j) {
    const float strength = j < d.sample.onsetStrengths.size() ? d.sample.onsetStrengths[j] : 0.0f;
    const double h = strongest > 0.0f ? 8.0 + 52.0 * strength / strongest : 8.0;
    const double x = xAt(d.sample.onsets[j]);
    svg += "<line class=\"onset\" data-strength=\"" + Num("%.4g", strength) + "\" x1=\"" + Num("%.2f", x) +
           "\" y1=\"" + Num("%.1f", bottom) + "\" x2=\"" + Num("%.2f", x) + "\" y2=\"" +
           Num("%.1f", bottom - h) + "\" stroke=\"#e07b00\" stroke-width=\"2\" opacity=\"0.8\"/>\n";
  }

  // Boundaries with the slice number and the key that plays the slice.
  const double slotWidth = count > 0 ? plotWidth / count : plotWidth;
  const double font = std::clamp(slotWidth * 0.45, 6.0, 12.0);
  for (int i = 0; i < count; ++i) {
    const double start = d.map.starts[static_cast<std::size_t>(i)];
    const double end = d.map.ends[static_cast<std::size_t>(i)];
    const double x = xAt(start);
    const double centre = xAt((start + end) / 2.0);
    const int key = KeyFor(d.basenote, i);
    svg += "<line class=\"boundary\" data-slice=\"" + std::to_string(i + 1) + "\" data-frame=\"" +
           Num("%.0f", start) + "\" x1=\"" + Num("%.2f", x) + "\" y1=\"" + Num("%.1f", kTop - 30.0) +
           "\" x2=\"" + Num("%.2f", x) + "\" y2=\"" + Num("%.1f", bottom) +
           "\" stroke=\"#b02a2a\" stroke-width=\"1\"/>\n";
    svg += "<text class=\"slice-number\" x=\"" + Num("%.2f", centre) + "\" y=\"" + Num("%.1f", kTop - 16.0) +
           "\" font-size=\"" + Num("%.1f", font) + "\" text-anchor=\"middle\" fill=\"#333\">" +
           std::to_string(i + 1) + "</text>\n";
    svg += "<text class=\"slice-key\" x=\"" + Num("%.2f", centre) + "\" y=\"" + Num("%.1f", kTop - 4.0) +
           "\" font-size=\"" + Num("%.1f", font * 0.85) + "\" text-anchor=\"middle\" fill=\"#777\">" +
           (key >= 0 ? NoteName(key) : std::string("-")) + "</text>\n";
  }
  svg += "<line x1=\"" + Num("%.1f", kLeft) + "\" y1=\"" + Num("%.1f", mid) + "\" x2=\"" +
         Num("%.1f", kLeft + plotWidth) + "\" y2=\"" + Num("%.1f", mid) + "\" stroke=\"#999\" stroke-width=\"0.5\"/>\n";

  const double seconds = d.sample.sampleRate > 0 ? frames / d.sample.sampleRate : 0.0;
  std::string caption = d.sample.name + "  |  " + d.modeLabel + ", " + std::to_string(count) +
                        " slices  |  tempo " + Num("%.1f", d.map.tempo) + " BPM (detected " +
                        (d.sample.tempo > 0.0f ? Num("%.1f", d.sample.tempo) : std::string("none")) +
                        ")  |  key " + KeyText(d.sample) + "  |  " + Num("%.0f", d.sample.sampleRate) +
                        " Hz, " + Num("%.2f", seconds) + " s";
  svg += "<text class=\"caption\" x=\"" + Num("%.1f", kLeft) + "\" y=\"" + Num("%.1f", kCaptionY) +
         "\" font-size=\"15\" fill=\"#222\">" + XmlEscape(caption) + "</text>\n";
  svg += "<text x=\"" + Num("%.1f", kLeft) + "\" y=\"" + Num("%.1f", kCaptionY + 22.0) +
         "\" font-size=\"11\" fill=\"#666\">Numbers: slices. Under them: the key that plays each slice in bank A "
         "(base note " + NoteName(d.basenote) + "). Orange: detected onsets, height = strength.</text>\n";
  (void)kHeight;
  svg += "</svg>\n";
  return svg;
}

void WriteFileOrThrow(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  if (!f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush())
    throw CliError(kExitOutput, "cannot write " + path);
}

void WriteSlice(const std::string& path, const quorlix::Sample& s, std::uint32_t a, std::uint32_t b) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(std::lround(s.sampleRate));
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw CliError(kExitOutput, "cannot write " + path + ": " + sf_strerror(nullptr));
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::vector<float> frames;
  frames.reserve(static_cast<std::size_t>(b - a) * 2);
  for (std::uint32_t i = a; i < b; ++i) {
    frames.push_back(s.left[i]);
    frames.push_back(s.right[i]);
  }
  const sf_count_t n = static_cast<sf_count_t>(b - a);
  const bool ok = n == 0 || sf_writef_float(f, frames.data(), n) == n;
  if (sf_close(f) != 0 || !ok) throw CliError(kExitOutput, "cannot write " + path);
}

}  // namespace

int RunSlices(const SlicesOptions& o) {
  const auto& table = quorlix::ParameterTable();
  const auto& modes = table[quorlix::kChopMode].choices;
  int mode = -1;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    std::string a = modes[i], b = o.chopmode;
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) mode = static_cast<int>(i);
  }
  double number = 0.0;
  if (mode < 0 && ParseNumber(o.chopmode, number) && number == std::floor(number) && number >= 0 &&
      number < static_cast<double>(modes.size()))
    mode = static_cast<int>(number);
  if (mode < 0) {
    std::string list;
    for (std::size_t i = 0; i < modes.size(); ++i) list += std::string(i ? ", " : "") + modes[i];
    throw CliError(kExitUsage, "unknown chop mode '" + o.chopmode + "' (one of: " + list + ")");
  }
  if (!(o.sens >= 0.0 && o.sens <= 100.0)) throw CliError(kExitUsage, "--sens must be from 0 to 100");
  if (!(o.bpm >= 0.0 && o.bpm <= 200.0)) throw CliError(kExitUsage, "--bpm must be from 0 (automatic) to 200");
  if (o.basenote < 0 || o.basenote > 127) throw CliError(kExitUsage, "--basenote must be from 0 to 127");
  if (o.demo == !o.sample.empty())
    throw CliError(kExitUsage, "give one SAMPLE.wav or --demo");

  auto sample = std::make_shared<quorlix::Sample>();
  if (o.demo) {
    quorlix::MakeDemoLoop(*sample);
    if (sample->name.empty()) sample->name = quorlix::kDemoLoopName;
  } else {
    struct stat st {};
    if (::stat(o.sample.c_str(), &st) != 0)
      throw CliError(kExitInput, "cannot open " + o.sample + ": " + std::strerror(errno));
    if (!quorlix::ReadWavFile(o.sample, *sample))
      throw CliError(kExitInput, o.sample + " is not a WAV file the plug-in can read");
    sample->path = o.sample;
    sample->name = quorlix::BaseName(o.sample);
  }
  sample->Analyse();

  quorlix::Engine engine;
  engine.params[quorlix::kChopMode].store(static_cast<float>(mode));
  engine.params[quorlix::kSens].store(static_cast<float>(o.sens));
  engine.params[quorlix::kBpm].store(static_cast<float>(o.bpm));
  const quorlix::SamplePtr shared = sample;
  std::unique_ptr<quorlix::SliceMap> map(quorlix::makeSliceMap(engine, shared));
  if (!map) throw CliError(kExitPlugin, "slicing failed");

  const double rate = sample->sampleRate;
  if (!o.quiet) {
    std::printf("%s: %zu frames at %.0f Hz (%.2f s), tempo %.1f BPM (detected %.1f), key %s, %zu onsets\n",
                sample->name.c_str(), sample->frames(), rate, sample->frames() / rate, map->tempo,
                sample->tempo, KeyText(*sample).c_str(), sample->onsets.size());
    std::printf("%s: %d slices\n  slice  start frame  end frame  start s  length s  key\n",
                modes[static_cast<std::size_t>(mode)], map->count());
    for (int i = 0; i < map->count(); ++i) {
      const std::uint32_t a = map->starts[static_cast<std::size_t>(i)], b = map->ends[static_cast<std::size_t>(i)];
      const int key = KeyFor(o.basenote, i);
      std::printf("  %5d  %11u  %9u  %7.3f  %8.3f  %s\n", i + 1, a, b, a / rate, (b - a) / rate,
                  key >= 0 ? NoteName(key).c_str() : "-");
    }
  }

  if (!o.svg.empty()) {
    WriteFileOrThrow(o.svg, MakeSvg({*sample, *map, modes[static_cast<std::size_t>(mode)], o.basenote}));
    if (!o.quiet) std::printf("slice map: %s\n", o.svg.c_str());
  }

  if (!o.exportDir.empty()) {
    struct stat st {};
    if (::stat(o.exportDir.c_str(), &st) != 0 && ::mkdir(o.exportDir.c_str(), 0777) != 0)
      throw CliError(kExitOutput, "cannot make folder " + o.exportDir + ": " + std::strerror(errno));
    const int digits = map->count() >= 100 ? 3 : 2;
    for (int i = 0; i < map->count(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "slice-%0*d.wav", digits, i + 1);
      WriteSlice(o.exportDir + "/" + name, *sample, map->starts[static_cast<std::size_t>(i)],
                 map->ends[static_cast<std::size_t>(i)]);
    }
    // The notes sit at the slices' own times, written at the map's tempo, so
    // any player that honours the file's tempo re-plays the loop as it was.
    // A tick no longer than a frame, so every slice start comes back to its
    // exact frame at the sample's rate (a multiple of 960, within the
    // format's 15 bits).
    const double tempo = map->tempo > 0.0f ? map->tempo : 120.0;
    const std::int32_t ppq = static_cast<std::int32_t>(
        std::min(34.0, std::max(1.0, std::ceil(rate * 60.0 / tempo / 960.0))) * 960.0);
    // Ticks are placed with the tempo as the file stores it (whole
    // microseconds per quarter), so a reader gets the same times back.
    const double micros = std::round(60e6 / tempo);
    const double ticksPerSecond = ppq * 1e6 / micros;
    std::vector<MidiNote> notes;
    int skipped = 0;
    for (int i = 0; i < map->count(); ++i) {
      const int key = KeyFor(o.basenote, i);
      if (key < 0) {
        ++skipped;
        continue;
      }
      MidiNote n;
      n.start = static_cast<std::uint64_t>(std::llround(map->starts[static_cast<std::size_t>(i)] / rate * ticksPerSecond));
      const auto end = static_cast<std::uint64_t>(std::llround(map->ends[static_cast<std::size_t>(i)] / rate * ticksPerSecond));
      n.length = std::max<std::uint64_t>(end > n.start ? end - n.start : 1, 1);
      n.note = static_cast<std::uint8_t>(key);
      n.velocity = 127;
      notes.push_back(n);
    }
    const std::vector<std::uint8_t> bytes = WriteMidiFile(notes, ppq, 60e6 / micros, sample->name);
    const std::string midiPath = o.exportDir + "/" + (o.demo ? std::string("demo-loop") : sample->name) + ".mid";
    WriteFileOrThrow(midiPath, std::string(bytes.begin(), bytes.end()));
    if (skipped)
      std::fprintf(stderr, "quorlix-host: note: %d slices have no key above base note %s and are left "
                   "out of the MIDI file (lower --basenote)\n", skipped, NoteName(o.basenote).c_str());
    if (!o.quiet)
      std::printf("exported %d slices (24-bit, %.0f Hz) and %s to %s\n", map->count(), rate,
                  midiPath.substr(o.exportDir.size() + 1).c_str(), o.exportDir.c_str());
  }
  return kExitOk;
}

}  // namespace qxcli
