/*
 * A guard thread sleeps until the destructor sets a flag, or ends the whole process when the bound
 * passes first.
 */
#include "app/exit_deadline.h"

#include <cstdio>
#include <cstdlib>

namespace velmaro {

// guard_ is declared last, so the thread starts only once the members it uses exist.
ExitDeadline::ExitDeadline(int exitCode, std::chrono::milliseconds bound)
    : guard_([this, exitCode, bound] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also catches a flag set before this wait began, whose notification reached
        // nobody.
        if (done_.wait_for(lock, bound, [this] { return finished_; })) return;
        std::fprintf(stderr,
                     "velmaro: closing the MIDI devices took longer than %lld ms (their server does not "
                     "answer); the program ends without waiting for it\n",
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        // No destructors: the threads still waiting for the server hold what they would free.
        std::_Exit(exitCode);
      }) {}

ExitDeadline::~ExitDeadline() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  // The join that follows keeps the mutex and condition alive until the guard has finished with
  // them.
  done_.notify_one();
  guard_.join();
}

}  // namespace velmaro
