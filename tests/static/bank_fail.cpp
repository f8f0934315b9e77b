// A ninth bank would reach past the largest slice map.
// expect: the banks cover the largest slice map
// clang-format off
#define QX_EXTRA_Bank(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/render.cpp"
// clang-format on
