// The JSON descriptor, the bulk value commands and the MPE settings record.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plugin/host_calls.h"
#include "shell/vst2.h"
#include "tests/support/json_check.h"
#include "tests/support/test_support.h"
#include "tests/unit/state_plugins.h"

namespace {

using qxtest::MpePlugin;
using qxtest::RecordingPlugin;
using qxtest::SixPlugin;

// The four bytes are the characters of the command's name: 4D 50 63 73 reads MPcs. The value after
// it in vendorSpecific picks the action: 1 hands out the descriptor, 2 sets all values, 3 gets
// them.
constexpr std::int32_t kMPcs = 0x4D506373;
// Packed the same way, 4D 50 45 73 for MPEs. Here 1 reads the settings record and 2 writes it.
constexpr std::int32_t kMPEs = 0x4D504573;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds the text afresh and copies it by the returned length. The pointer leads into a buffer the
// plugin owns, so tests that compare two builds need the copy.
std::string Descriptor(mpc::Plugin& plugin) {
  const char* text = nullptr;
  const std::size_t length = plugin.buildDescriptor(&text);
  return std::string(text, length);
}

// Only the choice parameters pass a list; the other kinds leave it empty, and the descriptor then
// prints an empty array and does not drop the entry.
mpc::ParameterInfo Info(mpc::ParameterKind kind, const char* id, const char* name, const char* unit,
                        float min, float max, float def, float skew, bool log, int decimals,
                        std::vector<std::string> choices = {}) {
  mpc::ParameterInfo info;
  info.kind = kind;
  info.id = id;
  info.name = name;
  info.unit = unit;
  info.min = min;
  info.max = max;
  info.defaultValue = def;
  info.skew = skew;
  info.log = log;
  info.decimals = decimals;
  info.choices = std::move(choices);
  return info;
}

// ---- descriptor text ----

TEST(Descriptor, ExactText) {
  // Pins every key, its order and the number format. Floats carry nine significant digits, enough
  // to restore the same float: 0.1f prints as 0.100000001 and 0.00001f as 9.99999975e-06, while
  // whole values such as 20000 get no decimal point. The unique id -2 becomes 4294967294, which is
  // 2^32 - 2.
  RecordingPlugin plugin;
  plugin.name = "Tiny";
  plugin.vendor = "Maker";
  plugin.uniqueId = -2;  // printed unsigned
  plugin.version = 2000;
  plugin.isInstrument = false;
  plugin.numInputs = 2;
  plugin.numOutputs = 1;
  plugin.addParameter(Info(mpc::kFloat, "a", "Alpha", "dB", 0.1f, 20000.0f, 0.5f, 0.4f, true, 2));
  plugin.addParameter(Info(mpc::kInt, "n", "Count", "", -5.0f, 5.0f, 0.0f, 1.0f, false, 0));
  plugin.addParameter(Info(mpc::kBool, "b", "Switch", "", 0.0f, 1.0f, 1.0f, 1.0f, false, 2));
  plugin.addParameter(
      Info(mpc::kChoice, "c", "Pick", "", 0.0f, 1.0f, 1.0f, 1.0f, false, 2, {"x", "y z"}));
  // Programs are printed with just the values they hold: P1 has three for four parameters and P2
  // has none, and neither list is filled up.
  plugin.programs.push_back({"P1", {0.5f, -1.0f, 0.00001f}});
  plugin.programs.push_back({"P2", {}});

  EXPECT_EQ(
      Descriptor(plugin),
      "{\"sdkTools\":1,\"name\":\"Tiny\",\"vendor\":\"Maker\",\"uniqueId\":4294967294,"
      "\"version\":2000,\"isInstrument\":false,\"mpe\":false,\"numInputs\":2,\"numOutputs\":1,"
      "\"params\":["
      "{\"index\":0,\"id\":\"a\",\"name\":\"Alpha\",\"unit\":\"dB\",\"kind\":\"float\","
      "\"min\":0.100000001,\"max\":20000,\"default\":0.5,\"skew\":0.400000006,\"log\":true,"
      "\"decimals\":2,\"choices\":[]},"
      "{\"index\":1,\"id\":\"n\",\"name\":\"Count\",\"unit\":\"\",\"kind\":\"int\","
      "\"min\":-5,\"max\":5,\"default\":0,\"skew\":1,\"log\":false,\"decimals\":0,\"choices\":[]},"
      "{\"index\":2,\"id\":\"b\",\"name\":\"Switch\",\"unit\":\"\",\"kind\":\"bool\","
      "\"min\":0,\"max\":1,\"default\":1,\"skew\":1,\"log\":false,\"decimals\":2,\"choices\":[]},"
      "{\"index\":3,\"id\":\"c\",\"name\":\"Pick\",\"unit\":\"\",\"kind\":\"choice\","
      "\"min\":0,\"max\":1,\"default\":1,\"skew\":1,\"log\":false,\"decimals\":2,"
      "\"choices\":[\"x\",\"y z\"]}"
      "],\"programs\":["
      "{\"name\":\"P1\",\"values\":[0.5,-1,9.99999975e-06]},"
      "{\"name\":\"P2\",\"values\":[]}"
      "]}");
}

TEST(Descriptor, EmptyPluginHasEmptyArrays) {
  RecordingPlugin plugin;
  plugin.name = "E";
  plugin.vendor = "V";
  plugin.uniqueId = 1;
  plugin.version = 1;
  EXPECT_EQ(Descriptor(plugin),
            "{\"sdkTools\":1,\"name\":\"E\",\"vendor\":\"V\",\"uniqueId\":1,\"version\":1,"
            "\"isInstrument\":true,\"mpe\":false,\"numInputs\":0,\"numOutputs\":2,"
            "\"params\":[],\"programs\":[]}");
}

// A fresh MpePlugin has its MPE switch off, yet the entry is true: it tells that the role is
// assigned, not what the switch says. The commas in the search text make sure the whole entry
// matches.
TEST(Descriptor, MpeEntryFollowsTheEnabledRole) {
  MpePlugin plugin;
  EXPECT_NE(Descriptor(plugin).find(",\"mpe\":true,"), std::string::npos);
}

// Only the quote, the backslash and bytes below 0x20 are escaped. 0x7F, the two UTF-8 bytes C3 A9
// and the lone 0xFF, which is not valid UTF-8, must pass through unchanged.
TEST(Descriptor, StringsAreEscapedByteByByte) {
  RecordingPlugin plugin;
  const std::string odd = "Q\"t\tb\\\xC3\xA9\x1F\x7F\xFF";
  plugin.name = odd.c_str();
  plugin.vendor = "";
  // The id is split into two literals because a hex escape takes in every hex digit that follows:
  // written in one piece, \x01d would be the single byte 0x1D.
  plugin.addParameter(Info(mpc::kChoice,
                           "i\x01"
                           "d",
                           "n\n", "u\"", 0, 0, 0, 1, false, 2, {"\\"}));
  const std::string text = Descriptor(plugin);
  EXPECT_NE(text.find("\"name\":\"Q\\\"t\\u0009b\\\\\xC3\xA9\\u001f\x7F\xFF\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"vendor\":\"\""), std::string::npos);
  EXPECT_NE(text.find("\"id\":\"i\\u0001d\",\"name\":\"n\\u000a\",\"unit\":\"u\\\"\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"choices\":[\"\\\\\"]"), std::string::npos) << text;
  // The parameter's name ends in a newline, so a raw one in the text would mean it was not
  // escaped.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// The test above compares with escapes written by hand; this one lets a separate parser undo them,
// so a mistake shared by the writer and the expected text would show. The byte 0xFF is left out
// here, as a strict parser may refuse it.
TEST(Descriptor, EscapedStringsDecodeToTheOriginalsInAnIndependentParser) {
  RecordingPlugin plugin;
  const std::string odd = "Q\"t\tb\\\xC3\xA9\x1F\x7F";  // valid UTF-8 for the parser
  plugin.name = odd.c_str();
  plugin.vendor = "K\"\\";
  plugin.addParameter(Info(mpc::kChoice,
                           "i\x01"
                           "d",
                           "n\n", "\xE2\x82\xAC", 0, 1, 0, 1, false, 2, {"\\", "\""}));
  qxtest::Json json;
  std::string error;
  const qxtest::JsonParse result = qxtest::ParseJsonIndependently(Descriptor(plugin), json, error);
  // A machine without the parser skips the test; a text the parser refuses fails it at the next
  // line.
  if (result == qxtest::JsonParse::kUnavailable) GTEST_SKIP() << error;
  ASSERT_EQ(result, qxtest::JsonParse::kOk) << error;
  EXPECT_EQ(json.find("name")->text, odd);
  EXPECT_EQ(json.find("vendor")->text, "K\"\\");
  const qxtest::Json& param = json.find("params")->items.at(0);
  EXPECT_EQ(param.find("id")->text,
            "i\x01"
            "d");
  EXPECT_EQ(param.find("name")->text, "n\n");
  EXPECT_EQ(param.find("unit")->text, "\xE2\x82\xAC");
  ASSERT_EQ(param.find("choices")->items.size(), 2u);
  EXPECT_EQ(param.find("choices")->items[0].text, "\\");
  EXPECT_EQ(param.find("choices")->items[1].text, "\"");
}

// Switches LC_ALL to a locale with a decimal comma for the test's scope:
// an installed one, or one built into the scratch folder when none is.
class CommaLocale {
 public:
  // Called with a null locale, setlocale only reports the current one. Its string may be
  // overwritten by the next call, so it is copied before any candidate is tried.
  CommaLocale() {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous ? previous : "C";
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
      if (Try(LC_ALL, candidate)) return;
    }
    // No candidate worked, so a minimal locale source is written. It defines LC_NUMERIC only:
    // U+002C, the comma, as decimal point and U+002E as thousands separator.
    const std::string source = dir_.file("comma.src");
    std::FILE* f = std::fopen(source.c_str(), "w");
    if (!f) return;
    std::fputs(
        "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
        "grouping 3;3\nEND LC_NUMERIC\n",
        f);
    std::fclose(f);
    // With -c, localedef writes its output despite warnings, such as those for the categories left
    // undefined. Its exit status is ignored because Try decides by the result.
    const std::string command = "localedef -c -i '" + source + "' -f UTF-8 '" + dir_.path() +
                                "/xx_XX.UTF-8' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    // glibc searches the folder in LOCPATH for locales, so this has to be set before the locale is
    // asked for by name.
    setenv("LOCPATH", dir_.path().c_str(), 1);
    Try(LC_NUMERIC, "xx_XX.UTF-8");  // defines nothing but the numbers
  }
  // Puts back the locale saved at the start. The scratch folder is a member, so it is removed only
  // after this body has run and nothing points to it any more.
  ~CommaLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

 private:
  // A locale that can be set may still use a point, so the proof is a printed 0.5 that reads
  // "0,5". If it does not, the saved locale is restored before the next candidate is tried.
  bool Try(int category, const char* locale) {
    if (!std::setlocale(category, locale)) return false;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    active_ = std::strcmp(probe, "0,5") == 0;
    if (!active_) std::setlocale(LC_ALL, previous_.c_str());
    return active_;
  }

  qxtest::TempDir dir_;
  std::string previous_;
  bool active_ = false;
};

TEST(Descriptor, NumbersIgnoreTheProcessLocale) {
  SixPlugin plugin;
  // Built before the switch, or both texts could carry the same comma. The check for 0.25 makes
  // sure the text has at least one fraction that a locale could change.
  const std::string expected = Descriptor(plugin);
  ASSERT_NE(expected.find("\"default\":0.25,"), std::string::npos);
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be set up";
  EXPECT_EQ(Descriptor(plugin), expected);
}

// ---- 'MPcs' ----

TEST(DescriptorCommand, HandsOutTheTextAndItsLength) {
  SixPlugin plugin;
  const char* text = nullptr;
  const std::intptr_t length = plugin.vendorSpecific(kMPcs, 1, &text);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(text));
  // Both sides are char pointers, so this compares addresses, not contents: the caller gets the
  // plugin's own buffer and has nothing to free.
  EXPECT_EQ(text, plugin.replyBuffers().descriptor.c_str());
  EXPECT_EQ(std::string(text), Descriptor(plugin));
}

