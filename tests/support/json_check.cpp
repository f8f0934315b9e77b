/*
 * Parses JSON with Python's json module, giving tests a second opinion that shares no parsing code
 * with the program. The text and a small script go into temporary files, the script flattens the
 * document into one token per line, and Build turns those lines back into a Json tree. Text the
 * script rejects is reported apart from a Python that cannot be run, so a caller can tell bad JSON
 * from a lacking tool.
 */
#include "tests/support/json_check.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

namespace qxtest {

namespace {

// Flattens the parsed document into one token per line, strings as hex so
// no quoting survives the trip back.
constexpr const char* kScript = R"PY(
import json, sys

def reject_constant(name):
    raise ValueError("non-finite number " + name)

def members(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate key")
    return ("object", pairs)

def emit(value, out):
    if isinstance(value, tuple):
        out.append("{")
        for key, item in value[1]:
            out.append("K " + key.encode("utf-8").hex())
            emit(item, out)
        out.append("}")
    elif isinstance(value, list):
        out.append("[")
        for item in value:
            emit(item, out)
        out.append("]")
    elif value is True:
        out.append("T")
    elif value is False:
        out.append("F")
    elif value is None:
        out.append("Z")
    elif isinstance(value, str):
        out.append("S " + value.encode("utf-8").hex())
    elif isinstance(value, int):
        out.append("N " + str(value))
    else:
        out.append("N " + repr(value))

try:
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("utf-8")
    document = json.loads(text, object_pairs_hook=members, parse_constant=reject_constant)
    out = []
    emit(document, out)
except Exception as e:
    print("ERROR " + str(e))
    sys.exit(3)
print("OK")
print("\n".join(out))
)PY";

// Wraps a path in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& path) {
  std::string q = "'";
  for (char c : path) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Returns the command's exit code, or -1 when it could not be started or did not exit normally,
// for instance when a signal ended it.
int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two hex digits make one byte, so "4142" gives "AB". A lone last digit is ignored.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Builds one value whose opening line the caller has already read, and takes further lines from
// the stream up to its own closing bracket. {"a":1} arrives as "{", "K 61", "N 1", "}". Returns
// false on an unknown token or when the stream ends inside an object or array; out may then be
// partly filled.
bool Build(std::istream& in, const std::string& first, Json& out) {
  if (first == "{") {
    out.type = Json::kObject;
    std::string line;
    while (std::getline(in, line)) {
      if (line == "}") return true;
      if (line.rfind("K ", 0) != 0) return false;
      std::string valueLine;
      if (!std::getline(in, valueLine)) return false;
      Json member;
      if (!Build(in, valueLine, member)) return false;
      out.members.emplace_back(Unhex(line.substr(2)), std::move(member));
    }
    return false;
  }
  if (first == "[") {
    out.type = Json::kArray;
    std::string line;
    while (std::getline(in, line)) {
      if (line == "]") return true;
      Json item;
      if (!Build(in, line, item)) return false;
      out.items.push_back(std::move(item));
    }
    return false;
  }
  if (first == "T" || first == "F") {
    out.type = Json::kBool;
    out.boolean = first == "T";
    return true;
  }
  if (first == "Z") {
    out.type = Json::kNull;
    return true;
  }
  if (first.rfind("S ", 0) == 0) {
    out.type = Json::kString;
    out.text = Unhex(first.substr(2));
    return true;
  }
  if (first.rfind("N ", 0) == 0) {
    out.type = Json::kNumber;
    std::istringstream number(first.substr(2));
    // The classic locale keeps the point as decimal separator, whatever the global locale is.
    number.imbue(std::locale::classic());
    number >> out.number;
    return !number.fail();
  }
  return false;
}

}  // namespace

// Returns nullptr when the key is absent. The pointer leads into members and is valid until that
// vector changes.
const Json* Json::find(const std::string& key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

JsonParse ParseJsonIndependently(const std::string& text, Json& out, std::string& error) {
  TempDir dir;
  const std::string script = dir.file("flatten.py");
  const std::string input = dir.file("input.json");
  const std::string output = dir.file("output.txt");
  // Each temporary stream is closed at the end of its statement, so both files are complete before
  // Python opens them.
  std::ofstream(script, std::ios::binary) << kScript;
  std::ofstream(input, std::ios::binary) << text;

  // Tried first so that a missing interpreter is not mistaken for invalid input.
  if (Run("python3 -c 'import json' >/dev/null 2>&1") != 0) {
    error = "python3 with its json module cannot be started from this process";
    return JsonParse::kUnavailable;
  }
  const int rc =
      Run("python3 " + Quote(script) + " " + Quote(input) + " > " + Quote(output) + " 2>&1");
  std::ifstream result(output, std::ios::binary);
  std::string status;
  std::getline(result, status);
  if (rc != 0 || status != "OK") {
    error = status.empty() ? "python3 failed" : status;
    // Exit code 3 is the script's own signal for a rejected document; any other failure says
    // nothing about the text.
    return rc == 3 ? JsonParse::kInvalid : JsonParse::kUnavailable;
  }
  std::string first;
  // Cleared here because Build adds to the members and items it is given.
  out = Json{};
  if (!std::getline(result, first) || !Build(result, first, out)) {
    error = "unreadable parser output";
    return JsonParse::kUnavailable;
  }
  return JsonParse::kOk;
}

}  // namespace qxtest
