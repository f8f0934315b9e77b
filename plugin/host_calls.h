// What the host's non-audio calls share: the lock that serialises them and
// the replies they hand the host by pointer. Only the [main]-side sources of
// the base and the VST dispatcher include this; the audio path (the base's
// block, the instrument's process, the boundaries' run calls) never sees a
// lock or a thread type through plugin/plugin.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mpc {

// What a call hands the host by pointer (the state chunk, the descriptor),
// kept for one calling thread: the host reads it after the call returns, so
// it must outlive the call, and another thread's call must not rebuild it
// meanwhile.
struct ReplyBuffers {
  std::vector<std::uint8_t> chunk;
  std::string descriptor;
};

struct ReplySet;  // one thread's buffers for one instance (plugin/replies.cpp)

// An instance's reply sets, one for each thread that has asked it for a
// reply. A set is only ever written by its own thread, and lives until that
// thread ends or the instance does, whichever comes first; so any number of
// host threads can each read their last reply while the others call.
class ReplySets {
 public:
  ReplySets() = default;
  ~ReplySets();  // frees every thread's set
  ReplySets(const ReplySets&) = delete;
  ReplySets& operator=(const ReplySets&) = delete;

  // [main] The calling thread's buffers, made on its first call.
  ReplyBuffers& forThisThread();
  // [main] How many threads hold a set (tests watch it return to zero).
  std::size_t count() const;

 private:
  friend struct ThreadReplies;
  std::vector<ReplySet*> sets_;  // guarded by the process-wide reply lock
};

struct HostCalls {
  // Hosts make [main] calls from autosave and worker threads too. Everything
  // those calls share (the program number, state loads) is serialised by
  // this lock; recursive so that a host answering a callback with another
  // call on the same thread does not deadlock. Never taken on the audio path.
  std::recursive_mutex lock;
  ReplySets replies;
};

}  // namespace mpc
