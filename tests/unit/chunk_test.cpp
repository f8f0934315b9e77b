// The state chunk, checked against chunks written here byte by byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "plugin/host_calls.h"
#include "tests/support/chunk_writer.h"
#include "tests/unit/state_plugins.h"

namespace {

using qxtest::RecordingPlugin;
using qxtest::SixPlugin;
using Bytes = std::vector<std::uint8_t>;

// A NaN plain value makes the load skip its record, a NaN normalised value makes it fall back to
// the plain one, and an infinite plain value is clamped to the end of the range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using qxtest::ChunkWriter;

// A literal passed here becomes a std::string first, which ends at the first zero byte, so a text
// with a zero inside would arrive cut.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Copies the chunk out, because buildChunk only hands back a pointer and the plugin's next build
// replaces those bytes. The tests can then keep a chunk while they change the plugin or build
// again.
Bytes Built(mpc::Plugin& plugin) {
  const std::uint8_t* data = nullptr;
  const std::size_t size = plugin.buildChunk(&data);
  return Bytes(data, data + size);
}

// Compares representations rather than values: == would call 0.0f and -0.0f equal and a NaN
// unequal to itself.
bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(Chunk, LayoutByteForByte) {
  SixPlugin plugin;
  // Normalised values whose plain values are exact in every mapping.
  plugin.setParameterNormalized(SixPlugin::kGain, 0.5f);    // -15
  // The record holds both numbers, the quantised plain 64 and the unrounded normalised 0.5.
  // Recomputing the second from the first would give 64/127 = 0.5039 and fail the comparison.
  plugin.setParameterNormalized(SixPlugin::kSteps, 0.5f);   // 63.5 rounds to 64
  plugin.setParameterNormalized(SixPlugin::kOn, 0.75f);     // 1
  plugin.setParameterNormalized(SixPlugin::kMode, 0.625f);  // 2.5 rounds to 3
  plugin.setParameterNormalized(SixPlugin::kFreq, 1.0f);    // 20000
  plugin.setParameterNormalized(SixPlugin::kCurve, 0.0f);   // 0
  plugin.extraToSave = Text("QV\x01x");

  // clang-format off
  const Bytes expected = {
      0x4D, 0x50, 0x43, 0x50, 0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // header
      0x04, 'g', 'a', 'i', 'n', 0x00, 0x00, 0x70, 0xC1, 0x00, 0x00, 0x00, 0x3F,  // -15, 0.5
      0x05, 's', 't', 'e', 'p', 's', 0x00, 0x00, 0x80, 0x42, 0x00, 0x00, 0x00, 0x3F,  // 64, 0.5
      0x02, 'o', 'n', 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x40, 0x3F,  // 1, 0.75
      0x04, 'm', 'o', 'd', 'e', 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x20, 0x3F,  // 3, 0.625
      0x04, 'f', 'r', 'e', 'q', 0x00, 0x40, 0x9C, 0x46, 0x00, 0x00, 0x80, 0x3F,  // 20000, 1
      0x05, 'c', 'u', 'r', 'v', 'e', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0, 0
      0x04, 0x00, 0x00, 0x00, 'Q', 'V', 0x01, 'x'};  // extra
  // clang-format on
  EXPECT_EQ(Built(plugin), expected);
}

TEST(Chunk, SizeFollowsTheIdsAndTheExtraBytes) {
  // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
  // the D of "Demo" is one.
  for (const std::string& extra : {std::string(), std::string("QV\x01"
                                                              "Demo Loop 92")}) {
    SixPlugin plugin;
    plugin.extraToSave = Text(extra);
    // 12 header bytes plus the 4-byte extra length, which is written even when there are no extra
    // bytes. Each record adds a length byte, its id and two 4-byte floats. The six ids total 24
    // letters, so the sizes are 12 + 78 + 4 = 94 and, with 15 extra bytes, 109.
    std::size_t expected = 12 + 4 + extra.size();
    for (const auto& info : plugin.params) expected += 1 + info.id.size() + 8;
    EXPECT_EQ(Built(plugin).size(), expected) << "extra bytes: " << extra.size();
  }
}

TEST(Chunk, RoundTripRestoresEveryNormalisedValueBitForBit) {
  SixPlugin plugin;
  // Several of these do not sit on a step of their parameter. Mode at 0.3 is plain 1.2, saved as
  // 1, which would map back to 0.25, so exact bits can only come from the stored normalised value.
  const float saved[] = {0.123456f, 0.77777f, 0.2f, 0.3f, 0.31415927f, 0.61803398f};
  for (int i = 0; i < 6; ++i) plugin.setParameterNormalized(i, saved[i]);
  plugin.extraToSave = Text(
      "QV\x01"
      "Demo Loop 92");
  const Bytes chunk = Built(plugin);

  // Moves each cell away from its saved value (0.2 becomes 0.9), so a load that did nothing could
  // not pass.
  for (int i = 0; i < 6; ++i) plugin.setParameterNormalized(i, 1.0f - saved[i] / 2);
  plugin.forget();
  ASSERT_TRUE(plugin.applyChunk(chunk.data(), chunk.size()));

  for (int i = 0; i < 6; ++i) EXPECT_TRUE(SameBits(*plugin.paramValues[i], saved[i])) << i;
  ASSERT_EQ(plugin.changes.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // Records are written in parameter order and applied in chunk order, so the calls arrive as 0
    // to 5.
    EXPECT_EQ(plugin.changes[i].index, i);
    EXPECT_TRUE(SameBits(plugin.changes[i].plain, plugin.getParameterPlain(i))) << i;
  }
  ASSERT_EQ(plugin.extraLoaded.size(), 1u);
  EXPECT_EQ(plugin.extraLoaded[0], Text("QV\x01"
                                        "Demo Loop 92"));
  EXPECT_TRUE(plugin.paramsDirty.load());
}

// The chunk holds plain 80 and normalised 0.8. In the new 0 to 200 range 0.8 would mean 160, which
// disagrees with the stored 80, so the plain value wins and the cell becomes 80 / 200 = 0.4.
TEST(Chunk, ChangedRangeLoadsThePlainValue) {
  RecordingPlugin before;
  before.add(mpc::kFloat, "level", 0.0f, 100.0f, 0.0f);
  before.setParameterNormalized(0, 0.8f);  // plain 80
  const Bytes chunk = Built(before);

  RecordingPlugin after;
  after.add(mpc::kFloat, "level", 0.0f, 200.0f, 0.0f);
  ASSERT_TRUE(after.applyChunk(chunk.data(), chunk.size()));
  EXPECT_FLOAT_EQ(*after.paramValues[0], 0.4f);
  EXPECT_FLOAT_EQ(after.getParameterPlain(0), 80.0f);
}

TEST(Chunk, LongIdsAreCutAt255BytesAndNoLongerMatch) {
  RecordingPlugin plugin;
  plugin.add(mpc::kFloat, std::string(300, 'x'), 0.0f, 1.0f, 0.5f);
  plugin.add(mpc::kFloat, "gain", 0.0f, 1.0f, 0.5f);
  plugin.setParameterNormalized(0, 0.25f);
  plugin.setParameterNormalized(1, 0.25f);
  const Bytes chunk = Built(plugin);
  // The id length is one byte, so 255 is the most it can hold. The total is 12 + 264 + 13 + 4 =
  // 293.
  ASSERT_EQ(chunk.size(), 12u + (1 + 255 + 8) + (1 + 4 + 8) + 4);
  EXPECT_EQ(chunk[12], 255);
  EXPECT_EQ(std::string(chunk.begin() + 13, chunk.begin() + 13 + 255), std::string(255, 'x'));
  // Index 276 is the length byte of "gain". Finding 4 there shows that the cut id took exactly 255
  // bytes and the next record still starts in the right place.
  EXPECT_EQ(chunk[13 + 255 + 8], 4);

  plugin.setParameterNormalized(0, 0.75f);
  plugin.setParameterNormalized(1, 0.75f);
  plugin.forget();
  ASSERT_TRUE(plugin.applyChunk(chunk.data(), chunk.size()));
  EXPECT_EQ(*plugin.paramValues[0], 0.75f);  // the cut id matches nothing
  EXPECT_EQ(*plugin.paramValues[1], 0.25f);
  ASSERT_EQ(plugin.changes.size(), 1u);
  EXPECT_EQ(plugin.changes[0].index, 1);
}

TEST(Chunk, NullDataIsRejected) {
  SixPlugin plugin;
  const std::vector<float> before = plugin.cells();
  plugin.forget();
  // The claimed size is well above the 12-byte header, so the refusal cannot be put down to a
  // short chunk.
  EXPECT_FALSE(plugin.applyChunk(nullptr, 100));
  EXPECT_EQ(plugin.cells(), before);
  EXPECT_TRUE(plugin.changes.empty());
  EXPECT_FALSE(plugin.paramsDirty.load());
}

// ---- loading, case by case, into a SixPlugin at its defaults ----

struct Expect {
  int index;
  // Held as double so that a case can state the exact quotient, such as 64.0 / 127.0; the
  // comparison allows for float rounding.
  double normalised;  // the cell after loading
};

struct LoadCase {
  const char* name;
  // A function rather than finished bytes, so each chunk is built when its test runs and not while
  // the static table is initialised.
  std::function<Bytes()> chunk;
  bool accepted;
  std::vector<Expect> cells;   // every cell not listed keeps its default
  std::vector<int> changed;    // parameterChanged calls, in order
  std::optional<Bytes> extra;  // what loadExtraState received, if called
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LoadCase's namespace.
// Without it a failing case would be printed as raw object bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ChunkLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ChunkLoad, AppliesExactlyWhatTheRulesSay) {
  const LoadCase& c = GetParam();
  SixPlugin plugin;
  const std::vector<float> defaults = plugin.cells();
  plugin.forget();
  const Bytes chunk = c.chunk();

