// State chunk, descriptor and bulk values of the built plug-in, through its
// own dispatcher as a host reaches them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/choice_values.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/json_check.h"
#include "tests/support/parameter_rows.h"
#include "tools/host/host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The value spells the four letters of its name in ASCII, high byte first. It goes to
// vendorSpecific() as the first argument, with the command number as the second.
constexpr std::int32_t kMPcs = 0x4D506373;
constexpr std::int32_t kMPEs = 0x4D504573;
// Loops index PublishedParameters() up to this count, so the table needs at least as many rows.
// The header bytes in ChunkLayoutIsByteExact (0x19) and the declared counts 25 and 26 in the load
// cases repeat the number by hand and must change with it.
constexpr int kCount = 25;

using qxtest::ParameterRow;
using qxtest::PublishedParameters;

// Puts four bytes together lowest first, whatever the byte order of the machine: 19 00 00 00 gives
// 25. There is no bounds check, so the caller must make sure that p + 3 lies inside the block.
std::uint32_t U32(const Bytes& b, std::size_t p) {
  return static_cast<std::uint32_t>(b[p]) | (static_cast<std::uint32_t>(b[p + 1]) << 8) |
         (static_cast<std::uint32_t>(b[p + 2]) << 16) |
         (static_cast<std::uint32_t>(b[p + 3]) << 24);
}
// Reinterprets the four bytes as a float; a plain cast would convert the integer's value instead.
float F32(const Bytes& b, std::size_t p) { return std::bit_cast<float>(U32(b, p)); }
// Comparing bits is stricter than comparing floats: 0.0 and -0.0 differ here, and a NaN equals
// itself if its bits do.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

using qxtest::ChunkWriter;

// GoogleTest builds a new fixture for each test, so every test loads the plug-in into a Host of
// its own and starts from the values it has after loading.
class State : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on with a host
    // that failed to load or has another parameter count.
    ASSERT_TRUE(host.load(QX_PLUGIN_PATH, &error)) << error;
    ASSERT_EQ(host.numParams(), kCount);
  }

  std::vector<float> Values() {
    std::vector<float> v;
    for (int i = 0; i < kCount; ++i) v.push_back(host.getParameter(i));
    return v;
  }
  // The size check comes first because the loop indexes both vectors by the length of `actual`. A
  // failed ASSERT leaves only this helper, and the calling test carries on.
  void ExpectSameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_EQ(Bits(actual[i]), Bits(expected[i]))
          << PublishedParameters()[i].id << ": " << actual[i] << " vs " << expected[i];
    }
  }
  // Distinct normalised values in every parameter, `base` + a small step each.
  void SetAll(float base) {
    // The step repeats after seven parameters: with base 0.2, indices 0 to 6 ask for 0.2 to 0.2738
    // and index 7 asks for 0.2 again. The highest base used here, 0.83, reaches 0.9038, so each
    // request stays below 1.
    for (int i = 0; i < kCount; ++i)
      host.setParameter(i, base + 0.0123f * static_cast<float>(i % 7));
  }
  std::vector<float> PlainValues() {
    // Command 3 writes kCount floats into the caller's array, which must therefore be sized
    // beforehand. An entry that the call left alone would still read -1.
    std::vector<float> plain(kCount, -1.0f);
    EXPECT_EQ(host.vendorSpecific(kMPcs, 3, plain.data()), kCount);
    return plain;
  }

  qxhost::Host host;
};

// Where the records end in a chunk of this plug-in.
std::size_t RecordsEnd() {
  // 12 bytes of header, then for each record one length byte, the id without a terminator and two
  // 4-byte floats. The id "volume" takes 1 + 6 + 8 = 15 bytes.
  std::size_t end = 12;
  for (const ParameterRow& row : PublishedParameters()) end += 1 + std::strlen(row.id) + 8;
  return end;
}

