// Arbitrary bytes as a state file for quorlix-host's reader of the sample
// name it names; and the same bytes as the name inside a well-formed state,
// which must come back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> state(data, data + size);
  std::string name;
  if (qxcli::StateSampleName(state, name) && (name.empty() || name.size() > size)) std::abort();

  // "MPCP", version 2, one record (its id's length, the id, two floats),
  // then the extra bytes: "QV" 1 and the name.
  std::vector<std::uint8_t> made = {'M', 'P', 'C', 'P', 2, 0, 0, 0, 1, 0, 0, 0, 2, 'i', 'd'};
  made.resize(made.size() + 8, 0);
  const auto extra = static_cast<std::uint32_t>(size + 3);
  for (int i = 0; i < 4; ++i) made.push_back(static_cast<std::uint8_t>(extra >> (8 * i)));
  made.insert(made.end(), {0x51, 0x56, 0x01});
  made.insert(made.end(), data, data + size);
  std::string back;
  const bool named = qxcli::StateSampleName(made, back);
  if (named != (size > 0) ||
      (named && (back.size() != size || std::memcmp(back.data(), data, size))))
    std::abort();
  return 0;
}
