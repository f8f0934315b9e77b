// The prepare command: any audio libsndfile reads, made into a folder of WAV
// files the plug-in plays as they are, with names its 24-byte list keeps
// apart, then listed as the plug-in will number it.
#include <dirent.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "library/folders.h"
#include "library/wav.h"
#include "tools/cli/cli.h"
#include "tools/cli/export_folder.h"
#include "tools/cli/files.h"
#include "tools/cli/sample_file.h"
#include "tools/cli/sound_out.h"
#include "tools/cli/text.h"

namespace qxcli {
namespace {

// The plug-in's limits, as its reader applies them.
constexpr double kLowestRate = 4000.0;
constexpr double kHighestRate = 384000.0;
constexpr sf_count_t kFewestFrames = 16;
// Standard input is read whole, as slices reads a pipe.
constexpr std::size_t kMaxInputBytes = 400u << 20;
constexpr std::size_t kShownBytes = 24;

// libsndfile reading from memory (standard input).
struct Memory {
  const std::vector<std::uint8_t>* bytes = nullptr;
  sf_count_t at = 0;
};
sf_count_t MemoryLength(void* user) {
  return static_cast<sf_count_t>(static_cast<Memory*>(user)->bytes->size());
}
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes->size());
  const sf_count_t to = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? m->at + offset
                                             : size + offset;
  m->at = std::clamp<sf_count_t>(to, 0, size);
  return m->at;
}
sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  const auto size = static_cast<sf_count_t>(m->bytes->size());
  const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - m->at));
  std::memcpy(out, m->bytes->data() + m->at, static_cast<std::size_t>(n));
  m->at += n;
  return n;
}
sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemoryTell(void* user) { return static_cast<Memory*>(user)->at; }

struct Input {
  std::string label;                // as given, or "standard input"
  std::string path;                 // empty for standard input
  std::vector<std::uint8_t> bytes;  // standard input's
  SF_INFO info{};
  std::string kind;     // "FLAC, 24-bit"
  bool plays = false;   // the plug-in's reader takes it as it is
  std::string refusal;  // else why not
  int subtype = 0;      // the WAV subtype it becomes when converted
  std::string name;     // the output's name without .wav
  std::string renamedFrom;
  std::string renameReason;
  bool trimmed = false;
};

// Opens an input with libsndfile; null with the reason when it cannot.
SNDFILE* Open(Input& in, Memory& memory, std::string& error) {
  static SF_VIRTUAL_IO io = {MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  in.info = SF_INFO{};
  SNDFILE* f = nullptr;
  if (in.path.empty()) {
    memory = {&in.bytes, 0};
    f = sf_open_virtual(&io, SFM_READ, &in.info, &memory);
  } else {
    f = sf_open(in.path.c_str(), SFM_READ, &in.info);
  }
  if (!f) error = sf_strerror(nullptr);
  return f;
}

std::string MajorName(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) {
    std::string name = info.name;
    return name.substr(0, name.find(' '));
  }
  return "audio";
}

// What the plug-in takes of a decoded stream: the subtype its WAV copy gets
// and the words for what it was.
int TargetSubtype(int subtype, std::string& depth) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      depth = "8-bit";
      return SF_FORMAT_PCM_U8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_DWVW_16:
      depth = "16-bit";
      return SF_FORMAT_PCM_16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_DWVW_24:
      depth = "24-bit";
      return SF_FORMAT_PCM_24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
      depth = "32-bit";
      return SF_FORMAT_PCM_32;
    case SF_FORMAT_FLOAT:
      depth = "32-bit float";
      return SF_FORMAT_FLOAT;
    case SF_FORMAT_DOUBLE:
      depth = "64-bit float";
      return SF_FORMAT_DOUBLE;
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
      // Their decoders give 16-bit samples.
      depth = "compressed";
      return SF_FORMAT_PCM_16;
    default:
      // Lossy streams: float keeps what decodes past full scale.
      depth = "compressed";
      return SF_FORMAT_FLOAT;
  }
}

