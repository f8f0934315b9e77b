// Arbitrary bytes for quorlix-host's JSON reader and for the text rules of
// names leaving the program: any bytes written as a JSON string must read
// back as their valid UTF-8 form, and the XML and terminal forms must hold
// only what those outputs allow.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/cli/json.h"
#include "tools/cli/text.h"

namespace {

// Calls `allowed` for every character; aborts on invalid UTF-8.
template <typename Check>
void EachCharacter(const std::string& text, Check allowed) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    if (!qxcli::NextUtf8(text, i, c) || !allowed(c)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qxcli::JsonValue value;
  std::string error;
  if (!qxcli::ParseJson(text, value, error) && error.empty()) std::abort();

  const std::string valid = qxcli::ValidUtf8(text);
  if (qxcli::ValidUtf8(valid) != valid) std::abort();
  qxcli::JsonValue back;
  if (!qxcli::ParseJson(qxcli::JsonString(text), back, error) ||
      back.type != qxcli::JsonValue::kString || back.text != valid)
    std::abort();

  const std::string xml = qxcli::XmlEscape(text);
  EachCharacter(xml, [](char32_t c) {
    return (c >= 0x20 || c == '\t' || c == '\n') && c != '<' && c != '>' && c != '"' && c != '\'' &&
           c != 0xFFFE && c != 0xFFFF;
  });
  for (std::size_t at = xml.find('&'); at != std::string::npos; at = xml.find('&', at + 1)) {
    bool entity = false;
    for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
      entity = entity || xml.compare(at, std::string(e).size(), e) == 0;
    if (!entity) std::abort();
  }
  EachCharacter(qxcli::TerminalText(text),
                [](char32_t c) { return (c >= 0x20 || c == '\t') && !(c >= 0x7F && c < 0xA0); });
  qxcli::CaseFolded(text);
  return 0;
}
