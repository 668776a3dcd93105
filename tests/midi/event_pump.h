#pragma once
// Runs the UI thread's event loop until `done` holds or the bounded wait for real I/O runs out.

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <string>

namespace velmaro::test {

// What a handler threw into the event loop last (the test main catches it there); empties it.
std::string takeLastEventError();

template <typename Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

}  // namespace velmaro::test
