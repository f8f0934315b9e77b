// Writes manifest.ttl and Quorlix.ttl from the parameter table: every port's
// symbol, name, range, default, unit and properties come from the one table
// the VST boundary reads too, so the two formats cannot drift apart.
#include "lv2/turtle.h"

#include <cstring>

#include "engine/capacities.h"
#include "instrument/parameters.h"
#include "lv2/ports.h"
#include "plugin/c_locale.h"

namespace qxlv2 {
namespace {

// A Turtle decimal literal: always with a point, never in the locale's form.
std::string Decimal(double value) {
  char buffer[64];
  // Nine significant digits are enough to recover any float exactly, and the parameter values
  // passed in are floats.
  mpc::FormatC(buffer, sizeof buffer, "%.9g", value);
  std::string text = buffer;
  // 440 prints as "440" and becomes "440.0", while 0.5 already has its point. The 'e' keeps
  // exponent forms such as 1e-05 intact, since a ".0" after the exponent would not parse.
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string Integer(long long value) {
  char buffer[32];
  // The longest 64-bit value takes 20 characters with its sign, so 32 bytes leave room for the
  // terminator.
  mpc::FormatC(buffer, sizeof buffer, "%lld", value);
  return buffer;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // A bare quote would end the literal early and a bare backslash would start an escape, so each
    // gets a backslash in front.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Appends one entry of a comma-separated scalePoint list. The last entry ends in a semicolon
// instead, which lets another predicate or the closing bracket of the port follow.
void ScalePoint(std::string& out, const std::string& label, long value, bool last) {
  out += "    [ rdfs:label " + Quoted(label) + " ; rdf:value " + Integer(value) + " ]";
  out += last ? " ;\n" : " ,\n";
}

// Appends one port block built from a table row. It ends in a comma, so the caller must write
// another port after it.
void ParameterPort(std::string& out, std::uint32_t index, const quorlix::ParameterSpec& row) {
  const mpc::ParameterInfo info = quorlix::MakeParameterInfo(row);
  out += "  [\n    a lv2:InputPort , lv2:ControlPort ;\n";
  out += "    lv2:index " + Integer(index) + " ;\n";
  // Hosts identify ports by symbol, so changing a parameter's id breaks the settings they saved
  // under it.
  out += "    lv2:symbol " + Quoted(info.id) + " ;\n";
  out += "    lv2:name " + Quoted(info.name) + " ;\n";
  // Int, bool and choice values are written without a point: a default of 3 gives "3" here, but
  // "3.0" for a float parameter.
  const bool whole = info.kind != mpc::kFloat;
  auto number = [whole](float v) { return whole ? Integer(static_cast<long>(v)) : Decimal(v); };
  out += "    lv2:default " + number(info.defaultValue) + " ;\n";
  out += "    lv2:minimum " + number(info.min) + " ;\n";
  out += "    lv2:maximum " + number(info.max) + " ;\n";
  switch (info.kind) {
    case mpc::kInt:
      out += "    lv2:portProperty lv2:integer ;\n";
      break;
    case mpc::kBool:
      out += "    lv2:portProperty lv2:toggled ;\n";
      break;
    case mpc::kChoice: {
      out += "    lv2:portProperty lv2:integer , lv2:enumeration ;\n    lv2:scalePoint\n";
      // The value of each scale point is the index of its choice, so the port carries 0 for the
      // first one. At least one choice is needed, because the predicate is already written and
      // must have an object.
      for (std::size_t c = 0; c < info.choices.size(); ++c)
        ScalePoint(out, info.choices[c], static_cast<long>(c), c + 1 == info.choices.size());
      break;
    }
    default:
      break;
  }
  // Repeating lv2:portProperty adds a value and does not replace the one written by the switch.
  if (info.kind == mpc::kFloat && info.log) out += "    lv2:portProperty pprops:logarithmic ;\n";
  if (!info.automatable) out += "    lv2:portProperty pprops:notAutomatic ;\n";
  const std::string unit = UnitUri(row.id, row.unit);
  if (!unit.empty()) out += "    units:unit " + unit + " ;\n";
  out += "  ] ,\n";
}

}  // namespace

// Matches the unit text exactly, including case, and falls back on the id only when no text
// matches. The results are prefixed names, so they need the units prefix that PluginTurtle
// declares.
std::string UnitUri(const char* id, const char* unit) {
  static const struct {
    const char* text;
    const char* uri;
  } kUnits[] = {{"dB", "units:db"},
                {"Hz", "units:hz"},
                {"%", "units:pc"},
                {"ms", "units:ms"},
                {"st", "units:semitone12TET"},
                {"BPM", "units:bpm"}};
  for (const auto& u : kUnits)
    if (std::strcmp(unit, u.text) == 0) return u.uri;
  // The tempo's display text says "Auto" below 40, so the table gives it no
  // unit text; it is still a tempo.
  if (std::strcmp(id, "bpm") == 0) return "units:bpm";
  // An empty result makes ParameterPort leave out the units:unit line.
  return std::string();
}

std::string ManifestTurtle() {
  std::string out =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
  out += "<" + std::string(kPluginUri) + ">\n";
  out += "  a lv2:Plugin ;\n";
  // Relative references resolve against the manifest's own location, so the binary and Quorlix.ttl
  // must sit beside it in the bundle.
  out += "  lv2:binary <" + std::string(kBinaryName) + "> ;\n";
  out += "  rdfs:seeAlso <" + std::string(kTurtleName) + "> .\n";
  return out;
}

// Builds the whole description in one pass. All ports form a single list under lv2:port, so every
// block but the last ends in a comma, and the indices written must match the constants in ports.h.
std::string PluginTurtle() {
  std::string out =
      "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
      "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
      "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
      "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
      "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
      "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
      "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
      "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
      "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
      "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
      "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
      "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";
  // The sample file is a parameter with its own subject, not a port; patch:writable below refers
  // to it by the same URI.
  out += "<" + std::string(kSampleFileUri) + ">\n";
  out += "  a lv2:Parameter ;\n  rdfs:label \"Sample File\" ;\n  rdfs:range atom:Path .\n\n";
  out += "<" + std::string(kPluginUri) + ">\n";
  out += "  a lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n";
  out += "  doap:name \"Quorlix\" ;\n";
  out += "  doap:maintainer [ a foaf:Person ; foaf:name \"KORVATH\" ] ;\n";
  out += "  lv2:minorVersion 2 ;\n  lv2:microVersion 0 ;\n";
  // A host that lacks urid:map must not instantiate the plug-in, whereas it may ignore the
  // optional features that follow.
  out += "  lv2:requiredFeature urid:map ;\n";
  out +=
      "  lv2:optionalFeature lv2:hardRTCapable , opts:options , bufsz:boundedBlockLength ,"
      " state:mapPath ;\n";
  out += "  opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n";
  out += "  lv2:extensionData state:interface ;\n";
  out += "  patch:writable <" + std::string(kSampleFileUri) + "> ;\n";
  out += "  lv2:port\n";
  out +=
      "  [\n    a lv2:InputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
      "    atom:supports midi:MidiEvent , time:Position , patch:Message ;\n"
      "    lv2:designation lv2:control ;\n";
  out += "    lv2:index " + Integer(kControlPort) + " ;\n";
  out += "    lv2:symbol \"control\" ;\n    lv2:name \"MIDI and time in\" ;\n  ] ,\n";
  out +=
      "  [\n    a lv2:OutputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
      "    atom:supports patch:Message ;\n    lv2:designation lv2:control ;\n";
  out += "    lv2:index " + Integer(kNotifyPort) + " ;\n";
  out += "    lv2:symbol \"notify\" ;\n    lv2:name \"Notify\" ;\n  ] ,\n";
  const char* audio[2][2] = {{"out_l", "Left"}, {"out_r", "Right"}};
  for (int c = 0; c < 2; ++c) {
    out += "  [\n    a lv2:OutputPort , lv2:AudioPort ;\n";
    // The loop gives indices 2 and 3, which relies on kRightPort directly following kLeftPort.
    out += "    lv2:index " + Integer(kLeftPort + c) + " ;\n";
    out += "    lv2:symbol " + Quoted(audio[c][0]) + " ;\n    lv2:name " + Quoted(audio[c][1]) +
           " ;\n  ] ,\n";
  }
  const auto& table = quorlix::ParameterTable();
  // Row i becomes port 4 + i. The table must hold exactly kNumParameters rows, or the indices
  // would leave a gap before kSlicesPort or run into it.
  for (std::size_t i = 0; i < table.size(); ++i)
    ParameterPort(out, kFirstParameterPort + static_cast<std::uint32_t>(i), table[i]);

  out += "  [\n    a lv2:OutputPort , lv2:ControlPort ;\n";
  out += "    lv2:index " + Integer(kSlicesPort) + " ;\n";
  out += "    lv2:symbol \"slices\" ;\n    lv2:name \"Slice Count\" ;\n";
  out += "    lv2:minimum 0 ;\n    lv2:maximum " + Integer(quorlix::kMaxGridSlices) + " ;\n";
  out += "    lv2:portProperty lv2:integer ;\n  ] ,\n";
  out += "  [\n    a lv2:OutputPort , lv2:ControlPort ;\n";
  out += "    lv2:index " + Integer(kTempoPort) + " ;\n";
  out += "    lv2:symbol \"tempo\" ;\n    lv2:name \"Detected Tempo\" ;\n";
  // The unit is written directly because this output has no table row to pass through UnitUri.
  out += "    lv2:minimum 0.0 ;\n    lv2:maximum 400.0 ;\n    units:unit units:bpm ;\n  ] ,\n";
  // Keys as the analysis numbers them: -1 none, 0..11 major, 12..23 minor.
  out += "  [\n    a lv2:OutputPort , lv2:ControlPort ;\n";
  out += "    lv2:index " + Integer(kKeyPort) + " ;\n";
  out += "    lv2:symbol \"key\" ;\n    lv2:name \"Detected Key\" ;\n";
  out += "    lv2:minimum -1 ;\n    lv2:maximum 23 ;\n";
  out += "    lv2:portProperty lv2:integer , lv2:enumeration ;\n    lv2:scalePoint\n";
  ScalePoint(out, "None", -1, false);
  // Reuses the key lock's names, so that row needs at least 13 choices, and index 0 is skipped by
  // the + 1 below.
  const auto& tonics = table[quorlix::kKeyLock].choices;  // "Off", then C .. B
  // Majors come first, then minors with an "m" added. For minor 1 and k 9 the name is choices[10],
  // giving "Am" with value 9 + 12 = 21; the final entry is 23, the port's maximum.
  for (int minor = 0; minor < 2; ++minor)
    for (int k = 0; k < 12; ++k)
      ScalePoint(out, std::string(tonics[static_cast<std::size_t>(k) + 1]) + (minor ? "m" : ""),
                 k + 12 * minor, minor == 1 && k == 11);
  // The full stop closes both the port list and the plug-in's statement, so a new port has to go
  // before this block.
  out += "  ] .\n";
  return out;
}

}  // namespace qxlv2
