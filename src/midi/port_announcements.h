#pragma once
// Brings the MIDI system's news that ports of other programs may have appeared over to the UI
// thread. The system's thread only rings a doorbell; OnPortsChanged runs later on the UI thread,
// once for any number of announcements that came in meanwhile.

#include <QObject>
#include <functional>
#include <memory>

#include "midi_backends/midi_backend.h"
#include "midi_backends/wakeup_fd.h"

class QSocketNotifier;

namespace velmaro {

class PortAnnouncements : public QObject, private MidiPortListener {
  Q_OBJECT

 public:
  // Listens to `backend` from here on; the backend must outlive this object.
  explicit PortAnnouncements(MidiBackend& backend, QObject* parent = nullptr);
  ~PortAnnouncements() override;  // stops listening before anything goes

  // Called on the UI thread after one or more announcements.
  std::function<void()> OnPortsChanged;

 private:
  void onPortsChanged() noexcept override;  // the system's thread
  void onWakeUp();

  MidiBackend& backend_;
  WakeupFd wakeup_;
  std::unique_ptr<QSocketNotifier> notifier_;  // declared after wakeup_: goes before its descriptor
};

}  // namespace velmaro
