// A small JSON reader for plug-in descriptors: enough for objects, arrays,
// strings, numbers and literals, with a depth limit; nothing is trusted.
#pragma once

#include <string>
#include <vector>

namespace qxcli {

struct JsonValue {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  // An array's items, or an object's members in document order. A vector
  // may hold the type it is a member of while that type is still
  // incomplete; a pair of it may not, so a member carries its own key.
  std::vector<JsonValue> items;
  std::string key;  // when this value is an object's member

  const JsonValue* find(const std::string& name) const;  // object member or null
  std::string str(const std::string& name, const std::string& fallback = "") const;
  double num(const std::string& name, double fallback = 0.0) const;
};

// False with a reason (and the byte offset) when the text is not JSON.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error);

}  // namespace qxcli
