// A play mode the voices do not know: what its note-off does, whether it loops.
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_PlayMode(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/render.cpp"
// clang-format on
