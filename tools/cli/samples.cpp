// The samples command: a sample folder as the plug-in numbers and plays it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "instrument/parameters.h"
#include "instrument/quorlix.h"
#include "library/folders.h"
#include "plugin/folder.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"
#include "tools/cli/sample_file.h"
#include "tools/cli/svg.h"
#include "tools/cli/text.h"
#include "tools/cli/values.h"

namespace qxcli {
namespace {

struct Row {
  int index = 0;     // the `sample` value; -1 past the cap
  std::string path;  // empty for the demo loop
  std::string name;
  std::string shown;
  SampleFile file;
  std::string verdict;  // plays, cut to 32 s, refused: ..., not listed: ...
  int slices = 0;
  std::string svg;
  std::vector<int> sameName;  // other values the device shows with this name
};

// The verdict with the values that show the same name.
std::string Verdict(const Row& r) {
  if (r.sameName.empty()) return r.verdict;
  std::string v = r.verdict + "; shows the same name as ";
  for (std::size_t i = 0; i < r.sameName.size(); ++i) {
    v += i ? ", " : "";
    v += std::to_string(r.sameName[i]);
  }
  return v;
}

// `text` padded with spaces to `width` terminal columns.
std::string PadTo(const std::string& text, std::size_t width) {
  const std::size_t w = DisplayWidth(text);
  return w >= width ? text : text + std::string(width - w, ' ');
}

// What the files being analysed at once may cost together; a file that
// costs more on its own is analysed alone.
constexpr std::uint64_t kAnalysisBudget = 320u << 20;
// The reader's highest sample rate.
constexpr double kHighestRate = 384000.0;

// A bound on what reading and analysing a file costs: its image while it is
// decoded, and the two float channels of at most the part the plug-in plays
// (8 bytes a frame; a frame takes at least a byte of the file).
std::uint64_t AnalysisCost(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto playedFrames = static_cast<std::uint64_t>(kPlayedSeconds * kHighestRate);
  return std::min(size, quorlix::kWavImageCap) + 8 * std::min(size, playedFrames);
}

// Files analysed at once share a budget, so a folder of long files costs
// what a few of them cost, whatever the number of workers.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  class Share {
   public:
    Share(MemoryBudget& budget, std::uint64_t cost) : budget_(budget), cost_(cost) {
      std::unique_lock<std::mutex> hold(budget_.mutex_);
      budget_.freed_.wait(
          hold, [&] { return budget_.used_ == 0 || budget_.used_ + cost_ <= budget_.limit_; });
      budget_.used_ += cost_;
    }
    ~Share() {
      {
        const std::lock_guard<std::mutex> hold(budget_.mutex_);
        budget_.used_ -= cost_;
      }
      budget_.freed_.notify_all();
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    MemoryBudget& budget_;
    std::uint64_t cost_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// After the table: what the device's list will not show.
void SayWhatTheListHides(const std::vector<Row>& rows, const std::vector<std::string>& subfolders) {
  std::vector<bool> said(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].sameName.empty() || said[i]) continue;
    std::string values = std::to_string(rows[i].index);
    for (std::size_t k = i + 1; k < rows.size(); ++k)
      if (rows[k].index >= 0 && rows[k].shown == rows[i].shown) {
        values += ", " + std::to_string(rows[k].index);
        said[k] = true;
      }
    std::printf(
        "values %s all show as \"%s\": the device's list cannot tell them apart; rename "
        "them (quorlix-host prepare does)\n",
        values.c_str(), TerminalText(rows[i].shown).c_str());
  }
  if (!subfolders.empty()) {
    std::string list;
    for (std::size_t i = 0; i < subfolders.size() && i < 4; ++i)
      list += (i ? ", " : "") + subfolders[i] + "/";
    if (subfolders.size() > 4) list += ", ... (" + std::to_string(subfolders.size()) + ")";
    std::printf("sub-folders are not scanned: %s; give %s as a folder of its own\n",
                TerminalText(list).c_str(), subfolders.size() == 1 ? "it" : "each");
  }
}

std::string JsonNumber(double v, const char* format) {
  return std::isfinite(v) ? Num(format, v) : "null";
}

// What the listing shows: the folders, their files in the plug-in's order
// and one row for each, the demo loop first.
struct Listing {
  int mode = 0;
  std::vector<std::string> sources;
  std::vector<std::string> files;
  std::vector<std::string> subfolders;
  std::vector<Row> rows;
};

const char* ModeName(int mode) {
  return quorlix::ParameterTable()[quorlix::kChopMode].choices[static_cast<std::size_t>(mode)];
}

double TempoOf(const Row& r) {
  return r.file.sample && r.file.sample->tempo > 0.0f ? r.file.sample->tempo : 0.0;
}
std::string KeyOf(const Row& r) { return r.file.sample ? KeyName(*r.file.sample) : std::string(); }
double RateOf(const Row& r) { return r.file.sample ? r.file.sample->sampleRate : 0.0; }

// The folders to list: those given (standard input kept as a file), or
// those of a plug-in installed in --plugin-folder.
std::vector<std::string> SourcesOf(const SamplesOptions& o, const StdinSample& fromStdin) {
  std::vector<std::string> sources = fromStdin.sources();
  if (!o.pluginFolder.empty()) {
    struct stat st {};
    if (::stat(o.pluginFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw CliError(kExitInput, "plug-in folder " + o.pluginFolder + " is not a folder");
    for (const std::string& f : quorlix::SampleFoldersFor(o.pluginFolder))
      if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) sources.push_back(f);
  }
  return sources;
}

// One row per file, numbered as the plug-in numbers them, and the values
// the device's list would show alike (it shows names only).
void MakeRows(Listing& l) {
  l.rows.assign(l.files.size() + 1, Row{});
  l.rows[0].name = quorlix::kDemoLoopName;
  l.rows[0].shown = quorlix::kDemoLoopName;
  for (std::size_t i = 0; i < l.files.size(); ++i) {
    Row& r = l.rows[i + 1];
    r.index = i < static_cast<std::size_t>(quorlix::kMaxFiles) ? static_cast<int>(i + 1) : -1;
    r.path = l.files[i];
    r.name = quorlix::BaseName(l.files[i]);
    r.shown = DisplayName(r.name);
  }
  for (Row& r : l.rows)
    for (const Row& other : l.rows)
      if (&other != &r && r.index >= 0 && other.index >= 0 && r.shown == other.shown)
        r.sameName.push_back(other.index);
}

// Reads and slices every listed file, in parallel: each worker takes the
// next row.
void AnalyseRows(Listing& l, const SamplesOptions& o) {
  std::vector<Row>& rows = l.rows;
  const int mode = l.mode;
  const bool progress = !o.quiet && ::isatty(2);
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex printing;
  MemoryBudget budget(kAnalysisBudget);
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < rows.size();) {
      Row& r = rows[i];
      if (r.index < 0 && i > 0) {
        r.verdict = "not listed: past the " + std::to_string(quorlix::kMaxFiles) + "-file cap";
      } else {
        const MemoryBudget::Share share(budget, i == 0 ? 0 : AnalysisCost(r.path));
        r.file = i == 0 ? DemoSample() : LoadSampleFile(r.path, true);
        if (!r.file.sample) {
          r.verdict = "refused: " + r.file.refusal;
        } else {
          r.verdict = r.file.cut ? "cut to 32 s" : "plays";
          const auto map = MakeSliceMap(r.file.sample, mode, o.sens, o.bpm);
          r.slices = map ? map->count() : 0;
          if (map && !o.html.empty()) r.svg = MakeSvg({*r.file.sample, *map, ModeName(mode), 36});
          // The picture holds what the page needs; the audio can go (an
          // emptied vector would keep its memory).
          quorlix::FloatSeq().swap(r.file.sample->left);
          quorlix::FloatSeq().swap(r.file.sample->right);
        }
      }
      const std::size_t finished = done.fetch_add(1) + 1;
      if (progress) {
        std::lock_guard<std::mutex> hold(printing);
        std::fprintf(stderr, "\ranalysing %zu/%zu", finished, rows.size());
      }
    }
  };
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::min<std::size_t>(rows.size(), o.jobs > 0 ? static_cast<unsigned>(o.jobs) : hardware);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
}

