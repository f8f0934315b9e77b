// The parameter model: both mappings, the default texts, the storing paths,
// programs and the lock mask.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "plugin/plugin.h"
#include "tests/unit/shell_probe.h"

namespace {

using mpc::ParameterInfo;
using mpc::Plugin;

// Checks the path of a parameter value: from plain units to the normalised 0..1 range and back,
// into text, and through the setters, programs and locks. Tables of ParameterInfo built by Make
// drive the static mapping and text functions of Plugin. The later tests work on a ProbePlugin,
// whose changes list shows what the instrument was told, and on a FakeHost, whose automation list
// shows what the host was told. Tests that look at a later step alone clear or count those lists
// first.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults describe a linear range with two decimals. Choices are named c0, c1 and so on, so a
// text result shows which index was picked.
ParameterInfo Make(mpc::ParameterKind kind, float min, float max, float skew = 1.0f,
                   bool log = false, int numChoices = 0, int decimals = 2) {
  ParameterInfo info;
  info.kind = kind;
  info.min = min;
  info.max = max;
  info.skew = skew;
  info.log = log;
  info.decimals = decimals;
  for (int i = 0; i < numChoices; ++i) info.choices.push_back("c" + std::to_string(i));
  return info;
}

// The input is a plain value in the normalise table and a normalised one in the denormalise table.
// A tolerance of 0 demands the exact float.
struct MapCase {
  const char* what;
  ParameterInfo info;
  float input;
  float expected;
  float tolerance;
};

// The tables pass no name generator, so their cases are merely numbered; this text is what ties a
// failure to its row.
std::ostream& operator<<(std::ostream& os, const MapCase& c) { return os << c.what; }

// Expected values are worked out by hand: 20 * 1000^0.5 = 632.4555,
// 0.5^2.5 = 0.1767767, 64 / 127 = 0.5039370.
const MapCase kNormalizeCases[] = {
    {"choice5 plain 2", Make(mpc::kChoice, 0, 4, 1, false, 5), 2.0f, 0.5f, 0},
    {"choice5 plain 7", Make(mpc::kChoice, 0, 4, 1, false, 5), 7.0f, 1.0f, 0},
    {"choice5 plain -3", Make(mpc::kChoice, 0, 4, 1, false, 5), -3.0f, 0.0f, 0},
    {"choice1 anything", Make(mpc::kChoice, 0, 0, 1, false, 1), 0.7f, 0.0f, 0},
    {"choice0 anything", Make(mpc::kChoice, 0, 0, 1, false, 0), 3.0f, 0.0f, 0},
    {"int 0..127 plain 64", Make(mpc::kInt, 0, 127), 64.0f, 0.5039370f, 1e-6f},
    {"int 0..127 plain 200", Make(mpc::kInt, 0, 127), 200.0f, 1.0f, 0},
    {"bool plain 0.49", Make(mpc::kBool, 0, 1), 0.49f, 0.0f, 0},
    {"bool plain 0.5", Make(mpc::kBool, 0, 1), 0.5f, 1.0f, 0},
    {"log 20..20000 plain 632.456", Make(mpc::kFloat, 20, 20000, 1, true), 632.4555f, 0.5f, 1e-6f},
    {"log 20..20000 plain 20", Make(mpc::kFloat, 20, 20000, 1, true), 20.0f, 0.0f, 1e-7f},
    {"log 20..20000 plain 5 below range", Make(mpc::kFloat, 20, 20000, 1, true), 5.0f, 0.0f, 0},
    {"log with min 0 falls back to linear", Make(mpc::kFloat, 0, 100, 1, true), 25.0f, 0.25f,
     1e-7f},
    {"skew 0.4 plain 0.1768", Make(mpc::kFloat, 0, 1, 0.4f), 0.1767767f, 0.5f, 1e-6f},
    {"min equals max", Make(mpc::kFloat, 5, 5), 5.0f, 0.0f, 0},
    {"linear -36..6 plain 0", Make(mpc::kFloat, -36, 6), 0.0f, 36.0f / 42.0f, 1e-6f},
    {"linear reversed 10..0 plain 2.5", Make(mpc::kFloat, 10, 0), 2.5f, 0.75f, 1e-7f},
    {"linear plain +inf", Make(mpc::kFloat, -36, 6), kInf, 1.0f, 0},
    {"linear plain -inf", Make(mpc::kFloat, -36, 6), -kInf, 0.0f, 0},
    {"choice plain +inf", Make(mpc::kChoice, 0, 4, 1, false, 5), kInf, 1.0f, 0},
    {"linear plain NaN", Make(mpc::kFloat, -36, 6), kNaN, 0.0f, 0},
    {"choice plain NaN", Make(mpc::kChoice, 0, 4, 1, false, 5), kNaN, 0.0f, 0},
};

// Five choices span 0..4, so 0.49 gives 1.96 and rounds to 2, while 0.625 gives exactly 2.5 and
// must round up to 3. The integer row gives 0.5 * 127 = 63.5, hence 64. The linear row is -36 +
// 0.5 * 42 = -15. Inputs outside 0..1 are clamped first, and NaN counts as 0, so it yields the
// minimum. Tolerances grow with the result: 0.02 at 20000 is one part in a million.
const MapCase kDenormalizeCases[] = {
    {"choice5 0.49", Make(mpc::kChoice, 0, 4, 1, false, 5), 0.49f, 2.0f, 0},
    {"choice5 0.625 is exactly 2.5", Make(mpc::kChoice, 0, 4, 1, false, 5), 0.625f, 3.0f, 0},
    {"choice5 above 1", Make(mpc::kChoice, 0, 4, 1, false, 5), 1.5f, 4.0f, 0},
    {"choice1", Make(mpc::kChoice, 0, 0, 1, false, 1), 1.0f, 0.0f, 0},
    {"int 0..127 0.5", Make(mpc::kInt, 0, 127), 0.5f, 64.0f, 0},
    {"int 1..99 below 0", Make(mpc::kInt, 1, 99), -0.5f, 1.0f, 0},
    {"int top at the largest float below 2^31", Make(mpc::kInt, 0, 2147483520.0f), 1.0f,
     2147483520.0f, 0},
    {"bool exactly 0.5", Make(mpc::kBool, 0, 1), 0.5f, 1.0f, 0},
    {"bool 0.4999", Make(mpc::kBool, 0, 1), 0.4999f, 0.0f, 0},
    {"log 20..20000 0.5", Make(mpc::kFloat, 20, 20000, 1, true), 0.5f, 632.4555f, 2e-3f},
    {"log 20..20000 1", Make(mpc::kFloat, 20, 20000, 1, true), 1.0f, 20000.0f, 0.02f},
    {"skew 0.4 0.5", Make(mpc::kFloat, 0, 1, 0.4f), 0.5f, 0.1767767f, 1e-6f},
    {"min equals max", Make(mpc::kFloat, 5, 5), 0.3f, 5.0f, 0},
    {"linear -36..6 0.5", Make(mpc::kFloat, -36, 6), 0.5f, -15.0f, 1e-5f},
    {"linear above 1", Make(mpc::kFloat, -36, 6), 3.0f, 6.0f, 0},
    {"linear NaN reads as 0", Make(mpc::kFloat, -36, 6), kNaN, -36.0f, 0},
};

class NormalizeTest : public testing::TestWithParam<MapCase> {};
// Some rows by hand: choice 2 of 0..4 is 2 / 4 = 0.5; the reversed range 10..0 at 2.5 is (2.5 -
// 10) / (0 - 10) = 0.75; skew 0.4 raises 0.1767767 to the power 0.4, giving 0.5. An empty range or
// a lone choice has no width to divide by and must give 0.
TEST_P(NormalizeTest, GivesTheExpectedNormalisedValue) {
  const MapCase& c = GetParam();
  const float got = Plugin::normalize(c.info, c.input);
  EXPECT_NEAR(got, c.expected, c.tolerance);
  // The bounds are checked apart from the tolerance: a result of -0.00000005 would pass a
  // tolerance of 1e-7 but still lies outside the range.
  EXPECT_GE(got, 0.0f);
  EXPECT_LE(got, 1.0f);
}
INSTANTIATE_TEST_SUITE_P(Table, NormalizeTest, testing::ValuesIn(kNormalizeCases));

class DenormalizeTest : public testing::TestWithParam<MapCase> {};
TEST_P(DenormalizeTest, GivesTheExpectedPlainValue) {
  const MapCase& c = GetParam();
  EXPECT_NEAR(Plugin::denormalize(c.info, c.input), c.expected, c.tolerance);
}
INSTANTIATE_TEST_SUITE_P(Table, DenormalizeTest, testing::ValuesIn(kDenormalizeCases));

// The float mappings are each other's inverse across the whole range.
TEST(ParameterMapping, FloatMappingsRoundTrip) {
  // One range for each float mapping: logarithmic, skewed and linear. Integers would not return to
  // their start, since they round: 0.05 of 0..10 is 0.5, which becomes 1 and then 0.1.
  const ParameterInfo infos[] = {Make(mpc::kFloat, 20, 20000, 1, true),
                                 Make(mpc::kFloat, 0, 500, 0.4f), Make(mpc::kFloat, -24, 24)};
  for (const ParameterInfo& info : infos)
    for (int i = 0; i <= 20; ++i) {
      // Steps of 0.05 with both ends included, where the logarithm and the power are most likely
      // to drift past the range.
      const float n = static_cast<float>(i) / 20.0f;
      EXPECT_NEAR(Plugin::normalize(info, Plugin::denormalize(info, n)), n, 2e-6f)
          << "min " << info.min << " skew " << info.skew << " log " << info.log;
    }
}

// The value here is plain, not normalised, and need not lie within the parameter's range.
struct TextCase {
  const char* what;
  ParameterInfo info;
  float plain;
  const char* expected;
};
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.what; }

