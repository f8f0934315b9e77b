// The LV2 kind of plug-in: a bundle folder, found and instantiated through
// lilv as a desktop host does; ports, parameters and state come from the
// bundle's own description, so any LV2 instrument renders like a VST one.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "plugin/c_locale.h"
#include "tools/cli/cli.h"
#include "tools/cli/plugin.h"

namespace qxcli {
namespace {

// Size of each atom port's buffer, input or output. It must stay a multiple of 8, as the storage
// is allocated in 64-bit words: 65536 / 8 = 8192.
constexpr std::uint32_t kAtomBytes = 64 * 1024;

// Maps URIs to small numbers and back. Entry 0 is taken by an empty text because LV2 reserves URID
// 0 as "no URID", so the first URI gets 1. Entries are not removed, so numbers stay the same when
// the plug-in is instantiated again.
struct UridTable {
  std::map<std::string, LV2_URID> ids;
  std::vector<std::string> uris{""};
  LV2_URID map(const char* uri) {
    const auto found = ids.find(uri);
    if (found != ids.end()) return found->second;
    const auto id = static_cast<LV2_URID>(uris.size());
    uris.emplace_back(uri);
    ids[uri] = id;
    return id;
  }
};

LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridTable*>(handle)->map(uri);
}
// URID 0 and numbers not handed out yet give null.
const char* UnmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
  const auto* table = static_cast<UridTable*>(handle);
  return urid > 0 && urid < table->uris.size() ? table->uris[urid].c_str() : nullptr;
}

// infoRows() uses these values as indices into its counts, so a change of order or number must be
// carried over there.
enum class PortKind { kAudioIn, kAudioOut, kControlIn, kControlOut, kAtomIn, kAtomOut, kOther };

// What the bundle says about one port. The range 0..1 stands when the bundle states none, and
// points stays empty for a port without scale points.
struct Port {
  PortKind kind = PortKind::kOther;
  std::string symbol, name, unit;
  float def = 0.0f, min = 0.0f, max = 1.0f;
  bool integer = false, toggled = false, enumeration = false, logarithmic = false;
  std::vector<std::pair<float, std::string>> points;  // sorted by value
};

// Compares the whole URI, so a unit outside the table gives an empty text and values are shown
// without one.
std::string UnitText(const std::string& uri) {
  static const struct {
    const char* suffix;
    const char* text;
  } kUnits[] = {
      {"db", "dB"},   {"hz", "Hz"}, {"pc", "%"},    {"ms", "ms"},  {"semitone12TET", "st"},
      {"bpm", "BPM"}, {"s", "s"},   {"khz", "kHz"}, {"cent", "ct"}};
  for (const auto& u : kUnits)
    if (uri == std::string(LV2_UNITS_PREFIX) + u.suffix) return u.text;
  return {};
}

