// Compiled as engine code: the instrument sits above the engine, however the
// include is spelled.
#include <instrument/loader.h>
