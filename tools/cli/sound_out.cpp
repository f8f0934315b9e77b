/*
 * Turns a path and a depth option into a libsndfile format word, bounds the size, then streams
 * interleaved frames into a temporary file that finish() publishes. Samples take one of two ways:
 * 32 and 64-bit float WAV go through stdio behind a header built here, and the other formats go
 * through libsndfile. After construction exactly one of raw_ and sndfile_ is set, and write() and
 * finish() branch on it. The order of calls is construct, write() as often as needed, then
 * finish() once; no write() may follow, because finish() clears both handles. Without finish()
 * nothing is committed or copied to standard output.
 */
#include "tools/cli/sound_out.h"

#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/cli/cli.h"
#include "tools/cli/files.h"

namespace qxcli {
namespace {

// The last dot counts when it comes after the last slash: "/a.b/take" gives "", "/a.b/Mix.WAV"
// gives "wav". A name ending in a dot also gives "".
std::string Extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
  // 0x7F would be where char is signed.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Anything but the three integer depths means float, so the option has to be validated before it
// gets here.
int Subtype(const std::string& depth) {
  if (depth == "16") return SF_FORMAT_PCM_16;
  if (depth == "24") return SF_FORMAT_PCM_24;
  if (depth == "32") return SF_FORMAT_PCM_32;
  return SF_FORMAT_FLOAT;
}

// Float WAV is written by the host itself: libsndfile gives it a 16-byte
// format chunk without the extension size a non-PCM format carries, which
// readers such as sox warn about. This header has it (18 bytes, no
// extension), a fact chunk with the frame count, and the samples as they are.
constexpr std::size_t kFloatWavHeader = 58;

// Low byte first, as RIFF wants, on a host of either byte order. Bits above the low 16 are
// dropped.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFFu);
  Put16(p + 2, v >> 16);
}

// Fills all 58 bytes of h. Stereo 32-bit float at 48000 Hz with 100 frames gives a block of 8
// bytes, a byte rate of 384000, a data size of 800 and a RIFF size of 850. The sizes are 32-bit
// fields, so frames * blockAlign must fit one; writeRaw() keeps to that limit.
void FloatWavHeader(std::uint8_t* h, int rate, int channels, int bytes, std::uint64_t frames) {
  const auto blockAlign = static_cast<std::uint32_t>(channels * bytes);
  const auto dataBytes = static_cast<std::uint32_t>(frames * blockAlign);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out the 8 bytes of the tag and of the size field itself.
  Put32(h + 4, static_cast<std::uint32_t>(kFloatWavHeader - 8 + dataBytes));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 18);
  Put16(h + 20, 3);  // IEEE float
  Put16(h + 22, static_cast<std::uint32_t>(channels));
  Put32(h + 24, static_cast<std::uint32_t>(rate));
  Put32(h + 28, static_cast<std::uint32_t>(rate) * blockAlign);
  Put16(h + 32, blockAlign);
  Put16(h + 34, static_cast<std::uint32_t>(8 * bytes));
  Put16(h + 36, 0);  // no extension
  std::memcpy(h + 38, "fact", 4);
  Put32(h + 42, 4);
  // Frames, not samples: 100 stereo frames are stored as 100.
  Put32(h + 46, static_cast<std::uint32_t>(frames));
  std::memcpy(h + 50, "data", 4);
  Put32(h + 54, dataBytes);
}

}  // namespace

// Takes the subtype alone. A full format word must be masked with SF_FORMAT_SUBMASK first, or its
// container bits keep every case from matching and it reads as 32-bit float.
std::string DepthWords(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      return "8-bit";
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_32:
      return "32-bit";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_VORBIS:
      return "Vorbis";
    default:
      return "32-bit float";
  }
}

