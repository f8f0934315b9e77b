// The bundle as an LV2 host sees it, through lilv: discovery, every port
// against the parameter table, instantiation, the same audio as the VST
// library, state through lilv's own state objects, and the sample file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/port-props/port-props.h>
#include <lv2/time/time.h>
#include <lv2/units/units.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "instrument/parameters.h"
#include "lv2/ports.h"
#include "lv2/turtle.h"
#include "tests/lv2/lv2_driver.h"
#include "tests/lv2/reference.h"
#include "tests/support/choice_values.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"
#include "tools/host/host.h"

namespace qxlv2test {
namespace {

// Loads the built bundle into one lilv world shared by the suite, then checks its description and
// its behaviour. Where a test needs sound, lilv creates the instance and the fixture hands it to a
// Driver, which connects the ports, feeds events and collects audio and replies. lilv keeps
// ownership, so a test deactivates the driver before it frees the instance. For state, two
// callbacks translate lilv's port symbols into the driver's control buffers.
class Lilv : public ::testing::Test {
 protected:
  // Order matters: lilv_world_load_all reads LV2_PATH, so the variable is set first, and the
  // lookup works only on a loaded world. A plug-in not found leaves plugin_ null, which the tests
  // assert on first.
  static void SetUpTestSuite() {
    // Only the built bundle and the installed specifications.
    const std::string bundle = QX_LV2_BUNDLE;
    // LV2_PATH names directories that contain bundles, so the last component is cut off:
    // "/b/lv2/x.lv2" gives "/b/lv2". A trailing slash would leave the bundle itself here.
    const std::string parent = bundle.substr(0, bundle.rfind('/'));
    setenv("LV2_PATH", (parent + ":/usr/lib/lv2").c_str(), 1);
    // lilv unloads the library with its last instance; held here it stays
    // mapped, so its C++ runtime's pool is not reported as lost.
    dlopen((bundle + "/" + qxlv2::kBinaryName).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    world_ = lilv_world_new();
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, qxlv2::kPluginUri);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
  }
  // The plug-in belongs to the world and goes with it, so it gets no free of its own and both
  // pointers are reset.
  static void TearDownTestSuite() {
    lilv_world_free(world_);
    world_ = nullptr;
    plugin_ = nullptr;
  }

  // Keeps the node until TearDown, so a test can pass node(...) straight into a lilv call without
  // having to free it.
  LilvNode* node(const char* uri) {
    nodes_.push_back(lilv_new_uri(world_, uri));
    return nodes_.back();
  }
  void TearDown() override {
    for (LilvNode* n : nodes_) lilv_node_free(n);
  }

  // Instantiates through lilv with the driver's features and hands it over.
  LilvInstance* instantiate(Driver& driver, double rate) {
    // The feature list points into the driver, its URID map included, so the driver has to outlive
    // the instance. A refusal returns null and adopts nothing.
    LilvInstance* instance = lilv_plugin_instantiate(plugin_, rate, driver.features());
    if (instance)
      driver.adopt(lilv_instance_get_descriptor(instance), lilv_instance_get_handle(instance),
                   rate);
    return instance;
  }

