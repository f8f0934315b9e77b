// Compiled as audio-thread engine code: a new source that starts a thread.
#include <thread>

void Start() {
  std::thread([] {}).detach();
}
