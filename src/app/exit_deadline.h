// The program ends within a bound once its window has gone, whatever its MIDI system does.
//
// Closing a MIDI port or client is a request to the MIDI system's server, and JACK's client library
// waits for the server's answer with no bound at all: a server that hangs (stopped, or stuck in its
// own shutdown) would keep the program from ever ending. Nothing is saved at the end, so nothing is
// lost when the rest of the closing is left to the operating system and the server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velmaro {

class ExitDeadline {
 public:
  // How long the last steps may take: a healthy server closes our client in well under a second,
  // also on a loaded machine.
  static constexpr std::chrono::milliseconds kBound{3000};

  // From now on: if this has not been destroyed within `bound`, the process ends with `exitCode`,
  // with a line on standard error that says why.
  explicit ExitDeadline(int exitCode, std::chrono::milliseconds bound = kBound);
  // The steps ended in time: the process goes on to end by itself.
  ~ExitDeadline();
  ExitDeadline(const ExitDeadline&) = delete;
  ExitDeadline& operator=(const ExitDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread guard_;
};

}  // namespace velmaro