TEST_F(State, ChunkLayoutIsByteExact) {
  SetAll(0.2f);
  Bytes chunk;
  const std::intptr_t size = host.getChunk(chunk);
  ASSERT_EQ(static_cast<std::size_t>(size), chunk.size());
  // The 4 extra bytes are the length word of the section after the records. Without this check,
  // the fixed offsets and iterator ranges below could run past the end of a short chunk.
  ASSERT_GE(chunk.size(), RecordsEnd() + 4);

  // Four ASCII bytes "MPCP", then two little-endian words: the format version 2 and the record
  // count 0x19 = 25.
  const Bytes header = {0x4D, 0x50, 0x43, 0x50, 0x02, 0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(chunk.begin(), chunk.begin() + 12), header);

  const std::vector<float> normalised = Values();
  const std::vector<float> plain = PlainValues();
  std::size_t p = 12;
  for (int i = 0; i < kCount; ++i) {
    const std::string id = PublishedParameters()[i].id;
    // Fatal, because the id's length decides where both floats and the next record are read. One
    // wrong length would shift everything after it.
    ASSERT_EQ(chunk[p], id.size()) << id;
    EXPECT_EQ(std::string(chunk.begin() + static_cast<long>(p) + 1,
                          chunk.begin() + static_cast<long>(p + 1 + id.size())),
              id);
    // The plain value comes first in a record and the normalised one second, both checked bit for
    // bit against what the host reads through the other calls.
    EXPECT_EQ(Bits(F32(chunk, p + 1 + id.size())), Bits(plain[i])) << id;
    EXPECT_EQ(Bits(F32(chunk, p + 1 + id.size() + 4)), Bits(normalised[i])) << id;
    p += 1 + id.size() + 8;
  }
  ASSERT_EQ(p, RecordsEnd());

  // The instrument's extra section: whatever it writes, the size must follow.
  const std::uint32_t extra = U32(chunk, p);
  EXPECT_EQ(chunk.size(), RecordsEnd() + 4 + extra);
  if (extra > 0) {
    // A section that isn't empty must hold at least its three-byte tag, or the comparison below
    // would read past the chunk.
    ASSERT_GE(extra, 3u);
    EXPECT_EQ(std::string(chunk.begin() + static_cast<long>(p) + 4,
                          chunk.begin() + static_cast<long>(p) + 7),
              std::string("QV\x01"));
  }
}

