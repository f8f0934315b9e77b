// The WAV reader: RIFF chunk walk, format checks and conversion of integer
// PCM and IEEE float samples to 32-bit floats, at most two channels and at
// most 32 seconds. Runs on the loader thread only.
//
// A decode is defined on the file's image: its bytes, up to the point where
// reading in 65,536-byte pieces first passes 400,000,000 bytes. A regular
// file is not copied into memory first, though: its size gives the image
// length, the chunk walk reads only the headers it visits, and the audio
// is converted piece by piece through one small buffer that stays in the
// cache. That leaves the channel buffers as the only fresh memory a decode
// touches, which is most of its cost on a first load. If the file changes
// size under us, the whole image is read after all and decoded from memory.
#include "library/wav.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace quorlix {
namespace {

constexpr std::uint64_t kReadPiece = kWavReadPiece;
constexpr std::uint64_t kReadLimit = kWavReadLimit;
constexpr std::uint64_t kImageCap = kWavImageCap;

constexpr std::uint32_t kMinRate = 4000;
constexpr std::uint32_t kMaxRate = 384000;
constexpr std::uint64_t kMaxSeconds = 32;
constexpr std::uint64_t kMinFrames = 16;

enum class Encoding { kPcm8, kPcm16, kPcm24, kPcm32, kFloat32, kFloat64 };

// What the chunk walk and the checks found: enough to convert the frames.
struct Layout {
  Encoding encoding = Encoding::kPcm16;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t sampleBytes = 0;
  std::uint32_t frameBytes = 0;
  std::uint64_t dataStart = 0;
  std::uint64_t frames = 0;
};

inline std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t U64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}

// The image in memory.
struct MemorySource {
  const std::uint8_t* image;
  bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    std::memcpy(out, image + offset, length);
    return true;
  }
};

