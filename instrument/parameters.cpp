/*
 * Turns one constant table into the two forms the instrument needs: registration records for the
 * plug-in base and a flat array of plain default values. Both follow row order, so a row's
 * position is its parameter's index in the base and in the engine's snapshot alike. The table is
 * never written after compile time, so its readers need no lock.
 */
#include "instrument/parameters.h"

#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/choices.h"

namespace quorlix {

namespace {
constexpr std::int32_t kF = mpc::kFloat;
constexpr std::int32_t kI = mpc::kInt;
constexpr std::int32_t kB = mpc::kBool;
constexpr std::int32_t kC = mpc::kChoice;

// clang-format off
constexpr ParameterSpec kTable[] = {
    {"volume", "Volume", kF, -36, 6, 0, "dB", {}, false, 1},
    {"sample", "Sample", kI, 0, 127, 0, "", {}, false, 1},
    {"chopmode", "Chop Mode", kC, 0, kChopModeCount - 1, 0, "", kChopModeLabels, false, 1},
    {"sens", "Sensitivity", kF, 0, 100, 50, "%", {}, false, 0},
    {"bank", "Bank", kC, 0, kBankCount - 1, 0, "", kBankLabels, false, 1},
    {"basenote", "Base Note", kI, 0, 127, 36, "", {}, false, 1},
    {"pitch", "Pitch", kF, -24, 24, 0, "st", {}, false, 1},
    {"keylock", "Key Lock", kC, 0, kKeyLockCount - 1, 0, "", kKeyLockLabels, false, 1},
    {"playmode", "Play Mode", kC, 0, kPlayModeCount - 1, 0, "", kPlayModeLabels, false, 1},
    {"choke", "Choke", kC, 0, kChokeCount - 1, 1, "", kChokeLabels, false, 1},
    {"reverse", "Reverse", kB, 0, 1, 0, "", {}, false, 1},
    {"attack", "Attack", kF, 0, 500, 0, "ms", {}, false, 0},
    {"release", "Release", kF, 5, 3000, 60, "ms", {}, true, 0},
    {"velsens", "Vel Sens", kF, 0, 100, 60, "%", {}, false, 0},
    {"filttype", "Filter", kC, 0, kFilterTypeCount - 1, 0, "", kFilterTypeLabels, false, 1},
    {"cutoff", "Cutoff", kF, 40, 18000, 18000, "Hz", {}, true, 0},
    {"reso", "Resonance", kF, 0, 100, 10, "%", {}, false, 0},
    {"drive", "Drive", kF, 0, 100, 0, "%", {}, false, 0},
    {"crush", "Bit Crush", kC, 0, kCrusherCount - 1, 0, "", kCrusherLabels, false, 1},
    {"lofi", "Lo-Fi Rate", kC, 0, kRateReducerCount - 1, 0, "", kRateReducerLabels, false, 1},
    {"flip", "Flip", kC, 0, kFlipModeCount - 1, 0, "", kFlipModeLabels, false, 1},
    {"flipseed", "Flip Seed", kI, 1, 99, 7, "", {}, false, 1},
    {"flipnote", "Flip Note", kI, 0, 127, 24, "", {}, false, 1},
    {"swing", "Swing", kF, 50, 75, 50, "%", {}, false, 0},
    {"bpm", "BPM", kF, 0, 200, 0, "", {}, false, 1},
};
// clang-format on
// One row per Param, in its order: a row added here needs its index there,
// and the engine's snapshot grows with it.
static_assert(std::size(kTable) == kNumParameters);

}  // namespace

// The span has a fixed extent and views static storage: nothing is copied, and it stays valid for
// as long as the program runs.
std::span<const ParameterSpec, kNumParameters> ParameterTable() { return kTable; }

// Which columns count depends on the kind: `logarithmic` reaches the result only for floats, and a
// bool or choice row's unit, min and max are not read.
mpc::ParameterInfo MakeParameterInfo(const ParameterSpec& row) {
  mpc::ParameterInfo info;
  info.kind = static_cast<mpc::ParameterKind>(row.kind);
  switch (row.kind) {
    case mpc::kFloat:
      info.id = row.id;
      info.name = row.name;
      info.unit = row.unit;
      info.min = row.min;
      info.max = row.max;
      info.defaultValue = row.defaultValue;
      info.decimals = row.decimals;
      info.log = row.logarithmic;
      break;
    case mpc::kInt:
      info.id = row.id;
      info.name = row.name;
      info.unit = row.unit;
      // The round trip through an integer drops any fraction, so an integer parameter's limits and
      // default are whole numbers: 36.7 would become 36.
      info.min = static_cast<float>(static_cast<std::int32_t>(row.min));
      info.max = static_cast<float>(static_cast<std::int32_t>(row.max));
      info.defaultValue = static_cast<float>(static_cast<std::int32_t>(row.defaultValue));
      info.decimals = 0;
      break;
    case mpc::kBool:
      info.id = row.id;
      info.name = row.name;
      info.min = 0.0f;
      info.max = 1.0f;
      // Any default from 0.5 up counts as on, so the result is exactly 0 or 1.
      info.defaultValue = row.defaultValue >= 0.5f ? 1.0f : 0.0f;
      break;
    case mpc::kChoice:
      info.id = row.id;
      info.name = row.name;
      for (const char* label : row.choices) info.choices.emplace_back(label);
      info.min = 0.0f;
      // The range follows the labels, not the row's max: three labels give 0 to 2. The empty check
      // comes first because size() is unsigned and 0 - 1 would wrap to a huge value.
      info.max = info.choices.empty() ? 0.0f : static_cast<float>(info.choices.size() - 1);
      info.defaultValue = static_cast<float>(static_cast<std::int32_t>(row.defaultValue));
      break;
    default:
      break;
  }
  // Matched by id, not by index: reordering rows keeps the skew, but renaming this id drops it
  // silently.
  if (std::strcmp(row.id, "attack") == 0) info.skew = 0.4f;
  return info;
}

const float* ParameterDefaults() {
  // Built on the first call, and initialised once even if threads race to it; the returned pointer
  // then stays valid.
  static const auto defaults = [] {
    std::array<float, kNumParameters> values{};
    const auto& table = ParameterTable();
    for (std::size_t i = 0; i < values.size() && i < table.size(); ++i)
      values[i] = table[i].defaultValue;
    return values;
  }();
  return defaults.data();
}

}  // namespace quorlix
