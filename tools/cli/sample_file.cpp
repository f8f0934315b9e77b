#include "tools/cli/sample_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "instrument/parameters.h"
#include "library/folders.h"
#include "library/wav.h"
#include "tools/cli/cli.h"
#include "tools/cli/files.h"

namespace qxcli {
namespace {

using ReadAt = std::function<bool(std::uint64_t offset, std::size_t length, std::uint8_t* out)>;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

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
      return "a compressed or unknown format";
  }
}

struct Header {
  std::string reason;  // empty when the header passes every check
  double rate = 0.0;
  double dataFrames = 0.0;
  int channels = 0;
  int bits = 0;
  bool isFloat = false;
};

// The reader's checks, in its order, over an image of `length` bytes.
Header Examine(const ReadAt& read, std::uint64_t length) {
  Header h;
  char text[160];
  if (length < 44) {
    h.reason = "shorter than a WAV header (44 bytes)";
    return h;
  }
  std::uint8_t head[12];
  if (!read(0, 12, head)) {
    h.reason = "cannot be read";
    return h;
  }
  if (std::memcmp(head + 8, "WAVE", 4) == 0 && std::memcmp(head, "RIFX", 4) == 0) {
    h.reason = "big-endian WAV (RIFX) is not read";
    return h;
  }
  if (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) {
    h.reason = "64-bit WAV (RF64) is not read";
    return h;
  }
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    h.reason = "not a RIFF/WAVE file";
    return h;
  }
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool haveFmt = false, haveData = false;
  std::uint64_t dataLength = 0;
  std::uint64_t at = 12;
  while (at + 8 <= length) {
    std::uint8_t chunk[8];
    if (!read(at, 8, chunk)) break;
    const std::uint32_t size = U32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 24 <= length) {
      std::uint8_t body[16];
      if (!read(at + 8, 16, body)) break;
      haveFmt = true;
      tag = U16(body);
      channels = U16(body + 2);
      rate = U32(body + 4);
      bits = U16(body + 14);
      if (size >= 40 && tag == 0xFFFE && at + 34 <= length) {
        std::uint8_t sub[2];
        if (read(at + 32, 2, sub)) tag = U16(sub);
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      haveData = true;
      dataLength = std::min<std::uint64_t>(size, length - (at + 8));
    }
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
  if (!haveData)
    h.reason = haveFmt ? "no data chunk" : "no fmt or data chunk";
  else if (!haveFmt)
    h.reason = "no fmt chunk before the end";
  else if (channels < 1)
    h.reason = "the fmt chunk says 0 channels";
  else if (rate < 4000 || rate > 384000) {
    std::snprintf(text, sizeof text, "its rate, %u Hz, is outside 4000..384000 Hz", rate);
    h.reason = text;
  } else if (tag == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    std::snprintf(text, sizeof text, "%u-bit PCM is not read (8, 16, 24 or 32 bits)", bits);
    h.reason = text;
  } else if (tag == 3 && bits != 32 && bits != 64) {
    std::snprintf(text, sizeof text, "%u-bit float is not read (32 or 64 bits)", bits);
    h.reason = text;
  } else if (tag != 1 && tag != 3) {
    std::snprintf(text, sizeof text, "format 0x%04X (%s) is not PCM or float", tag, TagName(tag));
    h.reason = text;
  }
  if (!h.reason.empty()) return h;
  const double frames = static_cast<double>(dataLength / (channels * (bits / 8u)));
  h.rate = rate;
  h.dataFrames = frames;
  h.channels = channels;
  h.bits = bits;
  h.isFloat = tag == 3;
  if (frames < 16) h.reason = "fewer than 16 frames of audio";
  return h;
}

Header ExamineMemory(const std::uint8_t* data, std::size_t size) {
  return Examine(
      [&](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        if (offset + length > size) return false;
        std::memcpy(out, data + offset, length);
        return true;
      },
      size);
}

Header ExamineFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Header h;
    h.reason = std::string("cannot be opened: ") + std::strerror(errno);
    return h;
  }
  struct stat st {};
  ::fstat(fd, &st);
  const Header h = Examine(
      [&](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        return ::pread(fd, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
      },
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), quorlix::kWavImageCap));
  ::close(fd);
  return h;
}

}  // namespace

std::string WavRefusalReason(const std::uint8_t* data, std::size_t size) {
  return ExamineMemory(data, size).reason;
}

std::string DisplayName(const std::string& name) {
  return name.size() > 24 ? name.substr(0, 23) + "~" : name;
}

std::string KeyName(const quorlix::Sample& s) {
  if (s.key < 0 || s.key > 11) return "none";
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return std::string(kNames[s.key]) + (s.minor ? " minor" : " major");
}

SampleFile LoadSampleFile(const std::string& path, bool analyse) {
  SampleFile f;
  f.path = path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    f.refusal = std::string("cannot be opened: ") + std::strerror(errno);
    return f;
  }
  if (S_ISDIR(st.st_mode)) {
    f.refusal = "is a folder";
    return f;
  }
  auto sample = std::make_shared<quorlix::Sample>();
  Header header;
  bool ok = false;
  try {
    if (S_ISFIFO(st.st_mode)) {
      // The plug-in refuses pipes; the host reads one whole, on purpose, up to
      // the image the plug-in's reader would decode of a file.
      const std::vector<std::uint8_t> bytes =
          ReadBounded(path, quorlix::kWavImageCap, "sample", true);
      header = ExamineMemory(bytes.data(), bytes.size());
      ok = quorlix::DecodeWav(bytes.data(), bytes.size(), *sample);
    } else if (!S_ISREG(st.st_mode)) {
      f.refusal = "is not a file or a pipe";
      return f;
    } else {
      ok = quorlix::ReadWavFile(path, *sample);
      header = ExamineFile(path);
    }
  } catch (const CliError& e) {
    f.refusal = e.what();
    return f;
  } catch (const std::bad_alloc&) {
    f.refusal = "too large for the memory left";
    return f;
  }
  if (!ok) {
    f.refusal = header.reason.empty() ? "the plug-in's reader refuses it" : header.reason;
    return f;
  }
  if (header.rate > 0) {
    f.sourceSeconds = header.dataFrames / header.rate;
    f.cut = header.dataFrames > kPlayedSeconds * header.rate;
    f.channels = header.channels;
    f.bits = header.bits;
    f.isFloat = header.isFloat;
  } else {
    f.sourceSeconds = static_cast<double>(sample->frames()) / sample->sampleRate;
  }
  sample->path = path;
  sample->name = quorlix::BaseName(path);
  if (analyse) sample->Analyse();
  f.sample = std::move(sample);
  return f;
}

SampleFile DemoSample(bool analyse) {
  SampleFile f;
  auto sample = std::make_shared<quorlix::Sample>();
  quorlix::MakeDemoLoop(*sample);
  if (sample->name.empty()) sample->name = quorlix::kDemoLoopName;
  if (analyse) sample->Analyse();
  f.sourceSeconds = static_cast<double>(sample->frames()) / sample->sampleRate;
  f.sample = std::move(sample);
  return f;
}

std::unique_ptr<quorlix::SliceMap> MakeSliceMap(const std::shared_ptr<quorlix::Sample>& sample,
                                                int mode, double sens, double bpm) {
  const quorlix::SliceSettings settings{mode, static_cast<float>(sens), static_cast<float>(bpm)};
  return std::unique_ptr<quorlix::SliceMap>(quorlix::makeSliceMap(sample, settings));
}

}  // namespace qxcli
