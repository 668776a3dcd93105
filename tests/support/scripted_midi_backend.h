#pragma once
// A MIDI system for tests without JACK: device lists the test sets (and changes at run time to
// simulate removals and arrivals), every byte sent recorded per output connection, failures on
// demand, input injected into the open input's sink as the MIDI thread would, with the arrival
// stamp the test chooses, and port announcements sent to the listener when the test says.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_backends/midi_backend.h"

namespace velmaro::test {

class ScriptedMidiBackend : public velmaro::MidiBackend {
 public:
  struct Sent {
    int device;                       // the index the connection was opened with (-1: default)
    int connection;                   // 0 for the first output opened, 1 for the next, ...
    std::vector<std::uint8_t> bytes;  // one message
  };

  ScriptedMidiBackend();
  ~ScriptedMidiBackend() override;

  // Set-up; the lists may change at any time.
  void setOutputDevices(std::vector<std::string> names);
  void setInputDevices(std::vector<std::string> names);
  void setDefaultOutputName(std::string name);
  // The next openOutput or openInput fails: throws MidiSystemError(systemText), or returns nullptr
  // (a failure without a reason) when the text is empty.
  void failNextOpen(std::string systemText = {});
  void failSends(std::string systemText);  // every send throws MidiSystemError(systemText)
  void stopFailingSends();
  void failNextStart(std::string systemText);  // the next start() of an input throws
  // The devices of the connections open now went and came back under their names before anyone
  // looked: those connections reach nothing any more (sends fail, failure() and deviceGone() say
  // so, nothing is injected into them); connections opened from now on work.
  void replaceOpenPorts();

  // Read-out.
  const std::vector<Sent>& sent() const;
  int openOutputCount() const;  // output connections alive now
  int outputsOpened() const;    // output connections opened so far
  bool inputOpen() const;
  bool inputStarted() const;
  std::optional<int> inputDevice() const;  // index of the open input

  // Delivers one message to the open, started input's sink; false (nothing delivered) otherwise.
  // Without a stamp, each message arrives 1 ms after the one before.
  bool inject(const std::vector<std::uint8_t>& message);
  bool inject(const std::vector<std::uint8_t>& message, std::int64_t arrivalNs);

  // Tells the listener, as the MIDI system's thread would, that ports may have appeared.
  void announce();
  bool hasPortListener() const;

  // MidiBackend
  std::vector<std::string> outputDevices() override;
  std::vector<std::string> inputDevices() override;
  std::string defaultOutputName() override;
  void setPortListener(velmaro::MidiPortListener* listener) override;
  std::unique_ptr<velmaro::MidiOutputConnection> openOutput(int index) override;
  std::unique_ptr<velmaro::MidiInputConnection> openInput(int index, velmaro::MidiInputSink& sink) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmaro::test