// A refusal is a return of 0, for a null pointer, an action outside 1 to 3 or an unknown command
// alike.
TEST(DescriptorCommand, RefusalsAnswerZero) {
  SixPlugin plugin;
  float values[8] = {};
  EXPECT_EQ(plugin.vendorSpecific(kMPcs, 1, nullptr), 0);
  EXPECT_EQ(plugin.vendorSpecific(kMPcs, 2, nullptr), 0);
  EXPECT_EQ(plugin.vendorSpecific(kMPcs, 3, nullptr), 0);
  EXPECT_EQ(plugin.vendorSpecific(kMPcs, 0, values), 0);
  EXPECT_EQ(plugin.vendorSpecific(kMPcs, 4, values), 0);
  EXPECT_EQ(plugin.vendorSpecific(0x12345678, 1, values), 0);
  mpc::MpeSettings mpe{};
  // The size is one the command accepts, so the refusals below come from the missing MPE roles and
  // not from a short record.
  mpe.size = 64;
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 1, &mpe), 0);  // no MPE roles here
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 2, &mpe), 0);
}

// The host's block: a 32-bit count followed directly by the floats.
struct ValueBlock {
  // The count is given apart from the values so that a test can make the two disagree. Six floats
  // make 4 + 24 = 28 bytes; memcpy writes them without any need for the byte buffer to be aligned
  // for floats.
  explicit ValueBlock(std::int32_t count, std::vector<float> values)
      : bytes(4 + 4 * values.size()) {
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, values.data(), 4 * values.size());
  }
  std::vector<unsigned char> bytes;
};

