// Runs the real executable the way a user would: in a folder of its own (so its preferences file is
// private to the test), on a virtual display, driven with xdotool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmaro::e2e {

// Runs a shell command and returns what it printed on standard output (trimmed of the last newline).
std::string Capture(const std::string& command);

// A fresh temporary folder, removed in the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The velmaro executable copied into `folder` and started there with the given display and the
// JACK server of this process's environment, with `args` on its command line and `env` added to
// its environment.
class AppProcess {
 public:
  // With `errorLog`, the program's standard error goes to that file instead of the test's.
  AppProcess(const std::filesystem::path& folder, const std::string& display,
             const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {},
             const std::filesystem::path& errorLog = {});
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // The X window id of the first visible window whose title matches `title` exactly, now.
  std::optional<std::string> findWindow(const std::string& title);
  // The same, once it is there.
  std::optional<std::string> waitForWindow(const std::string& title, std::chrono::milliseconds timeout);
  // The ids of the program's windows that are on screen (a list's popup among them while it is open).
  std::vector<std::string> visibleWindows();
  // Runs `xdotool <args>` against this process's display.
  std::string xdotool(const std::string& args);
  // Clicks at a point of the window's client area.
  void click(const std::string& window, int x, int y);
  // The exit code once the process has ended, or nothing when it still runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  // For a failure message: whether the program has ended, and with which code, or what each of its
  // threads is doing (its state and the kernel function it waits in).
  std::string describe();
  pid_t pid() const { return pid_; }
  // Ends the program as the window manager's close would, then waits for it.
  std::optional<int> close(std::chrono::milliseconds timeout);

 private:
  std::string display_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Where the build put the executable under test.
std::filesystem::path VelmaroExecutable();

}  // namespace velmaro::e2e
