// Compiled as engine code: a header in a sub-folder holds the same rules.
#include "subfolder/deep/upward.h"