// The sign goes only when the rounded text is zero: -0.001 prints 0.00, but -0.01 keeps its minus.
// Integers round halves away from zero and are limited to the int range, not to the parameter's
// own: 3e9 on a 0..10 parameter prints 2147483647. The limit has to precede the conversion,
// because converting an oversized float to int is undefined. Choices round first and then clamp,
// so 1.5 and 9 both pick c2 of three.
const TextCase kTextCases[] = {
    {"float2 -0.001 loses its sign", Make(mpc::kFloat, -1, 1), -0.001f, "0.00"},
    {"float2 -0.01", Make(mpc::kFloat, -1, 1), -0.01f, "-0.01"},
    {"float2 3.14159", Make(mpc::kFloat, 0, 10), 3.14159f, "3.14"},
    {"float0 -0.4", Make(mpc::kFloat, -1, 1, 1, false, 0, 0), -0.4f, "0"},
    {"float1 -12.5", Make(mpc::kFloat, -36, 6, 1, false, 0, 1), -12.5f, "-12.5"},
    {"float0 18000", Make(mpc::kFloat, 40, 18000, 1, true, 0, 0), 18000.0f, "18000"},
    {"int 3.5 rounds away", Make(mpc::kInt, 0, 10), 3.5f, "4"},
    {"int -2.5 rounds away", Make(mpc::kInt, -10, 10), -2.5f, "-3"},
    // 2147483520 is the largest float below 2^31 and fits an int exactly.
    {"int largest float below 2^31", Make(mpc::kInt, 0, 2147483520.0f), 2147483520.0f,
     "2147483520"},
    {"int past the int range saturates", Make(mpc::kInt, 0, 10), 3e9f, "2147483647"},
    {"choice without choices", Make(mpc::kChoice, 0, 0), 0.0f, ""},
    {"choice 9 of 3 is the third", Make(mpc::kChoice, 0, 2, 1, false, 3), 9.0f, "c2"},
    {"choice -1 is the first", Make(mpc::kChoice, 0, 2, 1, false, 3), -1.0f, "c0"},
    {"choice 1.5 rounds to the third", Make(mpc::kChoice, 0, 2, 1, false, 3), 1.5f, "c2"},
    {"bool 0.5", Make(mpc::kBool, 0, 1), 0.5f, "On"},
    {"bool 0.49", Make(mpc::kBool, 0, 1), 0.49f, "Off"},
};