// A regular file of known length, read through a small window. A short
// read means the file no longer has the length it had when we looked.
class FileSource {
 public:
  FileSource(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    if (offset < start_ || offset + length > start_ + filled_) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length_ - offset));
      if (!readAt(fd_, window_, want, offset)) return false;
      start_ = offset;
      filled_ = want;
    }
    std::memcpy(out, window_ + (offset - start_), length);
    return true;
  }

  // Reads exactly `length` bytes at `offset`.
  static bool readAt(int fd, std::uint8_t* out, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
      const ssize_t got = ::pread(fd, out, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      length -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 4096;
  int fd_;
  std::uint64_t length_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  std::uint8_t window_[kWindow];
};

enum class Walk { kOk, kRejected, kUnreadable };

// A load in progress is abandoned once the owner clears its flag.
inline bool Stopped(const std::atomic<bool>* keepGoing) {
  return keepGoing && !keepGoing->load(std::memory_order_relaxed);
}

// The chunk walk and the format checks over an image of `length` bytes.
// Every read lies inside the image.
template <typename Source>
Walk FindLayout(Source& source, std::uint64_t length, Layout& layout, WavVerdict& verdict) {
  const auto refuse = [&verdict](WavRefusal why) {
    verdict.refusal = why;
    return Walk::kRejected;
  };
  const auto unreadable = [&verdict] {
    verdict.refusal = WavRefusal::kUnreadable;
    return Walk::kUnreadable;
  };
  if (length < 44) return refuse(WavRefusal::kTooShort);
  std::uint8_t head[12];
  if (!source.read(0, 12, head)) return unreadable();
  const bool wave = std::memcmp(head + 8, "WAVE", 4) == 0;
  if (std::memcmp(head, "RIFF", 4) != 0 || !wave) {
    if (wave && std::memcmp(head, "RIFX", 4) == 0) return refuse(WavRefusal::kBigEndian);
    if (wave && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0))
      return refuse(WavRefusal::kRf64);
    return refuse(WavRefusal::kNotRiffWave);
  }

  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  bool haveFmt = false;
  bool haveData = false;
  std::uint64_t dataStart = 0;
  std::uint64_t dataLength = 0;
  std::uint32_t dataDeclared = 0;

  // h never exceeds length + 8 + 2^32, so the sums below cannot wrap.
  std::uint64_t h = 12;
  while (h + 8 <= length) {
    std::uint8_t header[8];
    if (!source.read(h, 8, header)) return unreadable();
    const std::uint32_t size = U32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0 && h + 24 <= length) {
      // The first 16 bytes of the body count whatever the size field says.
      std::uint8_t body[16];
      if (!source.read(h + 8, 16, body)) return unreadable();
      haveFmt = true;
      tag = U16(body);
      channels = U16(body + 2);
      rate = U32(body + 4);
      bits = U16(body + 14);
      if (size >= 40 && tag == 0xFFFE && h + 34 <= length) {
        std::uint8_t subFormat[2];
        if (!source.read(h + 32, 2, subFormat)) return unreadable();
        tag = U16(subFormat);
      }
    } else if (std::memcmp(header, "data", 4) == 0) {
      haveData = true;
      dataStart = h + 8;
      dataDeclared = size;
      dataLength =
          std::min<std::uint64_t>(size, length - dataStart);  // a cut-off file keeps what it has
    }
    h += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }

  verdict.formatTag = tag;
  verdict.channels = channels;
  verdict.rate = rate;
  verdict.bits = bits;
  if (!haveData) return refuse(WavRefusal::kNoData);
  if (!haveFmt) return refuse(WavRefusal::kNoFmt);
  if (channels < 1) return refuse(WavRefusal::kNoChannels);
  if (rate < kMinRate || rate > kMaxRate) return refuse(WavRefusal::kRate);
  Encoding encoding;
  if (tag == 1 && bits == 8) {
    encoding = Encoding::kPcm8;
  } else if (tag == 1 && bits == 16) {
    encoding = Encoding::kPcm16;
  } else if (tag == 1 && bits == 24) {
    encoding = Encoding::kPcm24;
  } else if (tag == 1 && bits == 32) {
    encoding = Encoding::kPcm32;
  } else if (tag == 3 && bits == 32) {
    encoding = Encoding::kFloat32;
  } else if (tag == 3 && bits == 64) {
    encoding = Encoding::kFloat64;
  } else {
    return refuse(tag == 1   ? WavRefusal::kPcmDepth
                  : tag == 3 ? WavRefusal::kFloatDepth
                             : WavRefusal::kNotPcm);
  }
  const std::uint32_t sampleBytes = bits / 8u;
  const std::uint32_t frameBytes = channels * sampleBytes;
  const std::uint64_t fileFrames = dataLength / frameBytes;
  const std::uint64_t frames = std::min<std::uint64_t>(fileFrames, kMaxSeconds * rate);
  verdict.fileFrames = fileFrames;
  verdict.frames = frames;
  verdict.truncated = dataDeclared > dataLength;
  if (frames < kMinFrames) return refuse(WavRefusal::kTooFewFrames);

  layout.encoding = encoding;
  layout.channels = channels;
  layout.rate = rate;
  layout.sampleBytes = sampleBytes;
  layout.frameBytes = frameBytes;
  layout.dataStart = dataStart;
  layout.frames = frames;
  return Walk::kOk;
}

// ---- Sample conversion ------------------------------------------------

// No real recording goes beyond +12 dBFS; values past it are a writer's
// bug (a float file at integer scale, say) and would play at that level.
constexpr float kFloatSampleLimit = 4.0f;

inline float FiniteOrZero(float v) {
  return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) == 0x7F800000u ? 0.0f : v;
}

inline float LimitFloat(float v) {
  return std::min(std::max(FiniteOrZero(v), -kFloatSampleLimit), kFloatSampleLimit);
}

// A double that rounds past the largest float counts as broken, like NaN,
// not as loud.
constexpr double kFloatOverflow = 0x1p128 - 0x1p103;

inline float LimitDouble(double v) {
  if (!(std::fabs(v) < kFloatOverflow)) return 0.0f;
  const double limit = static_cast<double>(kFloatSampleLimit);
  return static_cast<float>(std::min(std::max(v, -limit), limit));
}

template <Encoding kE>
inline float Convert(const std::uint8_t* p) {
  if constexpr (kE == Encoding::kPcm8) {
    return static_cast<float>(static_cast<int>(p[0]) - 128) * 0.0078125f;
  } else if constexpr (kE == Encoding::kPcm16) {
    return static_cast<float>(static_cast<std::int16_t>(U16(p))) * 0x1p-15f;
  } else if constexpr (kE == Encoding::kPcm24) {
    // Sign-extend by placing the three bytes at the top of a 32-bit word.
    const auto s = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                             (static_cast<std::uint32_t>(p[1]) << 16) |
                                             (static_cast<std::uint32_t>(p[2]) << 24)) >>
                   8;
    return static_cast<float>(s) * 0x1p-23f;
  } else if constexpr (kE == Encoding::kPcm32) {
    return static_cast<float>(static_cast<std::int32_t>(U32(p))) * 0x1p-31f;
  } else if constexpr (kE == Encoding::kFloat32) {
    return LimitFloat(std::bit_cast<float>(U32(p)));
  } else {
    return LimitDouble(std::bit_cast<double>(U64(p)));
  }
}

