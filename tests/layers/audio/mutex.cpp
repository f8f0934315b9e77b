// Compiled as audio-thread engine code: a lock taken while rendering.
#include <mutex>

#include "engine/render.h"

std::mutex renderLock;

void LockedBlock() { const std::lock_guard<std::mutex> guard(renderLock); }
