/*
 * Turns a path, a pipe or the built-in loop into a SampleFile that holds either decoded audio or
 * the reason for its refusal. LoadSampleFile hands the reader's verdict to RefusalText when
 * decoding fails, and callers test `sample` for null. MakeSliceMap then works on audio loaded this
 * way.
 */
#include "tools/cli/sample_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "analysis/analysis.h"
#include "engine/choices.h"
#include "instrument/parameters.h"
#include "library/folders.h"
#include "library/wav.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"

namespace qxcli {
namespace {

// Null for an unlisted tag makes RefusalText print the number alone.
const char* TagName(std::uint16_t tag) {
  switch (tag) {
    case 0x0002:
      return "Microsoft ADPCM";
    case 0x0006:
      return "A-law";
    case 0x0007:
      return "mu-law";
    case 0x0011:
      return "IMA ADPCM";
    case 0x0031:
      return "GSM 6.10";
    case 0x0050:
      return "MPEG";
    case 0x0055:
      return "MP3";
    default:
      return nullptr;
  }
}

}  // namespace

std::string RefusalText(const quorlix::WavVerdict& v) {
  using quorlix::WavRefusal;
  std::string text = quorlix::WavRefusalText(v.refusal);
  // Stays empty for refusals without a number to show; snprintf cuts a longer text to fit.
  char detail[96] = "";
  switch (v.refusal) {
    case WavRefusal::kCannotOpen:
      std::snprintf(detail, sizeof detail, ": %s", std::strerror(v.error));
      break;
    case WavRefusal::kRate:
      std::snprintf(detail, sizeof detail, " (%u Hz)", v.rate);
      break;
    case WavRefusal::kPcmDepth:
    case WavRefusal::kFloatDepth:
      std::snprintf(detail, sizeof detail, " (%u bits)", v.bits);
      break;
    case WavRefusal::kNotPcm:
      // Tag 0x0055 gives " (format 0x0055, MP3)".
      if (const char* name = TagName(v.formatTag))
        std::snprintf(detail, sizeof detail, " (format 0x%04X, %s)", v.formatTag, name);
      else
        std::snprintf(detail, sizeof detail, " (format 0x%04X)", v.formatTag);
      break;
    case WavRefusal::kTooFewFrames:
      std::snprintf(detail, sizeof detail, " (%llu)",
                    static_cast<unsigned long long>(v.fileFrames));
      break;
    default:
      break;
  }
  return text + detail;
}

std::string DisplayName(const std::string& name) {
  // A 24-byte name stays whole and a 25-byte one is cut to 24 in all. Long names with the same
  // first 23 bytes look alike, so equal display names do not prove the same file.
  return name.size() > 24 ? name.substr(0, 23) + "~" : name;
}

std::string KeyName(const quorlix::Sample& s) {
  // Keys 0 to 11 index the note names; any other value means no key and must not reach the table.
  if (s.key < 0 || s.key > 11) return "none";
  return std::string(quorlix::kNoteNames[static_cast<std::size_t>(s.key)]) +
         (s.minor ? " minor" : " major");
}

SampleFile LoadSampleFile(const std::string& path, bool analyse) {
  SampleFile f;
  f.path = path;
  // Only a pipe is the host's own business: the plug-in refuses one, but the
  // host reads it whole, on purpose, up to the image the plug-in's reader
  // would decode of a file. Everything else goes to the reader as it is.
  struct stat st {};
  // When stat fails this is false, so the reader itself meets the path and reports why it cannot
  // be opened.
  const bool pipe = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  auto sample = std::make_shared<quorlix::Sample>();
  quorlix::WavVerdict verdict;
  bool ok = false;
  try {
    if (pipe) {
      const std::vector<std::uint8_t> bytes =
          ReadBounded(path, quorlix::kWavImageCap, "sample", true);
      ok = quorlix::DecodeWav(bytes.data(), bytes.size(), *sample, &verdict);
    } else {
      ok = quorlix::ReadWavFile(path, *sample, nullptr, &verdict);
    }
  } catch (const CliError& e) {
    // The path is already set, which is how WhatPlays tells a refused file from no file.
    f.refusal = e.what();
    return f;
  } catch (const std::bad_alloc&) {
    f.refusal = "too large for the memory left";
    return f;
  }
  if (!ok) {
    f.refusal = RefusalText(verdict);
    return f;
  }
  // fileFrames counts the whole file and frames the part kept: 40 s at 48000 Hz is 1920000 against
  // 1536000, so sourceSeconds is 40 and `cut` is true.
  f.sourceSeconds = static_cast<double>(verdict.fileFrames) / verdict.rate;
  f.cut = verdict.frames < verdict.fileFrames;
  f.truncated = verdict.truncated;
  f.channels = verdict.channels;
  f.bits = verdict.bits;
  // Format tag 3 is IEEE float in WAV files.
  f.isFloat = verdict.formatTag == 3;
  sample->path = path;
  sample->name = quorlix::BaseName(path);
  // Must come before the move below, which leaves the local pointer null.
  if (analyse) Analyse(*sample);
  f.sample = std::move(sample);
  return f;
}

// The path stays empty, which marks the demo loop for callers.
SampleFile DemoSample(bool analyse) {
  SampleFile f;
  auto sample = std::make_shared<quorlix::Sample>();
  quorlix::MakeDemoLoop(*sample);
  if (sample->name.empty()) sample->name = quorlix::kDemoLoopName;
  if (analyse) Analyse(*sample);
  f.sourceSeconds = static_cast<double>(sample->frames()) / sample->sampleRate;
  f.sample = std::move(sample);
  return f;
}

std::unique_ptr<quorlix::SliceMap> MakeSliceMap(const std::shared_ptr<quorlix::Sample>& sample,
                                                int mode, double sens, double bpm) {
  const quorlix::SliceSettings settings{mode, static_cast<float>(sens), static_cast<float>(bpm)};
  // The caller owns the map, and should test it for null as the samples command does.
  return std::unique_ptr<quorlix::SliceMap>(quorlix::makeSliceMap(sample, settings));
}

}  // namespace qxcli
