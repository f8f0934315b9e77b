// Compiled as engine code: a path relative to this file reaches the
// instrument's folder, which the engine's include root does not hold.
#include "../../instrument/loader.h"