void PrintJson(const Listing& l) {
  const std::vector<Row>& rows = l.rows;
  std::string j = "{\"chopmode\":" + JsonString(ModeName(l.mode)) +
                  ",\"found\":" + std::to_string(l.files.size()) + ",\"samples\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    j += i ? ",\n" : "\n";
    j += "{\"index\":" + (r.index >= 0 ? std::to_string(r.index) : std::string("null")) +
         ",\"path\":" + (r.path.empty() ? std::string("null") : JsonString(r.path)) +
         ",\"name\":" + JsonString(r.name) + ",\"shown\":" + JsonString(r.shown) +
         ",\"verdict\":" + JsonString(Verdict(r)) +
         ",\"plays\":" + (r.file.sample ? "true" : "false") + ",\"sameNameAs\":[";
    for (std::size_t k = 0; k < r.sameName.size(); ++k) {
      j += k ? "," : "";
      j += std::to_string(r.sameName[k]);
    }
    j += "]";
    if (r.file.sample) {
      j += ",\"rate\":" + JsonNumber(RateOf(r), "%.0f") +
           ",\"channels\":" + std::to_string(i == 0 ? 2 : r.file.channels) +
           ",\"seconds\":" + JsonNumber(r.file.sourceSeconds, "%.3f") + ",\"playedSeconds\":" +
           JsonNumber(std::min(r.file.sourceSeconds, kPlayedSeconds), "%.3f") +
           ",\"tempo\":" + (TempoOf(r) > 0 ? JsonNumber(TempoOf(r), "%.1f") : std::string("null")) +
           ",\"key\":" + JsonString(KeyOf(r)) + ",\"slices\":" + std::to_string(r.slices);
    }
    j += "}";
  }
  j += "\n],\"l.subfolders\":[";
  for (std::size_t k = 0; k < l.subfolders.size(); ++k) {
    j += k ? "," : "";
    j += JsonString(l.subfolders[k]);
  }
  j += "]}\n";
  std::fwrite(j.data(), 1, j.size(), stdout);
}

