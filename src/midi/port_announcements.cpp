/*
 * Posts to a descriptor that a Qt notifier watches, so the event loop makes the callback.
 */
#include "midi/port_announcements.h"

#include <QSocketNotifier>

namespace velmaro {

PortAnnouncements::PortAnnouncements(MidiBackend& backend, QObject* parent)
    : QObject(parent),
      backend_(backend),
      notifier_(std::make_unique<QSocketNotifier>(wakeup_.fd(), QSocketNotifier::Read)) {
  connect(notifier_.get(), &QSocketNotifier::activated, this, &PortAnnouncements::onWakeUp);
  backend_.setPortListener(this);
}

PortAnnouncements::~PortAnnouncements() {
  // Done first, since the members go after this body and a later announcement would post to a
  // destroyed wakeup_.
  backend_.setPortListener(nullptr);
}

void PortAnnouncements::onPortsChanged() noexcept {
  wakeup_.post();
}

void PortAnnouncements::onWakeUp() {
  if (wakeup_.drain() > 0 && OnPortsChanged) OnPortsChanged();
}

}  // namespace velmaro
