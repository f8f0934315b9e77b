// Compiled as engine code: even a header the engine may read is named from
// its folder, not through "../".
#include "../../engine/params.h"
