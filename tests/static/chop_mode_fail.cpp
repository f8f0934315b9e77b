// A chop mode that cuts nothing: computeSlices must name every mode.
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_ChopMode(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/slicing.cpp"
// clang-format on