TEST(DescriptorCommand, SetAllRejectsAWrongCountWithoutTouchingAnything) {
  SixPlugin plugin;
  const std::vector<float> before = plugin.cells();
  plugin.forget();
  // One short, one too many, none and negative, for a plugin of six parameters. The block holds
  // seven floats, so even the count of 7 describes data that is really there.
  for (std::int32_t count : {5, 7, 0, -6}) {
    ValueBlock block(count, {1, 2, 1, 4, 500, 0.5f, 0});
    EXPECT_EQ(plugin.vendorSpecific(kMPcs, 2, block.bytes.data()), 0) << count;
  }
  EXPECT_EQ(plugin.cells(), before);
  EXPECT_TRUE(plugin.changes.empty());
  EXPECT_FALSE(plugin.paramsDirty.load());
}

// One block takes each path: below the range, between two steps, a switch, past the last choice, a
// value on the frequency scale, and NaN. The cells behind paramValues hold positions from 0 to 1,
// while getParameterPlain gives the value in the parameter's own units.
TEST(DescriptorCommand, SetAllStoresClampsAndQuantises) {
  SixPlugin plugin;
  const float curveBefore = *plugin.paramValues[SixPlugin::kCurve];
  plugin.forget();
  ValueBlock block(6, {-100.0f, 3.7f, 1.0f, 9.0f, 632.455532f, kNaN});
  // The answer is the number of values in the block, so it stays 6 although the NaN is skipped.
  EXPECT_EQ(plugin.vendorSpecific(kMPcs, 2, block.bytes.data()), 6);
  EXPECT_EQ(*plugin.paramValues[SixPlugin::kGain], 0.0f);  // clamped to the minimum
  EXPECT_EQ(plugin.getParameterPlain(SixPlugin::kSteps), 4.0f);
  EXPECT_EQ(plugin.getParameterPlain(SixPlugin::kOn), 1.0f);
  EXPECT_EQ(*plugin.paramValues[SixPlugin::kMode], 1.0f);
  EXPECT_NEAR(*plugin.paramValues[SixPlugin::kFreq], 0.5f, 1e-6);
  EXPECT_EQ(*plugin.paramValues[SixPlugin::kCurve], curveBefore);  // NaN left it alone
  // Five and not six: the skipped NaN reports no change. The reports follow parameter order, which
  // is why the second one is for kSteps.
  ASSERT_EQ(plugin.changes.size(), 5u);
  EXPECT_EQ(plugin.changes[1].index, SixPlugin::kSteps);
  EXPECT_EQ(plugin.changes[1].plain, 4.0f);  // the instrument hears the rounded value
  EXPECT_TRUE(plugin.paramsDirty.load());
}