TEST_F(State, ChunkPointerStaysValidAndTheIndexIsIgnored) {
  const std::uint8_t* first = nullptr;
  // The plug-in stores the address of its own block in `first`; the test neither allocates nor
  // frees it.
  const std::intptr_t size = host.dispatch(vst::effGetChunk, 0, 0, &first);
  ASSERT_GT(size, 0);
  ASSERT_NE(first, nullptr);
  // Copied at once, so that the later comparison through `first` can show whether the block moved
  // or changed.
  const Bytes copy(first, first + size);

  // Other calls in between leave the block alone.
  host.getParameter(3);
  host.paramDisplay(15);
  host.paramName(2);
  EXPECT_EQ(Bytes(first, first + size), copy);

  Bytes program;
  // Asks with the other index value. The same size and bytes are expected as for the first
  // request.
  EXPECT_EQ(host.getChunk(program, true), size);
  EXPECT_EQ(program, copy);
  EXPECT_EQ(host.dispatch(vst::effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(State, SaveChangeLoadRestoresEveryValueBitForBit) {
  for (bool preset : {false, true}) {
    SetAll(0.21f);
    const std::vector<float> saved = Values();
    Bytes chunk;
    ASSERT_GT(host.getChunk(chunk, preset), 0);

    // Moves each value away from the saved ones, so a load that did nothing could not pass. The
    // records are cleared afterwards, which leaves only what setChunk() itself causes.
    SetAll(0.83f);
    host.clearRecords();
    ASSERT_EQ(host.setChunk(chunk.data(), chunk.size(), preset), 1);
    ExpectSameBits(Values(), saved);
    EXPECT_TRUE(host.automation().empty());  // the host asked for the load

    Bytes again;
    host.getChunk(again, preset);
    // Compares the header and records only. The instrument's extra section after them is not
    // required to come back byte for byte.
    EXPECT_EQ(Bytes(again.begin(), again.begin() + static_cast<long>(RecordsEnd())),
              Bytes(chunk.begin(), chunk.begin() + static_cast<long>(RecordsEnd())));
  }
}

// Every prefix of a real chunk: rejected and harmless until the last record
// is complete, loaded from there on.
TEST_F(State, EveryTruncationIsRejectedWholeOrLoadsAllRecords) {
  SetAll(0.17f);
  const std::vector<float> saved = Values();
  Bytes chunk;
  ASSERT_GT(host.getChunk(chunk), 0);
  SetAll(0.79f);
  const std::vector<float> other = Values();
  Bytes otherChunk;
  ASSERT_GT(host.getChunk(otherChunk), 0);

  // Runs from an empty block up to and including the whole chunk.
  for (std::size_t length = 0; length <= chunk.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    // Cuts inside the extra section, even inside its length word, still load, because the records
    // before it are complete.
    const bool accepted = length >= RecordsEnd();
    ASSERT_EQ(host.setChunk(chunk.data(), length), accepted ? 1 : 0);
    if (!accepted) {
      ExpectSameBits(Values(), other);
      continue;
    }
    ExpectSameBits(Values(), saved);
    // Puts the other state back, so that the next length again starts from values that differ from
    // the saved ones.
    ASSERT_EQ(host.setChunk(otherChunk.data(), otherChunk.size()), 1);
    ExpectSameBits(Values(), other);
  }
  EXPECT_EQ(host.setChunk(nullptr, 100), 0);
}

struct LoadCase {
  const char* name;
  // A function rather than bytes, so the chunk is built when the test body calls it and not while
  // the cases are being registered.
  std::function<Bytes()> chunk;
  bool accepted;
  std::vector<std::pair<int, double>> cells;  // all others keep their defaults
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class StateLoad : public State, public testing::WithParamInterface<LoadCase> {};

TEST_P(StateLoad, ThroughTheDispatcher) {
  const LoadCase& c = GetParam();
  // The plug-in has just been loaded, so these are its defaults. Rejected cases list no cells,
  // which makes the expected result exactly this state.
  const std::vector<float> before = Values();
  const Bytes chunk = c.chunk();
  EXPECT_EQ(host.setChunk(chunk.data(), chunk.size()), c.accepted ? 1 : 0);
  std::vector<double> expected(before.begin(), before.end());
  for (const auto& [index, value] : c.cells) expected[static_cast<std::size_t>(index)] = value;
  const std::vector<float> after = Values();
  // The tolerance of 2e-7 allows for float rounding but still separates 0.500001, which is 1e-6
  // away, from the 0.5 that the plain value -15 would give.
  for (int i = 0; i < kCount; ++i)
    EXPECT_NEAR(after[i], expected[i], 2e-7) << PublishedParameters()[i].id;
}

// Each record carries its parameter's maximum, so a chunk that was applied in part before being
// rejected would show up in the values. The count in the header is independent of the 25 records
// written.
Bytes FullChunkDeclaring(std::uint32_t count) {
  ChunkWriter w(2, count);
  for (const ParameterRow& row : PublishedParameters()) w.record(row.id, row.max, 1.0f);
  return w.u32(0).bytes();
}

// The volume cells follow from a range of -36 to 6: -15 gives 21 / 42 = 0.5, -25.5 gives 10.5 / 42
// = 0.25 and 0 gives 36 / 42. In the mismatched case the stored 0.5 would mean -15, too far from
// the plain 0, so the plain value decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateLoad,
    testing::Values(
        LoadCase{"Version1PlainValues",
                 [] {
                   // Version 1 records hold the plain value alone, so the normalised cells below
                   // must be computed on loading: base note 64 becomes 64 / 127.
                   return ChunkWriter(1, 4)
                       .record("volume", -15)
                       .record("chopmode", static_cast<float>(quorlix::ChopMode::kTransient))
                       .record("basenote", 64)
                       .record("release", 5)
                       .bytes();
                 },
                 true,
                 {{0, 0.5},
                  {2, qxtest::NormalisedChoice(quorlix::ChopMode::kTransient)},
                  {5, 64.0 / 127.0},
                  {12, 0.0}}},
        LoadCase{"ReorderedAndUnknown",
                 [] {
                   // The unknown id sits between two known ones, so the last record loads only if
                   // the reader steps over the unknown one by the right length.
                   return ChunkWriter(2, 3)
                       .record("reverse", 1, 1)
                       .record("nosuchparam", 5, 0.5f)
                       .record("volume", -25.5f, 0.25f)
                       .bytes();
                 },
                 true,
                 {{10, 1.0}, {0, 0.25}}},
        // Another build may round the plain value differently; the stored
        // normalised value still wins while it maps close to the plain one.
        LoadCase{"NormalisedWithinToleranceIsKeptExactly",
                 [] { return ChunkWriter(2, 1).record("volume", -15, 0.500001f).bytes(); },
                 true,
                 {{0, 0.500001f}}},
        LoadCase{"MismatchedNormalisedLoadsThePlain",
                 [] { return ChunkWriter(2, 1).record("volume", 0, 0.5f).bytes(); },
                 true,
                 {{0, 36.0 / 42.0}}},
        LoadCase{
            "OverlongExtra",
            [] { return ChunkWriter(2, 1).record("bank", 7, 1).u32(1000).text("QV\x01").bytes(); },
            true,
            {{4, 1.0}}},
        LoadCase{"AllRecordsAndAOneMoreDeclared", [] { return FullChunkDeclaring(26); }, false, {}},
        LoadCase{"WrongMagic",
                 [] {
                   // Apart from this one byte the chunk is complete and declares the right count,
                   // so the rejection can only come from the magic.
                   Bytes b = FullChunkDeclaring(25);
                   b[1] = 'Q';
                   return b;
                 },
                 false,
                 {}},
        LoadCase{"ElevenBytes",
                 [] { return Bytes{'M', 'P', 'C', 'P', 2, 0, 0, 0, 0, 0, 0}; },
                 false,
                 {}}),
    [](const testing::TestParamInfo<LoadCase>& test) { return std::string(test.param.name); });

// ---- descriptor ----

// Structural white space is not allowed anywhere outside a string.
bool HasWhiteSpaceOutsideStrings(const std::string& text) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string early
        // and make the spaces after it look structural.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return true;
    }
  }
  return false;
}

