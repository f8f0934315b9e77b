// Every dispatcher row, asked of the built plug-in through its record the way
// a host asks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/choices.h"
#include "engine/params.h"
#include "shell/vst2.h"
#include "tests/support/choice_values.h"
#include "tools/host/host.h"

namespace {

// kRows has this size. A new parameter without its row would leave null pointers in the last
// entry, and a surplus row does not compile.
constexpr int kParams = quorlix::kNumParameters;

struct ParamRow {
  const char* name;
  const char* unit;
};

// Display names and units of the 25 parameters, in index order.
const ParamRow kRows[kParams] = {
    {"Volume", "dB"},   {"Sample", ""},    {"Chop Mode", ""}, {"Sensitivity", "%"},
    {"Bank", ""},       {"Base Note", ""}, {"Pitch", "st"},   {"Key Lock", ""},
    {"Play Mode", ""},  {"Choke", ""},     {"Reverse", ""},   {"Attack", "ms"},
    {"Release", "ms"},  {"Vel Sens", "%"}, {"Filter", ""},    {"Cutoff", "Hz"},
    {"Resonance", "%"}, {"Drive", "%"},    {"Bit Crush", ""}, {"Lo-Fi Rate", ""},
    {"Flip", ""},       {"Flip Seed", ""}, {"Flip Note", ""}, {"Swing", "%"},
    {"BPM", ""},
};

using enum quorlix::Param;

// One instance serves the whole suite: these rows only query or set values,
// and each test sets what it reads. Creating an instance is the slow part
// under emulation.
class Opcodes : public testing::Test {
 protected:
  // A failed load is only recorded here; SetUp then reports it, with the error text, for each
  // test.
  static void SetUpTestSuite() {
    shared_ = new qxhost::Host;
    loaded_ = shared_->load(QX_PLUGIN_PATH, &error_);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(loaded_) << error_; }
  std::intptr_t call(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                     void* ptr = nullptr, float opt = 0.0f) {
    // Plain pass-through whose defaults spare the tests the arguments that an opcode does not use.
    return host.dispatch(opcode, index, value, ptr, opt);
  }
  // The text an opcode writes into a buffer pre-filled with 'x', so that a
  // missing or misplaced terminator shows.
  std::string text(std::int32_t opcode, std::int32_t index = 0, std::intptr_t* result = nullptr) {
    // The last byte is set to zero so that reading the buffer as a string always ends inside it.
    // When the opcode writes nothing, the result is 255 times 'x', which is why tests for refused
    // calls look at the first character only.
    std::memset(buffer, 'x', sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    const std::intptr_t r = call(opcode, index, 0, buffer);
    if (result) *result = r;
    return buffer;
  }
  // A snapshot in index order. Tests compare two of them exactly, which works because a value that
  // was not touched reads back bit for bit the same.
  std::vector<float> values() {
    std::vector<float> v;
    for (int i = 0; i < kParams; ++i) v.push_back(host.getParameter(i));
    return v;
  }

  static inline qxhost::Host* shared_ = nullptr;
  static inline bool loaded_ = false;
  static inline std::string error_;
  // Bound when the fixture object is built, which is after SetUpTestSuite has created the host.
  // The host exists even if loading failed, so the reference is valid before SetUp checks loaded_.
  qxhost::Host& host = *shared_;
  char buffer[256];
};

struct ScalarRow {
  std::int32_t opcode;
  std::intptr_t value;
  std::intptr_t expected;
};

TEST_F(Opcodes, ScalarAnswers) {
  // The rows run in this order on one instance: processing is switched on and then off again. Each
  // row is sent 48000 as its float argument, which is there for the sample rate row.
  const ScalarRow rows[] = {
      {vst::effGetProgram, 0, 0},
      {vst::effGetPlugCategory, 0, vst::kPlugCategSynth},
      {vst::effGetVendorVersion, 0, 2000},
      {vst::effGetTailSize, 0, 0},
      {vst::effGetVstVersion, 0, 2400},
      {vst::effSetProcessPrecision, vst::kVstProcessPrecision32, 1},
      {vst::effSetProcessPrecision, vst::kVstProcessPrecision64, 0},
      {vst::effGetNumMidiInputChannels, 0, 16},
      {vst::effGetNumMidiOutputChannels, 0, 0},
      {vst::effSetSampleRate, 0, 0},
      {vst::effSetBlockSize, 512, 0},
      {vst::effMainsChanged, 1, 0},
      {vst::effMainsChanged, 0, 0},
      {vst::effProcessEvents, 0, 1},  // a null list is accepted and ignored
  };
  for (const ScalarRow& r : rows)
    EXPECT_EQ(call(r.opcode, 0, r.value, nullptr, 48000.0f), r.expected) << "opcode " << r.opcode;
}

TEST_F(Opcodes, OpcodesOutsideTheTableAnswerZeroAndChangeNothing) {
  const std::vector<float> before = values();
  // Values outside the table are listed by hand, 0 among them because the loop below starts at 1.
  // The loop then adds the gaps between 1 and 79.
  std::vector<std::int32_t> unknown = {INT_MIN, -1000, -1, 0, 80, 81, 1000, INT_MAX};
  // Has to match the opcodes the dispatcher handles. One that is missing here gets called below
  // with index 1, value 1 and a buffer, and is expected to do nothing. effClose in particular must
  // stay in the list, since calling it would end the instance that the whole suite shares.
  const std::int32_t known[] = {1,  2,  3,  5,  6,  7,  8,  10, 11, 12, 23, 24, 25, 26, 27, 29,
                                33, 34, 35, 45, 47, 48, 49, 50, 51, 52, 56, 58, 77, 78, 79};
  for (std::int32_t op = 1; op <= 79; ++op)
    if (std::find(std::begin(known), std::end(known), op) == std::end(known)) unknown.push_back(op);
  for (std::int32_t op : unknown) {
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(call(op, 1, 1, buffer, 0.5f), 0) << "opcode " << op;
    EXPECT_EQ(buffer[0], 'x') << "opcode " << op;
  }
  EXPECT_EQ(values(), before);
  EXPECT_EQ(call(vst::effGetVstVersion), 2400);  // still alive
}

TEST_F(Opcodes, IdentityTexts) {
  std::intptr_t r = 0;
  EXPECT_EQ(text(vst::effGetEffectName, 0, &r), "Quorlix");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(text(vst::effGetVendorString, 0, &r), "KORVATH");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(text(vst::effGetProductString, 0, &r), "Quorlix");
  EXPECT_EQ(r, 1);
  // Without a buffer these three still answer 1, unlike the parameter texts, which answer 0 with
  // or without one.
  for (std::int32_t op : {vst::effGetEffectName, vst::effGetVendorString, vst::effGetProductString})
    EXPECT_EQ(call(op, 0, 0, nullptr), 1) << op;
}

TEST_F(Opcodes, ParameterNamesAndUnits) {
  for (int i = 0; i < kParams; ++i) {
    std::intptr_t r = -1;
    EXPECT_EQ(text(vst::effGetParamName, i, &r), kRows[i].name) << i;
    EXPECT_EQ(r, 0);
    EXPECT_EQ(text(vst::effGetParamLabel, i, &r), kRows[i].unit) << i;
    EXPECT_EQ(r, 0);
    const std::string shown = text(vst::effGetParamDisplay, i, &r);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(shown.empty()) << i;
    // With its terminator a text of 31 characters fills 32 bytes.
    EXPECT_LE(shown.size(), 31u) << i;
    // An 'x' can only come from the filling, which would mean that the text was not terminated
    // where it ends. This holds as long as no parameter displays a text containing that letter.
    EXPECT_EQ(shown.find('x'), std::string::npos) << i << ": " << shown;
    EXPECT_EQ(call(vst::effCanBeAutomated, i), 1) << i;
  }
  // One below the range, the first index past it and one far beyond. The buffer must keep its
  // filling, and the answer of 0 is the same as for a good index, so only the buffer tells the two
  // apart.
  for (std::int32_t bad : {-1, kParams, 1 << 20}) {
    for (std::int32_t op : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay}) {
      std::intptr_t r = -1;
      EXPECT_EQ(text(op, bad, &r)[0], 'x') << op;
      EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(call(vst::effCanBeAutomated, bad), 0);
  }
  for (std::int32_t op : {vst::effGetParamName, vst::effGetParamLabel, vst::effGetParamDisplay})
    EXPECT_EQ(call(op, 0, 0, nullptr), 0);
}

TEST_F(Opcodes, ProgramsShowOneDefault) {
  std::intptr_t r = -1;
  EXPECT_EQ(text(vst::effGetProgramName, 0, &r), "Default");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(call(vst::effGetProgramName, 0, 0, nullptr), 0);
  // The indexed query answers 1 for the one program that exists and 0 for other indexes, while the
  // plain query above answers 0 even when it has written the name.
  EXPECT_EQ(text(vst::effGetProgramNameIndexed, 0, &r), "Default");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(text(vst::effGetProgramNameIndexed, 1, &r)[0], 'x');
  EXPECT_EQ(r, 0);
  EXPECT_EQ(text(vst::effGetProgramNameIndexed, -1, &r)[0], 'x');
  EXPECT_EQ(r, 0);
  EXPECT_EQ(call(vst::effGetProgramNameIndexed, 0, 0, nullptr), 1);

  // The volume is moved first, and the snapshot taken after it, so that a program change that
  // reloaded some preset values would be seen. Good and bad program numbers alike must leave
  // program 0 selected.
  host.setParameter(kVolume, 0.2f);
  const std::vector<float> before = values();
  for (std::intptr_t p : {0, 1, 5, -1}) {
    EXPECT_EQ(call(vst::effSetProgram, 0, p), 0);
    EXPECT_EQ(call(vst::effGetProgram), 0);
  }
  EXPECT_EQ(values(), before);
}

TEST_F(Opcodes, CanDoTable) {
  // 1 means yes, -1 means no and 0 means that the text is not known. The comparison is exact:
  // "bypass" gets -1, but "Bypass" gets 0, and so does "receiveVstEvents " with its trailing
  // space.
  const struct {
    const char* text;
    std::intptr_t answer;
  } rows[] = {
      {"receiveVstEvents", 1},   {"receiveVstMidiEvent", 1},
      {"sendVstEvents", -1},     {"sendVstMidiEvent", -1},
      {"receiveVstTimeInfo", 1}, {"MPE", 0},
      {"mpcMPESettings", 0},     {"bypass", -1},
      {"offline", -1},           {"Bypass", 0},
      {"receiveVstEvents ", 0},  {"", 0},
      {"midiProgramNames", 0},   {"sendVstTimeInfo", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(host.canDo(row.text), row.answer) << row.text;
  EXPECT_EQ(call(vst::effCanDo, 0, 0, nullptr), 0);
}

TEST_F(Opcodes, OutputPins) {
  vst::VstPinProperties pin;
  const struct {
    const char* label;
    const char* shortLabel;
    std::int32_t flags;
  } expected[] = {{"Out 1", "Out1", 3}, {"Out 2", "Out2", 1}};
  for (std::int32_t i = 0; i < 2; ++i) {
    // The filling is neither zero nor a valid answer, so a field that the plug-in forgets to write
    // shows up in the checks.
    std::memset(&pin, 0x5A, sizeof pin);
    ASSERT_EQ(call(vst::effGetOutputProperties, i, 0, &pin), 1);
    EXPECT_STREQ(pin.label, expected[i].label);
    EXPECT_STREQ(pin.shortLabel, expected[i].shortLabel);
    EXPECT_EQ(pin.flags, expected[i].flags);
    EXPECT_EQ(pin.arrangementType, 0);
    // Starts at the terminator and runs to the end of the array: the rest of the label has to be
    // zeroed, not just ended.
    for (std::size_t b = std::strlen(pin.label); b < sizeof pin.label; ++b)
      EXPECT_EQ(pin.label[b], 0);
    for (char c : pin.future) EXPECT_EQ(c, 0);
  }
  std::memset(&pin, 0x5A, sizeof pin);
  for (std::int32_t bad : {2, -1, 100})
    EXPECT_EQ(call(vst::effGetOutputProperties, bad, 0, &pin), 0);
  EXPECT_EQ(call(vst::effGetOutputProperties, 0, 0, nullptr), 0);
  for (std::int32_t i : {0, 1, -1}) EXPECT_EQ(call(vst::effGetInputProperties, i, 0, &pin), 0);
  // Four bytes of 0x5A read the same in either byte order.
  EXPECT_EQ(pin.flags, 0x5A5A5A5A);  // the rejected calls wrote nothing
}

TEST_F(Opcodes, ParameterProperties) {
  vst::VstParameterProperties p;
  // Short labels are the first seven characters of the name, which leaves room for the terminator
  // in a field of eight: "Chop Mode" becomes "Chop Mo". Parameters with a list of choices run from
  // 0 to their count less one, while the flip seed starts at 1. Continuous parameters and the
  // switch report no integer range, so their limits and steps are 0.
  const struct {
    int index;
    const char* label;
    const char* shortLabel;
    std::int32_t flags;
    std::int32_t minInteger, maxInteger, step;
  } rows[] = {
      {kVolume, "Volume", "Volume", 0, 0, 0, 0},
      {kSample, "Sample", "Sample", 0x0A, 0, 127, 1},
      {kChopMode, "Chop Mode", "Chop Mo", 0x0A, 0, quorlix::kChopModeCount - 1, 1},
      {kSens, "Sensitivity", "Sensiti", 0, 0, 0, 0},
      {kBank, "Bank", "Bank", 0x0A, 0, quorlix::kBankCount - 1, 1},
      {kReverse, "Reverse", "Reverse", vst::kVstParameterIsSwitch, 0, 0, 0},
      {kFlipSeed, "Flip Seed", "Flip Se", 0x0A, 1, 99, 1},
  };
  for (const auto& row : rows) {
    std::memset(&p, 0x5A, sizeof p);
    ASSERT_EQ(call(vst::effGetParameterProperties, row.index, 0, &p), 1) << row.index;
    EXPECT_STREQ(p.label, row.label);
    EXPECT_STREQ(p.shortLabel, row.shortLabel);
    EXPECT_EQ(p.flags, row.flags) << row.index;
    EXPECT_EQ(p.minInteger, row.minInteger) << row.index;
    EXPECT_EQ(p.maxInteger, row.maxInteger) << row.index;
    EXPECT_EQ(p.stepInteger, row.step) << row.index;
    // The large step equals the normal one, 1 for stepped parameters and 0 for the rest.
    EXPECT_EQ(p.largeStepInteger, row.step) << row.index;
    EXPECT_EQ(p.stepFloat, 0.0f);
    EXPECT_EQ(p.smallStepFloat, 0.0f);
    EXPECT_EQ(p.largeStepFloat, 0.0f);
    EXPECT_EQ(p.displayIndex, 0);
    EXPECT_EQ(p.category, 0);
    EXPECT_EQ(p.numParametersInCategory, 0);
    EXPECT_EQ(p.categoryLabel[0], 0);
    for (char c : p.future) EXPECT_EQ(c, 0);
  }
  std::memset(&p, 0x5A, sizeof p);
  for (std::int32_t bad : {-1, kParams})
    EXPECT_EQ(call(vst::effGetParameterProperties, bad, 0, &p), 0);
  EXPECT_EQ(call(vst::effGetParameterProperties, 0, 0, nullptr), 0);
  EXPECT_EQ(p.flags, 0x5A5A5A5A);
}

// The expected value can use -1 as its mark for "unchanged" because a normalised value is never
// negative.
struct ParseRow {
  int index;
  const char* text;
  std::intptr_t result;
  float normalised;  // afterwards; -1: unchanged
};

TEST_F(Opcodes, String2Parameter) {
  // Names must match in case where the row says so: "On" and "off" are taken, "ON" and "gate" are
  // not. Numbers are read up to the first character that does not fit, then clamped. Volume spans
  // 42 dB from -36 to 6, so "-15" gives 21/42 = 0.5, and "12abc" is read as 12 and ends at 1.
  // "1e999" overflows and is clamped to the top, while "nan" is refused. Sample keeps its
  // fraction: 3.6 is not rounded to 4.
  const ParseRow rows[] = {
      {kReverse, "On", 1, 1.0f},
      {kReverse, "off", 1, 0.0f},
      {kReverse, "ON", 0, -1},
      {kReverse, "1", 1, 1.0f},
      {kReverse, "0.4", 1, 0.0f},
      {kPlayMode, "Gate", 1, qxtest::NormalisedChoice(quorlix::PlayMode::kGate)},
      {kPlayMode, "Loop", 1, qxtest::NormalisedChoice(quorlix::PlayMode::kLoop)},
      {kPlayMode, "2", 0, -1},
      {kPlayMode, "gate", 0, -1},
      {kVolume, "12abc", 1, 1.0f},
      {kVolume, "abc", 0, -1},
      {kVolume, "-15", 1, 0.5f},
      {kVolume, "nan", 0, -1},
      {kVolume, "-inf", 1, 0.0f},
      {kVolume, "1e999", 1, 1.0f},
      {kSample, "64", 1, 64.0f / 127.0f},
      {kSample, " 3.6", 1, 3.6f / 127.0f},
  };
  for (const ParseRow& row : rows) {
    // Every row starts from the same value, so a refused text can be told by the 0.25 still being
    // there. Even the on/off and the list parameters return this raw value unrounded.
    host.setParameter(row.index, 0.25f);
    EXPECT_EQ(host.string2Parameter(row.index, row.text), row.result) << row.text;
    const float expected = row.normalised < 0 ? 0.25f : row.normalised;
    EXPECT_NEAR(host.getParameter(row.index), expected, 1e-6f) << row.text;
  }
  EXPECT_EQ(host.string2Parameter(-1, "1"), 0);
  EXPECT_EQ(host.string2Parameter(kParams, "1"), 0);
  EXPECT_EQ(call(vst::effString2Parameter, 0, 0, nullptr), 0);
  // A value entered as text must not be reported back to the host as automation. As the host is
  // shared, the log also covers the tests that ran before this one.
  EXPECT_TRUE(host.automation().empty());
}

// The host process may run with a comma-decimal locale; texts and parsing
// must not follow it.
TEST_F(Opcodes, NumbersIgnoreTheHostsLocale) {
  // The locale belongs to the whole process. The results are therefore collected first and "C" is
  // restored before the first assertion, because a failing ASSERT_EQ leaves the test at once and
  // would pass the German locale on to later tests.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed "
                    "(localedef -i de_DE -f UTF-8 de_DE.UTF-8 makes it)";
  // Shows that the locale really writes a decimal comma; without this the checks below could pass
  // without testing anything.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const std::string localeText = probe;
  // A parser that followed the locale would stop at the point and yield 0.12 in place of 0.125.
  const std::intptr_t r1 = host.string2Parameter(kSens, "12.5");
  const float sens = host.getParameter(kSens);
  const std::intptr_t r2 = host.string2Parameter(kVolume, "-12,5");  // stops at the comma
  const float volume = host.getParameter(kVolume);
  const std::string shown = host.paramDisplay(kVolume);
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(localeText, "1,5") << "the test locale does not use a decimal comma";
  EXPECT_EQ(r1, 1);
  EXPECT_NEAR(sens, 0.125f, 1e-6f);
  EXPECT_EQ(r2, 1);
  // Read as -12 the text gives (-12 + 36) / 42 = 24/42; had the comma counted as a decimal sign,
  // it would be 23.5/42.
  EXPECT_NEAR(volume, 24.0f / 42.0f, 1e-6f);
  EXPECT_EQ(shown.find(','), std::string::npos) << shown;
}

TEST_F(Opcodes, Chunks) {
  // Without a place to put the data pointer, both index values are answered with a size of 0.
  EXPECT_EQ(call(vst::effGetChunk, 0, 0, nullptr), 0);
  EXPECT_EQ(call(vst::effGetChunk, 1, 0, nullptr), 0);
  const char junk[16] = {};
  // A negative size must be refused before any data is read. The cast is needed because the
  // dispatcher takes a pointer to non-const data.
  EXPECT_EQ(call(vst::effSetChunk, 0, -1, const_cast<char*>(junk)), 0);
}

TEST_F(Opcodes, VendorSpecificIgnoresForeignCommands) {
  // Plain numbers and four-character codes are both tried; each unknown command has to be answered
  // with 0, even though a buffer comes with it.
  for (std::int32_t command :
       {0, 1, vst::FourCC('M', 'P', 'c', 'S'), vst::FourCC('s', 'E', 'P', 'M')})
    EXPECT_EQ(host.vendorSpecific(command, 1, buffer), 0) << command;
}

}  // namespace