// Converts `count` whole frames starting at `src` into left[0..count) and
// right[0..count). Mono and stereo get loops of their own so the compiler
// can vectorise them.
template <Encoding kE>
void ConvertFrames(const std::uint8_t* src, std::size_t count, const Layout& layout, float* left,
                   float* right) {
  constexpr std::size_t kBytes = kE == Encoding::kPcm8      ? 1
                                 : kE == Encoding::kPcm16   ? 2
                                 : kE == Encoding::kPcm24   ? 3
                                 : kE == Encoding::kFloat64 ? 8
                                                            : 4;
  if (layout.channels == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      const float v = Convert<kE>(src + i * kBytes);
      left[i] = v;
      right[i] = v;
    }
  } else if (layout.channels == 2) {
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = Convert<kE>(src + i * 2 * kBytes);
      right[i] = Convert<kE>(src + i * 2 * kBytes + kBytes);
    }
  } else {
    const std::size_t stride = layout.frameBytes;
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = Convert<kE>(src + i * stride);
      right[i] = Convert<kE>(src + i * stride + kBytes);
    }
  }
}

// 24-bit samples four at a time from three 32-bit words (exactly the 12
// bytes of the four samples): each sample ends up in the top three bytes of
// a word, which as a signed integer is the sample times 256 (exact as a
// float), so one scale by 2^-31 converts it. Mono and stereo only.
inline void Pcm24Group(const std::uint8_t* p, float out[4]) {
  std::uint32_t w0, w1, w2;
  std::memcpy(&w0, p, 4);
  std::memcpy(&w1, p + 4, 4);
  std::memcpy(&w2, p + 8, 4);
  const std::uint32_t x0 = w0 << 8;
  const std::uint32_t x1 = ((w0 >> 24) << 8) | (w1 << 16);
  const std::uint32_t x2 = ((w1 >> 16) << 8) | (w2 << 24);
  const std::uint32_t x3 = w2 & 0xFFFFFF00u;
  out[0] = static_cast<float>(static_cast<std::int32_t>(x0)) * 0x1p-31f;
  out[1] = static_cast<float>(static_cast<std::int32_t>(x1)) * 0x1p-31f;
  out[2] = static_cast<float>(static_cast<std::int32_t>(x2)) * 0x1p-31f;
  out[3] = static_cast<float>(static_cast<std::int32_t>(x3)) * 0x1p-31f;
}

// Returns the number of frames converted; the rest go through the
// sample-by-sample loop.
std::size_t ConvertPcm24Groups(const std::uint8_t* src, std::size_t count, std::uint32_t channels,
                               float* left, float* right) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  std::size_t i = 0;
  if (channels == 2) {
    for (; i + 2 <= count; i += 2, src += 12) {
      float v[4];
      Pcm24Group(src, v);
      left[i] = v[0];
      right[i] = v[1];
      left[i + 1] = v[2];
      right[i + 1] = v[3];
    }
  } else if (channels == 1) {
    for (; i + 4 <= count; i += 4, src += 12) {
      float v[4];
      Pcm24Group(src, v);
      for (int k = 0; k < 4; ++k) left[i + k] = right[i + k] = v[k];
    }
  }
  return i;
}

void Convert(const std::uint8_t* src, std::size_t count, const Layout& layout, float* left,
             float* right) {
  if (layout.encoding == Encoding::kPcm24) {
    const std::size_t done = ConvertPcm24Groups(src, count, layout.channels, left, right);
    src += done * layout.frameBytes;
    count -= done;
    left += done;
    right += done;
  }
  switch (layout.encoding) {
    case Encoding::kPcm8:
      ConvertFrames<Encoding::kPcm8>(src, count, layout, left, right);
      break;
    case Encoding::kPcm16:
      ConvertFrames<Encoding::kPcm16>(src, count, layout, left, right);
      break;
    case Encoding::kPcm24:
      ConvertFrames<Encoding::kPcm24>(src, count, layout, left, right);
      break;
    case Encoding::kPcm32:
      ConvertFrames<Encoding::kPcm32>(src, count, layout, left, right);
      break;
    case Encoding::kFloat32:
      ConvertFrames<Encoding::kFloat32>(src, count, layout, left, right);
      break;
    case Encoding::kFloat64:
      ConvertFrames<Encoding::kFloat64>(src, count, layout, left, right);
      break;
  }
}