TEST(DescriptorCommand, GetAllThenSetAllKeepsEveryValue) {
  SixPlugin plugin;
  const float set[] = {0.3f, 0.41f, 0.9f, 0.55f, 0.77f, 0.123f};
  for (int i = 0; i < 6; ++i) plugin.setParameterNormalized(i, set[i]);
  std::vector<float> plain(6, -1.0f);
  // Getting fills a bare array of floats with no count in front, unlike the block that setting
  // takes. The caller has to provide room for every parameter.
  ASSERT_EQ(plugin.vendorSpecific(kMPcs, 3, plain.data()), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plain[i], plugin.getParameterPlain(i)) << i;

  const std::vector<float> before = plugin.cells();
  ValueBlock block(6, plain);
  ASSERT_EQ(plugin.vendorSpecific(kMPcs, 2, block.bytes.data()), 6);
  // The stepped parameters must come back exactly. The continuous ones below go from position to
  // plain value and back in float, so they get a tolerance relative to their size, plus 1e-7 for
  // values near zero.
  for (int i : {SixPlugin::kSteps, SixPlugin::kOn, SixPlugin::kMode}) {
    EXPECT_EQ(plugin.getParameterPlain(i), plain[i]) << i;
  }
  for (int i : {SixPlugin::kGain, SixPlugin::kFreq, SixPlugin::kCurve}) {
    EXPECT_NEAR(*plugin.paramValues[i], before[i], 1e-6) << i;
    EXPECT_NEAR(plugin.getParameterPlain(i), plain[i], std::fabs(plain[i]) * 1e-6 + 1e-7) << i;
  }
}

