// The WAV reader: a matrix of files written by sox, checked value by value
// against libsndfile's decoding of the same files (stored beside them, so
// the cross builds check it too), and hand-built images for everything sox
// does not write.
#include "library/wav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

#ifdef QX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Hand-built images -------------------------------------------------

void Put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFFu);
  Put16(out, v >> 16);
}
void PutF32(Bytes& out, float v) { Put32(out, std::bit_cast<std::uint32_t>(v)); }
void PutF64(Bytes& out, double v) {
  const auto u = std::bit_cast<std::uint64_t>(v);
  Put32(out, static_cast<std::uint32_t>(u));
  Put32(out, static_cast<std::uint32_t>(u >> 32));
}

// A chunk: id, body, and the size written into its header (the body's own
// length unless given). Odd bodies get their pad byte.
struct Chunk {
  std::string id;
  Bytes body;
  std::int64_t declaredSize = -1;
};

Bytes Riff(const std::vector<Chunk>& chunks, bool pad = true) {
  Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.id.begin(), c.id.end());
    Put32(out, static_cast<std::uint32_t>(c.declaredSize >= 0
                                              ? c.declaredSize
                                              : static_cast<std::int64_t>(c.body.size())));
    out.insert(out.end(), c.body.begin(), c.body.end());
    if (pad && (c.body.size() & 1)) out.push_back(0);
  }
  const auto riffSize = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
  return out;
}

Chunk Fmt(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
  Chunk c{"fmt ", {}};
  Put16(c.body, tag);
  Put16(c.body, channels);
  Put32(c.body, rate);
  Put32(c.body, rate * channels * (bits / 8));
  Put16(c.body, channels * (bits / 8));
  Put16(c.body, bits);
  return c;
}

// An extensible fmt body: 40 bytes, sub-format GUID starting with `subTag`.
Chunk FmtExtensible(std::uint32_t subTag, std::uint32_t channels, std::uint32_t rate,
                    std::uint32_t bits) {
  Chunk c = Fmt(0xFFFE, channels, rate, bits);
  Put16(c.body, 22);    // extension size
  Put16(c.body, bits);  // valid bits
  Put32(c.body, channels == 1 ? 4 : 3);
  Put16(c.body, subTag);
  const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  c.body.insert(c.body.end(), rest, rest + 14);
  return c;
}

// 16-bit frames whose left sample is i and right sample is -i.
Chunk Data16(int frames, int channels = 2) {
  Chunk c{"data", {}};
  for (int i = 0; i < frames; ++i) {
    for (int ch = 0; ch < channels; ++ch)
      Put16(c.body, static_cast<std::uint16_t>(ch == 0 ? i : ch == 1 ? -i : 1000 * ch));
  }
  return c;
}

Bytes Plain16(int frames, std::uint32_t rate = 44100) {
  return Riff({Fmt(1, 2, rate, 16), Data16(frames)});
}

quorlix::Sample Sentinel() {
  quorlix::Sample s;
  s.sampleRate = 12345.0;
  s.left.assign(3, 7.0f);
  s.right.assign(3, 8.0f);
  return s;
}

void ExpectUntouched(const quorlix::Sample& s) {
  EXPECT_EQ(s.sampleRate, 12345.0);
  ASSERT_EQ(s.left.size(), 3u);
  ASSERT_EQ(s.right.size(), 3u);
  EXPECT_EQ(s.left[0], 7.0f);
  EXPECT_EQ(s.right[2], 8.0f);
}

// ---- Images that must be refused --------------------------------------

struct Refused {
  const char* name;
  Bytes image;
  quorlix::WavRefusal why;
};

