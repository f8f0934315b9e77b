// The vendor commands of the MPC host: the one-line JSON descriptor and the
// bulk plain values ('MPcs'), and the MPE settings record ('MPEs').
#include <cmath>
#include <cstring>

#include "common/rounding.h"
#include "plugin/c_locale.h"
#include "plugin/host_calls.h"
#include "plugin/plugin.h"

namespace mpc {

namespace {

// Smallest record size accepted by the MPE command. A larger record passes too, but bytes from 64
// on are neither read nor written.
constexpr std::int32_t kMpeRecordSize = 64;

// Printed in the C locale: a host running with a comma-decimal locale must
// still receive valid JSON.
void AppendNumber(std::string& out, double value) {
  char buffer[48];
  // Nine significant digits are enough to bring any float back to the same value.
  const int n = FormatC(buffer, sizeof buffer, "%.9g", value);
  if (n <= 0) return;
  // The formatter returns the length the full text needs, not what fitted, so the append is capped
  // at the 47 characters the buffer can hold beside its terminator.
  const std::size_t length = static_cast<std::size_t>(n);
  out.append(buffer, length < sizeof buffer ? length : sizeof buffer - 1);
}

void AppendString(std::string& out, const char* text, std::size_t length) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would then be
    // taken for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
      out.append(escape, 6);
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));  // UTF-8 passes through
    }
  }
  out.push_back('"');
}

void AppendString(std::string& out, const std::string& text) {
  AppendString(out, text.data(), text.size());
}

// A null text is written as an empty JSON string, so the reply stays valid.
void AppendString(std::string& out, const char* text) {
  AppendString(out, text ? text : "", text ? std::strlen(text) : 0);
}

// A kind outside the enum is reported as "float" too.
const char* KindWord(ParameterKind kind) {
  switch (kind) {
    case kInt:
      return "int";
    case kBool:
      return "bool";
    case kChoice:
      return "choice";
    case kFloat:
    default:
      return "float";
  }
}

