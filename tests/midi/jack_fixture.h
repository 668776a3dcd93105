#pragma once
// Each test gets its own JACK server (dummy driver, 64 frames) and a backend talking to it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "midi/jack_backend.h"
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

  std::optional<JackServer> server;
  std::unique_ptr<MidiBackend> midi;
};

}  // namespace velmaro::test
