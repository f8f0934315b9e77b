// Compiled as audio-thread engine code: <future> brings <mutex> with it.
#include <future>