SoundFormat ChooseSoundFormat(const std::string& path, const std::string& depth,
                              const std::string& fallback) {
  // An explicit "32" is refused here; 32-bit integer samples are reached through the fallback
  // alone.
  if (!depth.empty() && depth != "float" && depth != "16" && depth != "24")
    throw CliError(kExitUsage, "--format must be float, 16 or 24, not '" + depth + "'");
  const std::string ext = path == "-" ? "wav" : Extension(path);
  int container = 0;
  std::string name;
  if (ext == "wav")
    container = SF_FORMAT_WAV, name = "WAV";
  else if (ext == "flac")
    container = SF_FORMAT_FLAC, name = "FLAC";
  else if (ext == "ogg" || ext == "oga")
    container = SF_FORMAT_OGG, name = "Ogg";
  else if (ext == "aiff" || ext == "aif")
    container = SF_FORMAT_AIFF, name = "AIFF";
  else
    throw CliError(kExitUsage,
                   "cannot tell the format of " + path + " from its extension (" +
                       (ext.empty() ? std::string("none") : "." + ext) +
                       "): use .wav, .flac, .ogg or .aiff, or - for WAV on standard output");
  SoundFormat f;
  if (container == SF_FORMAT_OGG) {
    // Just an explicit depth is an error for Ogg; the fallback is ignored, since the caller gives
    // one whatever the container.
    if (!depth.empty())
      throw CliError(kExitUsage, "--format does not apply to " + path + ": Ogg files hold Vorbis");
    f.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  } else if (container == SF_FORMAT_FLAC) {
    if (depth == "float")
      throw CliError(kExitUsage,
                     "FLAC holds 16 or 24-bit samples, not float: give --format 16 or 24");
    // The fallback may name a depth FLAC is not given here: "float" and "32" both become 24, while
    // "16" stays 16. An explicit depth is 16 or 24 by this point.
    const std::string d = depth.empty() ? (fallback == "16" ? "16" : "24") : depth;
    f.format = container | Subtype(d);
  } else {
    f.format = container | Subtype(depth.empty() ? fallback : depth);
  }
  f.label = name + ", " + DepthWords(f.format & SF_FORMAT_SUBMASK);
  return f;
}

void CheckFileSize(const std::string& path, const SoundFormat& format, long long frames,
                   int channels) {
  // The other containers pass unchecked.
  const int container = format.format & SF_FORMAT_TYPEMASK;
  if (container != SF_FORMAT_WAV && container != SF_FORMAT_AIFF) return;
  // Four bytes covers both 32-bit integer and 32-bit float, the remaining subtypes
  // ChooseSoundFormat gives these two containers.
  int bytes = 4;
  switch (format.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
      bytes = 2;
      break;
    case SF_FORMAT_PCM_24:
      bytes = 3;
      break;
    default:
      break;
  }
  // Computed in double so that a huge frame count cannot overflow an integer product. The limit
  // keeps 1024 bytes back for headers: stereo float at 48000 Hz takes 384000 bytes a second, so
  // about 11184 seconds fit.
  const double size = static_cast<double>(frames) * channels * bytes;
  if (size > 4294967295.0 - 1024.0)
    throw CliError(kExitUsage,
                   (path == "-" ? std::string("standard output") : path) + " would hold " +
                       Num("%.2f", size / 1e9) +
                       " GB of audio, and a WAV or AIFF file holds at most 4.29 GB: give a "
                       "shorter render, a lower --rate, --format 16, or a .flac file");
}

SoundOutput::SoundOutput(const std::string& path, int rate, int channels, const SoundFormat& format)
    : path_(path) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format.format;
  // Checked before any file is made, so a refused format leaves nothing behind.
  if (!sf_format_check(&info))
    throw CliError(kExitUsage, "libsndfile cannot write that format with " +
                                   std::to_string(channels) + " channels at " +
                                   std::to_string(rate) + " Hz");
  std::string target;
  if (path == "-") {
    // WAV needs its header rewritten at the end, which a pipe cannot take:
    // the file is made whole first, then copied out.
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp replaces the X's in place, so pattern holds the
    // real name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorlix-host-out-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
      throw CliError(kExitOutput,
                     std::string("cannot make a temporary file: ") + std::strerror(errno));
    ::close(fd);
    // The descriptor is closed because the file is opened again by name below. The name is kept
    // for the destructor and for finish(), and registered for cleanup in case the destructor does
    // not get to run.
    tempForStdout_ = pattern;
    slot_ = RememberForCleanup(pattern, false);
    target = pattern;
  } else {
    file_ = std::make_unique<AtomicOutput>(path);
    target = file_->tempPath();
  }
  // Both container and subtype must match: float AIFF still goes through libsndfile.
  if (format.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT) ||
      format.format == (SF_FORMAT_WAV | SF_FORMAT_DOUBLE)) {
    bytes_ = (format.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE ? 8 : 4;
    raw_ = std::fopen(target.c_str(), "wb");
    if (!raw_) throw CliError(kExitOutput, "cannot write " + path + ": " + std::strerror(errno));
    rate_ = rate;
    channels_ = channels;
    std::uint8_t header[kFloatWavHeader];
    // A header for zero frames holds the first 58 bytes, so samples land at their final offset;
    // finish() overwrites it with the real count.
    FloatWavHeader(header, rate, channels, bytes_, 0);
    if (std::fwrite(header, 1, sizeof header, raw_) != sizeof header)
      throw CliError(kExitOutput, "cannot write " + path + ": " + std::strerror(errno));
    return;
  }
  SNDFILE* f = sf_open(target.c_str(), SFM_WRITE, &info);
  if (!f) throw CliError(kExitOutput, "cannot write " + path + ": " + sf_strerror(nullptr));
  // Samples beyond full scale are clamped when converted to integers instead of wrapping round to
  // the opposite sign.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The peak chunk holds the time of writing: the same render would give
  // different bytes from one second to the next.
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  sndfile_ = f;
}