std::vector<Refused> RefusedImages() {
  std::vector<Refused> cases;
  using W = quorlix::WavRefusal;
  auto add = [&cases](const char* name, Bytes image, W why) {
    cases.push_back({name, std::move(image), why});
  };
  add("Empty", {}, W::kTooShort);
  {
    Bytes b = Plain16(16);
    b.resize(43);
    add("Only43Bytes", b, W::kTooShort);
  }
  {
    Bytes b = Plain16(16);
    b[0] = 'r';
    add("NoRiffMark", b, W::kNotRiffWave);
  }
  {
    Bytes b = Plain16(16);
    b[11] = 'X';
    add("NoWaveMark", b, W::kNotRiffWave);
  }
  add("NoDataChunk", Riff({Fmt(1, 2, 44100, 16), {"junk", Bytes(64, 0)}}), W::kNoData);
  add("NoFmtChunk", Riff({{"junk", Bytes(4, 0)}, Data16(32)}), W::kNoFmt);
  add("ZeroChannels", Riff({Fmt(1, 0, 44100, 16), Data16(32)}), W::kNoChannels);
  add("Rate3999", Plain16(64, 3999), W::kRate);
  add("Rate384001", Plain16(64, 384001), W::kRate);
  add("Tag2", Riff({Fmt(2, 2, 44100, 16), Data16(32)}), W::kNotPcm);
  add("Tag0", Riff({Fmt(0, 2, 44100, 16), Data16(32)}), W::kNotPcm);
  add("Pcm12Bit", Riff({Fmt(1, 2, 44100, 12), Data16(32)}), W::kPcmDepth);
  add("Pcm0Bit", Riff({Fmt(1, 2, 44100, 0), Data16(32)}), W::kPcmDepth);
  add("Pcm64Bit", Riff({Fmt(1, 1, 44100, 64), Data16(64)}), W::kPcmDepth);
  add("Float16Bit", Riff({Fmt(3, 2, 44100, 16), Data16(32)}), W::kFloatDepth);
  add("Float8Bit", Riff({Fmt(3, 2, 44100, 8), Data16(32)}), W::kFloatDepth);
  add("Frames15", Plain16(15), W::kTooFewFrames);
  add("ExtensibleTag2", Riff({FmtExtensible(2, 2, 44100, 16), Data16(32)}), W::kNotPcm);
  {
    // 0xFFFE with a body under 40 bytes keeps its tag, which is refused.
    Chunk fmt = Fmt(0xFFFE, 2, 44100, 16);
    fmt.body.resize(26, 0);
    fmt.body[24] = 1;  // 01 00 where an extensible body has its sub-format
    add("ExtensibleShortBody", Riff({fmt, Data16(32)}), W::kNotPcm);
  }
  {
    // The sub-format's two bytes lie past the end of the image: the fmt
    // chunk comes last and the image stops inside its body.
    Bytes b = Riff({Data16(32), FmtExtensible(1, 2, 44100, 16)});
    const std::size_t fmtBody = b.size() - 40;
    b.resize(fmtBody + 25);  // offset 24 present, 25 missing
    add("ExtensibleSubFormatCutOff", b, W::kNotPcm);
  }
  {
    // A data chunk that claims 20 frames in a file cut after 15 and a half.
    Bytes b = Riff({Fmt(1, 2, 44100, 16), Data16(20)});
    b.resize(44 + 15 * 4 + 2);
    add("DataCutToFifteenFrames", b, W::kTooFewFrames);
  }
  {
    Bytes b = Plain16(64);
    std::memcpy(b.data(), "RIFX", 4);
    add("BigEndianRifx", b, W::kBigEndian);
    std::memcpy(b.data(), "RF64", 4);
    add("Rf64", b, W::kRf64);
    std::memcpy(b.data(), "BW64", 4);
    add("Bw64", b, W::kRf64);
    b[11] = 'X';  // no WAVE mark: not a WAV of any kind
    add("Rf64WithoutWave", b, W::kNotRiffWave);
  }
  add("ImaAdpcm", Riff({Fmt(0x11, 1, 22050, 4), Data16(64)}), W::kNotPcm);
  return cases;
}

class RefusedImageTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedImageTest, IsRefusedAndTheSampleKept) {
  quorlix::Sample s = Sentinel();
  EXPECT_FALSE(quorlix::DecodeWav(GetParam().image.data(), GetParam().image.size(), s));
  ExpectUntouched(s);
  // The file path reaches the same verdict.
  qxtest::TempDir dir;
  const std::string path = dir.file("x.wav");
  ASSERT_TRUE(qxtest::WriteFile(path, GetParam().image));
  quorlix::Sample f = Sentinel();
  EXPECT_FALSE(quorlix::ReadWavFile(path, f));
  ExpectUntouched(f);
}

TEST_P(RefusedImageTest, SaysWhyOnBothPaths) {
  quorlix::Sample s = Sentinel();
  quorlix::WavVerdict memory;
  EXPECT_FALSE(quorlix::DecodeWav(GetParam().image.data(), GetParam().image.size(), s, &memory));
  EXPECT_EQ(memory.refusal, GetParam().why);
  EXPECT_STRNE(quorlix::WavRefusalText(memory.refusal), "");
  ExpectUntouched(s);
  qxtest::TempDir dir;
  const std::string path = dir.file("x.wav");
  ASSERT_TRUE(qxtest::WriteFile(path, GetParam().image));
  quorlix::WavVerdict file;
  file.refusal = quorlix::WavRefusal::kStopped;  // must be overwritten
  EXPECT_FALSE(quorlix::ReadWavFile(path, s, nullptr, &file));
  EXPECT_EQ(file.refusal, GetParam().why);
  EXPECT_EQ(file.formatTag, memory.formatTag);
  EXPECT_EQ(file.rate, memory.rate);
  EXPECT_EQ(file.bits, memory.bits);
  ExpectUntouched(s);
}

