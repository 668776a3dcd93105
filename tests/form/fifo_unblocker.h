// A FIFO at a path, and a guard for code that might block opening it: if a test is still running
// after a few seconds, the guard opens the other end (both ends, non-blocking), which lets a stuck
// open return. A regression then fails with a wrong result instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmaro::test {

class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::string path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!cv_.wait_for(lock, std::chrono::seconds(3), [this] { return stop_; })) {
        for (int flags : {O_RDONLY, O_WRONLY}) {
          const int fd = ::open(path_.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }
      }
    });
  }
  ~FifoUnblocker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace velmaro::test