// The first `bytes` bytes of `text`, cut between characters, without
// trailing spaces.
std::string Head(const std::string& text, std::size_t bytes) {
  std::size_t n = std::min(bytes, text.size());
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Names for a file whose name the device would show like another's: up to
// 24 bytes, so the whole name shows, ending in what sets it apart.
std::vector<std::string> Renames(const std::string& name) {
  std::vector<std::string> names;
  const std::size_t space = name.rfind(' ');
  const std::string tail = space == std::string::npos ? "" : name.substr(space + 1);
  if (!tail.empty() && tail.size() <= 10 && name.size() > kShownBytes)
    names.push_back(Head(name.substr(0, space), kShownBytes - 1 - tail.size()) + " " + tail);
  for (int n = 2; n < 1000; ++n) {
    const std::string number = std::to_string(n);
    names.push_back(Head(name, kShownBytes - 1 - number.size()) + " " + number);
  }
  return names;
}

std::vector<std::string> FolderFiles(const std::string& folder) {
  std::vector<std::string> files;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    throw CliError(kExitInput, "cannot read folder " + folder + ": " + std::strerror(errno));
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

// Copies an input's frames into a WAV file of `subtype`, exactly: integer
// samples as integers, float as float.
void Convert(Input& in, const std::string& target, sf_count_t frames) {
  Memory memory;
  std::string error;
  SNDFILE* source = Open(in, memory, error);
  if (!source) throw CliError(kExitInput, in.label + ": " + error);
  const int channels = in.info.channels;
  const std::size_t chunk = 4096;
  try {
    if (in.subtype == SF_FORMAT_FLOAT || in.subtype == SF_FORMAT_DOUBLE) {
      // The host's own float WAV writer (see sound_out.h).
      SoundFormat format;
      format.format = SF_FORMAT_WAV | in.subtype;
      format.label = "WAV, " + DepthWords(in.subtype);
      SoundOutput out(target, in.info.samplerate, channels, format);
      std::vector<float> buffer(chunk * static_cast<std::size_t>(channels));
      std::vector<double> wide(chunk * static_cast<std::size_t>(channels));
      for (sf_count_t done = 0; done < frames;) {
        const sf_count_t want = std::min<sf_count_t>(static_cast<sf_count_t>(chunk), frames - done);
        const sf_count_t got = in.subtype == SF_FORMAT_DOUBLE
                                   ? sf_readf_double(source, wide.data(), want)
                                   : sf_readf_float(source, buffer.data(), want);
        if (got <= 0) break;
        if (in.subtype == SF_FORMAT_DOUBLE)
          out.write(wide.data(), got);
        else
          out.write(buffer.data(), got);
        done += got;
      }
      out.finish();
    } else {
      SF_INFO info{};
      info.samplerate = in.info.samplerate;
      info.channels = channels;
      info.format = SF_FORMAT_WAV | in.subtype;
      SNDFILE* out = sf_open(target.c_str(), SFM_WRITE, &info);
      if (!out) throw CliError(kExitOutput, "cannot write " + target + ": " + sf_strerror(nullptr));
      sf_command(out, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
      bool ok = true;
      // Integers, left-aligned in 32 bits both ways: every depth exactly.
      std::vector<int> buffer(chunk * static_cast<std::size_t>(channels));
      for (sf_count_t done = 0; ok && done < frames;) {
        const sf_count_t want = std::min<sf_count_t>(static_cast<sf_count_t>(chunk), frames - done);
        const sf_count_t got = sf_readf_int(source, buffer.data(), want);
        if (got <= 0) break;
        ok = sf_writef_int(out, buffer.data(), got) == got;
        done += got;
      }
      if (sf_close(out) != 0 || !ok) throw CliError(kExitOutput, "cannot write " + target);
    }
  } catch (...) {
    sf_close(source);
    throw;
  }
  sf_close(source);
}

// Byte for byte, whatever the size.
void CopyFile(const std::string& from, const std::string& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) throw CliError(kExitInput, "cannot open " + from + ": " + std::strerror(errno));
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!out) {
    std::fclose(in);
    throw CliError(kExitOutput, "cannot write " + to + ": " + std::strerror(errno));
  }
  char buffer[1 << 16];
  bool ok = true;
  for (std::size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    ok = std::fwrite(buffer, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  if (std::fclose(out) != 0 || !ok) throw CliError(kExitOutput, "cannot write " + to);
}

// The options' own checks.
void CheckPrepareOptions(const PrepareOptions& o) {
  if (o.inputs.empty()) throw CliError(kExitUsage, "give the sound files or folders to prepare");
  if (o.out.empty()) throw CliError(kExitUsage, "give the folder to write with -o DIR");
  if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1)
    throw CliError(kExitUsage, "- (standard input) can be given once");
}

// Standard input, read whole.
Input StdinInput() {
  if (::isatty(0))
    throw CliError(kExitUsage,
                   "- reads a sound file from standard input, which is a terminal: pipe or "
                   "redirect one in");
  Input in;
  in.label = "standard input";
  in.bytes = ReadBounded("/dev/stdin", kMaxInputBytes, "standard input");
  in.name = "stdin";
  return in;
}

// The inputs: files, the files of folders (not their sub-folders), or
// standard input. A folder's files that libsndfile cannot open go to
// `skipped`.
std::vector<Input> GatherInputs(const PrepareOptions& o, std::vector<std::string>& skipped) {
  std::vector<Input> inputs;
  const FileIdentity outId = IdentityOf(o.out);
  for (const std::string& given : o.inputs) {
    if (given == "-") {
      inputs.push_back(StdinInput());
      continue;
    }
    struct stat st {};
    if (::stat(given.c_str(), &st) != 0)
      throw CliError(kExitInput, "cannot open " + given + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) {
      if (IdentityOf(given) == outId)
        throw CliError(kExitOutput, "-o " + o.out + " is the input folder " + given +
                                        ": prepare writes into a folder of its own");
      for (const std::string& path : FolderFiles(given)) {
        Input in;
        in.label = in.path = path;
        Memory memory;
        std::string error;
        if (SNDFILE* f = Open(in, memory, error)) {
          sf_close(f);
          inputs.push_back(std::move(in));
        } else {
          skipped.push_back(path);
        }
      }
    } else {
      Input in;
      in.label = in.path = given;
      inputs.push_back(std::move(in));
    }
  }
  if (inputs.empty())
    throw CliError(kExitInput, "no sound file among " + std::to_string(o.inputs.size()) + " input" +
                                   (o.inputs.size() == 1 ? "" : "s"));
  return inputs;
}

// What an input is, and what the plug-in makes of it; throws for one the
// plug-in cannot take even converted.
void Inspect(Input& in) {
  Memory memory;
  std::string error;
  SNDFILE* f = Open(in, memory, error);
  if (!f) throw CliError(kExitInput, in.label + " is not a sound file libsndfile reads: " + error);
  sf_close(f);
  std::string depth;
  in.subtype = TargetSubtype(in.info.format & SF_FORMAT_SUBMASK, depth);
  in.kind = MajorName(in.info.format) + (depth == "compressed" ? "" : ", " + depth);
  if (!(in.info.samplerate >= kLowestRate && in.info.samplerate <= kHighestRate))
    throw CliError(kExitInput, in.label + " plays at " + std::to_string(in.info.samplerate) +
                                   " Hz; the plug-in takes 4000 to 384000 Hz");
  if (in.info.frames < kFewestFrames)
    throw CliError(kExitInput, in.label + " holds " + std::to_string(in.info.frames) +
                                   " frames; the plug-in takes at least 16");
  quorlix::Sample probe;
  quorlix::WavVerdict verdict;
  const bool plays = in.path.empty()
                         ? quorlix::DecodeWav(in.bytes.data(), in.bytes.size(), probe, &verdict)
                         : quorlix::ReadWavFile(in.path, probe, nullptr, &verdict);
  in.plays = plays && !verdict.truncated;
  in.refusal =
      plays ? (verdict.truncated ? "its data chunk ends early" : "") : RefusalText(verdict);
  if (in.name.empty()) in.name = SafeFileName(quorlix::BaseName(in.path));
}

// Names in the plug-in's order, each kept apart from those before it on
// the drive (case ignored, as FAT and exFAT do) and on the device's list.
void NameApart(std::vector<Input>& inputs) {
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
    return Lower(a.name) != Lower(b.name) ? Lower(a.name) < Lower(b.name) : a.label < b.label;
  });
  std::set<std::string> files, shown;
  for (Input& in : inputs) {
    const auto taken = [&](const std::string& name) {
      return files.count(CaseFolded(name + ".wav")) || shown.count(DisplayName(name));
    };
    if (taken(in.name)) {
      std::string why = files.count(CaseFolded(in.name + ".wav"))
                            ? "another input is named " + in.name
                            : "another shows as '" + DisplayName(in.name) + "' on the device";
      for (const std::string& candidate : Renames(in.name))
        if (!taken(candidate)) {
          in.renamedFrom = in.name;
          in.renameReason = why;
          in.name = candidate;
          break;
        }
      if (in.renamedFrom.empty())
        throw CliError(kExitInput, "no distinct name is left for " + in.label);
    }
    files.insert(CaseFolded(in.name + ".wav"));
    shown.insert(DisplayName(in.name));
  }
  if (inputs.size() > static_cast<std::size_t>(quorlix::kMaxFiles))
    Warn(std::to_string(inputs.size()) + " files: the plug-in numbers only the first " +
         std::to_string(quorlix::kMaxFiles));
}