  static LilvWorld* world_;
  static const LilvPlugin* plugin_;
  std::vector<LilvNode*> nodes_;
};

LilvWorld* Lilv::world_ = nullptr;
const LilvPlugin* Lilv::plugin_ = nullptr;

TEST_F(Lilv, DiscoversAVerifiedInstrument) {
  ASSERT_NE(plugin_, nullptr) << "lilv did not find " << qxlv2::kPluginUri;
  EXPECT_TRUE(lilv_plugin_verify(plugin_));
  LilvNode* name = lilv_plugin_get_name(plugin_);
  EXPECT_STREQ(lilv_node_as_string(name), "Quorlix");
  lilv_node_free(name);
  EXPECT_STREQ(lilv_node_as_uri(lilv_plugin_class_get_uri(lilv_plugin_get_class(plugin_))),
               LV2_CORE__InstrumentPlugin);
  EXPECT_EQ(lilv_plugin_get_num_ports(plugin_), static_cast<std::uint32_t>(qxlv2::kPortCount));
  EXPECT_TRUE(lilv_plugin_has_extension_data(plugin_, node(LV2_STATE__interface)));
  // The file parameter a host's chooser writes.
  LilvNodes* writable = lilv_plugin_get_value(plugin_, node(LV2_PATCH__writable));
  ASSERT_EQ(lilv_nodes_size(writable), 1u);
  const LilvNode* file = lilv_nodes_get_first(writable);
  EXPECT_STREQ(lilv_node_as_uri(file), qxlv2::kSampleFileUri);
  // The range is stated on the parameter's own URI, not on the plug-in, so the world is queried;
  // the null object is the part to be found. The caller frees the result.
  LilvNode* range =
      lilv_world_get(world_, file, node("http://www.w3.org/2000/01/rdf-schema#range"), nullptr);
  ASSERT_NE(range, nullptr);
  EXPECT_STREQ(lilv_node_as_uri(range), LV2_ATOM__Path);
  lilv_node_free(range);
  lilv_nodes_free(writable);
}

// Pins the numbering as well as the content: parameter i must sit at kFirstParameterPort + i, the
// same sum the driver's setParameter uses to pick a buffer.
TEST_F(Lilv, EveryPortIsTheParameterTables) {
  ASSERT_NE(plugin_, nullptr);
  const LilvPort* control = lilv_plugin_get_port_by_index(plugin_, qxlv2::kControlPort);
  EXPECT_TRUE(lilv_port_is_a(plugin_, control, node(LV2_CORE__InputPort)));
  EXPECT_TRUE(lilv_port_supports_event(plugin_, control, node(LV2_MIDI__MidiEvent)));
  EXPECT_TRUE(lilv_port_supports_event(plugin_, control, node(LV2_TIME__Position)));
  for (std::uint32_t p : {qxlv2::kLeftPort, qxlv2::kRightPort}) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, p);
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__AudioPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__OutputPort)));
  }

  const auto& table = quorlix::ParameterTable();
  ASSERT_EQ(table.size(), static_cast<std::size_t>(quorlix::kNumParameters));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const mpc::ParameterInfo info = quorlix::MakeParameterInfo(table[i]);
    SCOPED_TRACE(info.id);
    const LilvPort* port = lilv_plugin_get_port_by_index(
        plugin_, qxlv2::kFirstParameterPort + static_cast<std::uint32_t>(i));
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__ControlPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__InputPort)));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), info.id.c_str());
    LilvNode* name = lilv_port_get_name(plugin_, port);
    EXPECT_STREQ(lilv_node_as_string(name), info.name.c_str());
    lilv_node_free(name);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin_, port, &def, &min, &max);
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(def), info.defaultValue);
    EXPECT_EQ(lilv_node_as_float(min), info.min);
    EXPECT_EQ(lilv_node_as_float(max), info.max);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);

    const bool choice = info.kind == mpc::kChoice;
    // A choice must be declared both integer and enumeration, an int parameter integer alone; the
    // enumeration check below tells them apart.
    EXPECT_EQ(lilv_port_has_property(plugin_, port, node(LV2_CORE__integer)),
              info.kind == mpc::kInt || choice);
    EXPECT_EQ(lilv_port_has_property(plugin_, port, node(LV2_CORE__toggled)),
              info.kind == mpc::kBool);
    EXPECT_EQ(lilv_port_has_property(plugin_, port, node(LV2_CORE__enumeration)), choice);
    EXPECT_EQ(lilv_port_has_property(plugin_, port, node(LV2_PORT_PROPS__logarithmic)),
              info.kind == mpc::kFloat && info.log);

    LilvScalePoints* points = lilv_port_get_scale_points(plugin_, port);
    // Labels are placed by value, so the order of the scale points does not matter. Count and
    // content together catch duplicates: with three choices, values 0, 1, 1 give the right count
    // but leave labels[2] empty, while 0, 1, 2, 2 count 4.
    std::vector<std::string> labels(info.choices.size());
    std::size_t count = 0;
    LILV_FOREACH(scale_points, it, points) {
      const LilvScalePoint* point = lilv_scale_points_get(points, it);
      const float value = lilv_node_as_float(lilv_scale_point_get_value(point));
      const auto k = static_cast<std::size_t>(value);
      ASSERT_LT(k, labels.size());
      EXPECT_EQ(static_cast<float>(k), value);
      labels[k] = lilv_node_as_string(lilv_scale_point_get_label(point));
      ++count;
    }
    lilv_scale_points_free(points);
    EXPECT_EQ(count, info.choices.size());
    EXPECT_EQ(labels, info.choices);

    LilvNodes* units = lilv_port_get_value(plugin_, port, node(LV2_UNITS__unit));
    const std::string expected = qxlv2::UnitUri(table[i].id, table[i].unit);
    if (expected.empty()) {
      EXPECT_EQ(lilv_nodes_size(units), 0u);
    } else {
      ASSERT_EQ(lilv_nodes_size(units), 1u);
      // The table side is a prefixed name, the bundle side a full URI: "units:db" is cut after the
      // colon and "db" joined to LV2_UNITS_PREFIX.
      EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get_first(units))),
                std::string(LV2_UNITS_PREFIX) + expected.substr(expected.find(':') + 1));
    }
    lilv_nodes_free(units);
  }

  const char* outputs[3] = {"slices", "tempo", "key"};
  for (std::uint32_t k = 0; k < 3; ++k) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, qxlv2::kSlicesPort + k);
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__ControlPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin_, port, node(LV2_CORE__OutputPort)));
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin_, port)), outputs[k]);
  }
}

