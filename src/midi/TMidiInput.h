#pragma once
// The MIDI input component: selects one input device by index, opens it and hands every received
// message to the UI thread through a 1024-event queue. Every operation runs on the UI thread; only
// the sink below runs on the system's MIDI thread.
//
// Device indices refer to the list read at creation, to which ListNewDevices appends the ports that
// appeared since; an entry opens its device by name, so an index never comes to mean another one.
//
// Timing clock (0xF8) never enters the queue, but its arrival stamps do go to the UI thread, on a
// ring of their own, for whoever follows the clock's tempo. Both share one doorbell: the MIDI thread
// wakes the UI thread once a batch at most.

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/midi_device_list.h"
#include "midi/midi_event.h"
#include "midi/midi_input_queue.h"
#include "midi_backends/midi_backend.h"
#include "midi_backends/spsc_ring.h"
#include "midi_backends/wakeup_fd.h"

class QSocketNotifier;

class EMidiInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMidiInput : public QObject {
  Q_OBJECT

 public:
  // Reads DeviceCount and selects device 0: throws EMidiInputError("Invalid device ID") when the
  // system has no input device.
  explicit TMidiInput(velmaro::MidiBackend& backend, QObject* parent = nullptr);
  ~TMidiInput() override;  // closes

  std::uint16_t DeviceCount() const;
  // Appends the devices present now that the list lacks and returns their names, in device order.
  std::vector<std::string> ListNewDevices();
  // -1 arrives as 65535 and is refused like any index too high, and so is an entry whose device is
  // gone.
  void setDeviceID(std::uint16_t id);
  std::uint16_t DeviceID() const { return deviceId_; }
  const std::string& ProductName() const { return productName_; }

  void OpenDevice();  // reports no failure (the reason goes to the log): the component stays closed
  bool IsOpen() const { return connection_ != nullptr; }
  void StartInput();   // no-op while closed
  void StopInput();    // no-op while closed
  void CloseDevice();  // no-op while closed; discards pending events; the device is no longer waited for

  // Follows the chosen device after the system announced a change: an open device that has gone
  // is closed (Gone), and one that went is opened again once a device of its name is present
  // (Back; the caller starts it). The index and the name stay as chosen throughout.
  velmaro::DeviceFollow FollowDevice();
  // The chosen device went and has not come back yet.
  bool WaitingForDevice() const { return waiting_; }

  std::uint16_t PendingCount() const;      // 0 while closed
  std::unique_ptr<MidiEvent> TakeEvent();  // the oldest event, or nullptr

  // Called on the UI thread, only while open with at least one event pending.
  std::function<void(TMidiInput* sender)> OnMidiInput;

  // The arrival stamp of the oldest timing clock not yet taken (on the backend's time line, see
  // MidiInputSink), oldest first; false when there is none. Stamps beyond kClockCapacity not yet
  // taken are dropped.
  bool TakeClockTime(std::int64_t& arrivalNs);
  // The same, and whether the clock's transport (Start, Continue or Stop) came between this clock
  // and the one before it: then the interval between the two is no clock period.
  bool TakeClockTime(std::int64_t& arrivalNs, bool& afterTransport);
  static constexpr std::size_t kClockCapacity = 256;
  // Called on the UI thread, only while open with at least one clock stamp waiting.
  std::function<void(TMidiInput* sender)> OnClock;

 private:
  // Runs on the MIDI thread: stamps and queues each message, rings the doorbell once a batch, and
  // counts what a full queue turned away.
  class Sink final : public velmaro::MidiInputSink {
   public:
    explicit Sink(TMidiInput& owner) : owner_(owner) {}
    void onMidiMessage(const std::uint8_t* bytes, std::size_t size, std::int64_t arrivalNs) noexcept override;
    void onBatchEnd() noexcept override;
    // Only while no MIDI thread delivers.
    void reset() noexcept {
      queuedInBatch_ = false;
      clockInBatch_ = false;
      transportSinceClock_ = false;
    }
    // UI thread: the events dropped since the last call.
    std::uint64_t takeDropped() noexcept { return dropped_.exchange(0, std::memory_order_relaxed); }

   private:
    TMidiInput& owner_;
    std::atomic<std::uint64_t> dropped_{0};
    bool queuedInBatch_ = false;  // the MIDI thread's alone, like the next
    bool clockInBatch_ = false;
    bool transportSinceClock_ = false;  // a Start, Continue or Stop since the latest clock
  };
  struct ClockStamp {
    std::int64_t arrivalNs;
    bool afterTransport;
  };

  void onWakeUp();
  void logDropped();

  velmaro::MidiBackend& backend_;
  velmaro::MidiDeviceList devices_;
  std::uint16_t deviceId_ = 0;
  std::string productName_;
  bool waiting_ = false;
  std::atomic<std::int64_t> startNs_{0};  // monotonic clock at StartInput, read by the MIDI thread
  velmaro::MidiInputQueue queue_;
  velmaro::WakeupFd wakeup_;
  velmaro::SpscRing<ClockStamp, kClockCapacity> clocks_;
  Sink sink_{*this};
  // Declared after the descriptor it watches and the parts the MIDI thread writes to, so that they
  // go first: the connection (which stops the MIDI thread's calls), then the notifier, then the
  // descriptor. The same order holds when the constructor throws.
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<velmaro::MidiInputConnection> connection_;
};
