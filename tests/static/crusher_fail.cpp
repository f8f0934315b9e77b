// A crusher setting without its bit depth.
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_Crusher(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/effects.cpp"
// clang-format on