class DefaultTextTest : public testing::TestWithParam<TextCase> {};
TEST_P(DefaultTextTest, PrintsTheExpectedText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(Plugin::defaultValueText(c.info, c.plain), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Table, DefaultTextTest, testing::ValuesIn(kTextCases));

// A host with a comma-decimal locale still sees points.
TEST(DefaultText, IgnoresTheProcessLocale) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed "
                    "(localedef -i de_DE -f UTF-8 de_DE.UTF-8 makes it)";
  }
  // Prints 1.5 with the C library to prove that the locale really uses a comma; otherwise the test
  // could pass without testing anything.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const std::string seen = probe;
  const std::string text = Plugin::defaultValueText(Make(mpc::kFloat, 0, 10), 3.14159f);
  // The locale belongs to the whole process, so it is reset before the assertion, which may leave
  // the test early and would otherwise pass the comma on to later tests.
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(seen, "1,5") << "the test locale does not use a decimal comma";
  EXPECT_EQ(text, "3.14");
}

// Defaults are given in plain units but stored normalised: 0 in -36..6 is 36 / 42. Adding a
// parameter returns its index and reports no change, and the roles stay at -1 until someone
// assigns them.
TEST(ParameterModel, AddParameterStoresTheDefaultsNormalisedValue) {
  shelltest::ProbePlugin p;
  EXPECT_EQ(p.add(mpc::kFloat, "gain", -36, 6, 0), 0);
  EXPECT_EQ(p.add(mpc::kInt, "steps", 0, 127, 64), 1);
  ASSERT_EQ(p.numParameters(), 2);
  EXPECT_NEAR(p.getParameterNormalized(0), 36.0f / 42.0f, 1e-6f);
  EXPECT_NEAR(p.getParameterNormalized(1), 64.0f / 127.0f, 1e-6f);
  EXPECT_TRUE(p.changes.empty());
  for (std::int32_t role : p.roleParams) EXPECT_EQ(role, -1);
}