  // EXPECT rather than ASSERT, so a wrong verdict still lets the checks below report what the load
  // changed.
  EXPECT_EQ(plugin.applyChunk(chunk.data(), chunk.size()), c.accepted);

  std::vector<double> expected(defaults.begin(), defaults.end());
  for (const Expect& e : c.cells) expected[static_cast<std::size_t>(e.index)] = e.normalised;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(*plugin.paramValues[i], expected[i], 2e-7) << plugin.params[i].id;
  }
  // Keeps order and repeats: a chunk that names mode twice must give two calls, not one.
  std::vector<int> changed;
  for (const auto& change : plugin.changes) changed.push_back(change.index);
  EXPECT_EQ(changed, c.changed);
  // The instrument always hears the quantised plain value of the stored cell.
  if (!plugin.changes.empty()) {
    // Only the last call can be held against the final cell. With duplicate ids an earlier call
    // carried a value that has since been overwritten, such as plain 1 before plain 4.
    const auto& last = plugin.changes.back();
    EXPECT_TRUE(SameBits(last.plain, plugin.getParameterPlain(last.index)));
  }
  if (c.extra) {
    ASSERT_EQ(plugin.extraLoaded.size(), 1u);
    EXPECT_EQ(plugin.extraLoaded[0], *c.extra);
  } else {
    EXPECT_TRUE(plugin.extraLoaded.empty());
  }
  // The flag follows acceptance, not change: a chunk with no records is accepted and still sets
  // it.
  EXPECT_EQ(plugin.paramsDirty.load(), c.accepted);
}

