// The base's parameter and program model: descriptors, the two mappings
// between the host's normalised values and the instrument's plain values,
// the default texts, the storing paths and program selection.
#include "plugin/plugin.h"

#include <algorithm>
#include <cmath>

#include "common/rounding.h"
#include "plugin/c_locale.h"
#include "plugin/host_calls.h"

namespace mpc {
namespace {

// NaN fails both comparisons and comes back unchanged, so callers deal with it before they get
// here.
float Clamp01(float x) {
  if (x < 0.0f) return 0.0f;
  if (x > 1.0f) return 1.0f;
  return x;
}

}  // namespace

// A role of -1 means no parameter fills it; 0 would not do, as it is a valid parameter index.
// lockMask relies on this.
Plugin::Plugin() : hostCalls(new HostCalls) {
  for (std::int32_t& role : roleParams) role = -1;
}

// The value cells are owned here, one allocation each. Deleting hostCalls also frees every
// thread's reply buffers, so pointers the host still holds from earlier replies end with the
// instance.
Plugin::~Plugin() {
  for (float* cell : paramValues) delete cell;
  paramValues.clear();
  delete hostCalls;
}

void Plugin::prepare(double, std::int32_t) {}
void Plugin::reset() {}
void Plugin::parameterChanged(std::int32_t, float) {}
void Plugin::saveExtraState(std::vector<std::uint8_t>&) {}
void Plugin::loadExtraState(const std::uint8_t*, std::size_t) {}
bool Plugin::formatParameterValue(std::int32_t, std::string&, float) { return false; }

// Both tables grow together, so the returned index addresses the description and its cell alike.
// The default is given as a plain value but stored normalised, and parameterChanged is not called
// for it.
std::int32_t Plugin::addParameter(const ParameterInfo& info) {
  params.push_back(info);
  paramValues.push_back(new float(normalize(info, info.defaultValue)));
  return static_cast<std::int32_t>(params.size()) - 1;
}

float Plugin::normalize(const ParameterInfo& info, float x) {
  // A NaN has no position on any range; it maps to the bottom rather than
  // travelling on into a value cell.
  if (std::isnan(x)) return 0.0f;
  if (info.kind == kChoice) {
    const std::size_t n = info.choices.size();
    if (n < 2) return 0.0f;
    // Choices sit at equal steps from 0 to 1: with five of them, index 3 gives 3 / 4 = 0.75.
    const float v = x / static_cast<float>(n - 1);
    if (v < 0.0f) return 0.0f;
    if (v > 1.0f) return 1.0f;
    return v;
  }
  if (info.kind == kBool) return x >= 0.5f ? 1.0f : 0.0f;
  if (info.max == info.min) return 0.0f;
  // A range may run downwards, so the limits are ordered for the clamp only. The division keeps
  // the signed span: with min 10 and max 0, x = 4 gives -6 / -10 = 0.6.
  const float lo = std::fmin(info.min, info.max);
  const float hi = std::fmax(info.min, info.max);
  if (x < lo) x = lo;
  if (x > hi) x = hi;
  const float base = (x - info.min) / (info.max - info.min);
  if (info.kind == kFloat && info.log && info.min > 0.0f && info.max > 0.0f) {
    // Equal ratios take equal travel: from 20 to 20000, x = 200 gives ln 10 / ln 1000, about
    // 0.333. Both ends must be positive for the logarithms, and equal ends have already returned,
    // so the divisor is not zero.
    const double r = std::log(static_cast<double>(x) / info.min) /
                     std::log(static_cast<double>(info.max) / info.min);
    return Clamp01(static_cast<float>(r));
  }
  if (info.kind == kInt) return Clamp01(base);
  if (info.skew == 1.0f) return Clamp01(base);
  // The skew is an exponent on the linear position: with skew 0.5, a quarter of the range lands at
  // 0.5. denormalize undoes it with 1 / skew, and 0.5 squared is 0.25 again.
  return Clamp01(static_cast<float>(std::pow(static_cast<double>(Clamp01(base)), info.skew)));
}

// The inverse of normalize, except that stepped kinds snap: with four choices, 0.6 becomes 1.8 and
// then index 2. Its tests for log and skew must stay matched to those in normalize, or values
// would drift on a round trip.
float Plugin::denormalize(const ParameterInfo& info, float n) {
  n = std::isnan(n) ? 0.0f : Clamp01(n);
  switch (info.kind) {
    case kInt:
      return static_cast<float>(RoundHalfAway(info.min + n * (info.max - info.min)));
    case kChoice: {
      const std::size_t c = info.choices.size();
      if (c < 2) return 0.0f;
      std::int32_t k = RoundHalfAway(n * static_cast<float>(c - 1));
      if (k < 0) k = 0;
      if (k > static_cast<std::int32_t>(c - 1)) k = static_cast<std::int32_t>(c - 1);
      return static_cast<float>(k);
    }
    case kBool:
      return n >= 0.5f ? 1.0f : 0.0f;
    case kFloat:
    default:
      break;
  }
  if (info.log && info.min > 0.0f && info.max > 0.0f)
    return static_cast<float>(info.min * std::pow(static_cast<double>(info.max) / info.min, n));
  if (info.skew == 1.0f) return info.min + n * (info.max - info.min);
  return info.min + (info.max - info.min) *
                        static_cast<float>(std::pow(static_cast<double>(n), 1.0 / info.skew));
}

std::string Plugin::defaultValueText(const ParameterInfo& info, float x) {
  char buffer[64];
  switch (info.kind) {
    case kInt:
      FormatC(buffer, sizeof buffer, "%d", static_cast<int>(RoundHalfAway(x)));
      return buffer;
    case kChoice: {
      if (info.choices.empty()) return std::string();
      std::int32_t k = RoundHalfAway(x);
      const std::int32_t last = static_cast<std::int32_t>(info.choices.size()) - 1;
      if (k < 0) k = 0;
      if (k > last) k = last;
      return info.choices[static_cast<std::size_t>(k)];
    }
    case kBool:
      return x >= 0.5f ? "On" : "Off";
    case kFloat:
    default:
      break;
  }
  FormatC(buffer, sizeof buffer, "%.*f", static_cast<int>(info.decimals), static_cast<double>(x));
  // A value that rounds to zero from below would print as "-0.00".
  if (buffer[0] == '-') {
    // With two decimals, -0.004 prints as "-0.00" and is returned as "0.00". Any other character,
    // such as the 1 in "-0.01", keeps the sign.
    bool allZero = true;
    for (const char* p = buffer + 1; *p; ++p)
      if (*p != '0' && *p != '.') allZero = false;
    if (allZero) return std::string(buffer + 1);
  }
  return buffer;
}

// The instrument's own text wins; the default text is used only when formatParameterValue returns
// false.
std::string Plugin::parameterText(std::int32_t index) {
  if (index < 0 || index >= numParameters()) return std::string();
  const float x = getParameterPlain(index);
  std::string text;
  if (!formatParameterValue(index, text, x))
    text = defaultValueText(params[static_cast<std::size_t>(index)], x);
  return text;
}

float Plugin::getParameterPlain(std::int32_t index) const {
  if (index < 0 || index >= numParameters()) return 0.0f;
  const auto i = static_cast<std::size_t>(index);
  return denormalize(params[i], LoadCell(paramValues[i]));
}

float Plugin::getParameterNormalized(std::int32_t index) const {
  if (index < 0 || index >= numParameters()) return 0.0f;
  return LoadCell(paramValues[static_cast<std::size_t>(index)]);
}

void Plugin::setParameterNormalized(std::int32_t index, float normalised) {
  if (index < 0 || index >= numParameters()) return;
  // A NaN from a host or a corrupt source must never reach the engine.
  if (std::isnan(normalised)) return;
  const auto i = static_cast<std::size_t>(index);
  // The cell keeps the clamped position as sent, while the instrument hears the snapped plain
  // value. The store comes first because the value passed on is read back from the cell.
  StoreCell(paramValues[i], Clamp01(normalised));
  parameterChanged(index, denormalize(params[i], LoadCell(paramValues[i])));
}

void Plugin::setParameterPlain(std::int32_t index, float plain) {
  if (index < 0 || index >= numParameters()) return;
  if (std::isnan(plain)) return;
  const auto i = static_cast<std::size_t>(index);
  StoreCell(paramValues[i], Clamp01(normalize(params[i], plain)));
  parameterChanged(index, denormalize(params[i], LoadCell(paramValues[i])));
}

void Plugin::setParameterAndNotify(std::int32_t index, float plain) {
  if (index < 0 || index >= numParameters() || std::isnan(plain)) return;
  // Setting the value already in force stops here, so the host gets no automation message for it.
  // Otherwise the cell is stored before the callback, which sends the normalised value, not the
  // plain one.
  if (getParameterPlain(index) == plain) return;
  setParameterPlain(index, plain);
  if (hostCallback && effect)
    hostCallback(effect, kHostAutomate, index, 0, nullptr,
                 LoadCell(paramValues[static_cast<std::size_t>(index)]));
}

void Plugin::selectProgram(std::int32_t program) {
  if (program < 0 || programs.empty() || program >= static_cast<std::int32_t>(programs.size()))
    return;
  const std::lock_guard<std::recursive_mutex> guard(hostCalls->lock);
  currentProgram = program;
  // Taken once before the loop: the program may change the lock parameters themselves, and every
  // parameter must be judged by the locks as they stood at the start.
  const std::uint32_t mask = lockMask();
  const ProgramInfo& p = programs[static_cast<std::size_t>(program)];
  // A program with fewer values than there are parameters leaves the remaining ones as they are.
  const std::size_t count = std::min(params.size(), p.values.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (isLocked(static_cast<std::int32_t>(i), mask)) continue;
    setParameterNormalized(static_cast<std::int32_t>(i), normalize(params[i], p.values[i]));
  }
  // Set after the last value, with release order, so that an audio thread which sees the flag also
  // sees the whole program before it resets.
  paramsDirty.store(true, std::memory_order_release);
}

// Bit 0 is the MPE lock and bit 1 the general lock, so both on gives 3. With no parameter in the
// MPE-enabled role, the mask is 0 whatever the lock parameters say.
std::uint32_t Plugin::lockMask() const {
  if (roleParams[kMpeEnabledParam] < 0) return 0;
  std::uint32_t mask = 0;
  const std::int32_t mpeLock = roleParams[kMpeLockParam];
  const std::int32_t lock = roleParams[kLockParam];
  if (mpeLock >= 0 && getParameterPlain(mpeLock) >= 0.5f) mask |= 1u;
  if (lock >= 0 && getParameterPlain(lock) >= 0.5f) mask |= 2u;
  return mask;
}

// A parameter is locked when its group shares a bit with the mask: group 2 is held by mask 2 or 3,
// but not by 1. Parameters past the end of lockGroups, or in group 0, are never locked.
bool Plugin::isLocked(std::int32_t index, std::uint32_t mask) const {
  if (mask == 0 || index < 0 || static_cast<std::size_t>(index) >= lockGroups.size()) return false;
  return (lockGroups[static_cast<std::size_t>(index)] & mask) != 0;
}

}  // namespace mpc
