// Compiled as engine code: the instrument sits above the engine.
#include "instrument/loader.h"