TEST(ParameterModel, SetParameterPlainStoresTheInputButReportsTheQuantisedValue) {
  shelltest::ProbePlugin p;
  p.add(mpc::kInt, "steps", 0, 10, 0);
  p.setParameterPlain(0, 3.7f);
  // The stored value is 3.7 / 10, not the 0.4 that belongs to the rounded 4. Rounding happens on
  // the way out, in the change report and in the plain getter.
  EXPECT_NEAR(p.getParameterNormalized(0), 0.37f, 1e-6f);
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0].index, 0);
  EXPECT_EQ(p.changes[0].plain, 4.0f);
  EXPECT_EQ(p.getParameterPlain(0), 4.0f);
}

TEST(ParameterModel, SettersClampAndIgnoreBadInput) {
  shelltest::ProbePlugin p;
  p.add(mpc::kFloat, "gain", 0, 1, 0.25f);
  p.setParameterNormalized(0, 1.7f);
  EXPECT_EQ(p.getParameterNormalized(0), 1.0f);
  p.setParameterNormalized(0, -0.2f);
  EXPECT_EQ(p.getParameterNormalized(0), 0.0f);
  // Drops the reports of the two clamped calls, so the count below covers just the group that
  // follows.
  p.changes.clear();

  // The one valid call of this group. The five after it, two with NaN, one at index -1 and two at
  // index 1 just past the end, must neither alter the value nor report a change.
  p.setParameterNormalized(0, 0.5f);
  p.setParameterNormalized(0, kNaN);
  p.setParameterPlain(0, kNaN);
  p.setParameterNormalized(-1, 0.3f);
  p.setParameterNormalized(1, 0.3f);
  p.setParameterPlain(1, 0.3f);
  EXPECT_EQ(p.getParameterNormalized(0), 0.5f);
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_FALSE(std::isnan(p.changes[0].plain));

  // Infinity is clamped to the top of the range, unlike NaN, which is ignored. Reads at a bad
  // index give 0 or an empty text.
  p.setParameterPlain(0, kInf);
  EXPECT_EQ(p.getParameterNormalized(0), 1.0f);
  EXPECT_EQ(p.getParameterPlain(7), 0.0f);
  EXPECT_EQ(p.getParameterNormalized(-3), 0.0f);
  EXPECT_EQ(p.parameterText(5), "");
}

