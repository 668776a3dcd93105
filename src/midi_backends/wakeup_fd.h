#pragma once
// An eventfd used as a counting doorbell from the MIDI thread to the UI thread. post() is one
// write(2) on a non-blocking descriptor: no allocation, no lock, safe on a real-time thread.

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
