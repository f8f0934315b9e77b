// What the LV2 fuzz targets share: a URID map whose ids are fixed by the
// order of kUris (so seeds and the fuzzer's comparisons can name atom types
// by small numbers), the descriptor, and a bounded reader of the input.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/params.h"
#include "instrument/parameters.h"
#include "lv2/ports.h"
#include "plugin/plugin.h"

namespace qxfuzz {

// Ids 1.. in this order; URIs the plug-in asks for beyond these follow them.
inline const char* const kUris[] = {
    LV2_ATOM__Sequence,      LV2_MIDI__MidiEvent,     LV2_ATOM__Object,
    LV2_ATOM__Blank,         LV2_TIME__Position,      LV2_PATCH__Set,
    LV2_PATCH__Get,          LV2_PATCH__property,     LV2_PATCH__value,
    LV2_ATOM__URID,          LV2_ATOM__Path,          LV2_ATOM__Float,
    LV2_ATOM__Double,        LV2_ATOM__Int,           LV2_ATOM__Long,
    LV2_ATOM__String,        LV2_TIME__speed,         LV2_TIME__beatsPerMinute,
    LV2_TIME__bar,           LV2_TIME__barBeat,       LV2_TIME__beatsPerBar,
    LV2_TIME__beatUnit,      LV2_TIME__beat,          qxlv2::kSampleFileUri,
    qxlv2::kStateSampleName, qxlv2::kStateSamplePath, LV2_ATOM__Chunk,
};
inline constexpr LV2_URID kNamedUris = sizeof(kUris) / sizeof(kUris[0]);

class Uris {
 public:
  Uris() {
    for (const char* uri : kUris) uris_.emplace_back(uri);
    feature_.handle = this;
    feature_.map = [](LV2_URID_Map_Handle handle, const char* uri) {
      return static_cast<Uris*>(handle)->map(uri);
    };
  }
  LV2_URID map(const std::string& uri) {
    for (std::size_t i = 0; i < uris_.size(); ++i)
      if (uris_[i] == uri) return static_cast<LV2_URID>(i + 1);
    uris_.push_back(uri);
    return static_cast<LV2_URID>(uris_.size());
  }
  LV2_URID_Map* feature() { return &feature_; }

 private:
  std::vector<std::string> uris_;
  LV2_URID_Map feature_{};
};

inline const LV2_Descriptor* Descriptor() { return lv2_descriptor(0); }

// A new instance at `rate` whose only feature is the map of `uris` (which
// must outlive it); a refusal aborts.
inline LV2_Handle Instantiate(Uris& uris, double rate) {
  const LV2_Feature mapFeature{LV2_URID__map, uris.feature()};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  const LV2_Descriptor* d = Descriptor();
  LV2_Handle handle = d->instantiate(d, rate, "", features);
  if (!handle) std::abort();
  return handle;
}

// Reads the fuzzer's input front to back; past its end every read is 0.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t u8() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
  std::size_t take(std::uint8_t* out, std::size_t wanted) {
    const std::size_t n = wanted < size ? wanted : size;
    if (n > 0) std::memcpy(out, data, n);
    data += n;
    size -= n;
    return n;
  }
};

// Plain values a hostile host might put where a number belongs.
inline float OddFloat(std::uint8_t which, std::uint32_t bits) {
  switch (which % 10) {
    case 0:
      return __builtin_nanf("");
    case 1:
      return __builtin_inff();
    case 2:
      return -__builtin_inff();
    case 3:
      return 3.0e38f;
    case 4:
      return -3.0e38f;
    case 5:
      return 0.0f;
    case 6:
      return -1.0f;
    case 7:
      return 1.0e-42f;  // subnormal
    default: {
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }
}

// Every parameter the instance saves, through its state interface; aborts on
// a value that is not finite or lies outside the parameter's range.
inline void CheckSavedParameters(LV2_Handle handle, Uris& uris) {
  const auto* state =
      static_cast<const LV2_State_Interface*>(Descriptor()->extension_data(LV2_STATE__interface));
  struct Context {
    Uris* uris;
    int floats;
  } context{&uris, 0};
  const LV2_State_Store_Function store = [](LV2_State_Handle h, std::uint32_t key,
                                            const void* value, std::size_t size, std::uint32_t type,
                                            std::uint32_t) {
    auto* c = static_cast<Context*>(h);
    if (!value) std::abort();
    if (type != c->uris->map(LV2_ATOM__Float)) return LV2_STATE_SUCCESS;
    if (size != sizeof(float)) std::abort();
    float v;
    std::memcpy(&v, value, sizeof v);
    const auto& table = quorlix::ParameterTable();
    for (const quorlix::ParameterSpec& row : table) {
      const mpc::ParameterInfo info = quorlix::MakeParameterInfo(row);
      if (key != c->uris->map(std::string(qxlv2::kStatePrefix) + info.id)) continue;
      const float a = mpc::Plugin::denormalize(info, 0.0f);
      const float b = mpc::Plugin::denormalize(info, 1.0f);
      const float lo = a < b ? a : b;
      const float hi = a < b ? b : a;
      if (!(v >= lo && v <= hi)) std::abort();
      ++c->floats;
    }
    return LV2_STATE_SUCCESS;
  };
  const LV2_Feature* none[] = {nullptr};
  if (state->save(handle, store, &context, LV2_STATE_IS_POD, none) != LV2_STATE_SUCCESS)
    std::abort();
  if (context.floats != quorlix::kNumParameters) std::abort();
}

}  // namespace qxfuzz