TEST(ParameterModel, ParameterTextPrefersTheInstrumentsText) {
  shelltest::ProbePlugin p;
  p.add(mpc::kFloat, "gain", 0, 10, 2.5f);
  EXPECT_EQ(p.parameterText(0), "2.50");
  // Starts outside the 0..10 range, so a formatter that was never called cannot be mistaken for
  // one that got the right value.
  float seen = -1.0f;
  // The formatter gets the plain value, 2.5, not the normalised 0.25. Returning true makes its
  // text replace the default one.
  p.formatter = [&](std::int32_t, std::string& text, float plain) {
    seen = plain;
    text = "custom";
    return true;
  };
  EXPECT_EQ(p.parameterText(0), "custom");
  EXPECT_FLOAT_EQ(seen, 2.5f);
}

TEST(ParameterModel, SetParameterAndNotifyTellsTheHostOnlyOfChanges) {
  shelltest::FakeHost host;
  shelltest::ProbePlugin p;
  p.add(mpc::kInt, "steps", 0, 10, 5);
  vst::AEffect record{};
  p.effect = &record;
  p.hostCallback = &shelltest::FakeHost::Callback;

  // Setting the value it already has must reach neither the host nor the instrument.
  p.setParameterAndNotify(0, 5.0f);  // already 5
  EXPECT_TRUE(host.automation.empty());
  EXPECT_TRUE(p.changes.empty());

  p.setParameterAndNotify(0, 8.0f);
  ASSERT_EQ(host.automation.size(), 1u);
  EXPECT_EQ(host.automation[0].index, 0);
  // The host hears the normalised 0.8, while the instrument hears the plain 8 for the same change.
  EXPECT_NEAR(host.automation[0].value, 0.8f, 1e-6f);
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_EQ(p.changes[0].plain, 8.0f);

  // A bad index and NaN leave the host's list at its one entry.
  p.setParameterAndNotify(3, 1.0f);
  p.setParameterAndNotify(0, kNaN);
  EXPECT_EQ(host.automation.size(), 1u);

  // Without a callback the value is still stored; just the message to the host is dropped.
  p.hostCallback = nullptr;
  p.setParameterAndNotify(0, 2.0f);
  EXPECT_EQ(p.getParameterPlain(0), 2.0f);
  EXPECT_EQ(host.automation.size(), 1u);
}

TEST(Programs, SelectProgramWithoutProgramsChangesNothing) {
  shelltest::ProbePlugin p;
  p.add(mpc::kFloat, "gain", 0, 1, 0.5f);
  // Index 0 equals currentProgram but is out of range here, as the list is empty, so not even the
  // dirty flag may be set.
  p.selectProgram(0);
  EXPECT_EQ(p.currentProgram, 0);
  EXPECT_FALSE(p.paramsDirty.load());
  EXPECT_TRUE(p.changes.empty());
}

