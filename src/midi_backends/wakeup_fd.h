#pragma once
// An eventfd used as a counting doorbell from the MIDI thread to the UI thread. post() is one
// write(2) on a non-blocking descriptor: no allocation and no lock of ours; the kernel holds the
// descriptor's spinlock for the few instructions of the add and the wake-up, and never sleeps on a
// non-blocking one, so it is fit for a real-time thread (rung once a cycle at most).

#include <cstdint>

namespace velmaro {

class WakeupFd {
 public:
  WakeupFd();  // throws std::system_error when the descriptor cannot be made
  ~WakeupFd();
  WakeupFd(const WakeupFd&) = delete;
  WakeupFd& operator=(const WakeupFd&) = delete;

  int fd() const { return fd_; }
  void post(std::uint64_t count = 1) noexcept;
  // Reads and resets the count of posts since the last drain; 0 when there were none.
  std::uint64_t drain() noexcept;

 private:
  int fd_;
};

}  // namespace velmaro
