// The input component wakes the UI thread through a QSocketNotifier, which needs an application
// object and its event loop on the test's thread. Like the program's own event loop, the outermost
// level catches what a handler throws; tests read it from lastEventError().

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <exception>
#include <string>
#include <utility>

#include "event_pump.h"
#include "sandbox/private_jack.h"

namespace {

std::string g_lastEventError;

class TestApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      g_lastEventError = e.what();
      return false;
    }
  }
};

}  // namespace

std::string velmaro::test::takeLastEventError() {
  return std::exchange(g_lastEventError, {});
}

int main(int argc, char** argv) {
  // While the process has one thread: every JACK server of these tests runs in a /dev/shm of its own.
  velmaro::sandbox::EnterPrivateJackNamespace();
  TestApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
