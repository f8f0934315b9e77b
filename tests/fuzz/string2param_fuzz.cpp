// Arbitrary text handed to effString2Parameter of the real instrument, then
// shown back through effGetParamDisplay. Input: one byte picks the
// parameter index (-1 to 26, so both invalid neighbours occur), the rest is
// the text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "instrument/instrument.h"
#include "plugin/plugin.h"
#include "shell/entry.h"
#include "shell/vst2.h"

namespace {

std::intptr_t QuietHost(vst::AEffect*, std::int32_t opcode, std::int32_t, std::intptr_t, void*,
                        float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

vst::AEffect* Instance() {
  // One instance for the whole run: building the instrument analyses its
  // demo loop, far too slow to repeat per input.
  static vst::AEffect* effect = mpc::MakeEffect(mpc::CreatePlugin(), &QuietHost);
  return effect;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vst::AEffect* effect = Instance();
  if (!effect || size == 0) return 0;
  const std::int32_t index = static_cast<std::int32_t>(data[0] % 28) - 1;
  std::vector<char> text(reinterpret_cast<const char*>(data) + 1,
                         reinterpret_cast<const char*>(data) + size);
  text.push_back('\0');

  const std::intptr_t result =
      effect->dispatcher(effect, vst::effString2Parameter, index, 0, text.data(), 0.0f);
  const bool valid = index >= 0 && index < effect->numParams;
  if (result != 0 && result != 1) std::abort();
  if (!valid) {
    if (result != 0) std::abort();
    return 0;
  }
  const float stored = effect->getParameter(effect, index);
  if (!(stored >= 0.0f && stored <= 1.0f)) std::abort();

  char display[64];
  std::memset(display, 0x7F, sizeof display);
  effect->dispatcher(effect, vst::effGetParamDisplay, index, 0, display, 0.0f);
  if (std::memchr(display, '\0', 32) == nullptr) std::abort();  // 31 characters and the nul
  return 0;
}
