#pragma once
// Each test gets its own JACK server (dummy driver, 64 frames) and a backend talking to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "event_pump.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "midi_backends/jack_backend.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace velmaro::test {

// Waits (bounded) until `midi` lists each of `ports` among its devices. A server may show a port
// that another client has just registered a moment later (PipeWire's does so even between two
// clients of one process), and a list read at once would be short.
inline bool WaitListed(MidiBackend& midi, std::initializer_list<std::string> ports) {
  const auto listed = [&](const std::string& port) {
    for (const auto& devices : {midi.outputDevices(), midi.inputDevices()})
      if (std::find(devices.begin(), devices.end(), port) != devices.end()) return true;
    return false;
  };
  return pumpUntil([&] { return std::all_of(ports.begin(), ports.end(), listed); });
}

// What a performer has running when the server stops under it: two other programs' ports, one
// listening and one playing, the output open on the listening one and the input taking the playing
// one. JackMidiTest::open() opens them. The input component reads the list as it is made, so the
// peers' ports must show first.
struct RunningComponents {
  explicit RunningComponents(MidiBackend& midi)
      : listed(WaitListed(midi, {"monitor:in", "keys:out"})), out(midi), in(midi) {}
  JackPeer monitor{"monitor", JackPeer::kInput};
  JackPeer keys{"keys", JackPeer::kOutput};
  bool listed;
  TMidiOutput out;
  TMidiInput in;
};

class JackMidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.emplace();
    midi = makeJackMidiBackend();
    ASSERT_NE(midi, nullptr);
  }
  void TearDown() override {
    midi.reset();
    server.reset();
  }

  void waitListed(std::initializer_list<std::string> ports) {
    ASSERT_TRUE(WaitListed(*midi, ports)) << "a peer's port never showed";
  }

  // Opens the output on the first device (the monitor's port) and starts the input (the keys').
  void open(RunningComponents& running) {
    ASSERT_TRUE(running.listed) << "a peer's port never showed";
    running.out.setDeviceID(0);
    ASSERT_TRUE(running.out.OpenDevice());
    running.in.OpenDevice();
    ASSERT_TRUE(running.in.IsOpen());
    running.in.StartInput();
  }

  std::optional<JackServer> server;
  std::unique_ptr<MidiBackend> midi;
};

}  // namespace velmaro::test