// The folder: new or empty, or --force to replace the files of these names.
void CheckOutputFolder(const PrepareOptions& o, const std::vector<Input>& inputs,
                       FileRoles& roles) {
  std::vector<std::string> present;
  struct stat st {};
  if (::stat(o.out.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw CliError(kExitOutput, o.out + " is not a folder");
    present = FolderEntries(o.out);
  }
  if (!present.empty() && !o.force)
    throw CliError(kExitOutput,
                   "folder " + o.out + " holds " +
                       Plural(static_cast<long long>(present.size()), "file") + " already (" +
                       present.front() + (present.size() > 1 ? ", ..." : "") +
                       "); give an empty folder, or --force to replace the files of these names");
  const std::string dir = o.out + (o.out.back() == '/' ? "" : "/");
  for (const Input& in : inputs) {
    roles.output(dir + in.name + ".wav", "a prepared file");
    if (o.force) {
      const std::string twin = CaseTwin(o.out, in.name + ".wav");
      if (!twin.empty())
        throw CliError(kExitOutput, o.out + " holds " + twin +
                                        ", which a drive that ignores case takes for " + in.name +
                                        ".wav; remove or rename it first");
    }
  }
}

// Writes one input to `target`: copied when the plug-in plays it as it is,
// else converted (and cut to what it plays with `trim`). Says what it did.
std::string WritePrepared(Input& in, const std::string& target, bool trim) {
  const auto played = static_cast<sf_count_t>(kPlayedSeconds * in.info.samplerate);
  in.trimmed = trim && in.info.frames > played;
  if (in.plays && !in.trimmed) {
    if (in.path.empty())
      WriteFileAtomically(target, std::string(in.bytes.begin(), in.bytes.end()));
    else
      CopyFile(in.path, target);
    return "copied as it is (WAV, " + DepthWords(in.subtype) + ")";
  }
  Convert(in, target, in.trimmed ? played : in.info.frames);
  const bool wav = (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
  return in.plays ? std::string("rewritten as WAV, ") + DepthWords(in.subtype)
         : wav    ? "converted to WAV, " + DepthWords(in.subtype) +
                     " (the plug-in refuses the original: " + in.refusal + ")"
               : "converted from " + in.kind + " to WAV, " + DepthWords(in.subtype);
}

// One input's line: what was written, and what the plug-in leaves out.
void SayPrepared(const Input& in, const std::string& what) {
  const double rate = in.info.samplerate;
  const bool longer = in.info.frames > static_cast<sf_count_t>(kPlayedSeconds * rate);
  std::string line = in.label + " -> " + in.name + ".wav: " + what + ", " + Num("%.0f", rate) +
                     " Hz, " + Plural(in.info.channels, "channel");
  if (in.trimmed)
    line += "; cut to its first 32 s (of " + Num("%.2f", in.info.frames / rate) + " s)";
  else if (longer)
    line += "; lasts " + Num("%.2f", in.info.frames / rate) +
            " s, the plug-in plays its first 32 s (--trim cuts the rest)";
  if (in.info.channels > 2) line += "; the plug-in plays its first 2 channels";
  if (!in.renamedFrom.empty())
    line += "; renamed from " + in.renamedFrom + " (" + in.renameReason + ")";
  std::printf("%s\n", TerminalText(line).c_str());
}

void SayLeftOut(const std::vector<std::string>& skipped) {
  if (skipped.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < skipped.size() && i < 4; ++i) list += (i ? ", " : "") + skipped[i];
  if (skipped.size() > 4) list += ", ...";
  std::printf("%s\n", TerminalText("left out, not sound files: " + list).c_str());
}

}  // namespace

int RunPrepare(const PrepareOptions& o) {
  CheckPrepareOptions(o);
  std::vector<std::string> skipped;
  std::vector<Input> inputs = GatherInputs(o, skipped);

  // Every check comes before the first write.
  FileRoles roles;
  for (Input& in : inputs) {
    if (!in.path.empty()) roles.input(in.path, "an input");
    Inspect(in);
  }
  NameApart(inputs);
  CheckOutputFolder(o, inputs, roles);

  // Write them into a hidden folder, then move them into place together.
  StagedFolder stage(o.out);
  for (Input& in : inputs) {
    const std::string what = WritePrepared(in, stage.path(in.name + ".wav"), o.trim);
    if (!o.quiet) SayPrepared(in, what);
  }
  stage.commit({});
  if (o.quiet) return kExitOk;
  SayLeftOut(skipped);
  std::printf("\n");
  std::fflush(stdout);
  SamplesOptions view;
  view.folders = {o.out};
  view.quiet = true;
  return RunSamples(view);
}

}  // namespace qxcli
