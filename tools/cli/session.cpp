#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/c_locale.h"
#include "tools/cli/cli.h"
#include "tools/cli/json.h"

namespace qxcli {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// An id for plug-ins without a descriptor: the name in lower case, runs of
// other characters as one '_'.
std::string IdFromName(const std::string& name) {
  std::string id;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      id += static_cast<char>(std::tolower(u));
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id;
}

std::string JoinChoices(const std::vector<std::string>& choices) {
  std::string s;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i) s += ", ";
    s += choices[i];
  }
  return s;
}

std::string FormatNumber(double v) {
  char buffer[48];
  mpc::FormatC(buffer, sizeof buffer, "%.9g", v);
  return buffer;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

bool ParseNumber(const std::string& text, double& value) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = mpc::ParseDoubleC(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseNoteName(const std::string& raw, int& note) {
  const std::string text = Trim(raw);
  double number = 0.0;
  if (ParseNumber(text, number)) {
    if (number != std::floor(number) || number < 0 || number > 127) return false;
    note = static_cast<int>(number);
    return true;
  }
  static const int kClass[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (text.size() < 2) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return false;
  int pc = kClass[letter - 'A'];
  std::size_t p = 1;
  if (text[p] == '#') {
    ++pc;
    ++p;
  } else if (text[p] == 'b') {
    --pc;
    ++p;
  }
  double octave = 0.0;
  if (!ParseNumber(text.substr(p), octave) || octave != std::floor(octave)) return false;
  const double n = 12.0 * (octave + 2.0) + pc;
  if (n < 0 || n > 127) return false;
  note = static_cast<int>(n);
  return true;
}

std::string NoteName(int note) {
  static const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  if (note < 0 || note > 127) return "?";
  return std::string(kNames[note % 12]) + std::to_string(note / 12 - 2);
}

std::vector<BeatNote> ParseNotes(const std::string& text) {
  std::vector<BeatNote> notes;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = Trim(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    const auto bad = [&](const std::string& why) {
      return CliError(kExitUsage, "bad note '" + item + "' in --notes: " + why +
                                      " (form: NOTE@START:LENGTH[:VELOCITY], beats, e.g. 36@0:0.5)");
    };
    const std::size_t at = item.find('@');
    if (at == std::string::npos) throw bad("no '@'");
    BeatNote n;
    if (!ParseNoteName(item.substr(0, at), n.note)) throw bad("the note is not 0..127 or a name like C1");
    std::vector<std::string> fields;
    std::size_t f = at + 1;
    while (true) {
      const std::size_t colon = item.find(':', f);
      fields.push_back(item.substr(f, colon == std::string::npos ? std::string::npos : colon - f));
      if (colon == std::string::npos) break;
      f = colon + 1;
    }
    if (fields.size() < 2 || fields.size() > 3) throw bad("expected START:LENGTH");
    if (!ParseNumber(fields[0], n.start) || n.start < 0) throw bad("the start is not a number of beats >= 0");
    if (!ParseNumber(fields[1], n.length) || n.length <= 0) throw bad("the length is not a number of beats > 0");
    if (fields.size() == 3) {
      double v = 0;
      if (!ParseNumber(fields[2], v) || v != std::floor(v) || v < 1 || v > 127)
        throw bad("the velocity is not 1..127");
      n.velocity = static_cast<int>(v);
    }
    notes.push_back(n);
    if (comma == text.size()) break;
  }
  if (notes.empty()) throw CliError(kExitUsage, "--notes holds no note");
  return notes;
}

PluginSession::PluginSession(const std::string& pluginPath, const std::string& samplesDir)
    : path(pluginPath) {
  struct stat st {};
  if (::stat(pluginPath.c_str(), &st) != 0)
    throw CliError(kExitInput, "cannot open plug-in " + pluginPath + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw CliError(kExitInput, "plug-in " + pluginPath + " is not a file");

  if (!samplesDir.empty()) {
    if (!IsDirectory(samplesDir))
      throw CliError(kExitInput, "sample folder " + samplesDir + " is not a folder");
    // The plug-in looks for "<plug-in folder>/Content/Samples"; a private
    // folder whose Samples entry links to the user's folder makes that the
    // only folder with files.
    char root[] = "/tmp/quorlix-host-XXXXXX";
    if (!::mkdtemp(root)) throw CliError(kExitOutput, std::string("cannot make a temporary folder: ") + std::strerror(errno));
    tempRoot_ = root;
    const std::string folder = tempRoot_ + "/Plugins/Quorlix";
    ::mkdir((tempRoot_ + "/Plugins").c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/Content").c_str(), 0700);
    if (::symlink(Absolute(samplesDir).c_str(), (folder + "/Content/Samples").c_str()) != 0)
      throw CliError(kExitOutput, "cannot link the sample folder: " + std::string(std::strerror(errno)));
    ::setenv("MPC_PLUGIN_FOLDER", folder.c_str(), 1);
  }

  std::string error;
  // dlopen searches the library path for a bare file name.
  if (!host.load(Absolute(pluginPath), &error))
    throw CliError(kExitInput, pluginPath + " is not a VST 2.4 plug-in this host can load: " + error);
  readParams();
}

PluginSession::~PluginSession() {
  host.close();
  if (!tempRoot_.empty()) {
    const std::string folder = tempRoot_ + "/Plugins/Quorlix";
    ::unlink((folder + "/Content/Samples").c_str());
    ::rmdir((folder + "/Content").c_str());
    ::rmdir(folder.c_str());
    ::rmdir((tempRoot_ + "/Plugins").c_str());
    ::rmdir(tempRoot_.c_str());
  }
}

void PluginSession::readParams() {
  const std::int32_t count = host.numParams();
  params.clear();
  const char* text = nullptr;
  const std::intptr_t length =
      host.vendorSpecific(vst::FourCC('M', 'P', 'c', 's'), 1, static_cast<void*>(&text));
  JsonValue root;
  std::string error;
  if (length > 0 && text && ParseJson(std::string(text, static_cast<std::size_t>(length)), root, error)) {
    descriptor.assign(text, static_cast<std::size_t>(length));
  }
  const JsonValue* list = descriptor.empty() ? nullptr : root.find("params");
  for (std::int32_t i = 0; i < count; ++i) {
    ParamInfo p;
    p.index = i;
    const JsonValue* d = nullptr;
    if (list && list->type == JsonValue::kArray && static_cast<std::size_t>(i) < list->items.size())
      d = &list->items[static_cast<std::size_t>(i)];
    if (d && d->type == JsonValue::kObject) {
      p.id = d->str("id");
      p.name = d->str("name");
      p.unit = d->str("unit");
      p.kind = d->str("kind", "float");
      p.hasRange = true;
      p.min = d->num("min", 0.0);
      p.max = d->num("max", 1.0);
      if (const JsonValue* c = d->find("choices"); c && c->type == JsonValue::kArray)
        for (const JsonValue& item : c->items) p.choices.push_back(item.text);
    } else {
      p.name = host.paramName(i);
      p.unit = host.paramLabel(i);
      vst::VstParameterProperties props{};
      if (host.dispatch(vst::effGetParameterProperties, i, 0, &props) == 1) {
        if (props.flags & vst::kVstParameterIsSwitch) {
          p.kind = "bool";
        } else if (props.flags & vst::kVstParameterUsesIntegerMinMax) {
          p.kind = "int";
          p.hasRange = true;
          p.min = props.minInteger;
          p.max = props.maxInteger;
        }
      }
    }
    if (p.id.empty()) p.id = IdFromName(p.name);
    if (p.id.empty()) p.id = "param" + std::to_string(i);
    params.push_back(std::move(p));
  }
  // Ids must name one parameter each.
  for (std::size_t i = 0; i < params.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (params[j].id == params[i].id) {
        params[i].id += "_" + std::to_string(i);
        break;
      }
}

std::int32_t PluginSession::find(const std::string& key) const {
  for (const ParamInfo& p : params)
    if (p.id == key) return p.index;
  const std::string lower = Lower(key);
  for (const ParamInfo& p : params)
    if (Lower(p.name) == lower) return p.index;
  double number = 0.0;
  if (ParseNumber(key, number) && number == std::floor(number) && number >= 0 &&
      number < static_cast<double>(params.size()))
    return static_cast<std::int32_t>(number);
  return -1;
}

void PluginSession::set(const std::string& key, const std::string& rawValue) {
  const std::int32_t index = find(key);
  if (index < 0)
    throw CliError(kExitUsage, "unknown parameter '" + key + "' (quorlix-host info " + path +
                                   " lists them)");
  const ParamInfo& p = params[static_cast<std::size_t>(index)];
  if (p.id == "sample" || p.id == "chopmode" || p.id == "sens" || p.id == "bpm") reloadRequested = true;
  const std::string value = Trim(rawValue);
  double number = 0.0;
  const bool numeric = ParseNumber(value, number);
  std::string text = value;

  if (!descriptor.empty()) {
    if (p.kind == "choice") {
      std::string match;
      for (const std::string& c : p.choices)
        if (c == value) match = c;
      if (match.empty())
        for (const std::string& c : p.choices)
          if (Lower(c) == Lower(value)) match = c;
      if (match.empty() && numeric && number == std::floor(number) && number >= 0 &&
          number < static_cast<double>(p.choices.size()))
        match = p.choices[static_cast<std::size_t>(number)];
      if (match.empty())
        throw CliError(kExitUsage, "parameter '" + p.id + "' has no choice '" + value + "' (one of: " +
                                       JoinChoices(p.choices) + ", or their number from 0)");
      text = match;
    } else if (p.kind == "bool") {
      const std::string l = Lower(value);
      if (l == "on" || l == "true" || l == "yes") text = "On";
      else if (l == "off" || l == "false" || l == "no") text = "Off";
      else if (!numeric)
        throw CliError(kExitUsage, "parameter '" + p.id + "' is a switch: give On, Off, 1 or 0, not '" +
                                       value + "'");
      else text = FormatNumber(number);
    } else {
      if (!numeric)
        throw CliError(kExitUsage, "parameter '" + p.id + "' takes a number" +
                                       (p.hasRange ? " from " + FormatNumber(p.min) + " to " + FormatNumber(p.max) : "") +
                                       ", not '" + value + "'");
      if (p.hasRange && (number < p.min || number > p.max))
        std::fprintf(stderr, "quorlix-host: note: %s = %s is outside %s..%s and is clamped\n",
                     p.id.c_str(), value.c_str(), FormatNumber(p.min).c_str(), FormatNumber(p.max).c_str());
      text = FormatNumber(number);
    }
    if (host.string2Parameter(index, text) != 1)
      throw CliError(kExitPlugin, "the plug-in refused '" + text + "' for parameter '" + p.id + "'");
    return;
  }

  // Plug-ins without a descriptor: their own text parser first, then a
  // number from 0 to 1 as the host's normalised value.
  if (host.string2Parameter(index, value) == 1) return;
  if (numeric && number >= 0.0 && number <= 1.0) {
    host.setParameter(index, static_cast<float>(number));
    return;
  }
  throw CliError(kExitUsage, "the plug-in does not parse '" + value + "' for parameter '" + p.id +
                                 "'; give its normalised value from 0 to 1");
}

void PluginSession::selectSample(const std::string& rawValue) {
  const std::string value = Trim(rawValue);
  std::int32_t index = -1;
  for (const ParamInfo& p : params)
    if (p.id == "sample") index = p.index;
  if (index < 0) throw CliError(kExitUsage, "the plug-in has no 'sample' parameter");
  reloadRequested = true;
  double number = 0.0;
  if (ParseNumber(value, number)) {
    set("sample", value);
    return;
  }
  // By name: walk the values and read the file each one shows; values past
  // the end of the list show the last file again.
  std::vector<std::string> seen;
  for (int k = 0; k <= 127; ++k) {
    host.string2Parameter(index, std::to_string(k));
    const std::string shown = host.paramDisplay(index);
    const bool match = shown == value || (value.size() >= 25 && shown == value.substr(0, 23) + "~");
    if (match) return;
    if (k > 0 && !seen.empty() && shown == seen.back()) break;
    if (k == 1 && !seen.empty() && shown == seen.front()) break;  // no files: the demo loop again
    seen.push_back(shown);
  }
  host.string2Parameter(index, "0");
  std::string list;
  for (std::size_t i = 1; i < seen.size(); ++i) list += (i > 1 ? ", " : "") + seen[i];
  throw CliError(kExitInput, "no sample named '" + value + "' in the sample folders (" +
                                 (list.empty() ? std::string("they hold no .wav file") : "found: " + list) +
                                 ")");
}

bool PluginSession::settle(double quietSeconds, double timeoutSeconds) {
  std::vector<std::int32_t> watched;
  for (const ParamInfo& p : params)
    if (p.id == "sample" || p.id == "chopmode" || p.id == "keylock" || p.id == "bpm")
      watched.push_back(p.index);
  if (watched.empty() || descriptor.empty() || !reloadRequested) return true;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto quietSince = start;
  std::vector<std::string> last;
  while (true) {
    // Blocks let the plug-in hand a sample index found by name back to
    // its parameter.
    host.fillOutputs(0.0f);
    host.process(host.blockSize());
    std::vector<std::string> now;
    for (std::int32_t i : watched) now.push_back(host.paramDisplay(i));
    const auto t = Clock::now();
    if (now != last) {
      last = now;
      quietSince = t;
    }
    const double quiet = std::chrono::duration<double>(t - quietSince).count();
    const double total = std::chrono::duration<double>(t - start).count();
    if (quiet >= quietSeconds) return true;
    if (total >= timeoutSeconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qxcli