// Fresh channel buffers, their pages in place. Every value is written by
// the conversion, so nothing is zeroed first. A large buffer straight from
// the system (the usual case for a first load) would otherwise take one
// page fault per 4 KiB as it is written, which costs more than the whole
// conversion; one populate request maps all its pages at once. Memory that
// the allocator hands back warm is left alone: asking again costs a walk
// over pages already there. Where the kernel lacks the request, pages
// fault in as they are written. Populating 32 s at the highest rate takes
// tens of milliseconds, so it goes in pieces, each followed by a stop
// check; false when stopped.
bool AllocateChannels(std::size_t frames, FloatSeq& left, FloatSeq& right,
                      const std::atomic<bool>* keepGoing) {
  left.resize(frames);
  right.resize(frames);
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kWorthIt = std::size_t{256} * 1024;
  constexpr std::size_t kPopulatePiece = std::size_t{4} * 1024 * 1024;
  const std::size_t bytes = frames * sizeof(float);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (bytes < kWorthIt || pageSize <= 0) return true;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  for (float* data : {left.data(), right.data()}) {
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (address + page - 1) & ~(page - 1);
    const auto end = (address + bytes) & ~(page - 1);
    if (end <= begin) continue;
    // Stepping the pointer keeps its provenance, where a cast back from an integer would not.
    void* const first = reinterpret_cast<unsigned char*>(data) + (begin - address);
    unsigned char resident = 0;
    if (::mincore(first, page, &resident) == 0 && (resident & 1)) continue;
    for (std::size_t done = 0; done < end - begin; done += kPopulatePiece) {
      if (Stopped(keepGoing)) return false;
      ::madvise(static_cast<unsigned char*>(first) + done,
                std::min<std::size_t>(kPopulatePiece, end - begin - done), MADV_POPULATE_WRITE);
    }
  }
#endif
  return !Stopped(keepGoing);
}

void Install(const Layout& layout, FloatSeq&& left, FloatSeq&& right, Sample& sample) {
  sample.sampleRate = static_cast<double>(layout.rate);
  sample.left = std::move(left);
  sample.right = std::move(right);
}

