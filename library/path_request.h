// A one-slot mailbox carrying a sample file path to the loader from any
// thread, the audio thread included: posting copies into fixed storage and
// never locks, waits or allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace quorlix {

class PathMailbox {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // [any] False while the previous path has not been taken yet. A path too
  // long to hold is posted as the empty path, which no file has, so the
  // request still ends the way a missing file does.
  bool post(const char* path, std::size_t length) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
      return false;
    if (!path || length > kCapacity) length = 0;
    if (length > 0) std::memcpy(path_, path, length);
    length_ = length;
    state_.store(kFull, std::memory_order_release);
    return true;
  }

  // [loader] Takes the waiting path, if there is one.
  bool take(std::string& path) {
    if (state_.load(std::memory_order_acquire) != kFull) return false;
    path.assign(path_, length_);
    state_.store(kEmpty, std::memory_order_release);
    return true;
  }

 private:
  enum : int { kEmpty = 0, kWriting = 1, kFull = 2 };
  std::atomic<int> state_{kEmpty};
  std::size_t length_ = 0;
  char path_[kCapacity];
};

}  // namespace quorlix
