// Read as a library header: a function the library declares but only a
// higher layer would define.
#pragma once

#include "library/sample.h"

namespace quorlix {

void AnalyseLater(Sample& sample);

}  // namespace quorlix
