#include "library/sample.h"

namespace quorlix {

// Placeholder until the analysis lands.
void Sample::Analyse() {
  tempo = 0.0f;
  key = -1;
  onsets.assign(1, 0);
  onsetStrengths.assign(1, 1.0f);
}

}  // namespace quorlix