// Locks hold values against programs and chunks, not against this command. With MPE on, a program
// leaves kLevel alone, as LockedParametersSurviveAProgram shows, yet here the new value is stored.
TEST(DescriptorCommand, SetAllIgnoresTheLocks) {
  MpePlugin plugin;
  plugin.setParameterNormalized(MpePlugin::kMpeOn, 1.0f);
  plugin.setParameterNormalized(MpePlugin::kMpeLock, 1.0f);
  std::vector<float> plain(9);
  ASSERT_EQ(plugin.vendorSpecific(kMPcs, 3, plain.data()), 9);
  // 0.875 is 7/8, which a float holds exactly, so the check below can ask for equality.
  plain[MpePlugin::kLevel] = 0.875f;
  ValueBlock block(9, plain);
  ASSERT_EQ(plugin.vendorSpecific(kMPcs, 2, block.bytes.data()), 9);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kLevel), 0.875f);
}

// ---- 'MPEs' ----

struct AutomationCall {
  std::int32_t index;
  float value;
};
// Globals, because the host callback is a plain function with no pointer to a test's own data. The
// Mpe fixture empties both before each test.
std::vector<AutomationCall> gAutomation;
std::vector<std::int32_t> gOpcodes;

// Keeps every opcode, so a test can demand complete silence, and for automation also the index and
// the position sent.
std::intptr_t RecordingHost(vst::AEffect*, std::int32_t opcode, std::int32_t index, std::intptr_t,
                            void*, float opt) {
  gOpcodes.push_back(opcode);
  if (opcode == vst::audioMasterAutomate) gAutomation.push_back({index, opt});
  return 0;
}

// Fields not named here start at zero. The size of 64 is the smallest the plugin takes:
// RefusalsChangeNothing has 63 refused.
mpc::MpeSettings MpeRecord(int enabled, int upper, int first, int last, int range) {
  mpc::MpeSettings s{};
  s.size = 64;
  s.enabled = enabled;
  s.upperZone = upper;
  s.firstMemberChannel = first;
  s.lastMemberChannel = last;
  s.pitchBendRange = range;
  return s;
}

// The plugin calls the host only when it has an effect record, so SetUp provides both the record
// and the callback. TearDown takes them away again before the plugin is destroyed.
class Mpe : public testing::Test {
 protected:
  void SetUp() override {
    gAutomation.clear();
    gOpcodes.clear();
    plugin.effect = &record;
    plugin.hostCallback = &RecordingHost;
  }
  void TearDown() override {
    plugin.effect = nullptr;
    plugin.hostCallback = nullptr;
  }

  // The record is filled with 0xAB first, so a field the plugin fails to write shows up as garbage
  // and not as a plausible zero. The size goes in after the fill because the plugin checks it
  // before it answers.
  mpc::MpeSettings Read() {
    mpc::MpeSettings s;
    std::memset(&s, 0xAB, sizeof s);
    s.size = 64;
    EXPECT_EQ(plugin.vendorSpecific(kMPEs, 1, &s), 1);
    return s;
  }

  vst::AEffect record{};
  MpePlugin plugin;
};

// Channels count from 0, and an upper zone's members end at 14. Starting at 8 gives 15 - 8 = 7
// members, 8 to 14; the last channel passed in, 3, has no say for an upper zone. The bend range of
// 200 is cut to 96.
TEST_F(Mpe, UpperZoneFromChannelEightWithAnOverlongBendRange) {
  mpc::MpeSettings in = MpeRecord(1, 1, 8, 3, 200);
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kChannels), 7.0f);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kBend), 96.0f);

  const mpc::MpeSettings out = Read();
  EXPECT_EQ(out.size, 64);
  EXPECT_EQ(out.format, 1);
  EXPECT_EQ(out.enabled, 1);
  EXPECT_EQ(out.upperZone, 1);
  EXPECT_EQ(out.firstMemberChannel, 8);
  EXPECT_EQ(out.lastMemberChannel, 14);
  EXPECT_EQ(out.pitchBendRange, 96);
  for (std::int32_t r : out.reserved) EXPECT_EQ(r, 0);
}

