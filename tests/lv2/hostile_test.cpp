// The LV2 boundary fed as a careless or hostile host might: sequences whose
// sizes lie, events cut short, MIDI of odd lengths, time values no transport
// has, control ports holding NaN or infinities, notify buffers too small for
// a reply, state with wrong types, sizes and texts, and restores that come
// while other sample requests wait for a loader held still. Each gets a
// clear answer (ignored, clamped, refused or superseded) and the output
// stays finite.
#include <dirent.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "instrument/parameters.h"
#include "lv2/ports.h"
#include "plugin/plugin.h"
#include "tests/lv2/lv2_driver.h"
#include "tests/lv2/reference.h"
#include "tests/support/sample_files.h"
#include "tests/support/test_support.h"
#include "tests/support/thread_hold.h"

namespace qxlv2test {
namespace {

const std::string kBundle = QX_LV2_BUNDLE;
using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Pad(Bytes& out) {
  while (out.size() % 8) out.push_back(0);
}
template <typename T>
Bytes Raw(T value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}
Bytes Atom(LV2_URID type, const Bytes& body) {
  Bytes out;
  Put32(out, static_cast<std::uint32_t>(body.size()));
  Put32(out, type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// An object body: id 0, its type, then key/context/value properties.
Bytes Object(LV2_URID otype, const std::vector<std::pair<LV2_URID, Bytes>>& properties) {
  Bytes out;
  Put32(out, 0);
  Put32(out, otype);
  for (const auto& [key, value] : properties) {
    Put32(out, key);
    Put32(out, 0);
    out.insert(out.end(), value.begin(), value.end());
    Pad(out);
  }
  return out;
}

// A control sequence, header included; `claimed` overrides an event's size
// and `declared` the sequence's, as a host that gets them wrong would.
class Sequence {
 public:
  explicit Sequence(UridMap& uris) : uris_(uris) {
    Put32(bytes_, 0);
    Put32(bytes_, uris.map(LV2_ATOM__Sequence));
    Put32(bytes_, 0);
    Put32(bytes_, 0);
  }
  Sequence& event(std::int64_t frames, const std::string& type, const Bytes& body,
                  std::int64_t claimed = -1) {
    const Bytes time = Raw(frames);
    bytes_.insert(bytes_.end(), time.begin(), time.end());
    Put32(bytes_, static_cast<std::uint32_t>(claimed >= 0 ? claimed : body.size()));
    Put32(bytes_, uris_.map(type));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    Pad(bytes_);
    return *this;
  }
  Sequence& note(std::int64_t frames, const Bytes& midi) {
    return event(frames, LV2_MIDI__MidiEvent, midi);
  }
  // The sequence body's size: what was written, or `declared`.
  Bytes done(std::int64_t declared = -1) const {
    Bytes out = bytes_;
    const auto size =
        static_cast<std::uint32_t>(declared >= 0 ? declared : out.size() - sizeof(LV2_Atom));
    std::memcpy(out.data(), &size, sizeof size);
    return out;
  }
  std::size_t bodySize() const { return bytes_.size() - sizeof(LV2_Atom); }

 private:
  UridMap& uris_;
  Bytes bytes_;
};

struct RunCase {
  const char* name;
  std::function<Bytes(UridMap&)> control;
  bool sounds;  // a note in it must play; otherwise the block stays silent
};

Bytes PositionBody(UridMap& u, double speed, double bpm, std::int64_t bar, double barBeat,
                   double beatsPerBar, double beatUnit) {
  const LV2_URID d = u.map(LV2_ATOM__Double);
  return Object(u.map(LV2_TIME__Position),
                {{u.map(LV2_TIME__speed), Atom(d, Raw(speed))},
                 {u.map(LV2_TIME__beatsPerMinute), Atom(d, Raw(bpm))},
                 {u.map(LV2_TIME__bar), Atom(u.map(LV2_ATOM__Long), Raw(bar))},
                 {u.map(LV2_TIME__barBeat), Atom(d, Raw(barBeat))},
                 {u.map(LV2_TIME__beatsPerBar), Atom(d, Raw(beatsPerBar))},
                 {u.map(LV2_TIME__beatUnit), Atom(d, Raw(beatUnit))}});
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const Bytes kNoteOn = {0x90, 36, 110};

// clang-format off
const RunCase kRunCases[] = {
  {"AGoodNotePlays", [](UridMap& u) { return Sequence(u).note(3, kNoteOn).done(); }, true},
  // The note's bytes lie past the sequence's declared size: not part of it.
  {"AnEventReachingPastTheSequenceIsNotRead", [](UridMap& u) {
     Sequence s(u);
     s.note(3, kNoteOn);
     return s.done(static_cast<std::int64_t>(s.bodySize()) - 8);
   }, false},
  {"AnEventClaimingMoreThanTheSequenceHoldsEndsIt", [](UridMap& u) {
     return Sequence(u).event(3, LV2_MIDI__MidiEvent, kNoteOn, 100000).note(4, kNoteOn).done();
   }, false},
  {"ASequenceSizeBelowItsHeaderHoldsNothing", [](UridMap& u) {
     return Sequence(u).note(3, kNoteOn).done(4);
   }, false},
  {"AnotherAtomTypeOnTheControlPortIsIgnored", [](UridMap& u) {
     Bytes b = Sequence(u).note(3, kNoteOn).done();
     const LV2_URID chunk = u.map(LV2_ATOM__Chunk);
     std::memcpy(b.data() + 4, &chunk, sizeof chunk);
     return b;
   }, false},
  {"ANoteCutShortIsIgnored", [](UridMap& u) { return Sequence(u).note(3, {0x90, 36}).done(); }, false},
  // Read as the VST boundary reads them: a note number past 127 wraps onto
  // the slices like any other, a velocity past 127 plays louder, bounded.
  {"HighDataBytesPlayAsTheyCome", [](UridMap& u) {
     return Sequence(u).note(3, {0x90, 0xA4, 110}).note(5, {0x90, 36, 0xE0}).done();
   }, true},
  {"BytesPastAMessageAreNotPartOfIt", [](UridMap& u) {
     return Sequence(u).note(3, {0x90, 36, 110, 0x80, 36, 0}).done();
   }, true},
  {"SysExAndLoneDataBytesAreIgnored", [](UridMap& u) {
     return Sequence(u).note(0, {0xF0, 0x7E, 0x90, 36, 110, 0xF7}).note(1, {36, 110}).done();
   }, false},
  {"NegativeAndFarTimesLandInTheBlock", [](UridMap& u) {
     return Sequence(u).note(-5, kNoteOn).note(std::int64_t{1} << 40, {0x90, 40, 100}).done();
   }, true},
  {"AnObjectTooShortForItsBodyIsIgnored", [](UridMap& u) {
     return Sequence(u).event(0, LV2_ATOM__Object, Raw(std::uint32_t{0}))
         .note(3, kNoteOn).done();
   }, true},
  {"APropertyReachingPastItsObjectIsNotRead", [](UridMap& u) {
     // time:Position whose speed atom claims 4000 bytes inside an 24-byte object.
     Bytes body = Object(u.map(LV2_TIME__Position), {});
     Put32(body, u.map(LV2_TIME__speed));
     Put32(body, 0);
     Put32(body, 4000);
     Put32(body, u.map(LV2_ATOM__Float));
     return Sequence(u).event(0, LV2_ATOM__Object, body).note(3, kNoteOn).done();
   }, true},
  {"TimeNoTransportHasIsHeldOrIgnored", [](UridMap& u) {
     return Sequence(u)
         .event(0, LV2_ATOM__Object, PositionBody(u, 1e308, kInf, std::int64_t{1} << 62, 1e300,
                                                  1e300, 1e-300))
         .note(3, kNoteOn)
         .event(100, LV2_ATOM__Object, PositionBody(u, -1e300, -5.0, -7, -1e9, -3.0, 0.0))
         .done();
   }, true},
  {"APatchSetWithWrongTypesIsIgnored", [](UridMap& u) {
     const LV2_URID set = u.map(LV2_PATCH__Set);
     const LV2_URID property = u.map(LV2_PATCH__property);
     const LV2_URID value = u.map(LV2_PATCH__value);
     const Bytes file = Atom(u.map(LV2_ATOM__URID), Raw(u.map(qxlv2::kSampleFileUri)));
     return Sequence(u)
         .event(0, LV2_ATOM__Object, Object(set, {{property, Atom(u.map(LV2_ATOM__Int), Raw(7))},
                                                  {value, Atom(u.map(LV2_ATOM__Path), {'/', 0})}}))
         .event(0, LV2_ATOM__Object, Object(set, {{property, file},
                                                  {value, Atom(u.map(LV2_ATOM__String), {'/', 0})}}))
         .event(0, LV2_ATOM__Object, Object(set, {{property, Atom(u.map(LV2_ATOM__URID), {})}}))
         .note(3, kNoteOn).done();
   }, true},
};
// clang-format on

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Lv2HostileRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(Lv2HostileRun, GetsAClearAnswerAndFiniteOutput) {
  const RunCase& c = GetParam();
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 512, &why)) << why;
  State before;
  ASSERT_EQ(driver.save(before), LV2_STATE_SUCCESS);
  driver.setRawControl(c.control(driver.uris()));
  driver.run(512);
  driver.render(48000 / 4 - 512, 512);
  bool sound = true;
  for (std::size_t i = 0; i < driver.left.size(); ++i)
    sound = sound && std::fabs(driver.left[i]) <= 4.0f && std::fabs(driver.right[i]) <= 4.0f;
  EXPECT_TRUE(sound) << "a frame not finite or out of bounds";
  if (c.sounds)
    EXPECT_GT(Peak(driver.left), 0.01f);
  else
    EXPECT_EQ(Peak(driver.left), 0.0f);
  // Nothing in the stream moves a parameter.
  State after;
  ASSERT_EQ(driver.save(after), LV2_STATE_SUCCESS);
  for (int i = 0; i < quorlix::kNumParameters; ++i) {
    const std::string key =
        std::string(qxlv2::kStatePrefix) +
        quorlix::MakeParameterInfo(quorlix::ParameterTable()[static_cast<std::size_t>(i)]).id;
    EXPECT_EQ(after[key].bytes, before[key].bytes) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2HostileRun, ::testing::ValuesIn(kRunCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Control ports: NaN keeps the value the port had; infinities and huge
// values clamp to the parameter's ends.
struct ControlCase {
  const char* name;
  float value;
  int expect;  // 0 the default, -1 the bottom, +1 the top
};
const ControlCase kControlCases[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
    {"PlusInfinity", std::numeric_limits<float>::infinity(), 1},
    {"MinusInfinity", -std::numeric_limits<float>::infinity(), -1},
    {"Huge", 3.0e38f, 1},
    {"MinusHuge", -3.0e38f, -1},
};

void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }

class Lv2HostileControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(Lv2HostileControls, ClampOrKeepEveryParameter) {
  const ControlCase& c = GetParam();
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  for (int i = 0; i < quorlix::kNumParameters; ++i) driver.setParameter(i, c.value);
  driver.queueNote({3, 0x90, 36, 110});
  driver.render(4096, 256);
  for (std::size_t i = 0; i < driver.left.size(); ++i)
    ASSERT_TRUE(std::fabs(driver.left[i]) <= 32.0f && std::fabs(driver.right[i]) <= 32.0f) << i;
  State state;
  ASSERT_EQ(driver.save(state), LV2_STATE_SUCCESS);
  const auto& table = quorlix::ParameterTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const mpc::ParameterInfo info = quorlix::MakeParameterInfo(table[i]);
    const auto& bytes = state[std::string(qxlv2::kStatePrefix) + info.id].bytes;
    ASSERT_EQ(bytes.size(), sizeof(float)) << info.id;
    float saved;
    std::memcpy(&saved, bytes.data(), sizeof saved);
    const float a = mpc::Plugin::denormalize(info, 0.0f);
    const float b = mpc::Plugin::denormalize(info, 1.0f);
    const float expected =
        c.expect == 0 ? info.defaultValue : (c.expect > 0 ? std::fmax(a, b) : std::fmin(a, b));
    // The sample parameter's default may have been replaced by the loader's pick.
    if (std::string(info.id) == "sample" && c.expect == 0) continue;
    EXPECT_NEAR(saved, expected, 1e-5f * (std::fmax(a, b) - std::fmin(a, b))) << info.id;
  }
}

INSTANTIATE_TEST_SUITE_P(Values, Lv2HostileControls, ::testing::ValuesIn(kControlCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A notify buffer too small for the reply gets an empty sequence (or, below
// a sequence's own header, nothing), never a cut-off object; the reply
// waits for a block with room.
class Lv2NotifyCapacity : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Lv2NotifyCapacity, HoldsOnlyWholeReplies) {
  const std::uint32_t capacity = GetParam();
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  UridMap& u = driver.uris();
  // Every new map in use is reported; the loader's first pass re-slices the
  // demo loop, so wait until the instance has been quiet for a while before
  // counting replies.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
  Clock::time_point quietSince = Clock::now();
  while (Clock::now() - quietSince < std::chrono::milliseconds(300) && Clock::now() < giveUp) {
    driver.reportedPaths.clear();
    driver.run(256);
    if (!driver.reportedPaths.empty()) quietSince = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  driver.reportedPaths.clear();
  driver.notifyCapacity = capacity;
  driver.queueGet();
  driver.run(256);
  const LV2_Atom_Sequence* reply = driver.notifySequence();
  if (capacity < sizeof(LV2_Atom_Sequence)) {
    EXPECT_EQ(reply->atom.type, u.map(LV2_ATOM__Chunk)) << "written past a tiny buffer";
  } else {
    ASSERT_EQ(reply->atom.type, u.map(LV2_ATOM__Sequence));
    ASSERT_LE(reply->atom.size, capacity);
    std::size_t events = 0;
    LV2_ATOM_SEQUENCE_FOREACH(reply, ev) {
      ++events;
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      ASSERT_EQ(object->body.otype, u.map(LV2_PATCH__Set));
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(object, u.map(LV2_PATCH__property), &property, u.map(LV2_PATCH__value),
                          &value, 0);
      ASSERT_NE(property, nullptr) << "a patch:Set without its property";
      ASSERT_NE(value, nullptr) << "a patch:Set without its value";
      EXPECT_EQ(value->type, u.map(LV2_ATOM__Path));
    }
    EXPECT_EQ(events, capacity >= 128 ? 1u : 0u);
  }
  // Given room again, a reply that waited comes, once.
  driver.notifyCapacity = Driver::kSequenceBytes;
  driver.reportedPaths.clear();
  driver.run(256);
  EXPECT_EQ(driver.reportedPaths.size(), capacity >= 128 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Capacities, Lv2NotifyCapacity,
                         ::testing::Values(0u, 8u, 16u, 40u, 56u, 64u, 72u, 128u));

// State: anything malformed is refused with the instance untouched.
struct StateCase {
  const char* name;
  std::function<void(State&)> damage;
  bool accepted;
};

std::string Key(const char* id) { return std::string(qxlv2::kStatePrefix) + id; }

// clang-format off
const StateCase kStateCases[] = {
  {"AsSaved", [](State&) {}, true},
  {"AFloatOfEightBytes", [](State& s) { s[Key("volume")].bytes = Raw(1.0); }, false},
  {"AFloatOfNoBytes", [](State& s) { s[Key("volume")].bytes.clear(); }, false},
  {"AParameterAsInt", [](State& s) {
     s[Key("pitch")].type = LV2_ATOM__Int;
     s[Key("pitch")].bytes = Raw(std::int32_t{3});
   }, false},
  {"AnInfiniteParameter", [](State& s) {
     s[Key("volume")].bytes = Raw(std::numeric_limits<float>::infinity());
   }, false},
  {"AnUnterminatedName", [](State& s) {
     s[qxlv2::kStateSampleName].bytes = {'D', 'e', 'm', 'o'};
   }, false},
  {"ANameWithAZeroInside", [](State& s) {
     s[qxlv2::kStateSampleName].bytes = {'a', 0, 'b', 0};
   }, false},
  {"AnEmptyName", [](State& s) { s[qxlv2::kStateSampleName].bytes.clear(); }, false},
  {"ANameAsPath", [](State& s) { s[qxlv2::kStateSampleName].type = LV2_ATOM__Path; }, false},
  {"APathAsString", [](State& s) {
     s[qxlv2::kStateSamplePath] = {LV2_ATOM__String, {'/', 'x', 0}, 0};
   }, false},
  {"OutOfRangeValuesClamp", [](State& s) {
     s[Key("volume")].bytes = Raw(1.0e30f);
     s[Key("pitch")].bytes = Raw(-1.0e30f);
   }, true},
  {"AHugePathLoadsLikeAMissingFile", [](State& s) {
     Bytes path(20000, 'x');
     path[0] = '/';
     path.push_back(0);
     s[qxlv2::kStateSamplePath] = {LV2_ATOM__Path, path, 0};
   }, true},
};
// clang-format on

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class Lv2HostileState : public ::testing::TestWithParam<StateCase> {};

TEST_P(Lv2HostileState, IsTakenWholeOrRefusedWithNothingChanged) {
  const StateCase& c = GetParam();
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  driver.setParameter(quorlix::kVolume, -6.0f);
  driver.run(256);
  State state;
  ASSERT_EQ(driver.save(state), LV2_STATE_SUCCESS);
  State damaged = state;
  c.damage(damaged);
  const LV2_State_Status status = driver.restore(damaged);
  State after;
  ASSERT_EQ(driver.save(after), LV2_STATE_SUCCESS);
  if (!c.accepted) {
    EXPECT_NE(status, LV2_STATE_SUCCESS);
    for (const auto& [key, value] : state) EXPECT_EQ(after[key].bytes, value.bytes) << key;
    return;
  }
  ASSERT_EQ(status, LV2_STATE_SUCCESS);
  const auto& table = quorlix::ParameterTable();
  for (const quorlix::ParameterSpec& row : table) {
    const mpc::ParameterInfo info = quorlix::MakeParameterInfo(row);
    float v;
    ASSERT_EQ(after[Key(info.id.c_str())].bytes.size(), sizeof v);
    std::memcpy(&v, after[Key(info.id.c_str())].bytes.data(), sizeof v);
    const float a = mpc::Plugin::denormalize(info, 0.0f);
    const float b = mpc::Plugin::denormalize(info, 1.0f);
    EXPECT_TRUE(v >= std::fmin(a, b) && v <= std::fmax(a, b)) << info.id << " " << v;
  }
  driver.render(2048, 256);
  for (std::size_t i = 0; i < driver.left.size(); ++i)
    ASSERT_TRUE(std::fabs(driver.left[i]) <= 32.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2HostileState, ::testing::ValuesIn(kStateCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A state with nothing the plug-in knows says so; a mapPath whose
// absolute_path answers null leaves the saved path as it is.
TEST(Lv2HostileState, NoKnownKeyAndANullPathMapping) {
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  State unknown;
  unknown["urn:elsewhere#volume"] = {LV2_ATOM__Float, Raw(1.0f), 0};
  EXPECT_EQ(driver.restore(unknown), LV2_STATE_ERR_NO_PROPERTY);

  const auto* iface = static_cast<const LV2_State_Interface*>(
      driver.descriptor()->extension_data(LV2_STATE__interface));
  ASSERT_NE(iface, nullptr);
  struct Source {
    LV2_URID key, type;
    std::string path;
  } source{driver.uris().map(qxlv2::kStateSamplePath), driver.uris().map(LV2_ATOM__Path),
           "/nonexistent/chosen.wav"};
  const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle h, std::uint32_t key,
                                                  std::size_t* size, std::uint32_t* type,
                                                  std::uint32_t* flags) -> const void* {
    const auto* s = static_cast<const Source*>(h);
    if (key != s->key) return nullptr;
    *size = s->path.size() + 1;
    *type = s->type;
    *flags = 0;
    return s->path.c_str();
  };
  LV2_State_Map_Path nullMap{
      nullptr, [](LV2_State_Map_Path_Handle, const char*) -> char* { return nullptr; },
      [](LV2_State_Map_Path_Handle, const char*) -> char* { return nullptr; }};
  const LV2_Feature mapFeature{LV2_STATE__mapPath, &nullMap};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  ASSERT_EQ(iface->restore(driver.handle(), retrieve, &source, 0, features), LV2_STATE_SUCCESS);
  // The missing file falls back to the demo loop, reported as "".
  bool reported = false;
  for (int i = 0; i < 4000 && !reported; ++i) {
    driver.reportedPaths.clear();
    driver.run(256);
    reported = !driver.reportedPaths.empty() && driver.reportedPaths.back().empty();
  }
  EXPECT_TRUE(reported);
}

// ---- restores while other sample requests wait ----

// Runs blocks until `path` is the sample reported; every report on the way.
std::vector<std::string> ReportsUntil(Driver& driver, const std::string& path) {
  std::vector<std::string> seen;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < limit) {
    driver.reportedPaths.clear();
    driver.run(256);
    seen.insert(seen.end(), driver.reportedPaths.begin(), driver.reportedPaths.end());
    if (!driver.reportedPaths.empty() && driver.reportedPaths.back() == path) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  seen.emplace_back("(timed out)");
  return seen;
}

std::string SavedPath(State& state) {
  const StateValue& value = state[qxlv2::kStateSamplePath];
  if (value.bytes.empty()) return std::string();
  return std::string(reinterpret_cast<const char*>(value.bytes.data()));
}

// Files chosen by patch:Set while the loader is held, then a restore naming
// another: only the restored file plays, and the next save stores it.
struct RestoreOrderCase {
  const char* name;
  std::vector<const char*> chosenBefore;  // patch:Sets, one per block, before the restore
};

const RestoreOrderCase kRestoreOrderCases[] = {
    // The second patch:Set found the mailbox taken by the first.
    {"APatchSetWaitingBehindAnother", {"a.wav", "b.wav"}},
    // One patch:Set fills the mailbox the held loader does not empty.
    {"AFullMailboxAndAStarvedLoader", {"b.wav"}},
};

void PrintTo(const RestoreOrderCase& c, std::ostream* os) { *os << c.name; }

class Lv2RestoreOrder : public ::testing::TestWithParam<RestoreOrderCase> {};

TEST_P(Lv2RestoreOrder, TheRestoredFilePlaysAndIsSaved) {
  qxtest::TempDir dir;
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.3;
  for (const char* file : {"a.wav", "b.wav", "c.wav"})
    ASSERT_TRUE(qxtest::WriteKeyedWav(dir.file(file), keyed)) << file;

  const std::vector<pid_t> before = qxtest::ThreadIds();
  Driver driver;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  const pid_t loader = qxtest::NewThread(before, qxtest::ThreadIds());
  ASSERT_NE(loader, 0) << "the instance's loader thread is not the one new thread";
  ASSERT_TRUE(driver.waitForReport(""));  // the demo loop plays; the loader is idle

  State restored;
  ASSERT_EQ(driver.save(restored, dir.path()), LV2_STATE_SUCCESS);
  restored[qxlv2::kStateSamplePath] = {LV2_ATOM__Path, {'c', '.', 'w', 'a', 'v', 0}, 0};

  // The loader held still: what is posted stays in its mailbox.
  qxtest::ThreadHold hold;
  ASSERT_TRUE(hold.hold(loader));
  for (const char* file : GetParam().chosenBefore) {
    driver.queueSamplePath(dir.file(file));
    driver.run(256);
  }
  const auto start = std::chrono::steady_clock::now();
  const LV2_State_Status status = driver.restore(restored, dir.path());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  driver.run(256);  // a block while the loader is still held
  hold.release();
  ASSERT_EQ(status, LV2_STATE_SUCCESS);
  // The loader is held all along: a restore that waited for it would take
  // as long as the hold, and one that gave up would have lost the file.
  EXPECT_LT(ms, 1000.0) << "the restore waited for the loader";
  RecordProperty("restore_ms", std::to_string(ms));

  const std::vector<std::string> seen = ReportsUntil(driver, dir.file("c.wav"));
  EXPECT_EQ(seen.back(), dir.file("c.wav"));
  for (const std::string& path : seen)
    EXPECT_TRUE(path.empty() || path == dir.file("c.wav")) << path << " played after the restore";
  State saved;
  ASSERT_EQ(driver.save(saved, dir.path()), LV2_STATE_SUCCESS);
  EXPECT_EQ(SavedPath(saved), "c.wav");
}

INSTANTIATE_TEST_SUITE_P(Cases, Lv2RestoreOrder, ::testing::ValuesIn(kRestoreOrderCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A host that maps no paths still gets a state that finds a file chosen by
// path: its absolute path, whether it was chosen absolute or relative to
// the working folder.
class Lv2PathWithoutMapping : public ::testing::TestWithParam<bool> {};

TEST_P(Lv2PathWithoutMapping, IsSavedAbsoluteAndRestored) {
  const bool relative = GetParam();
  qxtest::TempDir dir;
  qxtest::KeyedWav keyed;
  keyed.seconds = 0.3;
  ASSERT_TRUE(qxtest::WriteKeyedWav(dir.file("chosen.wav"), keyed));
  // The working folder is the temporary one while the file is chosen.
  struct WorkingFolder {
    std::string before;
    WorkingFolder() {
      if (char* folder = getcwd(nullptr, 0)) {
        before = folder;
        std::free(folder);
      }
    }
    ~WorkingFolder() { back(); }
    void back() {
      if (!before.empty() && chdir(before.c_str()) != 0) std::abort();
    }
  } working;
  ASSERT_FALSE(working.before.empty());
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  char* real = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string absolute = std::string(real) + "/chosen.wav";
  std::free(real);

  Driver driver;
  driver.mapPaths = false;
  std::string why;
  ASSERT_TRUE(driver.open(kBundle, 48000.0, 256, &why)) << why;
  const std::string chosen = relative ? "chosen.wav" : absolute;
  driver.queueSamplePath(chosen);
  ASSERT_TRUE(driver.waitForReport(chosen));
  State state;
  ASSERT_EQ(driver.save(state, dir.path()), LV2_STATE_SUCCESS);
  driver.close();
  working.back();

  EXPECT_EQ(state[qxlv2::kStateSamplePath].type, LV2_ATOM__Path);
  EXPECT_EQ(SavedPath(state), absolute);
  Driver restored;
  restored.mapPaths = false;
  ASSERT_TRUE(restored.open(kBundle, 48000.0, 256, &why)) << why;
  ASSERT_EQ(restored.restore(state), LV2_STATE_SUCCESS);
  EXPECT_TRUE(restored.waitForReport(absolute));
}

INSTANTIATE_TEST_SUITE_P(Chosen, Lv2PathWithoutMapping, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "Relative" : "Absolute"; });

}  // namespace
}  // namespace qxlv2test