// A handle is still open here when finish() was not reached. The temporary file for standard
// output goes whether or not the copy worked, and its cleanup entry is dropped after the unlink,
// so it stays registered for as long as it exists.
SoundOutput::~SoundOutput() {
  if (sndfile_) sf_close(static_cast<SNDFILE*>(sndfile_));
  if (raw_) std::fclose(raw_);
  if (!tempForStdout_.empty()) ::unlink(tempForStdout_.c_str());
  ForgetCleanup(slot_);
}

// Doubles are not narrowed: any output but 64-bit float WAV throws, even for zero frames.
void SoundOutput::write(const double* interleaved, long long frames) {
  if (!raw_ || bytes_ != 8) throw CliError(kExitOutput, "cannot write " + path_ + " as 64-bit");
  if (frames > 0) writeRaw(interleaved, frames);
}

// Expects frames above zero, which both write() overloads check; a negative count would turn into
// a huge unsigned one. The limit is tested before writing, so the header's 32-bit sizes stay
// exact: at 16 bytes a frame (stereo, 64-bit) 268435452 frames fit.
void SoundOutput::writeRaw(const void* interleaved, long long frames) {
  const auto bytesPerFrame = static_cast<std::uint64_t>(channels_) * bytes_;
  if ((rawFrames_ + static_cast<std::uint64_t>(frames)) * bytesPerFrame >
      0xFFFFFFFFull - kFloatWavHeader)
    throw CliError(kExitOutput, "cannot write " + path_ + ": a WAV file holds at most 4.29 GB");
  const auto n = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_);
  if (std::fwrite(interleaved, bytes_, n, raw_) != n)
    throw CliError(kExitOutput, "cannot write " + path_ + ": " + std::strerror(errno));
  // Advanced after a full write, so the count that goes into the header covers no partly written
  // block.
  rawFrames_ += static_cast<std::uint64_t>(frames);
}

void SoundOutput::write(const float* interleaved, long long frames) {
  if (raw_) {
    if (frames <= 0) return;
    if (bytes_ == 4) {
      writeRaw(interleaved, frames);
    } else {
      // Widening float to double is exact, so a 64-bit file keeps the float values unchanged.
      const std::vector<double> wide(interleaved, interleaved + frames * channels_);
      writeRaw(wide.data(), frames);
    }
    return;
  }
  auto* f = static_cast<SNDFILE*>(sndfile_);
  if (frames > 0 && sf_writef_float(f, interleaved, frames) != frames)
    throw CliError(kExitOutput, "cannot write " + path_ + ": " + sf_strerror(f));
}

void SoundOutput::finish() {
  if (raw_) {
    std::uint8_t header[kFloatWavHeader];
    FloatWavHeader(header, rate_, channels_, bytes_, rawFrames_);
    // The member is cleared before closing, so the destructor cannot close the stream a second
    // time if this throws. The libsndfile branch does the same.
    std::FILE* f = raw_;
    raw_ = nullptr;
    const bool ok = std::fseek(f, 0, SEEK_SET) == 0 &&
                    std::fwrite(header, 1, sizeof header, f) == sizeof header;
    // fclose comes first in the condition so that the stream is closed even after a failed seek or
    // write. Its result counts too, since buffered samples may reach the disk just then.
    if ((std::fclose(f) != 0) || !ok) throw CliError(kExitOutput, "cannot finish " + path_);
  } else {
    auto* f = static_cast<SNDFILE*>(sndfile_);
    sndfile_ = nullptr;
    if (sf_close(f) != 0) throw CliError(kExitOutput, "cannot finish " + path_);
  }
  // Commit comes after the close, when all the bytes have left the stdio or libsndfile buffers.
  if (file_) {
    file_->commit();
    return;
  }
  std::FILE* in = std::fopen(tempForStdout_.c_str(), "rb");
  if (!in) throw CliError(kExitOutput, "cannot read back the temporary file");
  char buffer[65536];
  std::size_t n;
  bool ok = true;
  // After one failed write ok stays false and the rest is read but not written.
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    ok = ok && std::fwrite(buffer, 1, n, stdout) == n;
  std::fclose(in);
  // Flushing shows errors that buffering had hidden, such as a full disk or a closed pipe.
  if (std::fflush(stdout) != 0 || !ok)
    throw CliError(kExitOutput, "cannot write to standard output");
}

}  // namespace qxcli
