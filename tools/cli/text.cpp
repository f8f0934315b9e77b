/*
 * Decodes bytes that may not be UTF-8 one character at a time and writes them again under the
 * rules of each output. The converters share one loop around NextUtf8, which moves the position by
 * at least one byte on success and failure alike, so the loop ends for any input. On failure the
 * code is left unset, and the caller either puts U+FFFD in its place or goes back to the raw bytes
 * between the old and the new position.
 */
#include "tools/cli/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace qxcli {
namespace {

// Does not check c, so callers pass decoded characters or kReplacement. U+00E9 takes the second
// branch and becomes C3 A9.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

void PutHex(std::string& out, const char* format, unsigned value) {
  char text[12];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

}  // namespace

// pos must be below s.size(), since the lead byte is read without a check. code is set on success
// alone.
bool NextUtf8(std::string_view s, std::size_t& pos, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned lead = byte(pos);
  if (lead < 0x80) {
    code = lead;
    ++pos;
    return true;
  }
  // The table of well-formed sequences: the range the second byte must
  // fall in depends on the first (this rules out overlong forms,
  // surrogates and code points past U+10FFFF); later bytes are 80..BF.
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return false;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for length 2, 3 or 4.
  // C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t value = lead & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) {
    const std::size_t i = pos + k;
    const unsigned b = i < s.size() ? byte(i) : 0;
    const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (i >= s.size() || !fits) {
      // Stops on the byte that did not fit, so that it is read afresh as a possible lead: E2 82 41
      // gives one failure and then the letter A.
      pos = i;
      return false;
    }
    value = (value << 6) | (b & 0x3F);
  }
  pos += length;
  code = value;
  return true;
}

std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    PutUtf8(out, NextUtf8(s, i, c) ? c : kReplacement);
  }
  return out;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    if (!NextUtf8(s, i, c)) c = kReplacement;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      PutHex(out, "\\u%04x", static_cast<unsigned>(c));
    } else {
      PutUtf8(out, c);
    }
  }
  return out + "\"";
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    if (!NextUtf8(s, i, c)) c = kReplacement;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0's Char: tab, line feed, carriage return, U+0020..U+D7FF,
        // U+E000..U+FFFD and U+10000 up (surrogates never decode). A
        // carriage return would come back as a line feed, so it is
        // replaced as well.
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0xFFFE || c == 0xFFFF) c = kReplacement;
        PutUtf8(out, c);
    }
  }
  return out;
}

std::string TerminalText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    char32_t c = 0;
    if (!NextUtf8(s, i, c)) {
      // Shows each byte the failed call passed over. The cast to unsigned char stops a negative
      // char from printing as FFFFFFxx.
      for (std::size_t k = start; k < i; ++k)
        PutHex(out, "\\x%02X", static_cast<unsigned char>(s[k]));
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      PutHex(out, "\\x%02X", static_cast<unsigned>(c));
    } else if (c >= 0x80 && c < 0xA0) {
      PutHex(out, "\\u%04X", static_cast<unsigned>(c));
    } else {
      PutUtf8(out, c);
    }
  }
  return out;
}

std::string CaseFolded(std::string_view s) {
  // The C library's own Unicode tables, whatever the process's locale.
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    char32_t c = 0;
    if (!NextUtf8(s, i, c)) {
      // Copied raw, not replaced, so that names differing just in invalid bytes do not fold to the
      // same text.
      out.append(s.substr(start, i - start));
      continue;
    }
    // ASCII is folded by arithmetic, so it works without the locale.
    if (c < 0x80)
      c = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    else if (unicode)
      c = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), unicode));
    PutUtf8(out, c);
  }
  return out;
}

}  // namespace qxcli