struct MpeCase {
  const char* name;
  mpc::MpeSettings in;                  // size is set by the test
  float enabled, zone, channels, bend;  // plain values stored
  std::int32_t first, last;             // read back
};

// Joins the fixture's plugin and recording host with one table entry per test.
class MpeWrite : public Mpe, public testing::WithParamInterface<MpeCase> {};

TEST_P(MpeWrite, StoresTheLimitedValuesAndReadsThemBack) {
  const MpeCase& c = GetParam();
  mpc::MpeSettings in = c.in;
  in.size = 64;
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kMpeOn), c.enabled);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kZone), c.zone);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kChannels), c.channels);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kBend), c.bend);
  // Writing the record moves the MPE lock together with the enabled switch, on and off.
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kMpeLock), c.enabled);
  const mpc::MpeSettings out = Read();
  EXPECT_EQ(out.enabled, static_cast<std::int32_t>(c.enabled));
  EXPECT_EQ(out.upperZone, static_cast<std::int32_t>(c.zone));
  EXPECT_EQ(out.firstMemberChannel, c.first);
  EXPECT_EQ(out.lastMemberChannel, c.last);
  EXPECT_EQ(out.pitchBendRange, static_cast<std::int32_t>(c.bend));
}

// The extremes prove that channels are limited before the arithmetic: 15 minus the smallest 32-bit
// integer does not fit in 32 bits.
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// An upper zone has 15 - first members and a lower one has last members, each limited to 1 to 15.
// So first 20 still leaves one member, 14 to 14, and first -3 gives 15, 0 to 14; last 0 gives 1 to
// 1 and last 99 gives 1 to 15. Only zone value 1 means upper, so 2 is stored as lower, whereas any
// non-zero enabled counts as on. A bend of -7 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpeWrite,
    testing::Values(MpeCase{"UpperEight", MpeRecord(1, 1, 8, 0, 48), 1, 1, 7, 48, 8, 14},
                    MpeCase{"LowerFive", MpeRecord(1, 0, 9, 5, 12), 1, 0, 5, 12, 1, 5},
                    MpeCase{"UpperPastTheTop", MpeRecord(1, 1, 20, 0, 2), 1, 1, 1, 2, 14, 14},
                    MpeCase{"UpperBelowZero", MpeRecord(1, 1, -3, 0, 2), 1, 1, 15, 2, 0, 14},
                    MpeCase{"UpperFromIntMin", MpeRecord(1, 1, kIntMin, 0, 2), 1, 1, 15, 2, 0, 14},
                    MpeCase{"LowerNone", MpeRecord(0, 0, 0, 0, 0), 0, 0, 1, 0, 1, 1},
                    MpeCase{"LowerTooMany", MpeRecord(1, 0, 0, 99, 96), 1, 0, 15, 96, 1, 15},
                    MpeCase{"LowerFromIntMax", MpeRecord(1, 0, 0, kIntMax, kIntMax), 1, 0, 15, 96,
                            1, 15},
                    MpeCase{"ZoneTwoIsLower", MpeRecord(1, 2, 3, 4, 5), 1, 0, 4, 5, 1, 4},
                    MpeCase{"AnyNonZeroEnables", MpeRecord(-5, 1, 13, 0, -7), 1, 1, 2, 0, 13, 14}),
    [](const testing::TestParamInfo<MpeCase>& test) { return std::string(test.param.name); });

TEST_F(Mpe, RefusalsChangeNothing) {
  const std::vector<float> before = plugin.cells();
  mpc::MpeSettings in = MpeRecord(1, 1, 8, 0, 12);
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 1, nullptr), 0);
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 2, nullptr), 0);
  in.size = 63;
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 0);
  // Copied with the short size in place: a refused read must leave the caller's record as it was,
  // byte for byte.
  mpc::MpeSettings untouched = in;
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 1, &in), 0);
  EXPECT_EQ(std::memcmp(&in, &untouched, sizeof in), 0);
  // Back to an accepted size, so that only the unknown actions 0 and 3 can be the reason for the
  // refusal.
  in.size = 64;
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 0, &in), 0);
  EXPECT_EQ(plugin.vendorSpecific(kMPEs, 3, &in), 0);
  EXPECT_EQ(plugin.cells(), before);
  EXPECT_TRUE(gAutomation.empty());
}

