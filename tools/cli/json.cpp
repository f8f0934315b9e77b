/*
 * Reads JSON text into a tree of JsonValue by recursive descent, with one cursor moving over a
 * borrowed string. ParseJson starts value() at the root, which calls itself for members and items
 * and string() for keys and texts. A failure travels up as false, and the first message recorded
 * is the one reported. Lookups on the finished tree return null or the fallback when a name is
 * missing or has another type.
 */
#include "tools/cli/json.h"

#include <cstdlib>

#include "plugin/c_locale.h"

namespace qxcli {
namespace {

// Bounds the recursion of value(). The root has depth 0, so 65 nested arrays are read and a 66th
// is refused.
constexpr int kMaxDepth = 64;

struct Parser {
  const std::string& s;
  std::size_t p = 0;
  std::string error;

  void skip() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  }
  // Returns false in each case so callers can return its result directly. The offset is where the
  // cursor stands, which may be just past the offending byte.
  bool fail(const char* what) {
    if (error.empty()) error = std::string(what) + " at byte " + std::to_string(p);
    return false;
  }
  // Needs the cursor inside the text, which value() has checked. What follows the word is left to
  // the caller: "truex" reads as true, then fails as trailing characters at byte 4.
  bool literal(const char* word) {
    std::size_t n = 0;
    while (word[n]) ++n;
    if (s.compare(p, n, word) != 0) return fail("unknown literal");
    p += n;
    return true;
  }
  // Expects a code point up to 0x10FFFF that is no surrogate, as string() ensures. For example,
  // 0xE9 becomes the two bytes C3 A9.
  static void putUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool hex4(unsigned& v) {
    // Checked once up front, so the loop can read four bytes without testing the end.
    if (p + 4 > s.size()) return fail("short \\u escape");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s[p++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return fail("bad \\u escape");
    }
    return true;
  }
  // Enter with the cursor on the opening quote; on success it stands after the closing one. Bytes
  // outside escapes, UTF-8 included, are appended unchanged.
  bool string(std::string& out) {
    ++p;  // opening quote
    while (p < s.size()) {
      const char c = s[p++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p >= s.size()) break;
      const char e = s[p++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          // A high surrogate needs a whole second escape of six bytes. For D83D and DE00 the sum
          // is 0x10000 + 0xF400 + 0x200 = 0x1F600.
          if (cp >= 0xD800 && cp < 0xDC00 && p + 6 <= s.size() && s[p] == '\\' && s[p + 1] == 'u') {
            const std::size_t pair = p;
            p += 2;
            unsigned low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              p = pair;  // not its pair: read on its own next
          }
          // A surrogate without its pair encodes no character.
          putUtf8(out, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }
  // Expects a fresh JsonValue, because "null" and "false" rely on the default type and boolean.
  // Leading blanks are skipped here, trailing ones are left to the caller.
  bool value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    skip();
    if (p >= s.size()) return fail("unexpected end");
    const char c = s[p];
    if (c == '{') {
      v.type = JsonValue::kObject;
      ++p;
      skip();
      if (p < s.size() && s[p] == '}') {
        ++p;
        return true;
      }
      while (true) {
        skip();
        // Also reached after a comma, so a comma before the closing brace is an error.
        if (p >= s.size() || s[p] != '"') return fail("expected a key");
        std::string key;
        if (!string(key)) return false;
        skip();
        if (p >= s.size() || s[p] != ':') return fail("expected ':'");
        ++p;
        JsonValue member;
        if (!value(member, depth + 1)) return false;
        member.key = std::move(key);
        // Repeated keys are all kept, in order.
        v.items.push_back(std::move(member));
        skip();
        if (p < s.size() && s[p] == ',') {
          ++p;
          continue;
        }
        if (p < s.size() && s[p] == '}') {
          ++p;
          return true;
        }
        return fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.type = JsonValue::kArray;
      ++p;
      skip();
      if (p < s.size() && s[p] == ']') {
        ++p;
        return true;
      }
      while (true) {
        JsonValue item;
        if (!value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
        skip();
        if (p < s.size() && s[p] == ',') {
          ++p;
          continue;
        }
        if (p < s.size() && s[p] == ']') {
          ++p;
          return true;
        }
        return fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.type = JsonValue::kString;
      return string(v.text);
    }
    if (c == 't') {
      v.type = JsonValue::kBool;
      v.boolean = true;
      return literal("true");
    }
    if (c == 'f') {
      v.type = JsonValue::kBool;
      return literal("false");
    }
    if (c == 'n') return literal("null");
    // Numbers; "inf" and "nan" are read too, since a C printf can write them.
    char* end = nullptr;
    const char* start = s.c_str() + p;
    v.type = JsonValue::kNumber;
    v.number = mpc::ParseDoubleC(start, &end);
    // Nothing consumed means that no kind of value starts here.
    if (end == start) return fail("unexpected character");
    p += static_cast<std::size_t>(end - start);
    return true;
  }
};

}  // namespace

// A linear search in which the first of several equal keys wins. The pointer leads into items and
// is valid only while that vector stays unchanged.
const JsonValue* JsonValue::find(const std::string& name) const {
  if (type != kObject) return nullptr;
  for (const JsonValue& m : items)
    if (m.key == name) return &m;
  return nullptr;
}

std::string JsonValue::str(const std::string& name, const std::string& fallback) const {
  const JsonValue* v = find(name);
  return v && v->type == kString ? v->text : fallback;
}

// A value of another type counts as missing: the text "5" is not converted and gives the fallback.
double JsonValue::num(const std::string& name, double fallback) const {
  const JsonValue* v = find(name);
  return v && v->type == kNumber ? v->number : fallback;
}

bool ParseJson(const std::string& text, JsonValue& out, std::string& error) {
  Parser parser{text, 0, {}};
  // Clears results of an earlier call. After a failure the tree may be partly filled.
  out = JsonValue{};
  if (!parser.value(out, 0)) {
    error = parser.error;
    return false;
  }
  parser.skip();
  if (parser.p != text.size()) {
    error = "trailing characters at byte " + std::to_string(parser.p);
    return false;
  }
  return true;
}

}  // namespace qxcli