// Keeps the order of the members, so comparing the result with a list checks the order of the keys
// as well as their names.
std::vector<std::string> Keys(const qxtest::Json& object) {
  std::vector<std::string> keys;
  for (const auto& member : object.members) keys.push_back(member.first);
  return keys;
}

TEST_F(State, DescriptorMatchesTheParameterTable) {
  const char* text = nullptr;
  const std::intptr_t length = host.vendorSpecific(kMPcs, 1, &text);
  ASSERT_NE(text, nullptr);
  // Equal lengths also mean that the text has no zero byte before its end.
  ASSERT_EQ(static_cast<std::size_t>(length), std::strlen(text));
  const std::string descriptor(text, static_cast<std::size_t>(length));
  EXPECT_FALSE(HasWhiteSpaceOutsideStrings(descriptor));
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(descriptor.rfind("{\"sdkTools\":1,\"name\":\"Quorlix\",", 0), 0u);
  EXPECT_TRUE(descriptor.ends_with(",\"choices\":[]}],\"programs\":[]}"));

  qxtest::Json json;
  std::string error;
  const qxtest::JsonParse result = qxtest::ParseJsonIndependently(descriptor, json, error);
  // The raw text has been checked by now; only the checks on the parsed form are skipped when no
  // independent parser is available.
  if (result == qxtest::JsonParse::kUnavailable) GTEST_SKIP() << error;
  ASSERT_EQ(result, qxtest::JsonParse::kOk) << error;

  ASSERT_EQ(json.type, qxtest::Json::kObject);
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"sdkTools", "name", "vendor", "uniqueId",
                                                  "version", "isInstrument", "mpe", "numInputs",
                                                  "numOutputs", "params", "programs"}));
  EXPECT_EQ(json.find("sdkTools")->number, 1);
  EXPECT_EQ(json.find("name")->text, "Quorlix");
  EXPECT_EQ(json.find("vendor")->text, "KORVATH");
  EXPECT_EQ(json.find("uniqueId")->number, 1365988978.0);
  EXPECT_EQ(json.find("version")->number, 2000);
  EXPECT_EQ(json.find("isInstrument")->type, qxtest::Json::kBool);
  EXPECT_TRUE(json.find("isInstrument")->boolean);
  EXPECT_EQ(json.find("mpe")->type, qxtest::Json::kBool);
  EXPECT_FALSE(json.find("mpe")->boolean);
  EXPECT_EQ(json.find("numInputs")->number, 0);
  EXPECT_EQ(json.find("numOutputs")->number, 2);
  ASSERT_EQ(json.find("programs")->type, qxtest::Json::kArray);
  EXPECT_TRUE(json.find("programs")->items.empty());

  const qxtest::Json& params = *json.find("params");
  ASSERT_EQ(params.type, qxtest::Json::kArray);
  ASSERT_EQ(params.items.size(), static_cast<std::size_t>(kCount));
  const std::vector<std::string> order = {"index", "id",  "name",     "unit",
                                          "kind",  "min", "max",      "default",
                                          "skew",  "log", "decimals", "choices"};
  for (int i = 0; i < kCount; ++i) {
    const ParameterRow& row = PublishedParameters()[i];
    const qxtest::Json& p = params.items[i];
    SCOPED_TRACE(row.id);
    // Fatal, since the lines below dereference find() for these keys without a check of their own.
    ASSERT_EQ(Keys(p), order);
    EXPECT_EQ(p.find("index")->number, i);
    EXPECT_EQ(p.find("id")->text, row.id);
    EXPECT_EQ(p.find("name")->text, row.name);
    EXPECT_EQ(p.find("unit")->text, row.unit);
    EXPECT_EQ(p.find("kind")->text, row.kind);
    // "%.9g" brings every single-precision value back exactly.
    EXPECT_EQ(static_cast<float>(p.find("min")->number), row.min);
    EXPECT_EQ(static_cast<float>(p.find("max")->number), row.max);
    EXPECT_EQ(static_cast<float>(p.find("default")->number), row.def);
    EXPECT_EQ(static_cast<float>(p.find("skew")->number), row.skew);
    EXPECT_EQ(p.find("log")->type, qxtest::Json::kBool);
    EXPECT_EQ(p.find("log")->boolean, row.log);
    EXPECT_EQ(p.find("decimals")->number, row.decimals);
    std::vector<std::string> choices;
    for (const qxtest::Json& c : p.find("choices")->items) {
      EXPECT_EQ(c.type, qxtest::Json::kString);
      choices.push_back(c.text);
    }
    // Covers number, order and wording together. A row without choices requires an empty array.
    EXPECT_EQ(choices, row.choices);
  }
}

