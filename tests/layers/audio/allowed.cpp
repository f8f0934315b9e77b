// Compiled as audio-thread engine code: what the audio sources include
// compiles, so the failing neighbours fail for what they add.
#include <atomic>

#include "engine/audio_engine.h"
#include "engine/effects.h"
#include "engine/flip.h"
#include "engine/handoff.h"
#include "engine/output_guard.h"
#include "engine/render.h"
