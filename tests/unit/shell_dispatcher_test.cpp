// Dispatcher rows that depend on the plug-in's own description (long names,
// programs, effects rather than instruments, MPE roles), driven through the
// record that MakeEffect builds around a test plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/vst2.h"
#include "tests/unit/shell_probe.h"

namespace {

using shelltest::ProbePlugin;

// Wraps a ProbePlugin in an effect record and checks what the record's dispatcher returns and
// writes for each opcode. Fixture tests adjust the plug-in, call make(), and then go through
// call() or text(). The plug-in pointer stays in use after make(), so several tests change the
// description between two calls and expect the next answer to follow. The tests without the
// fixture build their own record and end it with effClose. k40 and k70 are longer than the text
// limits under test, so a cut shows in the result.
const std::string k40 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 characters
const std::string k70 = k40 + "opqrstuvwxyz0123456789ABCDEFGH";      // 70 characters

// Four parameters, one of each kind: 0 is a float, 1 an int, 2 a choice and 3 a bool that is not
// automatable. Index 4 is therefore the first one out of range, which the tests below rely on;
// adding a parameter here would change their meaning.
class Described : public testing::Test {
 protected:
  void SetUp() override {
    plugin = new ProbePlugin;
    plugin->add(mpc::kFloat, "gain", 0, 1, 0.5f);
    plugin->params[0].name = k40;
    plugin->params[0].unit = k40;
    plugin->add(mpc::kInt, "steps", -3.0f, 7.0f, 0);
    plugin->add(mpc::kChoice, "mode", 0, 2, 1, {"A", "B", "C"});
    plugin->add(mpc::kBool, "on", 0, 1, 0);
    plugin->params[3].automatable = false;
  }
  // The tests delete neither the plug-in nor the record; effClose is the one call that ends them,
  // and it is skipped while no record exists.
  void TearDown() override {
    if (effect) effect->dispatcher(effect, vst::effClose, 0, 0, nullptr, 0.0f);
  }
  // Kept out of SetUp so that a test can first set what it needs, such as names, programs or
  // channel counts, before the record is built from the plug-in.
  void make() { effect = mpc::MakeEffect(plugin, nullptr); }
  std::intptr_t call(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                     void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  // Fills a buffer with 'x' so the terminator's position shows.
  std::string text(std::int32_t opcode, std::int32_t index, std::intptr_t* result = nullptr) {
    char buffer[200];
    std::memset(buffer, 'x', sizeof buffer);
    // Ends the string inside the buffer even if the call writes nothing; the result is then 199
    // times 'x', which no expected text equals.
    buffer[sizeof buffer - 1] = '\0';
    const std::intptr_t r = call(opcode, index, 0, buffer);
    if (result) *result = r;
    return buffer;
  }

  ProbePlugin* plugin = nullptr;
  vst::AEffect* effect = nullptr;
};

// The 31 characters exclude the terminator: k40 comes back as A to Z followed by a to e.
TEST_F(Described, ParameterTextsAreCutTo31Characters) {
  make();
  EXPECT_EQ(text(vst::effGetParamName, 0), k40.substr(0, 31));
  EXPECT_EQ(text(vst::effGetParamLabel, 0), k40.substr(0, 31));
  // Set after make(), so the display text has to be asked for at the time of the call. Returning
  // true marks the text as supplied by the formatter.
  plugin->formatter = [](std::int32_t, std::string& t, float) {
    t = k70;
    return true;
  };
  EXPECT_EQ(text(vst::effGetParamDisplay, 0), k70.substr(0, 31));
}

TEST_F(Described, DisplayTextIsComputedEvenWithoutABuffer) {
  make();
  int calls = 0;
  plugin->formatter = [&](std::int32_t, std::string&, float) {
    ++calls;
    return false;
  };
  // Index 1 exists, so the formatter runs although there is nowhere to write. Index 9 does not, so
  // the count must stay at 1.
  EXPECT_EQ(call(vst::effGetParamDisplay, 1, 0, nullptr), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(call(vst::effGetParamDisplay, 9, 0, nullptr), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(Described, ParameterPropertiesFollowTheKind) {
  make();
  vst::VstParameterProperties props;
  // A nonzero fill makes untouched bytes visible: categoryLabel and future can only read 0 if the
  // call cleared them.
  std::memset(&props, 0x5A, sizeof props);
  ASSERT_EQ(call(vst::effGetParameterProperties, 0, 0, &props), 1);
  EXPECT_EQ(std::string(props.label), k40);  // 40 fits within 63
  EXPECT_EQ(std::string(props.shortLabel), k40.substr(0, 7));
  EXPECT_EQ(props.flags, 0);
  EXPECT_EQ(props.stepFloat, 0.0f);
  EXPECT_EQ(props.categoryLabel[0], 0);
  EXPECT_EQ(props.future[15], 0);

  ASSERT_EQ(call(vst::effGetParameterProperties, 1, 0, &props), 1);
  EXPECT_EQ(props.flags, 0x0A);
  EXPECT_EQ(props.minInteger, -3);
  EXPECT_EQ(props.maxInteger, 7);
  EXPECT_EQ(props.stepInteger, 1);
  EXPECT_EQ(props.largeStepInteger, 1);

  ASSERT_EQ(call(vst::effGetParameterProperties, 2, 0, &props), 1);
  EXPECT_EQ(props.flags, 0x0A);
  EXPECT_EQ(props.minInteger, 0);
  EXPECT_EQ(props.maxInteger, 2);

  ASSERT_EQ(call(vst::effGetParameterProperties, 3, 0, &props), 1);
  EXPECT_EQ(props.flags, vst::kVstParameterIsSwitch);
  // props still holds the answer for the choice parameter, whose maximum was 2, so 0 here shows
  // that each call starts from a cleared structure.
  EXPECT_EQ(props.maxInteger, 0);

  EXPECT_EQ(call(vst::effGetParameterProperties, 4, 0, &props), 0);
  EXPECT_EQ(call(vst::effGetParameterProperties, 0, 0, nullptr), 0);
}

// Integer bounds are truncated toward zero, not rounded or floored; the
// largest float below 2^31 still fits and is reported as it is.
TEST(ParameterProperties, IntegerBoundsAreTruncatedTowardZero) {
  ProbePlugin* p = new ProbePlugin;
  // -3.7 becomes -3, where floor and rounding would both give -4; 7.9 becomes 7, where rounding
  // would give 8.
  p->add(mpc::kInt, "frac", -3.7f, 7.9f, 0);
  p->add(mpc::kChoice, "neg", -0.9f, 2.5f, 0, {"A", "B"});
  p->add(mpc::kInt, "wide", -2147483648.0f, 2147483520.0f, 0);
  // Both bounds lie outside 32 bits and must saturate at INT32_MIN and INT32_MAX. A plain cast of
  // such a float is undefined in C++, so the range has to be checked before converting.
  p->add(mpc::kInt, "huge", -1e10f, 1e10f, 0);
  vst::AEffect* e = mpc::MakeEffect(p, nullptr);
  const struct {
    std::int32_t index, minInteger, maxInteger;
  } rows[] = {{0, -3, 7}, {1, 0, 2}, {2, INT32_MIN, 2147483520}, {3, INT32_MIN, INT32_MAX}};
  for (const auto& row : rows) {
    vst::VstParameterProperties props;
    std::memset(&props, 0x5A, sizeof props);
    ASSERT_EQ(e->dispatcher(e, vst::effGetParameterProperties, row.index, 0, &props, 0.0f), 1);
    EXPECT_EQ(props.flags, 0x0A) << row.index;
    EXPECT_EQ(props.minInteger, row.minInteger) << row.index;
    EXPECT_EQ(props.maxInteger, row.maxInteger) << row.index;
  }
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

TEST_F(Described, LongLabelsAreCutTo63AndShortLabelsTo7) {
  // k40 would fit within 63 characters and show no cut, hence the longer name.
  plugin->params[0].name = k70;
  make();
  vst::VstParameterProperties props;
  ASSERT_EQ(call(vst::effGetParameterProperties, 0, 0, &props), 1);
  EXPECT_EQ(std::string(props.label), k70.substr(0, 63));
}

TEST_F(Described, NamesAreCutPerOpcode) {
  // Both names are the same text, so only the limit of each opcode differs: 32, 64 and 64. k70
  // lives as long as the program, which keeps these pointers valid.
  plugin->name = k70.c_str();
  plugin->vendor = k70.c_str();
  make();
  std::intptr_t r = 0;
  EXPECT_EQ(text(vst::effGetEffectName, 0, &r), k70.substr(0, 32));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(text(vst::effGetProductString, 0, &r), k70.substr(0, 64));
  EXPECT_EQ(r, 1);
  EXPECT_EQ(text(vst::effGetVendorString, 0, &r), k70.substr(0, 64));
  EXPECT_EQ(r, 1);
  plugin->name = nullptr;  // a null source gives the empty text
  EXPECT_EQ(text(vst::effGetEffectName, 0), "");
}

TEST_F(Described, ProgramNamesComeFromTheTable) {
  plugin->programs.push_back({k40, {}});
  plugin->programs.push_back({"Second", {}});
  make();
  EXPECT_EQ(effect->numPrograms, 2);
  std::intptr_t r = 0;
  EXPECT_EQ(text(vst::effGetProgramName, 0, &r), k40.substr(0, 24));
  // This opcode returns 0 even though it wrote the name; only the indexed form below reports
  // success by its result.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(text(vst::effGetProgramNameIndexed, 1, &r), "Second");
  EXPECT_EQ(r, 1);
  text(vst::effGetProgramNameIndexed, 2, &r);
  EXPECT_EQ(r, 0);
  text(vst::effGetProgramNameIndexed, -1, &r);
  EXPECT_EQ(r, 0);
  // The result says whether the program exists, so it is 1 even without a buffer to write to.
  EXPECT_EQ(call(vst::effGetProgramNameIndexed, 1, 0, nullptr), 1);
  call(vst::effSetProgram, 0, 1);
  EXPECT_EQ(call(vst::effGetProgram), 1);
  EXPECT_EQ(text(vst::effGetProgramName, 0), "Second");
  // Written directly, since the point is how the name lookup copes with a current index beyond the
  // two programs.
  plugin->currentProgram = 5;  // out of range: the empty name
  EXPECT_EQ(text(vst::effGetProgramName, 0), "");
  // A program index that does not fit 32 bits names no program.
  plugin->currentProgram = 0;
  // Cut to 32 bits, 2^32 + 1 would be 1 and select "Second"; the current program must stay 0
  // instead. Where intptr_t has 32 bits the value cannot be passed at all, so the check is
  // skipped.
  if (sizeof(std::intptr_t) == 8) {
    call(vst::effSetProgram, 0, static_cast<std::intptr_t>((std::int64_t{1} << 32) + 1));
    EXPECT_EQ(call(vst::effGetProgram), 0);
  }
}

TEST_F(Described, AnEffectReportsEffectAnswers) {
  plugin->isInstrument = false;
  plugin->numInputs = 2;
  plugin->numOutputs = 3;
  make();
  EXPECT_EQ(effect->flags, 0x30);
  EXPECT_EQ(call(vst::effGetPlugCategory), vst::kPlugCategEffect);
  char receive[] = "receiveVstMidiEvent";
  EXPECT_EQ(call(vst::effCanDo, 0, 0, receive), -1);
  EXPECT_EQ(call(vst::effGetNumMidiInputChannels), 0);
  // Changed after make(): the same question now gets 1 instead of -1, so these answers are worked
  // out per call and not stored in the record.
  plugin->receivesMidi = true;
  plugin->sendsMidi = true;
  EXPECT_EQ(call(vst::effCanDo, 0, 0, receive), 1);
  char send[] = "sendVstEvents";
  EXPECT_EQ(call(vst::effCanDo, 0, 0, send), 1);
  EXPECT_EQ(call(vst::effGetNumMidiInputChannels), 16);
  EXPECT_EQ(call(vst::effGetNumMidiOutputChannels), 16);

  vst::VstPinProperties pin;
  // Of three outputs only the first reports 3; the last, left without a partner, reports 1 like
  // the second. The two inputs below give 3 and 1.
  const std::int32_t outFlags[] = {3, 1, 1};
  for (std::int32_t i = 0; i < 3; ++i) {
    std::memset(&pin, 0x5A, sizeof pin);
    ASSERT_EQ(call(vst::effGetOutputProperties, i, 0, &pin), 1);
    EXPECT_EQ(pin.flags, outFlags[i]) << i;
    EXPECT_EQ(std::string(pin.label), "Out " + std::to_string(i + 1));
    EXPECT_EQ(std::string(pin.shortLabel), "Out" + std::to_string(i + 1));
    EXPECT_EQ(pin.arrangementType, 0);
    EXPECT_EQ(pin.future[47], 0);
  }
  ASSERT_EQ(call(vst::effGetInputProperties, 1, 0, &pin), 1);
  EXPECT_EQ(std::string(pin.label), "In 2");
  EXPECT_EQ(std::string(pin.shortLabel), "In2");
  EXPECT_EQ(pin.flags, 1);
  ASSERT_EQ(call(vst::effGetInputProperties, 0, 0, &pin), 1);
  EXPECT_EQ(pin.flags, 3);
  EXPECT_EQ(call(vst::effGetInputProperties, 2, 0, &pin), 0);
}

TEST_F(Described, TheMpeTextsFollowTheMpeRole) {
  make();
  char mpe[] = "MPE";
  char settings[] = "mpcMPESettings";
  EXPECT_EQ(call(vst::effCanDo, 0, 0, mpe), 0);
  // Gives the role to parameter 3, the bool named "on". Until a parameter holds the role the
  // answer is 0; afterwards both texts get 1.
  plugin->roleParams[mpc::kMpeEnabledParam] = 3;
  EXPECT_EQ(call(vst::effCanDo, 0, 0, mpe), 1);
  EXPECT_EQ(call(vst::effCanDo, 0, 0, settings), 1);
}

TEST_F(Described, AutomatableFlagIsReported) {
  make();
  EXPECT_EQ(call(vst::effCanBeAutomated, 0), 1);
  EXPECT_EQ(call(vst::effCanBeAutomated, 3), 0);
  EXPECT_EQ(call(vst::effCanBeAutomated, 4), 0);
}

// One row of the parsing table. For refused text, `stored` is the parameter's default, which
// proves that the value was left alone.
struct ParseCase {
  std::int32_t index;
  const char* text;
  std::intptr_t result;
  float stored;  // normalised value afterwards
};

class String2ParameterTest : public testing::TestWithParam<ParseCase> {};

TEST_P(String2ParameterTest, ParsesByKind) {
  ProbePlugin* p = new ProbePlugin;
  p->add(mpc::kFloat, "gain", 0, 20, 5);                                // 0.25
  p->add(mpc::kChoice, "mode", 0, 3, 1, {"Low", "High", "2", "Band"});  // 1/3
  p->add(mpc::kBool, "on", 0, 1, 0);                                    // 0
  // A choice without any choices: no text can match, so even "0" is refused.
  p->add(mpc::kChoice, "none", 0, 0, 0);                                // 0
  vst::AEffect* e = mpc::MakeEffect(p, nullptr);
  const ParseCase& c = GetParam();
  // The dispatcher takes a pointer to writable memory, so the literal is copied together with its
  // terminator.
  std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
  EXPECT_EQ(e->dispatcher(e, vst::effString2Parameter, c.index, 0, text.data(), 0.0f), c.result);
  EXPECT_NEAR(p->getParameterNormalized(c.index), c.stored, 1e-6f);
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

// Floats take the leading number and clamp it: "  12xyz" in 0 to 20 gives 12 / 20 = 0.6, and "300"
// gives 1. Infinities clamp too, but NaN is refused. Choices match by exact name only, so "3" is
// not read as an index. Bools accept "On", "on" or a number, which counts as on from 0.5 upwards.
INSTANTIATE_TEST_SUITE_P(
    Table, String2ParameterTest,
    testing::Values(ParseCase{0, "12", 1, 0.6f}, ParseCase{0, "  12xyz", 1, 0.6f},
                    ParseCase{0, "1.5e1", 1, 0.75f}, ParseCase{0, "300", 1, 1.0f},
                    ParseCase{0, "-3", 1, 0.0f}, ParseCase{0, "inf", 1, 1.0f},
                    ParseCase{0, "-infinity", 1, 0.0f}, ParseCase{0, "1e300", 1, 1.0f},
                    ParseCase{0, "abc", 0, 0.25f}, ParseCase{0, "", 0, 0.25f},
                    ParseCase{0, "nan", 0, 0.25f}, ParseCase{0, "-NaN(1)", 0, 0.25f},
                    ParseCase{1, "High", 1, 1.0f / 3.0f}, ParseCase{1, "Band", 1, 1.0f},
                    ParseCase{1, "2", 1, 2.0f / 3.0f},  // a choice named "2"
                    ParseCase{1, "3", 0, 1.0f / 3.0f}, ParseCase{1, "band", 0, 1.0f / 3.0f},
                    ParseCase{1, "Low ", 0, 1.0f / 3.0f}, ParseCase{2, "On", 1, 1.0f},
                    ParseCase{2, "on", 1, 1.0f}, ParseCase{2, "ON", 0, 0.0f},
                    ParseCase{2, "1", 1, 1.0f}, ParseCase{2, "0.4", 1, 0.0f},
                    ParseCase{2, "0.5", 1, 1.0f}, ParseCase{2, "nan", 0, 0.0f},
                    ParseCase{3, "0", 0, 0.0f}));

TEST(String2Parameter, RejectsBadIndicesAndNullText) {
  ProbePlugin* p = new ProbePlugin;
  p->add(mpc::kFloat, "gain", 0, 20, 5);
  vst::AEffect* e = mpc::MakeEffect(p, nullptr);
  char text[] = "3";
  EXPECT_EQ(e->dispatcher(e, vst::effString2Parameter, -1, 0, text, 0.0f), 0);
  EXPECT_EQ(e->dispatcher(e, vst::effString2Parameter, 1, 0, text, 0.0f), 0);
  EXPECT_EQ(e->dispatcher(e, vst::effString2Parameter, 0, 0, nullptr, 0.0f), 0);
  // Refused calls must not reach parameterChanged either, not even with the old value.
  EXPECT_TRUE(p->changes.empty());
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0.0f);
}

TEST(MakeEffect, WithoutAPluginGivesNoRecord) {
  EXPECT_EQ(mpc::MakeEffect(nullptr, nullptr), nullptr);
}

}  // namespace