constexpr int kGain = SixPlugin::kGain;
constexpr int kSteps = SixPlugin::kSteps;
constexpr int kMode = SixPlugin::kMode;
constexpr int kCurve = SixPlugin::kCurve;

// A closing {} is an empty optional, meaning loadExtraState must not be called at all. The two
// tolerance cases use gain's range of -36 to 6. Normalised 0.5 means -15, so a stored -15.001 is
// close enough to keep 0.5, where remapping would give 0.499976. A stored -14.9 is too far off and
// is remapped to 21.1 / 42 = 0.50238.
const LoadCase kLoadCases[] = {
    {"Version1LoadsPlainValues",
     [] {
       // The second constructor argument is only the declared record count; the cases below set it
       // apart from the records really written. Records of version 1 carry no normalised value, so
       // the cells come from the plain ones: steps 64 / 127, mode 3 / 4.
       return ChunkWriter(1, 3)
           .record("gain", -15)
           .record("steps", 64)
           .record("mode", 3)
           .u32(0)
           .bytes();
     },
     true,
     {{kGain, 0.5}, {kSteps, 64.0 / 127.0}, {kMode, 0.75}},
     {kGain, kSteps, kMode},
     {}},
    {"Version0ReadsLikeVersion1",
     [] { return ChunkWriter(0, 1).record("mode", 1).bytes(); },
     true,
     {{kMode, 0.25}},
     {kMode},
     {}},
    {"Version3CarriesNormalisedValues",
     [] { return ChunkWriter(3, 1).record("mode", 1, 0.25f).bytes(); },
     true,
     {{kMode, 0.25}},
     {kMode},
     {}},
    {"ReorderedAndUnknownIds",
     [] {
       // Unknown ids are stepped over without losing the place of the next record, and the calls
       // follow the chunk's order, curve before mode, not the parameters' order.
       return ChunkWriter(2, 4)
           .record("curve", 0.17677669f, 0.5f)
           .record("bogus", 1, 1)
           .record("Mode", 4, 1)  // ids match case-sensitively
           .record("mode", 1, 0.25f)
           .bytes();
     },
     true,
     {{kCurve, 0.5}, {kMode, 0.25}},
     {kCurve, kMode},
     {}},
    {"NormalisedOutOfRangeUsesPlain",
     [] { return ChunkWriter(2, 2).record("mode", 1, 1.5f).record("gain", -15, -0.1f).bytes(); },
     true,
     {{kMode, 0.25}, {kGain, 0.5}},
     {kMode, kGain},
     {}},
    {"WithinToleranceKeepsTheExactNormalised",
     [] { return ChunkWriter(2, 1).record("gain", -15.001f, 0.5f).bytes(); },
     true,
     {{kGain, 0.5}},
     {kGain},
     {}},
    {"OutsideToleranceRemapsThePlain",
     [] { return ChunkWriter(2, 1).record("gain", -14.9f, 0.5f).bytes(); },
     true,
     {{kGain, (-14.9 + 36.0) / 42.0}},
     {kGain},
     {}},
    {"PlainOutsideTheRangeIsClamped",
     [] { return ChunkWriter(1, 2).record("gain", 100).record("steps", -5).bytes(); },
     true,
     {{kGain, 1.0}, {kSteps, 0.0}},
     {kGain, kSteps},
     {}},
    {"InfinitePlainIsClamped",
     [] { return ChunkWriter(1, 1).record("gain", -kInf).bytes(); },
     true,
     {{kGain, 0.0}},
     {kGain},
     {}},
    {"NaNPlainWithoutNormalisedIsSkipped",
     [] { return ChunkWriter(1, 2).record("gain", kNaN).record("steps", 64).bytes(); },
     true,
     {{kSteps, 64.0 / 127.0}},
     {kSteps},
     {}},
    {"NaNPlainWithNormalisedOutOfRangeIsSkipped",
     [] { return ChunkWriter(2, 1).record("gain", kNaN, 7.0f).bytes(); },
     true,
     {},
     {},
     {}},
    {"NaNPlainWithNormalisedInRangeIsSkipped",
     [] { return ChunkWriter(2, 1).record("gain", kNaN, 0.5f).bytes(); },
     true,
     {},
     {},
     {}},
    {"NaNNormalisedUsesPlain",
     [] { return ChunkWriter(2, 1).record("mode", 3, kNaN).bytes(); },
     true,
     {{kMode, 0.75}},
     {kMode},
     {}},
    {"DuplicateIdsApplyInOrder",
     [] { return ChunkWriter(2, 2).record("mode", 1, 0.25f).record("mode", 4, 1.0f).bytes(); },
     true,
     {{kMode, 1.0}},
     {kMode, kMode},
     {}},
    {"EmptyIdMatchesNothing",
     [] { return ChunkWriter(2, 1).record("", 1, 1).bytes(); },
     true,
     {},
     {},
     {}},
    {"HeaderOnly", [] { return ChunkWriter(2, 0).bytes(); }, true, {}, {}, {}},
    {"ExtraBytesReachTheInstrument",
     [] {
       // The literal is split because the a of "ab" would otherwise be read as part of the hex
       // escape.
       return ChunkWriter(2, 1)
           .record("mode", 1, 0.25f)
           .extra(Text("QV\x01"
                       "ab"))
           .bytes();
     },
     true,
     {{kMode, 0.25}},
     {kMode},
     Text("QV\x01"
          "ab")},
    {"TrailingBytesAfterTheExtraAreIgnored",
     [] { return ChunkWriter(2, 0).extra(Text("xyz")).raw(Text("tail")).bytes(); },
     true,
     {},
     {},
     Text("xyz")},
    {"ZeroExtraLengthCallsNothing",
     [] { return ChunkWriter(2, 0).u32(0).raw(Text("junk")).bytes(); },
     true,
     {},
     {},
     {}},
    {"OverlongExtraIsSkipped",
     [] { return ChunkWriter(2, 1).record("mode", 1, 0.25f).u32(100).raw(Text("QV\x01")).bytes(); },
     true,
     {{kMode, 0.25}},
     {kMode},
     {}},
    {"HugeExtraLengthIsSkipped",
     [] { return ChunkWriter(2, 0).u32(0xFFFFFFFFu).raw(Text("QV\x01")).bytes(); },
     true,
     {},
     {},
     {}},
    {"CutExtraLengthIsSkipped",
     [] {
       // Only two of the four length bytes are present. The declared record is complete by then,
       // so the chunk is still accepted and just the extra part is dropped.
       return ChunkWriter(2, 1).record("mode", 1, 0.25f).raw({3, 0}).bytes();
     },
     true,
     {{kMode, 0.25}},
     {kMode},
     {}},
    // Rejected: nothing may change, not even the records before the damage.
    {"TooShort", [] { return Bytes{'M', 'P', 'C', 'P', 2, 0, 0, 0, 0, 0, 0}; }, false, {}, {}, {}},
    {"WrongMagic",
     [] {
       // Apart from the altered byte this is the chunk that HeaderOnly accepts, so the magic alone
       // causes the refusal.
       Bytes b = ChunkWriter(2, 0).bytes();
       b[3] = 'Q';
       return b;
     },
     false,
     {},
     {},
     {}},
    {"LowerCaseMagic",
     [] {
       Bytes b = ChunkWriter(2, 0).bytes();
       b[0] = 'm';
       return b;
     },
     false,
     {},
     {},
     {}},
    {"DeclaresThreeRecordsHoldsTwo",
     [] { return ChunkWriter(2, 3).record("mode", 1, 0.25f).record("gain", -15, 0.5f).bytes(); },
     false,
     {},
     {},
     {}},
    {"DeclaresThreeRecordsHoldsTwoAndAnExtraLength",
     [] {
       // The four zero bytes fall where the third record should start. Read as a record they give
       // an empty id and leave 3 bytes where two floats need 8, so the data still runs out.
       return ChunkWriter(2, 3).record("mode", 1, 0.25f).record("gain", -15, 0.5f).u32(0).bytes();
     },
     false,
     {},
     {},
     {}},
    {"CountFarBeyondTheData",
     [] { return ChunkWriter(2, 0xFFFFFFFFu).record("mode", 1, 0.25f).u32(0).bytes(); },
     false,
     {},
     {},
     {}},
    {"IdRunsPastTheEnd",
     [] {
       // The id claims 200 bytes and only 8 follow.
       return ChunkWriter(2, 1).raw({200, 'm', 'o', 'd', 'e', 0, 0, 0, 0}).bytes();
     },
     false,
     {},
     {},
     {}},
    {"Version2RecordWithoutItsNormalised",
     [] {
       // A version 1 mode record takes 1 + 4 + 4 = 9 bytes, while version 2 needs 13. Byte 4 is
       // the low byte of the little-endian version field.
       Bytes b = ChunkWriter(1, 1).record("mode", 1).bytes();
       b[4] = 2;  // the record now lacks its last 4 bytes
       return b;
     },
     false,
     {},
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChunkLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& test) {
                           // The name becomes part of the test's name, so each case needs its own,
                           // made of letters, digits or underscores.
                           return std::string(test.param.name);
                         });

