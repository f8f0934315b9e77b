#include "library/sample.h"

namespace quorlix {

// Placeholder until the demo loop lands.
void MakeDemoLoop(Sample& sample) {
  sample.name = kDemoLoopName;
  sample.path.clear();
  sample.sampleRate = 44100.0;
  sample.left.assign(230086, 0.0f);
  sample.right.assign(230086, 0.0f);
}

}  // namespace quorlix