void PrintTable(const Listing& l) {
  const std::vector<Row>& rows = l.rows;
  std::printf("%s; the plug-in numbers 0 (the demo loop) to %zu; slices in %s:\n",
              Plural(static_cast<long long>(l.files.size()), ".wav file").c_str(),
              std::min<std::size_t>(l.files.size(), quorlix::kMaxFiles), ModeName(l.mode));
  std::printf("  %5s  %s  %7s  %2s  %7s  %6s  %-8s  %6s  %s\n", "value",
              PadTo("shown as", 24).c_str(), "rate", "ch", "seconds", "tempo", "key", "slices",
              "the plug-in");
  for (const Row& r : rows) {
    if (r.file.sample)
      std::printf("  %5s  %s  %7.0f  %2d  %7.2f  %6s  %-8s  %6d  %s\n",
                  std::to_string(r.index).c_str(), PadTo(TerminalText(r.shown), 24).c_str(),
                  RateOf(r), r.path.empty() ? 2 : r.file.channels, r.file.sourceSeconds,
                  TempoOf(r) > 0 ? Num("%.1f", TempoOf(r)).c_str() : "-", KeyOf(r).c_str(),
                  r.slices, TerminalText(Verdict(r)).c_str());
    else
      std::printf("  %5s  %s  %7s  %2s  %7s  %6s  %-8s  %6s  %s\n",
                  r.index >= 0 ? std::to_string(r.index).c_str() : "-",
                  PadTo(TerminalText(r.shown), 24).c_str(), "-", "-", "-", "-", "-", "-",
                  TerminalText(Verdict(r)).c_str());
  }
  SayWhatTheListHides(rows, l.subfolders);
}

