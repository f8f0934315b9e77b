// A key lock that is neither "Off" nor a pitch class.
// expect: a key lock per pitch class
// clang-format off
#define QX_EXTRA_KeyLock(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/render.cpp"
// clang-format on
