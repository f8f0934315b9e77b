#include "shell/plugin.h"

namespace mpc {

// Placeholders until the descriptor and vendor commands land.
std::size_t Plugin::buildDescriptor(const char** text) {
  descriptorText.clear();
  if (text) *text = descriptorText.c_str();
  return 0;
}

std::intptr_t Plugin::vendorSpecific(std::int32_t, std::intptr_t, void*) { return 0; }

}  // namespace mpc