INSTANTIATE_TEST_SUITE_P(Wav, RefusedImageTest, ::testing::ValuesIn(RefusedImages()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Images that decode -----------------------------------------------

struct Accepted {
  const char* name;
  Bytes image;
  double rate;
  std::size_t frames;
  std::vector<float> left;  // expected first values
  std::vector<float> right;
};

std::vector<float> Ramp(int n, float step, float sign = 1.0f) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(sign * static_cast<float>(i) * step);
  return v;
}

std::vector<Accepted> AcceptedImages() {
  std::vector<Accepted> cases;
  const float s16 = 1.0f / 32768.0f;
  cases.push_back({"Plain16Stereo", Plain16(40), 44100, 40, Ramp(40, s16), Ramp(40, s16, -1.0f)});
  cases.push_back({"Frames16", Plain16(16), 44100, 16, Ramp(16, s16), Ramp(16, s16, -1.0f)});
  cases.push_back({"Rate4000", Plain16(20, 4000), 4000, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  cases.push_back(
      {"Rate384000", Plain16(20, 384000), 384000, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  cases.push_back({"DataBeforeFmt", Riff({Data16(20), Fmt(1, 2, 22050, 16)}), 22050, 20,
                   Ramp(20, s16), Ramp(20, s16, -1.0f)});
  {
    // Odd-sized chunks with their pad bytes before the data.
    Bytes b =
        Riff({{"LIST", Bytes(13, 'x')}, Fmt(1, 2, 44100, 16), {"junk", Bytes(1, 0)}, Data16(20)});
    cases.push_back({"OddChunksSkipped", b, 44100, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  }
  {
    // The data size claims far more than the file holds: the whole frames
    // present are kept, a trailing half frame is not.
    Chunk data = Data16(30);
    data.declaredSize = 1000000;
    Bytes b = Riff({Fmt(1, 2, 44100, 16), data});
    b.push_back(0x55);
    b.push_back(0x55);  // half a frame
    cases.push_back({"DataSizePastEnd", b, 44100, 30, Ramp(30, s16), Ramp(30, s16, -1.0f)});
  }
  {
    // A chunk size that would carry the walk past 2^32 ends the walk and
    // leaves the earlier chunks in force.
    Bytes b = Riff({Fmt(1, 2, 44100, 16), Data16(20), {"huge", Bytes(8, 0), 0xFFFFFFFF}});
    cases.push_back({"HugeChunkEndsWalk", b, 44100, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  }
  {
    // A later fmt chunk replaces an earlier one.
    Bytes b = Riff({Fmt(1, 1, 8000, 16), Data16(20), Fmt(1, 2, 11025, 16)});
    cases.push_back({"LaterFmtWins", b, 11025, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  }
  {
    Bytes b = Riff({Fmt(1, 2, 44100, 16), Data16(40), Data16(20)});
    cases.push_back({"LaterDataWins", b, 44100, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  }
  {
    // The fmt fields count whenever the image holds them, whatever the
    // size field says: here it claims 15 bytes (then a pad byte), and the
    // walk ends exactly at the end of the image.
    Chunk fmt = Fmt(1, 2, 32000, 16);
    fmt.declaredSize = 15;
    Bytes b = Riff({Data16(20), fmt}, /*pad=*/false);
    cases.push_back({"FmtSizeFieldShort", b, 32000, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  }
  {
    // A fmt size running far past the end still gives its fields, then ends the walk.
    Chunk fmt = Fmt(1, 1, 16000, 16);
    fmt.declaredSize = 0xFFFFFFF0;
    Bytes b = Riff({Data16(20, 1), fmt});
    cases.push_back({"FmtSizeFieldPastEnd", b, 16000, 20, Ramp(20, s16), Ramp(20, s16)});
  }
  {
    // Extensible PCM and float: the sub-format decides.
    Chunk data = Data16(20);
    cases.push_back({"ExtensiblePcm", Riff({FmtExtensible(1, 2, 48000, 16), data}), 48000, 20,
                     Ramp(20, s16), Ramp(20, s16, -1.0f)});
    Chunk floats{"data", {}};
    for (int i = 0; i < 20; ++i) {
      PutF32(floats.body, 0.125f * i);
      PutF32(floats.body, -0.0625f * i);
    }
    cases.push_back({"ExtensibleFloat", Riff({FmtExtensible(3, 2, 48000, 32), floats}), 48000, 20,
                     Ramp(20, 0.125f), Ramp(20, 0.0625f, -1.0f)});
  }
  {
    // Four channels keep the first two of every frame.
    Bytes b = Riff({Fmt(1, 4, 44100, 16), Data16(20, 4)});
    cases.push_back({"FourChannels", b, 44100, 20, Ramp(20, s16), Ramp(20, s16, -1.0f)});
  }
  {
    Chunk mono = Data16(20, 1);
    cases.push_back({"MonoCopiedRight", Riff({Fmt(1, 1, 44100, 16), mono}), 44100, 20,
                     Ramp(20, s16), Ramp(20, s16)});
  }
  return cases;
}

class AcceptedImageTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedImageTest, DecodesToTheExpectedValues) {
  const Accepted& c = GetParam();
  quorlix::Sample s;
  ASSERT_TRUE(quorlix::DecodeWav(c.image.data(), c.image.size(), s));
  EXPECT_EQ(s.sampleRate, c.rate);
  ASSERT_EQ(s.left.size(), c.frames);
  ASSERT_EQ(s.right.size(), c.frames);
  for (std::size_t i = 0; i < c.left.size(); ++i) {
    EXPECT_EQ(s.left[i], c.left[i]) << "left " << i;
    EXPECT_EQ(s.right[i], c.right[i]) << "right " << i;
  }
  qxtest::TempDir dir;
  const std::string path = dir.file("x.wav");
  ASSERT_TRUE(qxtest::WriteFile(path, c.image));
  quorlix::Sample f;
  ASSERT_TRUE(quorlix::ReadWavFile(path, f));
  EXPECT_EQ(f.sampleRate, s.sampleRate);
  EXPECT_EQ(f.left, s.left);
  EXPECT_EQ(f.right, s.right);
}

INSTANTIATE_TEST_SUITE_P(Wav, AcceptedImageTest, ::testing::ValuesIn(AcceptedImages()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Exact conversion of boundary codes ---------------------------------

struct Code {
  const char* name;
  std::uint32_t tag;
  std::uint32_t bits;
  Bytes sample;  // one sample's bytes
  float value;
};

std::vector<Code> Codes() {
  auto f32 = [](float v) {
    Bytes b;
    PutF32(b, v);
    return b;
  };
  auto f64 = [](double v) {
    Bytes b;
    PutF64(b, v);
    return b;
  };
  const float inf = std::numeric_limits<float>::infinity();
  return {
      {"Pcm8Mid", 1, 8, {128}, 0.0f},
      {"Pcm8Min", 1, 8, {0}, -1.0f},
      {"Pcm8Max", 1, 8, {255}, 0.9921875f},
      {"Pcm8Low", 1, 8, {127}, -0.0078125f},
      {"Pcm16Half", 1, 16, {0x00, 0x40}, 0.5f},
      {"Pcm16Min", 1, 16, {0x00, 0x80}, -1.0f},
      {"Pcm16Max", 1, 16, {0xFF, 0x7F}, 32767.0f / 32768.0f},
      {"Pcm16MinusOne", 1, 16, {0xFF, 0xFF}, -1.0f / 32768.0f},
      {"Pcm24Min", 1, 24, {0x00, 0x00, 0x80}, -1.0f},
      {"Pcm24Max", 1, 24, {0xFF, 0xFF, 0x7F}, 8388607.0f / 8388608.0f},
      {"Pcm24MinusOne", 1, 24, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
      {"Pcm24Half", 1, 24, {0x00, 0x00, 0x40}, 0.5f},
      {"Pcm32Min", 1, 32, {0x00, 0x00, 0x00, 0x80}, -1.0f},
      {"Pcm32Max", 1, 32, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},  // 2^31 - 1 rounds up as a float
      {"Pcm32Quarter", 1, 32, {0x00, 0x00, 0x00, 0x20}, 0.25f},
      {"Pcm32One", 1, 32, {0x01, 0x00, 0x00, 0x00}, 0x1p-31f},
      {"Float32AsStored", 3, 32, f32(-0.3f), -0.3f},
      {"Float32AboveOne", 3, 32, f32(1.75f), 1.75f},
      {"Float32NaN", 3, 32, f32(std::numeric_limits<float>::quiet_NaN()), 0.0f},
      {"Float32Inf", 3, 32, f32(inf), 0.0f},
      {"Float32MinusInf", 3, 32, f32(-inf), 0.0f},
      {"Float32Denormal", 3, 32, f32(1e-40f), 1e-40f},
      {"Float64Rounded", 3, 64, f64(0.1), 0.1f},
      {"Float64NaN", 3, 64, f64(std::numeric_limits<double>::quiet_NaN()), 0.0f},
      {"Float64Inf", 3, 64, f64(std::numeric_limits<double>::infinity()), 0.0f},
      {"Float64TooLarge", 3, 64, f64(1e300), 0.0f},
      {"Float64MinusTooLarge", 3, 64, f64(-1e39), 0.0f},
      // Beyond +12 dBFS is a writer's bug, not a louder recording: limited to 4.
      {"Float64FloatMax", 3, 64, f64(std::numeric_limits<float>::max()), 4.0f},
      {"Float32AtTheLimit", 3, 32, f32(4.0f), 4.0f},
      {"Float32MinusAtTheLimit", 3, 32, f32(-4.0f), -4.0f},
      {"Float32JustInside", 3, 32, f32(std::nextafter(4.0f, 0.0f)), std::nextafter(4.0f, 0.0f)},
      {"Float32JustOutside", 3, 32, f32(std::nextafter(4.0f, 5.0f)), 4.0f},
      {"Float32IntegerScale", 3, 32, f32(32767.0f), 4.0f},
      {"Float32MinusIntegerScale", 3, 32, f32(-32768.0f), -4.0f},
      {"Float32FloatMax", 3, 32, f32(std::numeric_limits<float>::max()), 4.0f},
      {"Float32MinusFloatMax", 3, 32, f32(-std::numeric_limits<float>::max()), -4.0f},
      {"Float64Huge", 3, 64, f64(1e30), 4.0f},
      {"Float64MinusHuge", 3, 64, f64(-1e30), -4.0f},
      {"Float64JustOutside", 3, 64, f64(4.0000001), 4.0f},
      {"Float64MinusFloatMax", 3, 64, f64(-static_cast<double>(std::numeric_limits<float>::max())),
       -4.0f},
      // Rounds to the largest float, so it is a value, not an overflow.
      {"Float64JustPastFloatMax", 3, 64, f64(0x1p128 - 0x1p103 - 0x1p80), 4.0f},
      // Rounds to infinity as a float: 0 like every value no float can hold.
      {"Float64RoundsToInfinity", 3, 64, f64(0x1p128 - 0x1p103), 0.0f},
  };
}

class CodeTest : public ::testing::TestWithParam<Code> {};

// Sixteen mono frames of the code; the last frame also in a stereo file's
// right channel.
TEST_P(CodeTest, ConvertsExactly) {
  const Code& c = GetParam();
  Chunk mono{"data", {}};
  Chunk stereo{"data", {}};
  for (int i = 0; i < 16; ++i) {
    mono.body.insert(mono.body.end(), c.sample.begin(), c.sample.end());
    stereo.body.insert(stereo.body.end(), c.sample.begin(), c.sample.end());
    stereo.body.insert(stereo.body.end(), c.sample.begin(), c.sample.end());
  }
  for (const auto& [channels, data] : {std::pair{1u, mono}, std::pair{2u, stereo}}) {
    const Bytes image = Riff({Fmt(c.tag, channels, 44100, c.bits), data});
    quorlix::Sample s;
    ASSERT_TRUE(quorlix::DecodeWav(image.data(), image.size(), s));
    ASSERT_EQ(s.left.size(), 16u);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(s.left[i]), std::bit_cast<std::uint32_t>(c.value))
          << s.left[i];
      EXPECT_EQ(std::bit_cast<std::uint32_t>(s.right[i]), std::bit_cast<std::uint32_t>(c.value))
          << s.right[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wav, CodeTest, ::testing::ValuesIn(Codes()),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- Random content in every layout ---------------------------------------

// The conversion table, written out independently of the reader.
float Expected(std::uint32_t tag, std::uint32_t bits, const std::uint8_t* p) {
  if (tag == 1 && bits == 8) return (p[0] - 128) / 128.0f;
  if (tag == 1 && bits == 16) return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
  if (tag == 1 && bits == 24) {
    std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
    if (v & 0x800000) v -= 0x1000000;
    return static_cast<float>(v / 8388608.0);
  }
  std::uint64_t u = 0;
  for (std::uint32_t i = 0; i < bits / 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  if (tag == 1)
    return static_cast<float>(static_cast<std::int32_t>(static_cast<std::uint32_t>(u)) /
                              2147483648.0);
  // Non-finite values and doubles no float can hold are 0; the rest is
  // limited to +-4.
  const float v = bits == 32 ? std::bit_cast<float>(static_cast<std::uint32_t>(u))
                             : static_cast<float>(std::bit_cast<double>(u));
  return std::isfinite(v) ? std::clamp(v, -4.0f, 4.0f) : 0.0f;
}

struct Layout {
  std::uint32_t tag, bits, channels;
  std::size_t frames;
};

class RandomContentTest : public ::testing::TestWithParam<Layout> {};

// Random bytes (so every code and, for floats, NaNs and infinities occur),
// through memory and through a file large enough to be read in several
// pieces; frame counts around multiples of four exercise the grouped paths.
TEST_P(RandomContentTest, EveryValueFollowsTheTable) {
  const Layout& l = GetParam();
  const std::size_t sampleBytes = l.bits / 8;
  Chunk data{"data", Bytes(l.frames * l.channels * sampleBytes)};
  std::uint32_t x = 99u + static_cast<std::uint32_t>(l.frames);
  for (auto& b : data.body) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const Bytes image = Riff({Fmt(l.tag, l.channels, 44100, l.bits), data});
  qxtest::TempDir dir;
  ASSERT_TRUE(qxtest::WriteFile(dir.file("r.wav"), image));
  quorlix::Sample m, f;
  ASSERT_TRUE(quorlix::DecodeWav(image.data(), image.size(), m));
  ASSERT_TRUE(quorlix::ReadWavFile(dir.file("r.wav"), f));
  for (const quorlix::Sample* s : {&m, &f}) {
    ASSERT_EQ(s->left.size(), l.frames);
    int bad = 0;
    for (std::size_t i = 0; i < l.frames && bad < 5; ++i) {
      const std::uint8_t* frame = data.body.data() + i * l.channels * sampleBytes;
      const float el = Expected(l.tag, l.bits, frame);
      const float er = l.channels == 1 ? el : Expected(l.tag, l.bits, frame + sampleBytes);
      if (std::bit_cast<std::uint32_t>(s->left[i]) != std::bit_cast<std::uint32_t>(el) ||
          std::bit_cast<std::uint32_t>(s->right[i]) != std::bit_cast<std::uint32_t>(er)) {
        ADD_FAILURE() << (s == &m ? "memory" : "file") << " frame " << i << ": " << s->left[i]
                      << "/" << s->right[i] << " expected " << el << "/" << er;
        ++bad;
      }
    }
  }
}

std::vector<Layout> RandomLayouts() {
  std::vector<Layout> layouts;
  const std::pair<std::uint32_t, std::uint32_t> encodings[] = {{1, 8},  {1, 16}, {1, 24},
                                                               {1, 32}, {3, 32}, {3, 64}};
  for (const auto& [tag, bits] : encodings) {
    for (std::uint32_t channels : {1u, 2u, 3u, 6u}) {
      for (std::size_t frames : {16u, 17u, 18u, 19u, 23u})
        layouts.push_back({tag, bits, channels, frames});
      // About 300 kB: read in several pieces.
      if (channels <= 2) layouts.push_back({tag, bits, channels, 300001 / (channels * bits / 8)});
    }
  }
  return layouts;
}

INSTANTIATE_TEST_SUITE_P(Wav, RandomContentTest, ::testing::ValuesIn(RandomLayouts()),
                         [](const auto& test) {
                           const Layout& l = test.param;
                           return std::string(l.tag == 1 ? "Pcm" : "Float") +
                                  std::to_string(l.bits) + "_" + std::to_string(l.channels) +
                                  "ch_" + std::to_string(l.frames);
                         });

// ---- Lengths ------------------------------------------------------------

TEST(WavLengthTest, TenSecondsAt8000KeepsAllFrames) {
  Chunk data{"data", Bytes(80000, 0x80)};
  const Bytes image = Riff({Fmt(1, 1, 8000, 8), data});
  quorlix::Sample s;
  ASSERT_TRUE(quorlix::DecodeWav(image.data(), image.size(), s));
  EXPECT_EQ(s.left.size(), 80000u);
}

TEST(WavLengthTest, FortySecondsKeepTheFirst32) {
  Chunk data{"data", {}};
  for (int i = 0; i < 40 * 4000; ++i) data.body.push_back(static_cast<std::uint8_t>(i / 4000));
  const Bytes image = Riff({Fmt(1, 1, 4000, 8), data});
  quorlix::Sample s;
  ASSERT_TRUE(quorlix::DecodeWav(image.data(), image.size(), s));
  ASSERT_EQ(s.left.size(), 32u * 4000u);
  EXPECT_EQ(s.left.back(), (31 - 128) * 0.0078125f);
}

// The reader keeps at most the first 400,000,000 bytes, read in pieces of
// 65,536: the image ends at 6104 pieces. A sparse file with wide frames
// (64 channels of doubles) keeps the test cheap.
TEST(WavLengthTest, ReadStopsAfterTheFirstPiecePast400MB) {
  qxtest::TempDir dir;
  const std::string path = dir.file("huge.wav");
  Chunk data{"data", {}};
  data.declaredSize = 0xFFFFFFF0;
  Bytes head = Riff({Fmt(3, 64, 384000, 64), data}, false);
  ASSERT_EQ(head.size(), 44u);
  ASSERT_TRUE(qxtest::WriteFile(path, head));
  ASSERT_EQ(::truncate(path.c_str(), 500000000), 0);
  quorlix::Sample s;
  ASSERT_TRUE(quorlix::ReadWavFile(path, s));
  const std::uint64_t image = 6104ull * 65536ull;
  EXPECT_EQ(s.left.size(), (image - 44) / 512);
  EXPECT_EQ(s.left.back(), 0.0f);
}

TEST(WavFileTest, MissingFileDirectoryAndEmptyFileFail) {
  qxtest::TempDir dir;
  quorlix::Sample s = Sentinel();
  EXPECT_FALSE(quorlix::ReadWavFile(dir.file("missing.wav"), s));
  EXPECT_FALSE(quorlix::ReadWavFile(dir.path(), s));
  ASSERT_TRUE(qxtest::WriteFile(dir.file("empty.wav"), {}));
  EXPECT_FALSE(quorlix::ReadWavFile(dir.file("empty.wav"), s));
  ExpectUntouched(s);
  EXPECT_FALSE(quorlix::DecodeWav(nullptr, 0, s));
}

// The reader's verdict on whole files: what it refuses before any header
// is read, and what it says about the files it takes.
struct FileVerdict {
  const char* name;
  std::string (*make)(qxtest::TempDir& dir);  // the path to read
  bool keepGoing;
  quorlix::WavVerdict expected;  // error, tag, channels, bits, rate, frames, truncated
};

std::string WriteImage(qxtest::TempDir& dir, const Bytes& image) {
  const std::string path = dir.file("x.wav");
  EXPECT_TRUE(qxtest::WriteFile(path, image));
  return path;
}

quorlix::WavVerdict Expect(quorlix::WavRefusal why, std::uint16_t tag = 0,
                           std::uint16_t channels = 0, std::uint16_t bits = 0,
                           std::uint32_t rate = 0, std::uint64_t fileFrames = 0,
                           std::uint64_t frames = 0, bool truncated = false, int error = 0) {
  quorlix::WavVerdict v;
  v.refusal = why;
  v.formatTag = tag;
  v.channels = channels;
  v.bits = bits;
  v.rate = rate;
  v.fileFrames = fileFrames;
  v.frames = frames;
  v.truncated = truncated;
  v.error = error;
  return v;
}

std::vector<FileVerdict> FileVerdicts() {
  using W = quorlix::WavRefusal;
  return {
      {"Missing", [](qxtest::TempDir& d) { return d.file("missing.wav"); }, true,
       Expect(W::kCannotOpen, 0, 0, 0, 0, 0, 0, false, ENOENT)},
      {"Folder", [](qxtest::TempDir& d) { return d.path(); }, true, Expect(W::kNotRegularFile)},
      {"Fifo",
       [](qxtest::TempDir& d) {
         EXPECT_EQ(::mkfifo(d.file("pipe.wav").c_str(), 0644), 0);
         return d.file("pipe.wav");
       },
       true, Expect(W::kNotRegularFile)},
      {"Device", [](qxtest::TempDir&) { return std::string("/dev/zero"); }, true,
       Expect(W::kNotRegularFile)},
      {"ImaAdpcm",
       [](qxtest::TempDir& d) {
         return WriteImage(d, Riff({Fmt(0x11, 1, 22050, 4), Data16(64)}));
       },
       true, Expect(W::kNotPcm, 0x11, 1, 4, 22050)},
      {"Plays",
       [](qxtest::TempDir& d) {
         return WriteImage(d, Riff({Fmt(1, 2, 8000, 16), Data16(40)}));
       },
       true, Expect(W::kNone, 1, 2, 16, 8000, 40, 40)},
      {"TooLongIsCutTo32Seconds",
       [](qxtest::TempDir& d) {
         return WriteImage(d, Riff({Fmt(1, 1, 4000, 16), Data16(33 * 4000, 1)}));
       },
       true, Expect(W::kNone, 1, 1, 16, 4000, 33 * 4000, 32 * 4000)},
      {"TruncatedKeepsWhatItHas",
       [](qxtest::TempDir& d) {
         Bytes b = Riff({Fmt(3, 1, 8000, 32), {"data", Bytes(400, 0)}});
         b.resize(b.size() - 200);
         return WriteImage(d, b);
       },
       true, Expect(W::kNone, 3, 1, 32, 8000, 50, 50, true)},
      {"Stopped",
       [](qxtest::TempDir& d) {
         return WriteImage(d, Riff({Fmt(1, 2, 8000, 16), Data16(40)}));
       },
       false, Expect(W::kStopped, 1, 2, 16, 8000, 40, 40)},
  };
}

class FileVerdictTest : public ::testing::TestWithParam<FileVerdict> {};

TEST_P(FileVerdictTest, ReportsWhatTheReaderFound) {
  const FileVerdict& c = GetParam();
  qxtest::TempDir dir;
  const std::string path = c.make(dir);
  const std::atomic<bool> keepGoing{c.keepGoing};
  quorlix::Sample s = Sentinel();
  quorlix::WavVerdict v;
  const bool read = quorlix::ReadWavFile(path, s, &keepGoing, &v);
  const quorlix::WavVerdict& e = c.expected;
  EXPECT_EQ(read, e.refusal == quorlix::WavRefusal::kNone);
  EXPECT_EQ(v.refusal, e.refusal) << quorlix::WavRefusalText(v.refusal);
  EXPECT_EQ(v.error, e.error);
  EXPECT_EQ(v.formatTag, e.formatTag);
  EXPECT_EQ(v.channels, e.channels);
  EXPECT_EQ(v.bits, e.bits);
  EXPECT_EQ(v.rate, e.rate);
  EXPECT_EQ(v.fileFrames, e.fileFrames);
  EXPECT_EQ(v.frames, e.frames);
  EXPECT_EQ(v.truncated, e.truncated);
  if (read) {
    EXPECT_EQ(s.left.size(), e.frames);
  } else {
    ExpectUntouched(s);
  }
}

INSTANTIATE_TEST_SUITE_P(Wav, FileVerdictTest, ::testing::ValuesIn(FileVerdicts()),
                         [](const auto& test) { return std::string(test.param.name); });

// A FIFO in a file's place (nobody writing) is refused without waiting.
TEST(WavFileTest, FifoIsRefusedWithoutBlocking) {
  qxtest::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0644), 0);
  quorlix::Sample s = Sentinel();
  EXPECT_FALSE(quorlix::ReadWavFile(dir.file("pipe.wav"), s));
  ExpectUntouched(s);
}

// The fuzzer's seeds are valid files, so fuzzing starts from decodable input.
TEST(WavFileTest, FuzzSeedsDecode) {
  const std::string dir = std::string(QX_SOURCE_DIR) + "/tests/fuzz/corpus/wav";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    quorlix::Sample s;
    EXPECT_TRUE(quorlix::ReadWavFile(entry.path().string(), s)) << entry.path();
    ++seen;
  }
  EXPECT_GE(seen, 5);
}

// ---- The reference matrix -----------------------------------------------

struct MatrixFile {
  std::string name;
  int channels = 0;
  std::size_t frames = 0;
  int rate = 0;
};

std::string MatrixDir() {
  const char* env = std::getenv("QX_WAV_MATRIX");
  return (env && *env) ? env : std::string(QX_SOURCE_DIR) + "/tests/data/wav";
}

std::vector<MatrixFile> LoadMatrix() {
  std::vector<MatrixFile> files;
  std::ifstream in(MatrixDir() + "/manifest.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    MatrixFile f;
    if (fields >> f.name >> f.channels >> f.frames >> f.rate) files.push_back(f);
  }
  return files;
}

std::vector<float> ReadReference(const std::string& path) {
  const Bytes raw = qxtest::ReadFile(path);
  std::vector<float> values(raw.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t u = raw[4 * i] | (raw[4 * i + 1] << 8) | (raw[4 * i + 2] << 16) |
                            (static_cast<std::uint32_t>(raw[4 * i + 3]) << 24);
    values[i] = std::bit_cast<float>(u);
  }
  return values;
}

class MatrixTest : public ::testing::TestWithParam<MatrixFile> {};

TEST(WavMatrixTest, MatrixIsPresent) {
  EXPECT_GE(LoadMatrix().size(), 18u) << "no reference matrix in " << MatrixDir();
}

TEST_P(MatrixTest, MatchesLibsndfileValueForValue) {
  const MatrixFile& m = GetParam();
  const std::string wav = MatrixDir() + "/" + m.name;
  const std::vector<float> reference = ReadReference(wav.substr(0, wav.size() - 4) + ".f32");
  ASSERT_EQ(reference.size(), m.frames * m.channels);

  quorlix::Sample s;
  ASSERT_TRUE(quorlix::ReadWavFile(wav, s));
  EXPECT_EQ(s.sampleRate, m.rate);
  ASSERT_EQ(s.left.size(), m.frames);
  ASSERT_EQ(s.right.size(), m.frames);
  int mismatches = 0;
  for (std::size_t i = 0; i < m.frames && mismatches < 10; ++i) {
    const float l = reference[i * m.channels];
    const float r = reference[i * m.channels + (m.channels > 1 ? 1 : 0)];
    if (std::bit_cast<std::uint32_t>(s.left[i]) != std::bit_cast<std::uint32_t>(l) ||
        std::bit_cast<std::uint32_t>(s.right[i]) != std::bit_cast<std::uint32_t>(r)) {
      ADD_FAILURE() << "frame " << i << ": " << s.left[i] << "/" << s.right[i] << " vs " << l << "/"
                    << r;
      ++mismatches;
    }
  }

  // The in-memory decoder agrees with the file reader.
  const Bytes image = qxtest::ReadFile(wav);
  quorlix::Sample d;
  ASSERT_TRUE(quorlix::DecodeWav(image.data(), image.size(), d));
  EXPECT_EQ(d.left, s.left);
  EXPECT_EQ(d.right, s.right);

#ifdef QX_HAVE_SNDFILE
  // The stored reference is what libsndfile reads from the file.
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> direct(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_float(file, direct.data(), info.frames), info.frames);
  sf_close(file);
  EXPECT_EQ(info.channels, m.channels);
  EXPECT_EQ(info.samplerate, m.rate);
  EXPECT_EQ(std::memcmp(direct.data(), reference.data(), reference.size() * sizeof(float)), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Wav, MatrixTest, ::testing::ValuesIn(LoadMatrix()), [](const auto& test) {
  std::string n = test.param.name.substr(0, test.param.name.size() - 4);
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
});

// The matrix covers every accepted encoding with one, two and four channels.
TEST(WavMatrixTest, CoversEveryEncodingAndChannelCount) {
  const auto files = LoadMatrix();
  for (const char* encoding : {"pcm8", "pcm16", "pcm24", "pcm32", "float32", "float64"}) {
    for (int channels : {1, 2, 4}) {
      bool found = false;
      for (const auto& f : files) {
        found |=
            f.name.rfind(std::string(encoding) + "_" + std::to_string(channels) + "ch", 0) == 0 &&
            f.channels == channels;
      }
      EXPECT_TRUE(found) << encoding << " " << channels;
    }
  }
}

}  // namespace
