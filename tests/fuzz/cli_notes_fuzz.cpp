// Arbitrary text for quorlix-host's command-line parsers: the --notes list,
// strict numbers and note names. Input: one byte picks the parser, the rest
// is the text. Whatever each takes must be in range and read back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/cli/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      try {
        for (const qxcli::BeatNote& n : qxcli::ParseNotes(text))
          if (n.note < 0 || n.note > 127 || !(n.start >= 0.0) || !(n.length > 0.0) ||
              !std::isfinite(n.start) || !std::isfinite(n.length) || n.velocity < 1 ||
              n.velocity > 127)
            std::abort();
      } catch (const qxcli::CliError& e) {
        if (e.code != qxcli::kExitUsage) std::abort();
      }
      break;
    case 1: {
      double v = 0.0;
      if (qxcli::ParseNumber(text, v)) {
        double again = 0.0;
        if (!std::isfinite(v) || !qxcli::ParseNumber(qxcli::Num("%.17g", v), again) || again != v)
          std::abort();
      }
      break;
    }
    default: {
      int note = -1;
      if (qxcli::ParseNoteName(text, note)) {
        int again = -1;
        if (note < 0 || note > 127 || !qxcli::ParseNoteName(qxcli::NoteName(note), again) ||
            again != note)
          std::abort();
      }
    }
  }
  return 0;
}
