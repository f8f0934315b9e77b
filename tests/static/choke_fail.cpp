// A choke setting startVoice does not know.
// expect: enumeration value 'kExtra' not handled in switch
// clang-format off
#define QX_EXTRA_Choke(X) X(kExtra, "Extra")
#include "tests/static/extra_choice.h"
#include "engine/audio/render.cpp"
// clang-format on
