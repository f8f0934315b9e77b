// Compiled as audio-thread engine code: the loader's side of the engine.
#include "engine/engine.h"