// One self-contained page: the table and each file's slice map.
void WritePage(const Listing& l, const SamplesOptions& o) {
  const std::vector<Row>& rows = l.rows;
  FileRoles roles;
  for (const std::string& f : l.files) roles.input(f, "a sample");
  roles.output(o.html, "--html");
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>Quorlix "
      "samples</title>\n"
      "<style>body{font-family:sans-serif;margin:1em "
      "2em;color:#222}table{border-collapse:collapse}"
      "td,th{padding:2px 8px;border-bottom:1px solid #ddd;text-align:left}"
      ".refused{color:#a00}.cut{color:#a60}.same{color:#a60}section{margin:1.5em "
      "0}svg{max-width:100%;height:auto}</style>\n"
      "</head>\n<body>\n<h1>Quorlix samples</h1>\n<p>" +
      XmlEscape(std::to_string(l.files.size()) + " .wav files in " +
                [&] {
                  std::string s;
                  for (std::size_t i = 0; i < l.sources.size(); ++i)
                    s += (i ? ", " : "") + l.sources[i];
                  return s;
                }()) +
      "; slices in " + XmlEscape(ModeName(l.mode)) +
      ".</p>\n<table>\n"
      "<tr><th>value</th><th>shown "
      "as</th><th>rate</th><th>channels</th><th>seconds</th><th>tempo</th>"
      "<th>key</th><th>slices</th><th>the plug-in</th></tr>\n";
  for (const Row& r : rows) {
    const char* cls = !r.file.sample        ? "refused"
                      : !r.sameName.empty() ? "same"
                      : r.file.cut          ? "cut"
                                            : "plays";
    page += "<tr class=\"" + std::string(cls) + "\"><td>" +
            (r.index >= 0 ? std::to_string(r.index) : "-") + "</td><td>" + XmlEscape(r.shown) +
            "</td>";
    if (r.file.sample)
      page += "<td>" + Num("%.0f", RateOf(r)) + "</td><td>" +
              std::to_string(r.path.empty() ? 2 : r.file.channels) + "</td><td>" +
              Num("%.2f", r.file.sourceSeconds) + "</td><td>" +
              (TempoOf(r) > 0 ? Num("%.1f", TempoOf(r)) : "-") + "</td><td>" + XmlEscape(KeyOf(r)) +
              "</td><td>" + std::to_string(r.slices) + "</td>";
    else
      page += "<td>-</td><td>-</td><td>-</td><td>-</td><td>-</td><td>-</td>";
    page += "<td>" + XmlEscape(Verdict(r)) + "</td></tr>\n";
  }
  page += "</table>\n";
  for (const Row& r : rows) {
    if (r.svg.empty()) continue;
    // The SVG document without its XML declaration, inline.
    std::string svg = r.svg;
    if (svg.rfind("<?xml", 0) == 0) svg = svg.substr(svg.find('\n') + 1);
    page += "<section>\n<h2>" + (r.index >= 0 ? std::to_string(r.index) + ". " : std::string()) +
            XmlEscape(r.name) + "</h2>\n" + svg + "</section>\n";
  }
  page += "</body>\n</html>\n";
  WriteFileAtomically(o.html, page);
  if (!o.quiet) std::fprintf(stderr, "page: %s\n", TerminalText(o.html).c_str());
}

}  // namespace

int RunSamples(const SamplesOptions& o) {
  Listing l;
  l.mode = ChopModeValue("--chopmode", o.chopmode);
  ParameterRangeValue("--sens", "sens", o.sens);
  ParameterRangeValue("--bpm", "bpm", o.bpm);
  if (o.jobs < 0 || o.jobs > 256) throw CliError(kExitUsage, "--jobs must be from 1 to 256");
  if (o.folders.empty() == o.pluginFolder.empty())
    throw CliError(kExitUsage, "give one or more sample folders, or --plugin-folder P (not both)");

  const StdinSample fromStdin(o.folders);
  l.sources = SourcesOf(o, fromStdin);
  if (!l.sources.empty()) l.files = ListSampleSources(l.sources);
  for (const std::string& source : l.sources)
    for (const std::string& sub : SubFolders(source)) l.subfolders.push_back(sub);
  MakeRows(l);
  AnalyseRows(l, o);
  if (o.json)
    PrintJson(l);
  else
    PrintTable(l);
  if (!o.html.empty()) WritePage(l, o);
  return kExitOk;
}

}  // namespace qxcli
