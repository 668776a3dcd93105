#include "virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "child_process.h"

namespace velmaro::sandbox {

namespace {

// The descriptor on which Xvfb writes its display number once it accepts connections.
constexpr int kDisplayFd = 3;
}  // namespace

VirtualDisplay::VirtualDisplay(std::chrono::milliseconds timeout, const std::string& geometry, Wait wait)
    : deadline_(std::chrono::steady_clock::now() + timeout) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const std::string fd = std::to_string(kDisplayFd);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // A crashed parent must not leave a display behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    // A group of its own: Ctrl+C at a terminal goes to the whole foreground group, and a display that
    // ended with it would pull the window from under a program that is still closing. The display
    // ends when its owner stops it, or with its owner.
    ::setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::dup2(pipe[1], kDisplayFd);  // dup2 clears close-on-exec on the copy
    // -displayfd without a display number: the server takes the first number whose sockets it can
    // have to itself, and writes it on the descriptor once it accepts connections. -noreset: by
    // default it starts over whenever its last client leaves, and a program that connects meanwhile
    // (just as a test's xdotool has left) is turned away.
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe[1]);
  numberFd_ = pipe[0];
  if (wait == Wait::kAtOnce) awaitNumber();
}

const std::string& VirtualDisplay::name() const {
  if (numberFd_ >= 0) awaitNumber();
  return name_;
}

void VirtualDisplay::awaitNumber() const {
  // The number arrives as a line; end of file means the server gave up.
  std::string number;
  bool complete = false;
  while (!complete) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{numberFd_, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    const ssize_t got = ::read(numberFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !complete; ++i) {
      if (buffer[i] == '\n') {
        complete = !number.empty();
      } else {
        number += buffer[i];
      }
    }
  }
  ::close(numberFd_);
  numberFd_ = -1;
  if (!complete) {
    EndChild(pid_, SIGTERM);
    pid_ = -1;
    throw std::runtime_error("Xvfb did not come up (is the xvfb package installed?)");
  }
  name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (numberFd_ >= 0) ::close(numberFd_);
  if (pid_ > 0) EndChild(pid_, SIGTERM);
}

}  // namespace velmaro::sandbox