TEST_F(Mpe, HostHearsOnlyRealChanges) {
  // Defaults: off, lower zone, 15 channels, bend 48, lock off.
  mpc::MpeSettings in = MpeRecord(1, 1, 8, 0, 48);
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  // Four of the five values differ from the defaults; the bend of 48 does not and stays silent.
  // The calls come in the order enabled, zone, channels, bend, lock.
  ASSERT_EQ(gAutomation.size(), 4u);
  EXPECT_EQ(gAutomation[0].index, MpePlugin::kMpeOn);
  EXPECT_EQ(gAutomation[0].value, 1.0f);
  EXPECT_EQ(gAutomation[1].index, MpePlugin::kZone);
  EXPECT_EQ(gAutomation[1].value, 1.0f);
  EXPECT_EQ(gAutomation[2].index, MpePlugin::kChannels);
  // The host gets positions, not plain values: 7 channels in a range of 1 to 15 is (7 - 1) / (15 -
  // 1) = 6/14.
  EXPECT_FLOAT_EQ(gAutomation[2].value, 6.0f / 14.0f);
  EXPECT_EQ(gAutomation[3].index, MpePlugin::kMpeLock);
  EXPECT_EQ(gAutomation[3].value, 1.0f);
  for (const AutomationCall& call : gAutomation) {
    EXPECT_EQ(call.value, *plugin.paramValues[call.index]) << call.index;
  }

  // The same record again changes nothing, so the host must hear nothing.
  gAutomation.clear();
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  EXPECT_TRUE(gAutomation.empty());

  in.enabled = 0;
  in.pitchBendRange = 24;
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  // Enabled and bend were changed in the record; the third call is the lock, which follows
  // enabled.
  ASSERT_EQ(gAutomation.size(), 3u);
  EXPECT_EQ(gAutomation[0].index, MpePlugin::kMpeOn);
  EXPECT_EQ(gAutomation[0].value, 0.0f);
  EXPECT_EQ(gAutomation[1].index, MpePlugin::kBend);
  EXPECT_EQ(gAutomation[2].index, MpePlugin::kMpeLock);
  EXPECT_EQ(gAutomation[2].value, 0.0f);
}

TEST_F(Mpe, ReadingSendsNothing) {
  Read();
  // Looks at the opcodes and not just the automation, so a read may not call the host for any
  // purpose.
  EXPECT_TRUE(gOpcodes.empty());
}

// The callback is still set here; the missing record alone keeps the plugin from calling it. The
// values are stored all the same.
TEST_F(Mpe, WithoutAnEffectRecordTheHostIsNotCalled) {
  plugin.effect = nullptr;
  mpc::MpeSettings in = MpeRecord(1, 1, 8, 0, 48);
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  EXPECT_TRUE(gOpcodes.empty());
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kMpeOn), 1.0f);
}

// Only the enabled role: the others read as 0 and are never written.
class EnabledOnlyPlugin : public RecordingPlugin {
 public:
  // An ordinary parameter sits at index 0 and the role points to index 1, so an unassigned role
  // mistaken for index 0 would show as a change to "other".
  EnabledOnlyPlugin() {
    add(mpc::kFloat, "other", 0.0f, 100.0f, 50.0f);
    add(mpc::kBool, "mpe", 0.0f, 1.0f, 1.0f);
    roleParams[mpc::kMpeEnabledParam] = 1;
  }
};

TEST(MpeRoles, UnassignedRolesReadAsZeroAndAreSkipped) {
  EnabledOnlyPlugin plugin;
  mpc::MpeSettings out;
  std::memset(&out, 0xAB, sizeof out);
  // A record larger than 64 is accepted too, and its size is left as the caller set it.
  out.size = 80;
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 1, &out), 1);
  EXPECT_EQ(out.size, 80);
  EXPECT_EQ(out.enabled, 1);
  EXPECT_EQ(out.upperZone, 0);
  // Zone and channel count both read as 0, which makes a lower zone, and the count is still raised
  // to one member: 1 to 1.
  EXPECT_EQ(out.firstMemberChannel, 1);
  EXPECT_EQ(out.lastMemberChannel, 1);
  EXPECT_EQ(out.pitchBendRange, 0);

  mpc::MpeSettings in = MpeRecord(0, 1, 3, 4, 5);
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  EXPECT_EQ(plugin.getParameterPlain(1), 0.0f);
  EXPECT_EQ(plugin.getParameterPlain(0), 50.0f);
}

// ---- lock groups ----

