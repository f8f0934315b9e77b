// One filter type more: the filter select both chains share must name it
// (on ARM the NEON chain is the one compiled, through the same select).
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_FilterType(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/effects.cpp"
// clang-format on
