// A flip mode without its slice order.
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_FlipMode(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/flip.cpp"
// clang-format on
