// The text rules of names leaving quorlix-host, against the Unicode
// standard's own examples and XML's character table.
#include "tools/cli/text.h"

#include <gtest/gtest.h>

namespace {

// Being a literal, it joins its neighbours at compile time, and it also ends a preceding hex
// escape, which would otherwise swallow following hex digits.
#define R "\xEF\xBF\xBD"

struct Utf8Case {
  const char* name;
  // Built from a plain literal, so a zero byte in a row would cut the input short there.
  std::string bytes;
  std::string valid;
};

// F1 80 80 is a valid start cut short, so it gives one replacement; in E0 80 AF the 80 cannot
// follow E0, so each byte gets its own.
const Utf8Case kUtf8[] = {
    // The standard's example of one U+FFFD per maximal subpart (Table 3-8).
    {"MaximalSubparts", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" R R R "b" R "c" R R "d"},
    {"Overlong", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF", R R R R R R R R R},
    {"Surrogates", "\xED\xA0\x80\xED\xBF\xBF", R R R R R R},
    {"BeyondTheLast", "\xF4\x90\x80\x80\xF5\x80\xFF", R R R R R R R},
    {"TheLastAndTheFirstOfEachLength",
     "\x01\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\x01\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"CutAtTheEnd", "ab\xF0\x9F\x98", "ab" R},
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing row.
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, OneReplacementPerMaximalSubpart) {
  EXPECT_EQ(qxcli::ValidUtf8(GetParam().bytes), GetParam().valid);
}

// Row names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Table, Utf8, ::testing::ValuesIn(kUtf8),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(NamesOut, EachOutputsRules) {
  EXPECT_EQ(qxcli::JsonString(std::string("a\"\\\x01\x1F\x7F\xC0")),
            "\"a\\\"\\\\\\u0001\\u001f\x7F" R "\"");
  // Five replacements: carriage return, 0x01, U+FFFE, U+FFFF, and the U+FFFD already present.
  EXPECT_EQ(
      qxcli::XmlEscape("<&>\"'\t\n\r\x01\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xF0\x90\x80\x80"),
      "&lt;&amp;&gt;&quot;&apos;\t\n" R R R R R "\xF0\x90\x80\x80");
  // The valid character U+009B is escaped as a code point, the stray byte C0 as a byte.
  EXPECT_EQ(qxcli::TerminalText("\x1B[31m\t\x7F\xC2\x9B\xC3\xA9\xC0"),
            "\\x1B[31m\t\\x7F\\u009B\xC3\xA9\\xC0");
  EXPECT_EQ(qxcli::CaseFolded("Loop.wav"), qxcli::CaseFolded("lOOP.WAV"));
  EXPECT_EQ(qxcli::CaseFolded("\xC3\xA9t\xC3\xA9"), qxcli::CaseFolded("\xC3\x89T\xC3\x89"));
  EXPECT_NE(qxcli::CaseFolded("loop"), qxcli::CaseFolded("loops"));
  // Folding goes to upper case and keeps an invalid byte as it is, unlike ValidUtf8.
  EXPECT_EQ(qxcli::CaseFolded("a\xC0"), "A\xC0");
}

#undef R

}  // namespace
