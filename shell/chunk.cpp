#include "shell/plugin.h"

namespace mpc {

// Placeholder until the state chunk lands.
std::size_t Plugin::buildChunk(const std::uint8_t** data) {
  chunkBuffer.clear();
  if (data) *data = chunkBuffer.data();
  return 0;
}

bool Plugin::applyChunk(const std::uint8_t*, std::size_t) { return false; }

}  // namespace mpc