TEST_F(Lilv, RendersWhatTheVstLibraryRendersAndShowsTheLiveValues) {
  ASSERT_NE(plugin_, nullptr);
  Render r;
  r.settings = {{quorlix::kChopMode, 3.0f}, {quorlix::kSens, 70.0f},    {quorlix::kKeyLock, 3.0f},
                {quorlix::kAttack, 20.0f},  {quorlix::kCrush, 3.0f},    {quorlix::kLofi, 2.0f},
                {quorlix::kBank, 0.0f},     {quorlix::kVelSens, 100.0f}};
  // The transient count of the demo loop at this sensitivity, as the VST
  // library's display shows it.
  r.expectSlices = -1;
  {
    // A separate instance supplies the expected count and is gone before the renders begin. This
    // host takes normalised values, so 0.7 matches the 70 in the settings.
    qxhost::Host probe;
    std::string why;
    ASSERT_TRUE(probe.load(QX_PLUGIN_PATH, &why)) << why;
    probe.setParameter(quorlix::kChopMode, qxtest::NormalisedChoice(quorlix::ChopMode::kTransient));
    probe.setParameter(quorlix::kSens, 0.7f);
    // The count appears some time after the change, so the display is polled. If 20 s pass,
    // expectSlices is still -1 and the assertion after this block fails.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      const std::string text = probe.paramDisplay(quorlix::kChopMode);
      // The prefix is 11 characters long, so atoi starts at the digits: "Transient (24)" gives 24.
      // The text with 16 is passed over and polling goes on until another count shows.
      if (text.rfind("Transient (", 0) == 0 && text != "Transient (16)") {
        r.expectSlices = std::atoi(text.c_str() + 11);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_GT(r.expectSlices, 0);
  // Frames count from the start of the render. In 128-frame blocks, 4000 is frame 32 of block 31
  // and 8000 is frame 64 of block 62, where a note-on and a note-off share the frame.
  r.notes = {{100, 0x90, 36, 90}, {4000, 0x90, 37, 30}, {8000, 0x90, 39, 127}, {8000, 0x80, 36, 0}};
  r.frames = 128 * 120;
  r.block = 128;
  r.rate = 44100.0;
  std::vector<float> vstL, vstR, lv2L, lv2R;
  std::string why;
  ASSERT_TRUE(RenderVst(QX_PLUGIN_PATH, r, vstL, vstR, &why)) << why;
  Driver driver;
  LilvInstance* instance = instantiate(driver, r.rate);
  ASSERT_NE(instance, nullptr);
  ASSERT_TRUE(RenderLv2(driver, r, lv2L, lv2R, &why)) << why;
  // Two silent renders would agree perfectly, so the reference must be audible.
  EXPECT_GT(Peak(vstL), 0.01f);
  EXPECT_LE(MaxDifference(vstL, lv2L), 1e-6f);
  EXPECT_LE(MaxDifference(vstR, lv2R), 1e-6f);
  EXPECT_EQ(driver.control(qxlv2::kSlicesPort), static_cast<float>(r.expectSlices));
  EXPECT_NEAR(driver.control(qxlv2::kTempoPort), 92.0f, 1.0f) << "the demo loop's tempo";
  EXPECT_GE(driver.control(qxlv2::kKeyPort), -1.0f);
  // The driver does not deactivate an adopted instance when destroyed, so it is done here, before
  // lilv cleans the instance up.
  driver.deactivate();
  lilv_instance_free(instance);
}

struct PortAccess {
  Driver* driver;
  const LilvPlugin* plugin;
  LilvWorld* world;
};

// Called by lilv while it captures state. The result points into the driver's own buffer, not at a
// copy; null, meaning no value, goes back for an unknown symbol or an index outside
// kFirstParameterPort up to, but not including, kSlicesPort.
const void* GetPortValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type) {
  auto* access = static_cast<PortAccess*>(user);
  LilvNode* s = lilv_new_string(access->world, symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(access->plugin, s);
  lilv_node_free(s);
  if (!port) return nullptr;
  const std::uint32_t index = lilv_port_get_index(access->plugin, port);
  if (index < qxlv2::kFirstParameterPort || index >= qxlv2::kSlicesPort) return nullptr;
  *size = sizeof(float);
  *type = access->driver->uris().map(LV2_ATOM__Float);
  return &access->driver->control(index);
}

// Writes into the buffer already connected to the instance, so the plug-in sees the value at its
// next run. Values that are not a single atom:Float are ignored.
void SetPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                  std::uint32_t type) {
  auto* access = static_cast<PortAccess*>(user);
  LilvNode* s = lilv_new_string(access->world, symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(access->plugin, s);
  lilv_node_free(s);
  if (!port || size != sizeof(float) || type != access->driver->uris().map(LV2_ATOM__Float)) return;
  std::memcpy(&access->driver->control(lilv_port_get_index(access->plugin, port)), value,
              sizeof(float));
}

// lilv saves the state (port values and the plug-in's properties) to a
// string and a fresh instance restored from it renders the same samples;
// the chosen file comes back through lilv's path mapping.
TEST_F(Lilv, StateThroughLilvRestoresIdenticalRendersAndTheChosenFile) {
  ASSERT_NE(plugin_, nullptr);
  qxtest::TempDir dir;
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.6;
  keyed.tonic = 4;
  const std::string good = dir.file("picked.wav");
  ASSERT_TRUE(qxtest::WriteKeyedWav(good, keyed));
  ASSERT_TRUE(qxtest::WriteBrokenWav(dir.file("broken.wav")));

  Driver first;
  LilvInstance* a = instantiate(first, 48000.0);
  ASSERT_NE(a, nullptr);
  first.activate();
  first.run(256);
  ASSERT_FALSE(first.reportedPaths.empty());
  EXPECT_EQ(first.reportedPaths.back(), "") << "the demo loop has no file";
  // A broken file and a missing one fall back to the demo loop.
  first.queueSamplePath(dir.file("broken.wav"));
  // waitForReport drops older reports before each block, so the empty path must be reported again
  // after the broken file; the one from the first run does not count.
  EXPECT_TRUE(first.waitForReport(""));
  first.queueSamplePath(dir.file("nowhere.wav"));
  EXPECT_TRUE(first.waitForReport(""));
  first.queueSamplePath(good);
  ASSERT_TRUE(first.waitForReport(good));
  // On this port a minor key reads as its tonic plus 12, so tonic 4 gives 16.
  EXPECT_EQ(first.control(qxlv2::kKeyPort), 4.0f + 12.0f) << "E minor, from the file";
  // No run follows before the state is taken, so these values get into it from the driver's
  // buffers, through GetPortValue.
  first.setParameter(quorlix::kPitch, -7.0f);
  first.setParameter(quorlix::kPlayMode, 1.0f);
  first.setParameter(quorlix::kFiltType, 2.0f);
  first.setParameter(quorlix::kCutoff, 300.0f);

  PortAccess access{&first, plugin_, world_};
  const std::string session = dir.path() + "/session";
  // Of the four directory arguments only the last, the save directory, is given. Port values come
  // from the callback, the other properties from the instance's own save function.
  LilvState* state = lilv_state_new_from_instance(
      plugin_, a, first.uris().mapFeature(), nullptr, nullptr, nullptr, session.c_str(),
      GetPortValue, &access, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, first.features());
  ASSERT_NE(state, nullptr);
  char* text = lilv_state_to_string(world_, first.uris().mapFeature(), first.uris().unmapFeature(),
                                    state, "urn:korvath:quorlix:test-state", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("samplePath"), std::string::npos) << text;

  // The first instance's render after the same reset the restored one gets.
  const auto renderNotes = [](Driver& d) {
    d.deactivate();
    d.activate();
    d.left.clear();
    d.right.clear();
    d.queueNote({10, 0x90, 36, 100});
    d.queueNote({3000, 0x90, 40, 80});
    d.render(256 * 60, 256);
  };
  renderNotes(first);
  const std::vector<float> expectL = first.left, expectR = first.right;

  Driver second;
  LilvInstance* b = instantiate(second, 48000.0);
  ASSERT_NE(b, nullptr);
  // The second driver has its own URID map, whose numbers need not match the first one's; the text
  // carries URIs, which are mapped afresh here.
  LilvState* loaded = lilv_state_new_from_string(world_, second.uris().mapFeature(), text);
  ASSERT_NE(loaded, nullptr);
  PortAccess secondAccess{&second, plugin_, world_};
  lilv_state_restore(loaded, b, SetPortValue, &secondAccess, 0, second.features());
  second.activate();
  // The wait has to precede the render, which could otherwise begin before the file is in use.
  EXPECT_TRUE(second.waitForReport(good)) << "the restored state did not load the file";
  EXPECT_EQ(second.control(qxlv2::kFirstParameterPort + quorlix::kPitch), -7.0f);
  renderNotes(second);
  EXPECT_GT(Peak(expectL), 0.01f);
  // No tolerance here: the same library with the same state, notes and block size must give
  // identical samples.
  EXPECT_EQ(MaxDifference(expectL, second.left), 0.0f);
  EXPECT_EQ(MaxDifference(expectR, second.right), 0.0f);

  lilv_free(text);
  lilv_state_free(loaded);
  lilv_state_free(state);
  second.deactivate();
  first.deactivate();
  lilv_instance_free(b);
  lilv_instance_free(a);
}

}  // namespace
}  // namespace qxlv2test
