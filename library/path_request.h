// A one-slot mailbox carrying a sample file path to the loader from any
// thread, the audio thread included: posting copies into fixed storage and
// never locks, waits or allocates. The slot holds the latest request only:
// a post replaces a path still waiting, so the loader always takes the
// newest, and a request superseded by one of another kind is withdrawn.
//
// The slot is a sequence lock: a writer makes the sequence odd, writes, and
// makes it even again; a reader copies and keeps the copy only when the
// sequence was even and unchanged around it. Every byte is moved through
// atomics (release stores, acquire loads), so a copy torn by a writer is
// thrown away, never a race.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorlix {

class PathMailbox {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // [any] Makes `path` the waiting request, replacing one still waiting.
  // False only while another thread is writing the slot at this moment;
  // the caller keeps its path and tries again. A path too long to hold is
  // posted as the empty path, which no file has, so the request still ends
  // the way a missing file does.
  bool post(const char* path, std::size_t length) {
    if (!path || length > kCapacity) length = 0;
    return write(path, length);
  }

  // [any] Withdraws the waiting request, if any; false as for post.
  bool withdraw() { return write(nullptr, kNone); }

  // [loader] Takes the waiting path, if there is one. A copy torn by a
  // writer again and again counts as nothing yet: the next pass retries.
  bool take(std::string& path) {
    std::uint32_t sequence = 0;
    if (!read(path, sequence)) return false;
    // A post after the copy makes the sequence move on, so it stays waiting.
    taken_.store(sequence, std::memory_order_release);
    return true;
  }

  // [main] Copies the waiting path, if there is one, and leaves it waiting.
  bool peek(std::string& path) const {
    std::uint32_t sequence = 0;
    return read(path, sequence);
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::size_t kWords = kCapacity / 4;
  static constexpr int kReadTries = 64;

  bool write(const char* path, std::size_t length) {
    std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    if ((sequence & 1u) != 0 ||
        !sequence_.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
      return false;
    // Each store releases, so a reader that sees any of it also sees the
    // sequence made odd before it.
    length_.store(static_cast<std::uint32_t>(length), std::memory_order_release);
    if (length != kNone) {
      for (std::size_t w = 0; w * 4 < length; ++w) {
        std::uint32_t word = 0;
        std::memcpy(&word, path + w * 4, length - w * 4 < 4 ? length - w * 4 : 4);
        words_[w].store(word, std::memory_order_release);
      }
    }
    sequence_.store(sequence + 2, std::memory_order_release);
    return true;
  }

  // A consistent copy of a request not yet taken, and the sequence it had.
  bool read(std::string& path, std::uint32_t& sequence) const {
    char bytes[kCapacity];
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
      const std::uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) != 0) continue;
      if (before == taken_.load(std::memory_order_relaxed)) return false;
      // Acquiring loads: the sequence read after them is at least as new
      // as any write they saw.
      const std::uint32_t length = length_.load(std::memory_order_acquire);
      if (length != kNone && length <= kCapacity) {
        for (std::size_t w = 0; w * 4 < length; ++w) {
          const std::uint32_t word = words_[w].load(std::memory_order_acquire);
          std::memcpy(bytes + w * 4, &word, length - w * 4 < 4 ? length - w * 4 : 4);
        }
      }
      if (sequence_.load(std::memory_order_relaxed) != before) continue;
      if (length == kNone) return false;
      path.assign(bytes, length);
      sequence = before;
      return true;
    }
    return false;
  }

  // Even while settled; taken_ is the sequence of the request last taken,
  // so a slot whose sequence equals it holds nothing waiting.
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<std::uint32_t> taken_{0};
  std::atomic<std::uint32_t> length_{kNone};
  std::atomic<std::uint32_t> words_[kWords] = {};
};

}  // namespace quorlix
