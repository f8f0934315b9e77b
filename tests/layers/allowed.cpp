// Compiled as engine code: its own headers, the library's and common/ are
// found, so the failing neighbours fail for what they include.
#include "common/rounding.h"
#include "engine/engine.h"
#include "library/sample.h"
