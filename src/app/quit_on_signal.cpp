/*
 * Turns a termination signal into an ordinary quit: the handler writes one byte to a socket pair,
 * and a notifier in the event loop reads it and quits.
 */
#include "app/quit_on_signal.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace velmaro {
namespace {

int g_pipe[2] = {-1, -1};

// Only an async-signal-safe write here; the event loop does the rest.
void OnSignal(int) {
  const char byte = 1;
  // Non-blocking: when the buffer is full this byte is dropped, but those waiting still wake the
  // loop.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

void QuitOnTerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char buffer[16];
    // Drains every queued byte; read returns -1 once the socket is empty.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Installed last, when the socket pair and its reader exist.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

}  // namespace velmaro
