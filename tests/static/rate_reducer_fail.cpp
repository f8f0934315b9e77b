// A rate reducer setting without its rate.
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_RateReducer(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/effects.cpp"
// clang-format on
