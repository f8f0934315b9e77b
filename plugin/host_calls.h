// What the host's non-audio calls share: the lock that serialises them and
// the replies they hand the host by pointer. Only the [main]-side sources of
// the base and the VST dispatcher include this; the audio path (the base's
// block, the instrument's process, the boundaries' run calls) never sees a
// lock or a thread type through plugin/plugin.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mpc {

// What a call hands the host by pointer (the state chunk, the descriptor),
// kept for one calling thread: the host reads it after the call returns, so
// it must outlive the call, and another thread's call must not rebuild it
// meanwhile.
struct ReplyBuffers {
  std::thread::id owner;
  std::uint64_t lastUse = 0;
  std::vector<std::uint8_t> chunk;
  std::string descriptor;
};

// Enough for a main thread, an autosave thread and a few workers. With more
// callers than this, the least recently used set is taken over, so a reply
// still survives at least kReplySlots - 1 calls from other threads.
inline constexpr int kReplySlots = 8;

struct HostCalls {
  // Hosts make [main] calls from autosave and worker threads too. Everything
  // those calls share (reply buffers, the program number, state loads) is
  // serialised by this lock; recursive so that a host answering a callback
  // with another call on the same thread does not deadlock. Never taken on
  // the audio path.
  std::recursive_mutex lock;
  ReplyBuffers replies[kReplySlots];
  std::uint64_t replyClock = 0;  // under lock
};

}  // namespace mpc
