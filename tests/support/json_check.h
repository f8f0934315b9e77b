// JSON read by an independent parser: python3's json module, run as a child
// process through /bin/sh. Strict: non-finite numbers, duplicate keys and
// invalid UTF-8 are errors. Object members keep their order.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qxtest {

struct Json {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;                                   // kString, raw UTF-8 bytes
  std::vector<Json> items;                            // kArray
  std::vector<std::pair<std::string, Json>> members;  // kObject, in document order

  // The member named `key`, or null.
  const Json* find(const std::string& key) const;
};

enum class JsonParse { kOk, kInvalid, kUnavailable };

// Parses `text`. kUnavailable (with a reason in `error`) when python3 cannot
// be started from this process; kInvalid with python's message when the text
// is not JSON.
JsonParse ParseJsonIndependently(const std::string& text, Json& out, std::string& error);

}  // namespace qxtest