// Every prefix of a real chunk: rejected and harmless until the last record
// is complete; from there on the records load and the extra bytes only when
// they are all present.
TEST(Chunk, EveryTruncationIsRejectedWholeOrLoadsAllRecords) {
  SixPlugin source;
  const float saved[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  for (int i = 0; i < 6; ++i) source.setParameterNormalized(i, saved[i]);
  const Bytes extra = Text(
      "QV\x01"
      "Demo Loop 92");
  source.extraToSave = extra;
  const Bytes chunk = Built(source);
  // The offset just past the last record, found by taking off the extra bytes and their 4-byte
  // length. Here that is 109 - 4 - 15 = 90, so lengths 0 to 89 must fail and 90 to 109 must load.
  const std::size_t recordsEnd = chunk.size() - 4 - extra.size();

  for (std::size_t length = 0; length <= chunk.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    // A new plugin for each length, so nothing loaded by one prefix can hide a failure at the
    // next.
    SixPlugin plugin;
    const std::vector<float> defaults = plugin.cells();
    plugin.forget();
    const bool accepted = plugin.applyChunk(chunk.data(), length);
    ASSERT_EQ(accepted, length >= recordsEnd);
    if (!accepted) {
      EXPECT_EQ(plugin.cells(), defaults);
      EXPECT_TRUE(plugin.changes.empty());
      EXPECT_TRUE(plugin.extraLoaded.empty());
      EXPECT_FALSE(plugin.paramsDirty.load());
      continue;
    }
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(SameBits(*plugin.paramValues[i], saved[i])) << i;
    EXPECT_EQ(plugin.changes.size(), 6u);
    // From 90 to 93 the length field itself is cut, and from 94 to 108 the bytes it announces are.
    // Only the full chunk delivers them.
    EXPECT_EQ(plugin.extraLoaded.size(), length == chunk.size() ? 1u : 0u);
    EXPECT_TRUE(plugin.paramsDirty.load());
  }
}

TEST(Chunk, LoadsIntoAPluginWithOtherParameters) {
  SixPlugin source;
  source.setParameterNormalized(SixPlugin::kMode, 1.0f);
  source.setParameterNormalized(SixPlugin::kGain, 0.5f);
  const Bytes chunk = Built(source);

  RecordingPlugin other;
  other.add(mpc::kFloat, "extra", 0.0f, 1.0f, 0.5f);
  // Mode sits at index 1 here but at another index in SixPlugin, so it can only be found by its
  // id. Its range is the same, so the saved plain 4 and normalised 1.0 agree.
  other.add(mpc::kChoice, "mode", 0.0f, 4.0f, 0.0f, 1.0f, false, {"A", "B", "C", "D", "E"});
  ASSERT_TRUE(other.applyChunk(chunk.data(), chunk.size()));
  EXPECT_EQ(*other.paramValues[0], 0.5f);
  EXPECT_EQ(*other.paramValues[1], 1.0f);
}

TEST(Chunk, EachBuildReplacesTheLastOne) {
  SixPlugin plugin;
  const Bytes first = Built(plugin);
  plugin.setParameterNormalized(SixPlugin::kMode, 1.0f);
  const Bytes second = Built(plugin);
  // Values have a fixed width, so changing one alters bytes but not the size.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  // The plugin's own buffer must hold the second chunk alone, not the second appended to the
  // first.
  EXPECT_EQ(plugin.replyBuffers().chunk, second);
}

}  // namespace
