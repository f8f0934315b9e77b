// A small JSON reader for plug-in descriptors: enough for objects, arrays,
// strings, numbers and literals, with a depth limit; nothing is trusted.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qxcli {

struct JsonValue {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<std::pair<std::string, JsonValue>> members;

  const JsonValue* find(const std::string& key) const;  // object member or null
  std::string str(const std::string& key, const std::string& fallback = "") const;
  double num(const std::string& key, double fallback = 0.0) const;
};

// False with a reason (and the byte offset) when the text is not JSON.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error);

}  // namespace qxcli
