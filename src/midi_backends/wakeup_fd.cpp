#include "midi_backends/wakeup_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmaro {

WakeupFd::WakeupFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeupFd::~WakeupFd() {
  ::close(fd_);
}

void WakeupFd::post(std::uint64_t count) noexcept {
  // Fails only with EAGAIN, when the counter would pass 2^64-2, i.e. never while the UI thread
  // drains it; the posts already counted wake it all the same.
  [[maybe_unused]] ssize_t n = ::write(fd_, &count, sizeof count);
}

std::uint64_t WakeupFd::drain() noexcept {
  std::uint64_t count = 0;
  if (::read(fd_, &count, sizeof count) != sizeof count) return 0;
  return count;
}

}  // namespace velmaro
