// The reply sets: one per (thread, instance) pair that has asked for a reply
// handed over by pointer. Each set is on two lists, its instance's and its
// thread's, so that whichever of the two ends first frees it and unlinks it
// from the other. One process-wide lock guards the lists; it is taken once
// per reply call and at the end of a thread or an instance, never on the
// audio path, and nothing else is done while it is held.
#include <algorithm>
#include <mutex>

#include "plugin/host_calls.h"
#include "plugin/plugin.h"

namespace mpc {

struct ThreadReplies;

struct ReplySet {
  ReplyBuffers buffers;
  ReplySets* instance;
  ThreadReplies* thread;
};

namespace {

// Constant-initialised and trivially destroyed, so it is still there for a
// thread that ends while the process exits.
std::mutex gReplyLock;

void Unlink(std::vector<ReplySet*>& list, const ReplySet* set) {
  const auto at = std::find(list.begin(), list.end(), set);
  if (at != list.end()) list.erase(at);
}

}  // namespace

// The calling thread's sets, one per instance it has called; freed when the
// thread ends.
struct ThreadReplies {
  std::vector<ReplySet*> sets;  // guarded by gReplyLock

  ThreadReplies() = default;
  ThreadReplies(const ThreadReplies&) = delete;
  ThreadReplies& operator=(const ThreadReplies&) = delete;
  ~ThreadReplies() {
    const std::lock_guard<std::mutex> guard(gReplyLock);
    for (ReplySet* set : sets) {
      Unlink(set->instance->sets_, set);
      delete set;
    }
  }
};

namespace {
thread_local ThreadReplies tReplies;
}  // namespace

ReplySets::~ReplySets() {
  const std::lock_guard<std::mutex> guard(gReplyLock);
  for (ReplySet* set : sets_) {
    Unlink(set->thread->sets, set);
    delete set;
  }
}

ReplyBuffers& ReplySets::forThisThread() {
  ThreadReplies& mine = tReplies;
  const std::lock_guard<std::mutex> guard(gReplyLock);
  for (ReplySet* set : mine.sets)
    if (set->instance == this) return set->buffers;
  // Room on both lists first, so a failed allocation leaves neither holding
  // a set the other does not know.
  mine.sets.reserve(mine.sets.size() + 1);
  sets_.reserve(sets_.size() + 1);
  auto* set = new ReplySet{ReplyBuffers(), this, &mine};
  mine.sets.push_back(set);
  sets_.push_back(set);
  return set->buffers;
}

ReplyBuffers& Plugin::replyBuffers() { return hostCalls->replies.forThisThread(); }

std::size_t ReplySets::count() const {
  const std::lock_guard<std::mutex> guard(gReplyLock);
  return sets_.size();
}

}  // namespace mpc
