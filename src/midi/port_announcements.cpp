#include "midi/port_announcements.h"

#include <QSocketNotifier>

namespace velmaro {

PortAnnouncements::PortAnnouncements(MidiBackend& backend, QObject* parent)
    : QObject(parent),
      backend_(backend),
      notifier_(new QSocketNotifier(wakeup_.fd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &PortAnnouncements::onWakeUp);
  backend_.setPortListener(this);
}

PortAnnouncements::~PortAnnouncements() {
  backend_.setPortListener(nullptr);
  delete notifier_;  // before wakeup_ closes the descriptor it watches
}

void PortAnnouncements::onPortsChanged() noexcept {
  wakeup_.post();
}

void PortAnnouncements::onWakeUp() {
  if (wakeup_.drain() > 0 && OnPortsChanged) OnPortsChanged();
}

}  // namespace velmaro
