#pragma once
// A virtual X display (Xvfb) for a program that needs a screen where there is none, or must not use
// the user's. Any number of them can start at once without meeting: the X server itself picks a
// display number that no other X server holds.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace velmaro::sandbox {

class VirtualDisplay {
 public:
  // Whether the constructor waits for the server, or the first call of name() does.
  enum class Wait { kAtOnce, kOnFirstUse };

  // Starts Xvfb with one screen of `geometry` and waits (at most `timeout`) until it accepts
  // connections; throws std::runtime_error when it does not. The server ends with its parent's thread.
  // With Wait::kOnFirstUse the wait (and the error) comes with the first name(), so that the server
  // comes up while the caller starts something else.
  explicit VirtualDisplay(std::chrono::milliseconds timeout = std::chrono::seconds(20),
                          const std::string& geometry = "1024x768x24", Wait wait = Wait::kAtOnce);
  ~VirtualDisplay();  // stops the server and waits for it
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<number>", for DISPLAY.
  const std::string& name() const;
  pid_t pid() const { return pid_; }

 private:
  void awaitNumber() const;

  mutable std::string name_;
  mutable pid_t pid_ = -1;
  mutable int numberFd_ = -1;  // where the server writes its number, until it has been read
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velmaro::sandbox
