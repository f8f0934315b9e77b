// The slices command: the plug-in's own analysis and slicing code, run on
// samples, drawn as slice maps and optionally exported as slice files, a
// MIDI file that re-plays the loop and a slice list.
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/capacities.h"
#include "instrument/parameters.h"
#include "library/folders.h"
#include "tools/cli/cli.h"
#include "tools/cli/export_folder.h"
#include "tools/cli/files.h"
#include "tools/cli/midi_file.h"
#include "tools/cli/sample_file.h"
#include "tools/cli/sound_out.h"
#include "tools/cli/svg.h"
#include "tools/cli/text.h"
#include "tools/cli/values.h"

namespace qxcli {
namespace {

// The name a sample read from standard input gets in exports and pictures.
constexpr const char* kStdinName = "stdin";

std::string SliceFileName(const std::string& base, int index, int count) {
  char number[16];
  std::snprintf(number, sizeof number, "-%0*d.wav", count >= 100 ? 3 : 2, index + 1);
  return base + number;
}

// The depth an export keeps: the source's, 8-bit as 16-bit, 64-bit float
// as float.
std::string SourceDepth(const SampleFile& f) {
  if (f.isFloat) return "float";
  return f.bits <= 16 ? "16" : f.bits == 24 ? "24" : "32";
}

struct Job {
  std::string label;  // the file as given, or the demo loop's name
  SampleFile file;
  std::string base;       // export and picture names
  std::string exportDir;  // where its export goes, when one is asked for
  std::unique_ptr<quorlix::SliceMap> map;
  std::vector<std::string> exportFiles;  // the names it writes there
  std::vector<std::string> replaced;     // and the previous export's, which it replaces
};

// The files an export of `base` in `count` slices writes.
std::vector<std::string> ExportFiles(const std::string& base, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(SliceFileName(base, i, count));
  names.push_back(base + ".mid");
  names.push_back(base + ".csv");
  names.push_back(base + ".sfz");
  return names;
}

// The files an earlier export of `base` into `folder` wrote, as its slice
// list says: a re-export with fewer slices leaves none of them behind, and
// files it did not write (drum-77.wav beside an export of 8) stay.
std::vector<std::string> PreviousExport(const std::string& folder, const std::string& base) {
  const std::string list = folder + "/" + base + ".csv";
  struct stat st {};
  if (::stat(list.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const std::vector<std::uint8_t> bytes = ReadBounded(list, 1u << 20, "slice list", true);
  const std::string text(bytes.begin(), bytes.end());
  if (text.rfind("index,start_frame,", 0) != 0) return {};
  int count = 0;
  for (std::size_t line = text.find('\n'); line != std::string::npos && line + 1 < text.size();
       line = text.find('\n', line + 1)) {
    if (text.compare(line + 1, std::to_string(count + 1).size() + 1,
                     std::to_string(count + 1) + ",") != 0)
      break;
    ++count;
  }
  return ExportFiles(base, std::min(count, 999));
}

void WriteSlice(const std::string& path, const quorlix::Sample& s, std::uint32_t a, std::uint32_t b,
                int channels, const SoundFormat& format, double fadeFrames) {
  SoundOutput out(path, static_cast<int>(std::lround(s.sampleRate)), channels, format);
  const std::size_t n = b - a;
  std::vector<float> frames;
  frames.reserve(n * static_cast<std::size_t>(channels));
  // A linear ramp over the first and last fadeFrames frames, none by default.
  const double fade = std::min(fadeFrames, static_cast<double>(n) / 2.0);
  for (std::size_t i = 0; i < n; ++i) {
    double gain = 1.0;
    if (fade >= 1.0) {
      const double fromStart = static_cast<double>(i) / fade;
      const double fromEnd = static_cast<double>(n - 1 - i) / fade;
      gain = std::min({1.0, fromStart, fromEnd});
    }
    const float g = static_cast<float>(gain);
    frames.push_back(fade >= 1.0 ? s.left[a + i] * g : s.left[a + i]);
    if (channels == 2) frames.push_back(fade >= 1.0 ? s.right[a + i] * g : s.right[a + i]);
  }
  out.write(frames.data(), static_cast<long long>(n));
  out.finish();
}

// An SFZ instrument over the exported slices: the keys the plug-in gives
// them (bank A from the base note, one key each), played whole as its
// default one-shot mode does, so any SFZ player plays the kit as it does.
std::string SfzInstrument(const Job& job, const quorlix::SliceMap& map, const SlicesOptions& o) {
  std::string title = job.base;  // a comment line: no line breaks in it
  for (char& c : title)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  std::string sfz = "// " + title + ": " + Plural(map.count(), "slice") +
                    " exported by quorlix-host, one key each from " + NoteName(o.basenote) + " (" +
                    std::to_string(o.basenote) + ")\n<control>\ndefault_path=./\n" +
                    "<group>\nloop_mode=one_shot\n";
  for (int i = 0; i < map.count(); ++i) {
    const int key = KeyFor(o.basenote, i);
    if (key < 0) continue;
    const std::string k = std::to_string(key);
    // sample= last: its value runs to the end of the line, spaces included.
    sfz += "<region> lokey=" + k + " hikey=" + k + " pitch_keycenter=" + k +
           " sample=" + SliceFileName(job.base, i, map.count()) + "\n";
  }
  return sfz;
}

void Export(const Job& job, const quorlix::SliceMap& map, const SlicesOptions& o) {
  const quorlix::Sample& sample = *job.file.sample;
  const double rate = sample.sampleRate;
  const int channels = job.file.channels == 1 ? 1 : 2;
  const SoundFormat format = ChooseSoundFormat("x.wav", o.format, SourceDepth(job.file));
  const double fadeFrames = o.fadeMs / 1000.0 * rate;
  StagedFolder stage(job.exportDir);
  for (int i = 0; i < map.count(); ++i)
    WriteSlice(stage.path(SliceFileName(job.base, i, map.count())), sample,
               map.starts[static_cast<std::size_t>(i)], map.ends[static_cast<std::size_t>(i)],
               channels, format, fadeFrames);

  // The notes sit at the slices' own times, written at the map's tempo, so
  // any player that honours the file's tempo re-plays the loop as it was.
  // A tick no longer than a frame, so every slice start comes back to its
  // exact frame at the sample's rate (a multiple of 960, within the
  // format's 15 bits).
  const double tempo = map.tempo > 0.0f ? map.tempo : 120.0;
  const auto ppq = static_cast<std::int32_t>(
      std::min(34.0, std::max(1.0, std::ceil(rate * 60.0 / tempo / 960.0))) * 960.0);
  // Ticks are placed with the tempo as the file stores it (whole
  // microseconds per quarter), so a reader gets the same times back.
  const double micros = std::round(60e6 / tempo);
  const double ticksPerSecond = ppq * 1e6 / micros;
  std::vector<MidiNote> notes;
  int skipped = 0;
  std::string csv = "index,start_frame,end_frame,start_seconds,length_seconds,key,key_number\n";
  for (int i = 0; i < map.count(); ++i) {
    const std::uint32_t a = map.starts[static_cast<std::size_t>(i)],
                        b = map.ends[static_cast<std::size_t>(i)];
    const int key = KeyFor(o.basenote, i);
    csv += std::to_string(i + 1) + "," + std::to_string(a) + "," + std::to_string(b) + "," +
           Num("%.6f", a / rate) + "," + Num("%.6f", (b - a) / rate) + "," +
           (key >= 0 ? NoteName(key) + "," + std::to_string(key) : std::string(",")) + "\n";
    if (key < 0) {
      ++skipped;
      continue;
    }
    MidiNote n;
    n.start = static_cast<std::uint64_t>(std::llround(a / rate * ticksPerSecond));
    const auto end = static_cast<std::uint64_t>(std::llround(b / rate * ticksPerSecond));
    n.length = std::max<std::uint64_t>(end > n.start ? end - n.start : 1, 1);
    n.note = static_cast<std::uint8_t>(key);
    n.velocity = 127;
    notes.push_back(n);
  }
  const std::vector<std::uint8_t> bytes =
      WriteMidiFile(notes, ppq, 60e6 / micros, ValidUtf8(sample.name));
  WriteFileAtomically(stage.path(job.base + ".mid"), std::string(bytes.begin(), bytes.end()));
  WriteFileAtomically(stage.path(job.base + ".csv"), csv);
  WriteFileAtomically(stage.path(job.base + ".sfz"), SfzInstrument(job, map, o));
  stage.commit(job.replaced);
  if (skipped)
    Warn(Plural(skipped, "slice") + " of " + job.label + " have no key above base note " +
         NoteName(o.basenote) + " and are left out of the MIDI file (lower --basenote)");
  if (!o.quiet)
    std::printf("exported %s (%s, %d channel%s, %.0f Hz%s), %s.mid, %s.csv and %s.sfz to %s\n",
                Plural(map.count(), "slice").c_str(), format.label.c_str() + 5, channels,
                channels == 1 ? "" : "s", rate,
                o.fadeMs > 0 ? (", " + Num("%g", o.fadeMs) + " ms fades").c_str() : "",
                TerminalText(job.base).c_str(), TerminalText(job.base).c_str(),
                TerminalText(job.base).c_str(), TerminalText(job.exportDir).c_str());
}

// Files a drive that ignores case would take for `name` in `folder`.
void CheckCaseTwin(const std::string& folder, const std::string& name, const char* what) {
  const std::string twin = CaseTwin(folder, name);
  if (!twin.empty())
    throw CliError(kExitOutput, folder + " holds " + twin + ", which a drive that ignores case " +
                                    "takes for " + what + " " + name +
                                    "; remove or rename it first");
}

// The options' own checks; the chop mode's number.
int CheckSlicesOptions(const SlicesOptions& o) {
  const int mode = ChopModeValue("--chopmode", o.chopmode);
  ParameterRangeValue("--sens", "sens", o.sens);
  ParameterRangeValue("--bpm", "bpm", o.bpm);
  if (o.basenote < 0 || o.basenote > 127)
    throw CliError(kExitUsage, "--basenote must be from 0 to 127");
  if (!(o.fadeMs >= 0.0 && o.fadeMs <= 1000.0))
    throw CliError(kExitUsage, "--fade must be from 0 to 1000 ms");
  if (o.fadeMs > 0.0 && o.exportDir.empty())
    throw CliError(kExitUsage, "--fade applies to --export only");
  if (o.demo == !o.samples.empty())
    throw CliError(kExitUsage, "give one or more SAMPLE.wav files or --demo");
  if (!o.format.empty()) ChooseSoundFormat("x.wav", o.format, "float");

  if (std::count(o.samples.begin(), o.samples.end(), "-") > 1)
    throw CliError(kExitUsage, "- (standard input) can be given once");
  if (std::count(o.samples.begin(), o.samples.end(), "-") == 1 && ::isatty(0))
    throw CliError(kExitUsage,
                   "- reads a WAV file from standard input, which is a terminal: "
                   "pipe or redirect one in");
  return mode;
}

// One job per sample, named for its files; names a drive that ignores
// case would take for one are refused.
std::vector<Job> MakeJobs(const SlicesOptions& o) {
  std::vector<Job> jobs;
  const auto addJob = [&jobs](const std::string& label, const std::string& base) {
    jobs.emplace_back();
    jobs.back().label = label;
    jobs.back().base = base;
  };
  if (o.demo) addJob(quorlix::kDemoLoopName, quorlix::kDemoLoopName);
  for (const std::string& path : o.samples) {
    if (path == "-") {
      addJob(path, kStdinName);
      continue;
    }
    const std::string name = quorlix::BaseName(path);
    addJob(path, SafeFileName(name));
    if (jobs.back().base != name && (!o.exportDir.empty() || !o.svg.empty()))
      Warn(path + ": its files are named " + jobs.back().base + " ('" + name +
           "' is not a plain file name on every drive)");
  }
  // Drives that ignore case (the devices' FAT and exFAT) take loop and Loop
  // for one name.
  for (std::size_t i = 0; i < jobs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (CaseFolded(jobs[i].base) == CaseFolded(jobs[j].base))
        throw CliError(kExitUsage,
                       jobs[j].label + " and " + jobs[i].label + " share the name " +
                           (jobs[i].base == jobs[j].base
                                ? jobs[i].base
                                : jobs[j].base + " / " + jobs[i].base +
                                      " when case is ignored, as FAT and exFAT drives do") +
                           ": their exports and pictures would collide; rename one");
  return jobs;
}

// The folder that gets NAME.svg for each sample, or "" when --svg names one
// picture (or none).
std::string PictureFolder(const SlicesOptions& o, std::size_t samples) {
  // A picture is an SVG file, or a folder that gets NAME.svg for each sample.
  std::string svgFolder;
  if (!o.svg.empty()) {
    struct stat st {};
    const bool folder =
        o.svg.back() == '/' || (::stat(o.svg.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    const std::string ext = Lower(o.svg.substr(std::min(o.svg.size(), o.svg.rfind('.'))));
    if (folder || samples > 1) {
      if (!folder && ext == ".svg")
        throw CliError(kExitUsage, "--svg " + o.svg +
                                       " names one picture, but there are several samples: give "
                                       "a folder for their NAME.svg files");
      svgFolder = o.svg;
    } else if (ext != ".svg") {
      throw CliError(kExitUsage,
                     "--svg writes an SVG picture: give a file name ending in .svg "
                     "or a folder, not " +
                         o.svg);
    }
  }
  return svgFolder;
}

// Reads and analyses every sample, with a progress line for several files
// on a terminal.
void ReadSamples(std::vector<Job>& jobs, const SlicesOptions& o) {
  const bool progress = !o.quiet && jobs.size() > 1 && ::isatty(2);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Job& job = jobs[i];
    if (progress)
      std::fprintf(stderr, "\r[%zu/%zu] %-50.50s", i + 1, jobs.size(),
                   TerminalText(job.label).c_str());
    if (o.demo && i == 0) {
      job.file = DemoSample();
    } else {
      const bool stdinput = job.label == "-";
      const std::string path = stdinput ? "/dev/stdin" : job.label;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0)
        throw CliError(kExitInput, "cannot open " + job.label + ": " + std::strerror(errno));
      job.file = LoadSampleFile(path, true);
      if (stdinput && job.file.sample) job.file.sample->name = kStdinName;
      if (!job.file.sample)
        throw CliError(kExitInput,
                       (stdinput ? std::string("standard input") : job.label) +
                           " is not a WAV file the plug-in can read: " + job.file.refusal);
    }
  }
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
}

// The maps, and what each export writes and replaces, before the first
// write.
void PlanExports(std::vector<Job>& jobs, const SlicesOptions& o, int mode, FileRoles& roles) {
  for (Job& job : jobs) {
    job.map = MakeSliceMap(job.file.sample, mode, o.sens, o.bpm);
    if (!job.map) throw CliError(kExitPlugin, "slicing failed");
    if (job.exportDir.empty()) continue;
    job.exportFiles = ExportFiles(job.base, job.map->count());
    if (o.force) {
      std::vector<std::string> gone = job.exportFiles;
      for (const std::string& name : PreviousExport(job.exportDir, job.base))
        if (std::find(gone.begin(), gone.end(), name) == gone.end()) {
          job.replaced.push_back(name);
          gone.push_back(name);
        }
      for (const std::string& name : gone) {
        const std::string path = job.exportDir + "/" + name;
        for (const Job& input : jobs)
          if (IdentityOf(path) == IdentityOf(input.file.path))
            throw CliError(kExitOutput,
                           "--force would remove " + path + ", which is " + input.label);
      }
    }
    for (const std::string& name : job.exportFiles) {
      roles.output(job.exportDir + "/" + name, "export file");
      CheckCaseTwin(job.exportDir, name, "this export's");
    }
  }
}

// The map as a table on standard output.
void PrintMap(const Job& job, int mode, const SlicesOptions& o) {
  const quorlix::SliceMap* map = job.map.get();
  const quorlix::Sample& sample = *job.file.sample;
  const double rate = sample.sampleRate;
  const std::string detected =
      sample.tempo > 0.0f ? "detected " + Num("%.1f", sample.tempo) : "none detected";
  std::printf("%s: %zu frames at %.0f Hz (%.2f s), tempo %.1f BPM (%s), key %s, %s\n",
              TerminalText(sample.name).c_str(), sample.frames(), rate,
              static_cast<double>(sample.frames()) / rate, map->tempo, detected.c_str(),
              KeyName(sample).c_str(),
              Plural(static_cast<long long>(sample.onsets.size()), "onset").c_str());
  std::printf("%s: %s\n  slice  start frame  end frame  start s  length s  key\n",
              quorlix::ParameterTable()[quorlix::kChopMode].choices[static_cast<std::size_t>(mode)],
              Plural(map->count(), "slice").c_str());
  for (int i = 0; i < map->count(); ++i) {
    const std::uint32_t a = map->starts[static_cast<std::size_t>(i)],
                        b = map->ends[static_cast<std::size_t>(i)];
    const int key = KeyFor(o.basenote, i);
    std::printf("  %5d  %11u  %9u  %7.3f  %8.3f  %s\n", i + 1, a, b, a / rate, (b - a) / rate,
                key >= 0 ? NoteName(key).c_str() : "-");
  }
}

}  // namespace

int RunSlices(const SlicesOptions& o) {
  const int mode = CheckSlicesOptions(o);
  std::vector<Job> jobs = MakeJobs(o);
  const std::string svgFolder = PictureFolder(o, jobs.size());
  // With several samples each gets a folder of its own, so one sample's
  // files can go onto the device (or be replaced) without the others'.
  const bool several = jobs.size() > 1;
  const bool severalPictures = !svgFolder.empty();
  if (!o.exportDir.empty())
    for (Job& job : jobs)
      job.exportDir =
          several ? o.exportDir + (o.exportDir.back() == '/' ? "" : "/") + job.base : o.exportDir;

  // Every check before the first write.
  FileRoles roles;
  for (const Job& job : jobs)
    if (job.label != quorlix::kDemoLoopName || !o.demo)
      roles.input(job.label == "-" ? "/dev/stdin" : job.label, "the sample");
  for (const Job& job : jobs) {
    if (several && !o.exportDir.empty()) CheckCaseTwin(o.exportDir, job.base, "the export folder");
    if (severalPictures) CheckCaseTwin(o.svg, job.base + ".svg", "the picture");
  }
  for (const Job& job : jobs) {
    if (job.exportDir.empty()) continue;
    const std::vector<std::string> present = FolderEntries(job.exportDir);
    if (!present.empty() && !o.force)
      throw CliError(kExitOutput,
                     "export folder " + job.exportDir + " holds " +
                         Plural(static_cast<long long>(present.size()), "file") + " already (" +
                         present.front() + (present.size() > 1 ? ", ..." : "") +
                         "); give an empty folder, or --force to replace this export's own files");
  }

  ReadSamples(jobs, o);
  PlanExports(jobs, o, mode, roles);
  if (several && !o.exportDir.empty()) MakeFolders(o.exportDir);
  if (severalPictures) MakeFolders(o.svg);

  const char* modeName =
      quorlix::ParameterTable()[quorlix::kChopMode].choices[static_cast<std::size_t>(mode)];
  for (Job& job : jobs) {
    const quorlix::SliceMap& map = *job.map;
    if (job.file.cut)
      Warn(job.label + " lasts " + Num("%.2f", job.file.sourceSeconds) +
           " s; the plug-in plays its first 32.00 s");
    if (mode == 3 && map.count() == quorlix::kMaxTransientSlices)
      Warn(job.label + ": " +
           Plural(static_cast<long long>(job.file.sample->onsets.size()), "onset") +
           ", but the transient map holds at most " + std::to_string(quorlix::kMaxTransientSlices) +
           " slices");
    if (!o.quiet) PrintMap(job, mode, o);
    if (!job.exportDir.empty()) Export(job, map, o);
    if (!o.svg.empty()) {
      const std::string path =
          severalPictures ? o.svg + (o.svg.back() == '/' ? "" : "/") + job.base + ".svg" : o.svg;
      roles.output(path, "the picture");
      WriteFileAtomically(path, MakeSvg({*job.file.sample, map, modeName, o.basenote}));
      if (!o.quiet) std::printf("slice map: %s\n", TerminalText(path).c_str());
    }
  }
  return kExitOk;
}

}  // namespace qxcli
