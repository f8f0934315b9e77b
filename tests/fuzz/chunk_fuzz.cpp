// Arbitrary bytes as a state chunk. A rejected chunk must leave the plug-in
// untouched; an accepted one must leave every value in [0, 1] and survive a
// save and a reload unchanged.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instrument/parameters.h"
#include "plugin/plugin.h"

namespace {

// The instrument's parameter set plus every MPE role, so the lock paths run.
class FuzzPlugin : public mpc::Plugin {
 public:
  FuzzPlugin() {
    for (const quorlix::ParameterSpec& row : quorlix::ParameterTable()) {
      addParameter(quorlix::MakeParameterInfo(row));
    }
    const std::int32_t first = numParameters();
    addSwitch("mpe");
    addSwitch("mpelock");
    addSwitch("lock");
    roleParams[mpc::kMpeEnabledParam] = first;
    roleParams[mpc::kMpeLockParam] = first + 1;
    roleParams[mpc::kLockParam] = first + 2;
    for (std::int32_t i = 0; i < first; ++i) lockGroups.push_back(static_cast<std::uint8_t>(i % 4));
  }

  void process(const mpc::ProcessContext&) override {}
  void parameterChanged(std::int32_t index, float plain) override {
    if (index < 0 || index >= numParameters() || !std::isfinite(plain)) std::abort();
    ++changes;
  }
  void loadExtraState(const std::uint8_t* data, std::size_t size) override {
    if (size == 0) std::abort();
    // Touch every byte so an out-of-bounds range shows up in the sanitizer.
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    extraSum += sum;
  }
  void saveExtraState(std::vector<std::uint8_t>& out) override {
    out.insert(out.end(), {'Q', 'V', 1, 'x'});
  }

  std::vector<std::uint32_t> bits() const {
    std::vector<std::uint32_t> out;
    for (const float* cell : paramValues) out.push_back(std::bit_cast<std::uint32_t>(*cell));
    return out;
  }

  int changes = 0;
  unsigned extraSum = 0;

 private:
  void addSwitch(const char* id) {
    mpc::ParameterInfo info;
    info.kind = mpc::kBool;
    info.id = id;
    info.name = id;
    addParameter(info);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzPlugin plugin;
  // The last byte also picks which locks are engaged before loading.
  const std::uint8_t locks = size > 0 ? data[size - 1] : 0;
  const std::int32_t mpe = plugin.roleParams[mpc::kMpeEnabledParam];
  if (locks & 1) plugin.setParameterNormalized(mpe, 1.0f);
  if (locks & 2) plugin.setParameterNormalized(mpe + 1, 1.0f);
  if (locks & 4) plugin.setParameterNormalized(mpe + 2, 1.0f);
  plugin.changes = 0;

  const std::vector<std::uint32_t> before = plugin.bits();
  const bool accepted = plugin.applyChunk(data, size);
  if (!accepted) {
    if (plugin.bits() != before || plugin.changes != 0 || plugin.paramsDirty.load()) std::abort();
    return 0;
  }
  if (!plugin.paramsDirty.load()) std::abort();
  for (const float* cell : plugin.paramValues) {
    if (!(*cell >= 0.0f && *cell <= 1.0f)) std::abort();
  }

  // What was loaded saves and reloads exactly.
  const std::uint8_t* saved = nullptr;
  const std::size_t savedSize = plugin.buildChunk(&saved);
  const std::vector<std::uint8_t> copy(saved, saved + savedSize);
  FuzzPlugin reloaded;
  if (!reloaded.applyChunk(copy.data(), copy.size())) std::abort();
  if (reloaded.bits() != plugin.bits()) std::abort();
  return 0;
}
