// velmaro-sandbox: runs a command with a private JACK namespace and/or a virtual display of its own,
// for scripts (the run script's demo, the install check) that need what the tests get in-process.
//   velmaro-sandbox [--private-jack] [--display] [--] COMMAND [ARGUMENT...]
// Exits with the command's exit code. Without a private namespace it says why and goes on with the
// machine's /dev/shm.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "private_jack.h"
#include "virtual_display.h"

namespace {

pid_t g_child = -1;

// Ctrl+C or a termination request is for the command; we end when it does, then stop the display.
void Forward(int signal) {
  if (g_child > 0) ::kill(g_child, signal);
}

int Usage() {
  std::fprintf(stderr, "usage: velmaro-sandbox [--private-jack] [--display] [--] COMMAND [ARGUMENT...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool privateJack = false, display = false;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--private-jack") == 0) {
      privateJack = true;
    } else if (std::strcmp(argv[first], "--display") == 0) {
      display = true;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else if (argv[first][0] == '-') {
      return Usage();
    } else {
      break;
    }
  }
  if (first >= argc) return Usage();

  if (privateJack) {
    const std::string why = velmaro::sandbox::EnterPrivateJackNamespace();
    if (!why.empty()) std::fprintf(stderr, "velmaro-sandbox: no private JACK namespace (%s)\n", why.c_str());
  }
  if (!display) {
    ::execvp(argv[first], argv + first);
    std::perror(argv[first]);
    return 127;
  }

  std::unique_ptr<velmaro::sandbox::VirtualDisplay> screen;
  try {
    screen = std::make_unique<velmaro::sandbox::VirtualDisplay>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmaro-sandbox: %s\n", e.what());
    return 1;
  }
  ::setenv("DISPLAY", screen->name().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");

  struct sigaction forward = {};
  forward.sa_handler = Forward;
  ::sigaction(SIGINT, &forward, nullptr);
  ::sigaction(SIGTERM, &forward, nullptr);
  ::sigaction(SIGHUP, &forward, nullptr);
  g_child = ::fork();
  if (g_child < 0) {
    std::perror("fork");
    return 1;
  }
  if (g_child == 0) {
    ::execvp(argv[first], argv + first);
    std::perror(argv[first]);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