TEST_F(Mpe, LockedParametersSurviveAProgram) {
  // What program 0 leaves behind in each state of the switches. It asks for 0.1, 0.2 and 0.3; a
  // parameter still at 0.5 was locked and kept its earlier value. MPE alone holds level, the lock
  // switch on top of it holds tone as well, and free is never held.
  struct Step {
    bool mpeOn;
    bool lockOn;
    float level, tone, free;
  };
  const Step steps[] = {
      {false, false, 0.1f, 0.2f, 0.3f},
      {true, false, 0.5f, 0.2f, 0.3f},
      {true, true, 0.5f, 0.5f, 0.3f},
  };
  for (const Step& s : steps) {
    // A new plugin for each step, so that no value from an earlier program carries over.
    MpePlugin fresh;
    if (s.mpeOn) {
      mpc::MpeSettings in = MpeRecord(1, 0, 0, 15, 48);
      ASSERT_EQ(fresh.vendorSpecific(kMPEs, 2, &in), 1);
    }
    if (s.lockOn) fresh.setParameterNormalized(MpePlugin::kLock, 1.0f);
    fresh.selectProgram(0);
    EXPECT_EQ(fresh.getParameterPlain(MpePlugin::kLevel), s.level) << s.mpeOn << s.lockOn;
    EXPECT_EQ(fresh.getParameterPlain(MpePlugin::kTone), s.tone) << s.mpeOn << s.lockOn;
    EXPECT_EQ(fresh.getParameterPlain(MpePlugin::kFree), s.free) << s.mpeOn << s.lockOn;
  }
}

TEST_F(Mpe, LockedParametersSurviveAChunkLoad) {
  plugin.setParameterNormalized(MpePlugin::kLevel, 0.9f);
  plugin.setParameterNormalized(MpePlugin::kTone, 0.9f);
  plugin.setParameterNormalized(MpePlugin::kFree, 0.9f);
  const std::uint8_t* data = nullptr;
  const std::size_t size = plugin.buildChunk(&data);
  // Copied out because the bytes belong to the plugin, which is changed and used again before the
  // load.
  const std::vector<std::uint8_t> chunk(data, data + size);  // saved with MPE off

  plugin.setParameterNormalized(MpePlugin::kLevel, 0.1f);
  plugin.setParameterNormalized(MpePlugin::kTone, 0.1f);
  plugin.setParameterNormalized(MpePlugin::kFree, 0.1f);
  mpc::MpeSettings in = MpeRecord(1, 0, 0, 15, 48);
  ASSERT_EQ(plugin.vendorSpecific(kMPEs, 2, &in), 1);
  gAutomation.clear();
  plugin.forget();

  // The mask comes from the values before loading: the chunk's own "MPE off"
  // does not unlock "level" while it loads.
  ASSERT_TRUE(plugin.applyChunk(chunk.data(), chunk.size()));
  // Level keeps the 0.1 set after saving. Tone takes the chunk's 0.9 because its own lock switch
  // was off, and free has no lock.
  EXPECT_EQ(*plugin.paramValues[MpePlugin::kLevel], 0.1f);
  EXPECT_EQ(*plugin.paramValues[MpePlugin::kTone], 0.9f);
  EXPECT_EQ(*plugin.paramValues[MpePlugin::kFree], 0.9f);
  EXPECT_EQ(plugin.getParameterPlain(MpePlugin::kMpeOn), 0.0f);
  // Nine parameters less level. Zone, channels and bend already had the values in the chunk, so a
  // load reports a parameter even when its value stays the same.
  EXPECT_EQ(plugin.changes.size(), 8u);  // every record but the locked one
  EXPECT_TRUE(gAutomation.empty());      // the host asked for the load
}

class LockWithoutMpePlugin : public RecordingPlugin {
 public:
  // The lock switch is on by default and level is in a lock group, but no parameter has the MPE
  // enabled role.
  LockWithoutMpePlugin() {
    add(mpc::kFloat, "level", 0.0f, 1.0f, 0.5f);
    add(mpc::kBool, "lock", 0.0f, 1.0f, 1.0f);
    roleParams[mpc::kLockParam] = 1;
    lockGroups = {2};
    programs.push_back({"Init", {0.25f}});
  }
};

// The mask is empty despite the lock switch, so the program's 0.25 replaces the default of 0.5.
TEST(Locks, NothingIsLockedWithoutTheMpeRole) {
  LockWithoutMpePlugin plugin;
  EXPECT_EQ(plugin.lockMask(), 0u);
  plugin.selectProgram(0);
  EXPECT_EQ(plugin.getParameterPlain(0), 0.25f);
}

}  // namespace
