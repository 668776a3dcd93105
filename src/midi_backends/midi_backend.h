#pragma once
// The seam between the MIDI components and the system's MIDI service. The real backends speak to the
// ALSA sequencer through RtMidi, or to a JACK server through libjack ports of our own; tests hand in
// a scripted one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/transmitter.h"

namespace velmaro {

// A failure reported by the MIDI system; what() is the system's own text and may be empty.
struct MidiSystemError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What every backend reports when the device of an open output has gone: the performer reads the
// same words whichever MIDI system runs.
inline std::string deviceGoneText(const std::string& name) {
  return "The MIDI device " + name + " is no longer connected";
}

// Receives every message of an open input. Called on the system's MIDI thread (for JACK the
// process thread): an implementation must not block, lock or allocate.
//
// arrivalNs says when the message arrived, in nanoseconds on the MIDI system's own time line, never
// when a thread got round to reading it: on JACK the frame of the event (the cycle's first frame
// plus the event's offset) counted at the server's sample rate, so stamps are exact to the frame
// however late the process thread wakes; on the ALSA sequencer the event's real-time stamp from
// the sequencer queue. The zero point is the backend's own; only differences between stamps of
// one open input mean anything.
class MidiInputSink {
 public:
  virtual void onMidiMessage(const std::uint8_t* bytes, std::size_t size,
                             std::int64_t arrivalNs) noexcept = 0;
  // Ends a batch of messages that arrived together (JACK: one cycle; ALSA: each message), so that
  // the UI thread can be woken once for all of them.
  virtual void onBatchEnd() noexcept = 0;

 protected:
  ~MidiInputSink() = default;
};

class MidiOutputConnection {
 public:
  virtual ~MidiOutputConnection() = default;
  // Throws MidiSystemError, also when the device has vanished or the MIDI system went away.
  virtual void send(const std::uint8_t* bytes, std::size_t size) = 0;
  // Waits, at most `timeout`, until every message sent so far has left for the device; true when
  // they all have. A connection that hands each message over as it is sent has nothing to wait for.
  virtual bool waitUntilSent(std::chrono::milliseconds timeout) {
    (void)timeout;
    return true;
  }
  // Why a send would fail now, as send would say it; empty while the connection works or the
  // backend cannot tell without sending.
  virtual std::string failure() const { return {}; }

  // Hands the transmitter's ticks to the connection, which then makes them itself at the MIDI
  // system's own clock, off the caller's thread: every 50 ms of that clock while the transmitter
  // is on, it takes transmitter.tick() and places the message there. nullptr (or another
  // transmitter) takes them back: once the call returns, the one before is no longer used. False
  // when the connection cannot make ticks; the caller's timer then sends each one.
  virtual bool makeTicks(Transmitter* transmitter) {
    (void)transmitter;
    return false;
  }
  // Called by the caller's timer while the connection makes the ticks: throws MidiSystemError as a
  // send would when the device or the MIDI system has gone, and logs what the ticks met (late,
  // dropped).
  virtual void checkTicks() {}
};

// The destructor closes the connection; once it returns the sink is never called again.
class MidiInputConnection {
 public:
  virtual ~MidiInputConnection() = default;
  virtual void start() = 0;  // may throw MidiSystemError
  virtual void stop() = 0;   // may throw MidiSystemError
  // True once the system has said that the port this connection listens to has gone, also when a
  // port of the same name has come since (that is another port, which this connection does not
  // hear); false while it is there or when the backend cannot tell.
  virtual bool deviceGone() const { return false; }
};

// Told that a port of another program may have appeared or gone, or that the MIDI system itself
// went or came back. Called on a thread of the MIDI system (JACK's notification thread, the ALSA
// announce reader, the JACK backend's server watch), possibly for ports that turn out to be our own
// or already known: it only hands the news on, it must not block or call the backend.
class MidiPortListener {
 public:
  virtual void onPortsChanged() noexcept = 0;

 protected:
  ~MidiPortListener() = default;
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // Installs the one listener (nullptr removes it). Once this returns with nullptr, the old
  // listener is never called again. A backend that cannot watch its ports never calls it.
  virtual void setPortListener(MidiPortListener* listener) { (void)listener; }
  // Names of the devices present now, in device order; our own ports are never listed.
  virtual std::vector<std::string> outputDevices() = 0;
  virtual std::vector<std::string> inputDevices() = 0;
  // What names the same device once its program has started again: the whole name, unless the
  // system numbers a program afresh at each start and writes the numbers into its names (the ALSA
  // sequencer does both), in which case the name without them.
  virtual std::string deviceIdentity(const std::string& name) const { return name; }
  // What output device -1 stands for: our own unconnected port, alike on every backend. Describing
  // it never fails.
  virtual std::string defaultOutputName();
  // A refused open throws MidiSystemError with the system's reason (or returns nullptr, when there
  // is none to give); the components log the reason and report only that the open failed.
  // index -1 = the default output.
  virtual std::unique_ptr<MidiOutputConnection> openOutput(int index) = 0;
  // The sink must outlive the connection.
  virtual std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) = 0;
  // The transmitter ticked (whether or not it had a device to send to): from now on an open may
  // keep the window thread for no more than a share of a tick.
  virtual void noteTransmitterTick() {}
};

}  // namespace velmaro