// Lower case without surrounding blanks, for matching texts a user typed.
std::string Folded(const std::string& text) {
  // The casts to unsigned char matter: bytes above 127 can be negative as char, which isspace and
  // tolower do not accept.
  std::size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  std::string out = text.substr(a, b - a);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Number(const char* format, double value) {
  char buffer[64];
  mpc::FormatC(buffer, sizeof buffer, format, value);
  return buffer;
}

// open() must succeed before the other methods are used; the instance itself is made later, by
// start() or by the first call that needs it. Callers count parameters by position in params_,
// which holds the port index used for ports_ and values_. A running instance holds the addresses
// of values and buffers, so these vectors must not be resized while it exists.
class Lv2Plugin final : public PluginInstance {
 public:
  ~Lv2Plugin() override {
    // The instance goes before the world, which owns the plug-in description it was made from.
    unload();
    if (world_) lilv_world_free(world_);
  }

  bool open(const std::string& bundlePath, std::string& error) {
    // Only this bundle: an installed copy of the same plug-in must not win.
    world_ = lilv_world_new();
    std::string folder = bundlePath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A bundle URI ends in a slash. Trimming first and adding exactly one makes "x.lv2" and
    // "x.lv2//" compare equal to the URI lilv reports.
    LilvNode* bundle = lilv_new_file_uri(world_, nullptr, (folder + "/").c_str());
    lilv_world_load_bundle(world_, bundle);
    const LilvPlugins* all = lilv_world_get_all_plugins(world_);
    LILV_FOREACH(plugins, it, all) {
      const LilvPlugin* candidate = lilv_plugins_get(all, it);
      if (lilv_node_equals(lilv_plugin_get_bundle_uri(candidate), bundle)) {
        // With several plug-ins in one bundle, the first one lilv lists is used.
        plugin_ = candidate;
        break;
      }
    }
    lilv_node_free(bundle);
    if (!plugin_) {
      // The world stays allocated here; the destructor frees it when the caller drops the object.
      error = "no LV2 plug-in is described in " + folder + "/manifest.ttl";
      return false;
    }
    bundlePath_ = folder;
    readPorts();
    return true;
  }

  std::string kindName() const override { return "LV2"; }
  std::string name() override { return NodeText(lilv_plugin_get_name(plugin_)); }
  std::string versionText() override {
    // A missing part becomes 0, so minor version 2 without a micro version gives "2.0".
    const std::string minor = Value(LV2_CORE__minorVersion), micro = Value(LV2_CORE__microVersion);
    return (minor.empty() ? "0" : minor) + "." + (micro.empty() ? "0" : micro);
  }
  std::string identityText() override { return lilv_node_as_uri(lilv_plugin_get_uri(plugin_)); }

  std::vector<std::pair<std::string, std::string>> infoRows() override {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("Kind", kindName());
    rows.emplace_back("Name", name());
    rows.emplace_back("URI", identityText());
    rows.emplace_back("Author", NodeText(lilv_plugin_get_author_name(plugin_)));
    rows.emplace_back("Version", versionText());
    rows.emplace_back("Bundle", bundlePath_);
    rows.emplace_back(
        "Binary",
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin_)), nullptr));
    int counts[7] = {};
    // Indexed by PortKind: 0 and 1 are audio, 2 and 3 control, 4 and 5 atom ports. Ports of kind
    // kOther are counted in slot 6 but not shown.
    for (const Port& p : ports_) ++counts[static_cast<int>(p.kind)];
    rows.emplace_back("Ports",
                      std::to_string(counts[2]) + " control in, " + std::to_string(counts[3]) +
                          " control out, " + std::to_string(counts[0]) + " audio in, " +
                          std::to_string(counts[1]) + " audio out, " + std::to_string(counts[4]) +
                          " atom in, " + std::to_string(counts[5]) + " atom out");
    rows.emplace_back("Required features", NodesText(lilv_plugin_get_required_features(plugin_)));
    rows.emplace_back("Extension data", NodesText(lilv_plugin_get_extension_data(plugin_)));
    for (std::size_t i = 0; i < ports_.size(); ++i)
      if (ports_[i].kind == PortKind::kControlOut)
        rows.emplace_back("Output " + ports_[i].symbol, ports_[i].name);
    return rows;
  }

  std::string descriptor() override { return {}; }

  std::vector<ParamInfo> params() override {
    std::vector<ParamInfo> list;
    for (std::size_t k = 0; k < params_.size(); ++k) {
      const Port& port = ports_[params_[k]];
      ParamInfo p;
      // The position in params_, not the LV2 port index; the other parameter methods expect the
      // same number.
      p.index = static_cast<std::int32_t>(k);
      p.id = port.symbol;
      p.name = port.name;
      p.unit = port.unit;
      // The order decides for ports with several properties: an enumeration that is also marked
      // integer is a choice.
      p.kind = port.enumeration ? "choice" : port.toggled ? "bool" : port.integer ? "int" : "float";
      p.hasRange = true;
      p.min = port.min;
      p.max = port.max;
      if (port.enumeration)
        for (const auto& point : port.points) p.choices.push_back(point.second);
      list.push_back(std::move(p));
    }
    return list;
  }

  std::string paramDisplay(std::int32_t index) override {
    if (!validParam(index)) return {};
    const Port& port = ports_[params_[static_cast<std::size_t>(index)]];
    const float v = values_[params_[static_cast<std::size_t>(index)]];
    // Scale points come first and need an exact match, so a port that is not an enumeration also
    // shows the label of a marked value. Otherwise 0.5 with unit dB reads "0.50 dB".
    for (const auto& point : port.points)
      if (point.first == v) return point.second;
    if (port.toggled) return v >= 0.5f ? "On" : "Off";
    const std::string text = port.integer ? Number("%.0f", v) : Number("%.2f", v);
    return port.unit.empty() ? text : text + " " + port.unit;
  }

  float paramNormalised(std::int32_t index) override {
    if (!validParam(index)) return 0.0f;
    const Port& port = ports_[params_[static_cast<std::size_t>(index)]];
    const float v = values_[params_[static_cast<std::size_t>(index)]];
    // An empty range would divide by zero below.
    if (port.max == port.min) return 0.0f;
    // A logarithm needs positive values, so other ranges are treated as linear. From 20 to 20000,
    // the value 200 gives log(10) / log(1000), about 0.333.
    if (port.logarithmic && port.min > 0.0f && v > 0.0f)
      return static_cast<float>(std::log(v / port.min) / std::log(port.max / port.min));
    return (v - port.min) / (port.max - port.min);
  }

  // Tries a scale point's label, then on or off, then a number, so a label that looks like a
  // number selects its own point. Text that fits none returns false and changes nothing; a number
  // outside the range is accepted and clamped by store().
  bool setParamText(std::int32_t index, const std::string& raw) override {
    if (!validParam(index)) return false;
    const Port& port = ports_[params_[static_cast<std::size_t>(index)]];
    const std::string text = Folded(raw);
    for (const auto& point : port.points)
      if (Folded(point.second) == text) return store(index, point.first);
    if (port.toggled && (text == "on" || text == "off"))
      return store(index, text == "on" ? 1.0f : 0.0f);
    double number = 0.0;
    if (!ParseNumber(text, number) || !std::isfinite(number)) return false;
    return store(index, static_cast<float>(number));
  }

  void setParamNormalised(std::int32_t index, float value) override {
    // Written as a negated range test so that NaN is turned away too.
    if (!validParam(index) || !(value >= 0.0f && value <= 1.0f)) return;
    const Port& port = ports_[params_[static_cast<std::size_t>(index)]];
    float v = port.min + value * (port.max - port.min);
    // The inverse of paramNormalised(): 1/3 between 20 and 20000 gives 200. store() may still
    // round, so an integer port from 0 to 4 set to 0.3 holds 1 and reads back as 0.25.
    if (port.logarithmic && port.min > 0.0f) v = port.min * std::pow(port.max / port.min, value);
    store(index, v);
  }

  int numOutputs() override { return static_cast<int>(audioOut_.size()); }

  void start(double rate, std::int32_t maxBlock) override {
    // The running instance is kept when the rate is equal and its buffers are long enough.
    // Otherwise it is replaced, since LV2 fixes the rate at instantiation. The control values live
    // in values_ and carry over to the new instance.
    if (instance_ && rate == rate_ && maxBlock <= maxBlock_) return;
    unload();
    rate_ = rate;
    maxBlock_ = maxBlock;
    load();
    // A new instance reads its sample again.
    changed_ = true;
  }

  void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
            std::int32_t frame) override {
    // Events wait here for the next process() call. Negative frames move to 0; frames past the
    // block are limited in run(), where the block length is known.
    pending_.push_back(PendingEvent{frame < 0 ? 0 : frame, {status, data1, data2}});
  }

  void process(std::int32_t frames, const HostTransport& transport) override {
    if (!instance_) load();
    // The audio buffers hold maxBlock_ samples, so a longer request is shortened.
    if (frames > maxBlock_) frames = maxBlock_;
    // Settling comes before the real block and leaves the queued events alone, so notes are not
    // used up in its discarded blocks.
    if (changed_) settle(transport);
    run(frames, transport, true);
  }

  // Reports what the plug-in last wrote to its control outputs. The text stays empty unless the
  // value equals a scale point exactly.
  std::vector<OutputControl> outputControls() override {
    std::vector<OutputControl> list;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
      if (ports_[i].kind != PortKind::kControlOut) continue;
      OutputControl c{ports_[i].symbol, values_[i], {}};
      for (const auto& point : ports_[i].points)
        if (point.first == c.value) c.text = point.second;
      list.push_back(std::move(c));
    }
    return list;
  }

  // The channel counts audio outputs only. The samples are overwritten by the next run, and the
  // buffers get their length in load(), so a block must be processed before reading.
  const float* output(int channel) override {
    if (channel < 0 || static_cast<std::size_t>(channel) >= audioOut_.size()) return nullptr;
    return audio_[audioOut_[static_cast<std::size_t>(channel)]].data();
  }

  bool getState(std::vector<std::uint8_t>& out) override {
    if (!instance_) load();
    // lilv asks GetPortValue for each port value and the plug-in for its own state. Both need a
    // live instance, hence the load() above.
    LilvState* state = lilv_state_new_from_instance(
        plugin_, instance_, &map_, nullptr, nullptr, nullptr, nullptr, GetPortValue, this,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
    if (!state) return false;
    char* text =
        lilv_state_to_string(world_, &map_, &unmap_, state, "urn:quorlix-host:state", nullptr);
    lilv_state_free(state);
    if (!text) return false;
    // Copied without the terminating zero, which is why setState() takes a size.
    out.assign(text, text + std::strlen(text));
    lilv_free(text);
    return true;
  }

  bool setState(const std::uint8_t* data, std::size_t size) override {
    if (!instance_) load();
    const std::string text(reinterpret_cast<const char*>(data), size);
    LilvState* state = lilv_state_new_from_string(world_, &map_, text.c_str());
    if (!state) return false;
    // A state saved by another plug-in is refused before it can alter the instance or a value.
    if (!lilv_node_equals(lilv_state_get_plugin_uri(state), lilv_plugin_get_uri(plugin_))) {
      lilv_state_free(state);
      return false;
    }
    lilv_state_restore(state, instance_, SetPortValue, this, 0, features_.data());
    lilv_state_free(state);
    // Set even when no port value moved, because the plug-in's internal state may have changed and
    // need time to load.
    changed_ = true;
    return true;
  }

 private:
  // Takes ownership and frees the node, so pass only nodes the caller owns. Null gives an empty
  // text.
  static std::string NodeText(LilvNode* node) {
    std::string text = node ? lilv_node_as_string(node) : "";
    lilv_node_free(node);
    return text;
  }
  // Frees the collection as well; an empty one reads "none".
  static std::string NodesText(LilvNodes* nodes) {
    std::string text;
    LILV_FOREACH(nodes, it, nodes)
    text +=
        (text.empty() ? "" : ", ") + std::string(lilv_node_as_string(lilv_nodes_get(nodes, it)));
    lilv_nodes_free(nodes);
    return text.empty() ? "none" : text;
  }
  // Returns the first value the bundle gives for the predicate, or an empty text if there is none.
  std::string Value(const char* predicate) {
    LilvNode* p = lilv_new_uri(world_, predicate);
    LilvNodes* values = lilv_plugin_get_value(plugin_, p);
    lilv_node_free(p);
    std::string text =
        values && lilv_nodes_size(values) ? lilv_node_as_string(lilv_nodes_get_first(values)) : "";
    lilv_nodes_free(values);
    return text;
  }

  bool validParam(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < params_.size();
  }

  // The inner fmin and fmax keep the limits in order even if a bundle states them reversed. On an
  // integer port from 0 to 10, 12.6 becomes 10 and 3.6 becomes 4. changed_ is set only when the
  // stored value differs, so repeating a setting does not cause another wait. The index must have
  // been checked already.
  bool store(std::int32_t index, float v) {
    const Port& port = ports_[params_[static_cast<std::size_t>(index)]];
    v = std::fmin(std::fmax(v, std::fmin(port.min, port.max)), std::fmax(port.min, port.max));
    if (port.integer || port.enumeration) v = std::round(v);
    if (port.toggled) v = v >= 0.5f ? 1.0f : 0.0f;
    float& cell = values_[params_[static_cast<std::size_t>(index)]];
    if (cell != v) changed_ = true;
    cell = v;
    return true;
  }

  void readPorts() {
    LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
    LilvNode* output = lilv_new_uri(world_, LV2_CORE__OutputPort);
    LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
    LilvNode* atom = lilv_new_uri(world_, LV2_ATOM__AtomPort);
    LilvNode* integer = lilv_new_uri(world_, LV2_CORE__integer);
    LilvNode* toggled = lilv_new_uri(world_, LV2_CORE__toggled);
    LilvNode* enumeration = lilv_new_uri(world_, LV2_CORE__enumeration);
    LilvNode* logarithmic = lilv_new_uri(world_, LV2_PORT_PROPS__logarithmic);
    LilvNode* unit = lilv_new_uri(world_, LV2_UNITS__unit);
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin_);
    // All per-port vectors get their full size here, before load() hands out addresses into them.
    // Each is indexed by LV2 port index.
    ports_.resize(count);
    values_.assign(count, 0.0f);
    audio_.resize(count);
    atoms_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      const LilvPort* lp = lilv_plugin_get_port_by_index(plugin_, i);
      Port& p = ports_[i];
      p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, lp));
      p.name = NodeText(lilv_port_get_name(plugin_, lp));
      const bool in = lilv_port_is_a(plugin_, lp, input);
      const bool out = lilv_port_is_a(plugin_, lp, output);
      if (lilv_port_is_a(plugin_, lp, audio))
        p.kind = in ? PortKind::kAudioIn : PortKind::kAudioOut;
      else if (lilv_port_is_a(plugin_, lp, control))
        p.kind = in ? PortKind::kControlIn : PortKind::kControlOut;
      else if (lilv_port_is_a(plugin_, lp, atom))
        p.kind = in ? PortKind::kAtomIn : PortKind::kAtomOut;
      // A port with neither direction is left out of use, whatever its type, overriding the choice
      // above.
      if (!in && !out) p.kind = PortKind::kOther;
      LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
      lilv_port_get_range(plugin_, lp, &def, &min, &max);
      if (min) p.min = lilv_node_as_float(min);
      if (max) p.max = lilv_node_as_float(max);
      // Without a stated default the port starts at its minimum, which is 0 if that is missing
      // too.
      p.def = def ? lilv_node_as_float(def) : p.min;
      lilv_node_free(def);
      lilv_node_free(min);
      lilv_node_free(max);
      p.integer = lilv_port_has_property(plugin_, lp, integer);
      p.toggled = lilv_port_has_property(plugin_, lp, toggled);
      p.enumeration = lilv_port_has_property(plugin_, lp, enumeration);
      p.logarithmic = lilv_port_has_property(plugin_, lp, logarithmic);
      if (LilvNodes* units = lilv_port_get_value(plugin_, lp, unit)) {
        // A unit described inline rather than by URI is not looked up, and the text stays empty.
        if (lilv_nodes_size(units) && lilv_node_is_uri(lilv_nodes_get_first(units)))
          p.unit = UnitText(lilv_node_as_uri(lilv_nodes_get_first(units)));
        lilv_nodes_free(units);
      }
      if (LilvScalePoints* points = lilv_port_get_scale_points(plugin_, lp)) {
        LILV_FOREACH(scale_points, it, points) {
          const LilvScalePoint* sp = lilv_scale_points_get(points, it);
          p.points.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                                lilv_node_as_string(lilv_scale_point_get_label(sp)));
        }
        lilv_scale_points_free(points);
        // Orders choices by value, then by label, whatever order the bundle lists them in.
        std::sort(p.points.begin(), p.points.end());
      }
      values_[i] = p.def;
      if (p.kind == PortKind::kControlIn) params_.push_back(i);
      if (p.kind == PortKind::kAudioOut) audioOut_.push_back(i);
      // Atom buffers have a fixed size and are made once. Audio buffers depend on the block length
      // and are made in load().
      if (p.kind == PortKind::kAtomIn || p.kind == PortKind::kAtomOut)
        atoms_[i].assign(kAtomBytes / 8, 0);
    }
    for (LilvNode* n :
         {input, output, audio, control, atom, integer, toggled, enumeration, logarithmic, unit})
      lilv_node_free(n);
  }

  // Builds the feature list, instantiates, connects each port and activates, in that order. The
  // features point at members of this object, so they stay valid for the life of the instance. It
  // expects no live instance, as the pointer is simply overwritten.
  void load() {
    map_ = {&uris_, MapUri};
    unmap_ = {&uris_, UnmapUri};
    block_ = maxBlock_;
    // The option refers to block_ by address rather than holding the number. The zeroed entry ends
    // the list.
    options_ = {{LV2_OPTIONS_INSTANCE, 0, uris_.map(LV2_BUF_SIZE__maxBlockLength),
                 sizeof(std::int32_t), uris_.map(LV2_ATOM__Int), &block_},
                {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
    boundedFeature_ = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    // The list must end in null, as LV2 finds its length that way.
    features_ = {&mapFeature_, &unmapFeature_, &optionsFeature_, &boundedFeature_, nullptr};
    instance_ = lilv_plugin_instantiate(plugin_, rate_, features_.data());
    // instance_ is null after a refusal, so a later call that needs an instance tries again.
    if (!instance_)
      throw CliError(kExitPlugin, "the LV2 plug-in in " + bundlePath_ + " refused to start at " +
                                      Number("%.0f", rate_) + " Hz");
    for (std::uint32_t i = 0; i < ports_.size(); ++i) {
      switch (ports_[i].kind) {
        case PortKind::kAudioIn:
        case PortKind::kAudioOut:
          // Sized before connecting, because assign may move the samples to a new address.
          audio_[i].assign(static_cast<std::size_t>(maxBlock_), 0.0f);
          lilv_instance_connect_port(instance_, i, audio_[i].data());
          break;
        case PortKind::kAtomIn:
        case PortKind::kAtomOut:
          lilv_instance_connect_port(instance_, i, atoms_[i].data());
          break;
        case PortKind::kControlIn:
        case PortKind::kControlOut:
          // The plug-in reads and writes this float directly, so store() reaches it without a
          // further call.
          lilv_instance_connect_port(instance_, i, &values_[i]);
          break;
        default:
          // Ports of unknown kind are connected to null, leaving it to the plug-in to do without
          // them.
          lilv_instance_connect_port(instance_, i, nullptr);
          break;
      }
    }
    lilv_instance_activate(instance_);
  }

  // Does nothing without an instance, so the destructor and start() can call it at any time.
  void unload() {
    if (!instance_) return;
    lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
    instance_ = nullptr;
  }

  // Runs one block: prepares the atom ports, clears the audio outputs and calls the plug-in.
  // Without withEvents the queued MIDI is neither sent nor dropped. Needs an instance and at most
  // maxBlock_ frames.
  void run(std::int32_t frames, const HostTransport& transport, bool withEvents) {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map_);
    for (std::uint32_t i = 0; i < ports_.size(); ++i) {
      if (ports_[i].kind == PortKind::kAtomOut) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms_[i].data());
        // The plug-in replaces this header with its own output, so it is set again for each block.
        // An output buffer is announced as a Chunk whose size is the room after the 8-byte header:
        // 65536 - 8 = 65528.
        sequence->atom.type = uris_.map(LV2_ATOM__Chunk);
        sequence->atom.size = kAtomBytes - sizeof(LV2_Atom);
        continue;
      }
      if (ports_[i].kind != PortKind::kAtomIn) continue;
      lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(atoms_[i].data()),
                                kAtomBytes);
      LV2_Atom_Forge_Frame sequence;
      lv2_atom_forge_sequence_head(&forge, &sequence, 0);
      LV2_Atom_Forge_Frame frame;
      // The transport goes in at frame 0 ahead of the MIDI, so tempo and play state are known
      // before the first note. While stopped, only speed and tempo are sent.
      lv2_atom_forge_frame_time(&forge, 0);
      lv2_atom_forge_object(&forge, &frame, 0, uris_.map(LV2_TIME__Position));
      lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__speed));
      lv2_atom_forge_float(&forge, transport.playing ? 1.0f : 0.0f);
      lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beatsPerMinute));
      lv2_atom_forge_float(&forge, static_cast<float>(transport.tempo));
      if (transport.playing) {
        // The song position in quarter notes, as the VST kind reports it.
        lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge, 4);
        lv2_atom_forge_key(&forge, uris_.map(LV2_TIME__beat));
        lv2_atom_forge_double(&forge, transport.ppqPosition);
      }
      lv2_atom_forge_pop(&forge, &frame);
      if (withEvents) {
        for (const auto& e : pending_) {
          // In a block of 256 frames, an event at 300 moves to 255. Events are written in the
          // order they were queued, so callers must queue them by rising frame to keep the
          // sequence in time order.
          const auto at = static_cast<std::uint32_t>(e.frame < frames ? e.frame : frames - 1);
          lv2_atom_forge_frame_time(&forge, at);
          lv2_atom_forge_atom(&forge, 3, uris_.map(LV2_MIDI__MidiEvent));
          // The forge pads the three bytes to a multiple of 8, which the next event in the
          // sequence needs.
          lv2_atom_forge_write(&forge, e.bytes, 3);
        }
      }
      lv2_atom_forge_pop(&forge, &sequence);
    }
    // Cleared only after the loop, so a plug-in with several atom inputs gets the events on each
    // of them.
    if (withEvents) pending_.clear();
    // Leaves silence rather than the previous block's samples in an output the plug-in does not
    // write.
    for (std::uint32_t i : audioOut_) std::fill(audio_[i].begin(), audio_[i].end(), 0.0f);
    lilv_instance_run(instance_, static_cast<std::uint32_t>(frames));
  }

  // After parameter or state changes the plug-in may work in the
  // background (an instrument re-reading its sample): silent blocks until
  // its output controls have been steady for a while, as the VST kind
  // waits for its display texts.
  void settle(const HostTransport& transport) {
    changed_ = false;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto quietSince = start;
    // Starts empty, so the first reading counts as a change if there are control outputs. Without
    // any, both lists stay equal and the wait is just the 0.15 seconds.
    std::vector<float> last;
    const std::int32_t frames = std::min<std::int32_t>(64, maxBlock_);
    for (;;) {
      run(frames, transport, false);
      std::vector<float> now;
      for (std::uint32_t i = 0; i < ports_.size(); ++i)
        if (ports_[i].kind == PortKind::kControlOut) now.push_back(values_[i]);
      const auto t = Clock::now();
      if (now != last) {
        last = now;
        quietSince = t;
      }
      // The quiet time restarts with each change; the limit of 20 seconds counts from the
      // beginning and ends the wait for outputs that never rest, such as a meter.
      if (std::chrono::duration<double>(t - quietSince).count() >= 0.15) return;
      if (std::chrono::duration<double>(t - start).count() >= 20.0) {
        Warn("the LV2 plug-in's outputs kept changing; rendering anyway");
        return;
      }
      // Gives the plug-in's background work time to run between blocks.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Called by lilv while a state is saved. Only control inputs are found; another symbol gives
  // null. The pointer leads into values_, so no memory changes hands.
  static const void* GetPortValue(const char* symbol, void* user, std::uint32_t* size,
                                  std::uint32_t* type) {
    auto* self = static_cast<Lv2Plugin*>(user);
    for (std::uint32_t i : self->params_)
      if (self->ports_[i].symbol == symbol) {
        *size = sizeof(float);
        *type = self->uris_.map(LV2_ATOM__Float);
        return &self->values_[i];
      }
    return nullptr;
  }

  // Called by lilv while a state is restored. Float, Double and Int are taken if the size fits the
  // type; other types and unknown symbols are ignored. The value passes through store(), so a
  // saved 12 on a port that ends at 10 becomes 10.
  static void SetPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                           std::uint32_t type) {
    auto* self = static_cast<Lv2Plugin*>(user);
    double v = 0.0;
    if (type == self->uris_.map(LV2_ATOM__Float) && size == sizeof(float))
      v = *static_cast<const float*>(value);
    else if (type == self->uris_.map(LV2_ATOM__Double) && size == sizeof(double))
      v = *static_cast<const double*>(value);
    else if (type == self->uris_.map(LV2_ATOM__Int) && size == sizeof(std::int32_t))
      v = *static_cast<const std::int32_t*>(value);
    else
      return;
    for (std::size_t k = 0; k < self->params_.size(); ++k)
      if (self->ports_[self->params_[k]].symbol == symbol)
        self->store(static_cast<std::int32_t>(k), static_cast<float>(v));
  }

  LilvWorld* world_ = nullptr;
  // Owned by world_, so it is not freed separately.
  const LilvPlugin* plugin_ = nullptr;
  LilvInstance* instance_ = nullptr;
  std::string bundlePath_;
  // Must outlive the instance, which calls back into it through map_ and unmap_.
  UridTable uris_;
  LV2_URID_Map map_{};
  LV2_URID_Unmap unmap_{};
  // The block length as the plug-in sees it through options_; load() copies it from maxBlock_.
  std::int32_t block_ = 0;
  std::vector<LV2_Options_Option> options_;
  LV2_Feature mapFeature_{}, unmapFeature_{}, optionsFeature_{}, boundedFeature_{};
  std::vector<const LV2_Feature*> features_;
  // This rate and the block length below serve when a state is read or set before start().
  double rate_ = 48000.0;
  std::int32_t maxBlock_ = 4096;
  std::vector<Port> ports_;
  // Both hold port indices in bundle order, giving parameter and output channel numbers their
  // meaning.
  std::vector<std::uint32_t> params_, audioOut_;
  // Current value of each control port, inputs and outputs alike; other ports have an unused
  // entry.
  std::vector<float> values_;
  std::vector<std::vector<float>> audio_;
  std::vector<std::vector<std::uint64_t>> atoms_;  // 8-byte aligned atom storage
  struct PendingEvent {
    std::int32_t frame;
    std::uint8_t bytes[3];
  };
  std::vector<PendingEvent> pending_;
  // Starts true so that the first process() call waits for the plug-in to settle.
  bool changed_ = true;
};

}  // namespace

// Tests only that the folder and its manifest exist. Whether the manifest describes a plug-in
// shows in open().
bool IsLv2Bundle(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::stat((path + "/manifest.ttl").c_str(), &st) == 0;
}

// Returns null with a reason if the bundle holds no plug-in. Nothing is instantiated yet, so a
// refusal to start comes later, as a CliError from load().
std::unique_ptr<PluginInstance> OpenLv2Plugin(const std::string& path, std::string& error) {
  auto plugin = std::make_unique<Lv2Plugin>();
  if (!plugin->open(path, error)) return nullptr;
  return plugin;
}

}  // namespace qxcli