TEST(Programs, SelectProgramSetsItsValuesAndMarksTheBlock) {
  shelltest::ProbePlugin p;
  p.add(mpc::kFloat, "a", 0, 10, 1);
  p.add(mpc::kInt, "b", 0, 10, 1);
  p.add(mpc::kFloat, "c", 0, 10, 1);
  p.programs.push_back({"First", {2.0f, 3.0f, 4.0f}});
  p.programs.push_back({"Short", {9.0f}});

  // Below the list, one past its end and far beyond it: all are refused before any state changes.
  for (std::int32_t bad : {-1, 2, 100}) p.selectProgram(bad);
  EXPECT_EQ(p.currentProgram, 0);
  EXPECT_FALSE(p.paramsDirty.load());

  // Short holds one value for three parameters, so the first becomes 9 and the others keep their
  // default of 1. That is also why one change is reported below, not three.
  p.selectProgram(1);
  EXPECT_EQ(p.currentProgram, 1);
  EXPECT_TRUE(p.paramsDirty.load());
  EXPECT_FLOAT_EQ(p.getParameterPlain(0), 9.0f);
  EXPECT_FLOAT_EQ(p.getParameterPlain(1), 1.0f);  // beyond the program's values
  EXPECT_FLOAT_EQ(p.getParameterPlain(2), 1.0f);
  ASSERT_EQ(p.changes.size(), 1u);
}

TEST(Programs, LockedParametersKeepTheirValues) {
  shelltest::ProbePlugin p;
  // The order of these calls fixes the indices, and both lockGroups and the program's values are
  // matched to parameters by that index.
  const int mpeOn = p.add(mpc::kBool, "mpe", 0, 1, 1);
  const int mpeLock = p.add(mpc::kBool, "mpelock", 0, 1, 1);
  const int lock = p.add(mpc::kBool, "lock", 0, 1, 0);
  const int a = p.add(mpc::kFloat, "a", 0, 10, 1);
  const int b = p.add(mpc::kFloat, "b", 0, 10, 1);
  const int c = p.add(mpc::kFloat, "c", 0, 10, 1);
  p.lockGroups = {0, 0, 0, 1, 2};  // a follows the MPE lock, b the general lock; c has no entry
  // The first three values repeat the current mpe, mpelock and lock settings, so loading the
  // program leaves the lock switches as they are.
  p.programs.push_back({"P", {1, 1, 0, 5, 6, 7}});

  // Without the MPE-enabled role, nothing is locked.
  p.roleParams[mpc::kMpeLockParam] = mpeLock;
  p.roleParams[mpc::kLockParam] = lock;
  EXPECT_EQ(p.lockMask(), 0u);

  p.roleParams[mpc::kMpeEnabledParam] = mpeOn;
  // Group 1 answers to bit 0 and group 2 to bit 1. MPE and its lock are on and the general lock is
  // off, so the mask is 1.
  EXPECT_EQ(p.lockMask(), 1u);
  EXPECT_TRUE(p.isLocked(a, 1u));
  EXPECT_FALSE(p.isLocked(b, 1u));
  // Even with both bits set, a parameter without a group entry is free, and so is an invalid
  // index.
  EXPECT_FALSE(p.isLocked(c, 3u));
  EXPECT_FALSE(p.isLocked(-1, 3u));
  EXPECT_FALSE(p.isLocked(a, 0u));

  // The program offers 5, 6 and 7 to a, b and c. With mask 1, a keeps its 1 while b and c take
  // their new values.
  p.selectProgram(0);
  EXPECT_FLOAT_EQ(p.getParameterPlain(a), 1.0f);
  EXPECT_FLOAT_EQ(p.getParameterPlain(b), 6.0f);
  EXPECT_FLOAT_EQ(p.getParameterPlain(c), 7.0f);

  // Swapping the two switches moves the lock from bit 0 to bit 1, so the mask goes from 1 to 2.
  p.setParameterPlain(lock, 1.0f);
  p.setParameterPlain(mpeLock, 0.0f);
  EXPECT_EQ(p.lockMask(), 2u);
}

}  // namespace
