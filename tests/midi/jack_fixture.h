#pragma once
// Each test gets its own JACK server (dummy driver, 64 frames) and a backend talking to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "event_pump.h"
#include "midi_backends/jack_backend.h"
#include "support/jack_server.h"

namespace velmaro::test {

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

  // Waits (bounded) until the backend lists each of `ports` among its devices. A server may show a
  // port that another client has just registered a moment later (PipeWire's does so even between
  // two clients of one process), and a test that reads a list at once would find it short.
  void waitListed(std::initializer_list<std::string> ports) {
    const auto listed = [&](const std::string& port) {
      for (const auto& devices : {midi->outputDevices(), midi->inputDevices()})
        if (std::find(devices.begin(), devices.end(), port) != devices.end()) return true;
      return false;
    };
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(ports.begin(), ports.end(), listed); }))
        << "a peer's port never showed";
  }

  std::optional<JackServer> server;
  std::unique_ptr<MidiBackend> midi;
};

}  // namespace velmaro::test
