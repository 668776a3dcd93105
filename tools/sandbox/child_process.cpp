/*
 * Polls a child with waitpid until it is reaped or a deadline passes, and uses that wait to end
 * one by signal, then by SIGKILL.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace velmaro::sandbox {

std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    // A child ended by SIGKILL (9) gives 137.
    if (rc == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Tested after waitpid, so even a zero timeout looks at the child once.
    if (rc < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling a child process, not a timer
  }
}

std::optional<int> EndChild(pid_t pid, int signal, std::chrono::milliseconds grace) {
  ::kill(pid, signal);
  if (auto code = WaitForChild(pid, grace)) return code;
  ::kill(pid, SIGKILL);
  return WaitForChild(pid, std::chrono::seconds(5));
}

}  // namespace velmaro::sandbox