using ByteSeq = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// The image exactly as a piecewise read of the open file gives it. False
// when a read fails: what came before is not the file. False too once the
// owner clears `keepGoing`, checked before every piece: this re-read of a
// file that changed under the decode can be as long as a whole first read.
bool ReadImage(int fd, ByteSeq& image, const std::atomic<bool>* keepGoing) {
  image.clear();
  for (;;) {
    if (Stopped(keepGoing)) return false;
    const std::size_t used = image.size();
    image.resize(used + kReadPiece);
    ssize_t got;
    do {
      got = ::read(fd, image.data() + used, kReadPiece);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    image.resize(used + static_cast<std::size_t>(got));
    if (got == 0 || image.size() > kReadLimit) return true;
  }
}

// Decodes a regular file of `length` image bytes without holding the image.
// kUnreadable: the file changed while being read; kRejected also when
// stopped, with the partial channels freed on the way out.
Walk DecodeOpenFile(int fd, std::uint64_t length, Sample& sample,
                    const std::atomic<bool>* keepGoing, WavVerdict& verdict) {
  Layout layout;
  {
    FileSource source(fd, length);
    const Walk walk = FindLayout(source, length, layout, verdict);
    if (walk != Walk::kOk) return walk;
  }
  const auto frames = static_cast<std::size_t>(layout.frames);
  FloatSeq left;
  FloatSeq right;
  const auto stopped = [&verdict] {
    verdict.refusal = WavRefusal::kStopped;
    return Walk::kRejected;
  };
  if (!AllocateChannels(frames, left, right, keepGoing)) return stopped();

  // A piece of whole frames that fits comfortably in the second-level cache.
  constexpr std::size_t kPieceBytes = std::size_t{128} * 1024;
  const std::size_t pieceFrames = std::max<std::size_t>(1, kPieceBytes / layout.frameBytes);
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[pieceFrames * layout.frameBytes]);
  std::uint64_t offset = layout.dataStart;
  for (std::size_t done = 0; done < frames;) {
    if (Stopped(keepGoing)) return stopped();
    const std::size_t count = std::min(pieceFrames, frames - done);
    if (!FileSource::readAt(fd, buffer.get(), count * layout.frameBytes, offset)) {
      verdict.refusal = WavRefusal::kUnreadable;
      return Walk::kUnreadable;
    }
    Convert(buffer.get(), count, layout, left.data() + done, right.data() + done);
    done += count;
    offset += static_cast<std::uint64_t>(count) * layout.frameBytes;
  }
  Install(layout, std::move(left), std::move(right), sample);
  return Walk::kOk;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

const char* WavRefusalText(WavRefusal refusal) {
  switch (refusal) {
    case WavRefusal::kNone:
      return "";
    case WavRefusal::kCannotOpen:
      return "cannot be opened";
    case WavRefusal::kNotRegularFile:
      return "not a regular file";
    case WavRefusal::kTooShort:
      return "shorter than a WAV header (44 bytes)";
    case WavRefusal::kBigEndian:
      return "big-endian WAV (RIFX) is not read";
    case WavRefusal::kRf64:
      return "64-bit WAV (RF64) is not read";
    case WavRefusal::kNotRiffWave:
      return "not a RIFF/WAVE file";
    case WavRefusal::kNoData:
      return "no data chunk";
    case WavRefusal::kNoFmt:
      return "no complete fmt chunk";
    case WavRefusal::kNoChannels:
      return "the fmt chunk says 0 channels";
    case WavRefusal::kRate:
      return "sample rate outside 4000..384000 Hz";
    case WavRefusal::kPcmDepth:
      return "PCM depth is not 8, 16, 24 or 32 bits";
    case WavRefusal::kFloatDepth:
      return "float depth is not 32 or 64 bits";
    case WavRefusal::kNotPcm:
      return "compressed or unknown format, not PCM or float";
    case WavRefusal::kTooFewFrames:
      return "fewer than 16 frames of audio";
    case WavRefusal::kUnreadable:
      return "a read failed";
    case WavRefusal::kStopped:
      return "the load was stopped";
  }
  return "refused";
}

bool DecodeWav(const std::uint8_t* image, std::size_t size, Sample& sample, WavVerdict* verdict) {
  WavVerdict local;
  WavVerdict& v = verdict ? *verdict : local;
  v = WavVerdict{};
  if (image == nullptr) size = 0;
  Layout layout;
  MemorySource source{image};
  if (FindLayout(source, size, layout, v) != Walk::kOk) return false;
  const auto frames = static_cast<std::size_t>(layout.frames);
  FloatSeq left;
  FloatSeq right;
  AllocateChannels(frames, left, right, nullptr);
  Convert(image + layout.dataStart, frames, layout, left.data(), right.data());
  Install(layout, std::move(left), std::move(right), sample);
  return true;
}

bool ReadWavFile(const std::string& path, Sample& sample, const std::atomic<bool>* keepGoing,
                 WavVerdict* verdict) {
  WavVerdict local;
  WavVerdict& v = verdict ? *verdict : local;
  v = WavVerdict{};
  // Non-blocking, so a FIFO put in a file's place cannot stall the loader
  // in open(). Only a regular file is read at all: a pipe, FIFO or device
  // would give whatever happened to be there (a non-blocking read of a pipe
  // ends at its first empty moment), never reliably the whole file. The
  // check is on the open descriptor, so a name swapped meanwhile cannot slip
  // past it.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    v.refusal = WavRefusal::kCannotOpen;
    v.error = errno;
    return false;
  }
  struct stat status;
  if (::fstat(file.get(), &status) != 0) {
    v.refusal = WavRefusal::kUnreadable;
    v.error = errno;
    return false;
  }
  if (!S_ISREG(status.st_mode) || status.st_size < 0) {
    v.refusal = WavRefusal::kNotRegularFile;
    return false;
  }
  const std::uint64_t length =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(status.st_size), kImageCap);
  const Walk walk = DecodeOpenFile(file.get(), length, sample, keepGoing, v);
  if (walk != Walk::kUnreadable) return walk == Walk::kOk;
  // The file changed length under us: decode what it holds now, whole.
  v = WavVerdict{};
  v.refusal = WavRefusal::kUnreadable;
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return false;
  ByteSeq image;
  const bool whole = ReadImage(file.get(), image, keepGoing);
  if (Stopped(keepGoing)) {
    v.refusal = WavRefusal::kStopped;
    return false;
  }
  if (!whole) return false;
  return DecodeWav(image.data(), image.size(), sample, &v);
}

}  // namespace quorlix