// ---- bulk values and MPE ----

TEST_F(State, BulkValuesReadAndWritePlainValues) {
  const std::vector<float> plain = PlainValues();
  for (int i = 0; i < kCount; ++i) {
    // Within rounding of the range: builds that fuse multiply-adds land a
    // few ulps away from the exact default.
    const ParameterRow& row = PublishedParameters()[i];
    EXPECT_NEAR(plain[i], row.def, (row.max - row.min) * 1e-6) << row.id;
  }

  // A 4-byte count followed by 25 floats, 104 bytes in all.
  std::vector<unsigned char> block(4 + 4 * kCount);
  // Starts from the default values on each call and changes only the volume, so any effect seen
  // afterwards comes from that one field or from the count.
  auto fill = [&](std::int32_t count, float volume) {
    std::vector<float> values = plain;
    values[0] = volume;
    std::memcpy(block.data(), &count, 4);
    std::memcpy(block.data() + 4, values.data(), 4 * values.size());
  };
  const std::vector<float> before = Values();
  // A count of 24 is refused as a whole. The volume of -10 is there to show up if the values were
  // written all the same.
  fill(kCount - 1, -10.0f);
  EXPECT_EQ(host.vendorSpecific(kMPcs, 2, block.data()), 0);
  ExpectSameBits(Values(), before);

  host.clearRecords();
  // Far above the range, so the write is accepted and the volume ends at its maximum: 1.0
  // normalised, 6.0 plain.
  fill(kCount, 1e9f);
  EXPECT_EQ(host.vendorSpecific(kMPcs, 2, block.data()), kCount);
  EXPECT_EQ(host.getParameter(0), 1.0f);
  EXPECT_EQ(PlainValues()[0], 6.0f);
  EXPECT_TRUE(host.automation().empty());
}

TEST_F(State, CommandsThisPluginDoesNotOfferAnswerZero) {
  unsigned char mpe[64] = {};
  mpe[0] = 64;
  EXPECT_EQ(host.vendorSpecific(kMPEs, 1, mpe), 0);
  EXPECT_EQ(host.vendorSpecific(kMPEs, 2, mpe), 0);
  float values[kCount] = {};
  EXPECT_EQ(host.vendorSpecific(kMPcs, 4, values), 0);
  // Command 1 does exist, as the descriptor test shows; here it has nowhere to store the text
  // pointer and must answer 0.
  EXPECT_EQ(host.vendorSpecific(kMPcs, 1, nullptr), 0);
  EXPECT_EQ(host.vendorSpecific(0x41424344, 1, values), 0);
  EXPECT_EQ(host.canDo("mpcMPESettings"), 0);
  EXPECT_EQ(host.canDo("MPE"), 0);
}

}  // namespace