// The MPE record lives in host memory as little-endian 32-bit fields.
std::int32_t ReadField(const void* record, std::size_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(record) + offset;
  // The bytes are assembled as unsigned, so a set top bit never shifts into a signed value: FF FF
  // FF FF reads as -1. Reading single bytes also means the record needs no alignment.
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

void WriteField(void* record, std::size_t offset, std::int32_t value) {
  auto* p = static_cast<std::uint8_t*>(record) + offset;
  const auto u = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Byte offsets into the MPE record. The reserved part runs from 28 to the end at 64.
constexpr std::size_t kSizeField = 0;
constexpr std::size_t kFormatField = 4;
constexpr std::size_t kEnabledField = 8;
constexpr std::size_t kUpperZoneField = 12;
constexpr std::size_t kFirstMemberField = 16;
constexpr std::size_t kLastMemberField = 20;
constexpr std::size_t kBendRangeField = 24;
constexpr std::size_t kReservedField = 28;

std::int64_t RoundToInt(float value) { return RoundHalfAway(value); }

// Works in 64 bits so that host values are limited before they are narrowed or turned into a
// float.
std::int64_t Limit(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

// Rebuilds the JSON in a reused reply string and returns its length without the terminator. The
// pointer handed out refers to that string, so it must be used or copied before the same buffer is
// built again. `text` may be null when only the length is wanted.
std::size_t Plugin::buildDescriptor(const char** text) {
  const std::lock_guard<std::recursive_mutex> guard(hostCalls->lock);
  std::string& out = replyBuffers().descriptor;
  out.clear();
  out += "{\"sdkTools\":1,\"name\":";
  AppendString(out, name);
  out += ",\"vendor\":";
  AppendString(out, vendor);
  char id[16];
  // Printed as an integer because nine digits can't carry every 32-bit id: 1234567891 would come
  // out as 1.23456789e+09. Ten digits and the terminator fit the 16 bytes.
  FormatC(id, sizeof id, "%u", static_cast<unsigned>(uniqueId));
  out += ",\"uniqueId\":";
  out += id;
  out += ",\"version\":";
  AppendNumber(out, version);
  out += ",\"isInstrument\":";
  out += isInstrument ? "true" : "false";
  out += ",\"mpe\":";
  // A negative role slot means that no parameter has that role, so the plug-in reports no MPE
  // support.
  out += roleParams[kMpeEnabledParam] >= 0 ? "true" : "false";
  out += ",\"numInputs\":";
  AppendNumber(out, numInputs);
  out += ",\"numOutputs\":";
  AppendNumber(out, numOutputs);
  out += ",\"params\":[";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParameterInfo& info = params[i];
    if (i > 0) out += ',';
    out += "{\"index\":";
    AppendNumber(out, static_cast<double>(i));
    out += ",\"id\":";
    AppendString(out, info.id);
    out += ",\"name\":";
    AppendString(out, info.name);
    out += ",\"unit\":";
    AppendString(out, info.unit);
    out += ",\"kind\":";
    AppendString(out, KindWord(info.kind));
    out += ",\"min\":";
    AppendNumber(out, info.min);
    out += ",\"max\":";
    AppendNumber(out, info.max);
    out += ",\"default\":";
    AppendNumber(out, info.defaultValue);
    out += ",\"skew\":";
    AppendNumber(out, info.skew);
    out += ",\"log\":";
    out += info.log ? "true" : "false";
    out += ",\"decimals\":";
    AppendNumber(out, info.decimals);
    out += ",\"choices\":[";
    for (std::size_t c = 0; c < info.choices.size(); ++c) {
      if (c > 0) out += ',';
      AppendString(out, info.choices[c]);
    }
    out += "]}";
  }
  out += "],\"programs\":[";
  for (std::size_t p = 0; p < programs.size(); ++p) {
    if (p > 0) out += ',';
    out += "{\"name\":";
    AppendString(out, programs[p].name);
    out += ",\"values\":[";
    for (std::size_t v = 0; v < programs[p].values.size(); ++v) {
      if (v > 0) out += ',';
      AppendNumber(out, programs[p].values[v]);
    }
    out += "]}";
  }
  out += "]}";
  if (text) *text = out.c_str();
  return out.size();
}

std::intptr_t Plugin::vendorSpecific(std::int32_t command, std::intptr_t value, void* ptr) {
  // The lock has to be recursive: buildDescriptor takes it again on the same thread.
  const std::lock_guard<std::recursive_mutex> guard(hostCalls->lock);
  const std::int32_t count = numParameters();
  if (command == kDescriptorCommand) {
    if (!ptr) return 0;
    switch (value) {
      case 1: {
        const char* text = nullptr;
        const std::size_t length = buildDescriptor(&text);
        *static_cast<const char**>(ptr) = text;
        return static_cast<std::intptr_t>(length);
      }
      // Sets all values from a 32-bit count followed by that many floats. A count that differs
      // from the parameter count is refused before anything is stored, since the values are
      // matched by position alone.
      case 2: {
        std::int32_t given = 0;
        std::memcpy(&given, ptr, sizeof given);
        if (given != count) return 0;
        const auto* values = static_cast<const unsigned char*>(ptr) + sizeof given;
        for (std::int32_t i = 0; i < count; ++i) {
          float plain;
          // Copied out rather than read through a float pointer, as the host's buffer may not be
          // aligned.
          std::memcpy(&plain, values + sizeof(float) * static_cast<std::size_t>(i), sizeof plain);
          // NaN has no place in any range; the parameter keeps its value.
          if (std::isnan(plain)) continue;
          setParameterPlain(i, plain);
        }
        // Makes the next processBlock call reset() before it plays.
        paramsDirty.store(true, std::memory_order_release);
        return count;
      }
      // Unlike command value 2 there is no leading count: with three parameters the host passes 16
      // bytes to set, but gets 12 bytes here and must have room for them.
      case 3: {
        auto* values = static_cast<unsigned char*>(ptr);
        for (std::int32_t i = 0; i < count; ++i) {
          const float plain = getParameterPlain(i);
          std::memcpy(values + sizeof(float) * static_cast<std::size_t>(i), &plain, sizeof plain);
        }
        return count;
      }
      default:
        return 0;
    }
  }

  if (command == kMpeCommand) {
    // Value 1 fills the host's record from the parameters, value 2 applies the record to them.
    if (value != 1 && value != 2) return 0;
    // The host must fill in the size field before either call. The null test has to come first,
    // because ReadField dereferences the pointer.
    if (!ptr || ReadField(ptr, kSizeField) < kMpeRecordSize || roleParams[kMpeEnabledParam] < 0) {
      return 0;
    }
    // Unassigned roles read as 0 and are never written.
    const auto plainOf = [this](RoleSlot slot) {
      const std::int32_t index = roleParams[slot];
      return index >= 0 ? getParameterPlain(index) : 0.0f;
    };
    const auto store = [this](RoleSlot slot, std::int64_t plain) {
      const std::int32_t index = roleParams[slot];
      if (index >= 0) setParameterAndNotify(index, static_cast<float>(plain));
    };

    if (value == 1) {
      const bool enabled = plainOf(kMpeEnabledParam) >= 0.5f;
      const bool upper = RoundToInt(plainOf(kMpeZoneParam)) == 1;
      // Held to at least 1, so an unassigned channel role, which reads as 0, still gives a valid
      // member range.
      const std::int64_t channels = Limit(RoundToInt(plainOf(kMpeChannelsParam)), 1, 15);
      const std::int64_t range = RoundToInt(plainOf(kMpeBendRangeParam));
      WriteField(ptr, kFormatField, 1);
      WriteField(ptr, kEnabledField, enabled ? 1 : 0);
      WriteField(ptr, kUpperZoneField, upper ? 1 : 0);
      // Channels count from 0, with the master at 0 for the lower zone and 15 for the upper. Five
      // member channels are therefore 1 to 5 in the lower zone and 10 to 14 in the upper.
      WriteField(ptr, kFirstMemberField, upper ? static_cast<std::int32_t>(15 - channels) : 1);
      WriteField(ptr, kLastMemberField, upper ? 14 : static_cast<std::int32_t>(channels));
      WriteField(ptr, kBendRangeField, static_cast<std::int32_t>(range));
      // Clears bytes 28 to 63. The size field is left as the host wrote it.
      std::memset(static_cast<std::uint8_t*>(ptr) + kReservedField, 0,
                  kMpeRecordSize - kReservedField);
      return 1;
    }

    const bool enabled = ReadField(ptr, kEnabledField) != 0;
    // Only 1 selects the upper zone; other values mean the lower one, while any non-zero enabled
    // field counts as on.
    const bool upper = ReadField(ptr, kUpperZoneField) == 1;
    // The count comes from the zone edge farthest from the master: an upper zone starting at 10
    // gives 15 - 10 = 5, a lower zone ending at 5 gives 5. The other edge is ignored. Widening
    // before the subtraction keeps an extreme field from overflowing, and a result of 0 becomes 1.
    const std::int64_t channels =
        Limit(upper ? 15 - static_cast<std::int64_t>(ReadField(ptr, kFirstMemberField))
                    : static_cast<std::int64_t>(ReadField(ptr, kLastMemberField)),
              1, 15);
    // A range of 120 is stored as 96 and a negative one as 0.
    const std::int64_t range = Limit(ReadField(ptr, kBendRangeField), 0, 96);
    // Zone, channels and range are stored even when the record turns MPE off. These writes go
    // through the notifying setter, unlike the bulk values above.
    store(kMpeEnabledParam, enabled ? 1 : 0);
    store(kMpeZoneParam, upper ? 1 : 0);
    store(kMpeChannelsParam, channels);
    store(kMpeBendRangeParam, range);
    // MPE switched on by the host also protects the lock-group parameters
    // from program and state loads.
    store(kMpeLockParam, enabled ? 1 : 0);
    // Reports success even if some of the other roles are unassigned; only the enabled role is
    // required.
    return 1;
  }

  return 0;
}

}  // namespace mpc
