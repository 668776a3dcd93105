// The ALSA sequencer output: a vanished peer is noticed from the sequencer's own announcements,
// not by listing every port on every send. Needs a usable /dev/snd/seq; elsewhere the sequencer
// tests report themselves skipped, except in the ALSA guest, where they fail.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/tick.h"
#include "core/transmitter.h"
#include "midi/TMidiOutput.h"
#include "midi_backends/alsa_announce.h"
#include "midi_backends/system_backend.h"
#include "support/alsa_sequencer.h"

namespace {

using velmaro::AlsaAddress;
using velmaro::alsaAddressOfPortName;

TEST(AlsaAddressOfPortName, ReadsTheTrailingClientAndPort) {
  struct Case {
    const char* name;
    std::optional<AlsaAddress> address;
  };
  const Case cases[] = {
      {"Midi Through:Midi Through Port-0 14:0", AlsaAddress{14, 0}},
      {"keys:in 1:2 128:10", AlsaAddress{128, 10}},
      {"a name without an address", std::nullopt},
      {"ends in 14:0 and more", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(alsaAddressOfPortName(c.name), c.address) << c.name;
}

TEST(AlsaOutput, ASendAfterThePeerPortWasRemovedThrows) {
  VELMARO_REQUIRE_ALSA_SEQUENCER();
  snd_seq_t* peer = nullptr;
  ASSERT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
  snd_seq_set_client_name(peer, "alsa-peer");
  const int port =
      snd_seq_create_simple_port(peer, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);

  auto midi = velmaro::makeSystemMidiBackend();
  const auto devices = midi->outputDevices();
  const auto it = std::find_if(devices.begin(), devices.end(),
                               [](const std::string& name) { return name.starts_with("alsa-peer:in"); });
  ASSERT_NE(it, devices.end());
  TMidiOutput out(*midi);
  out.setDeviceID(static_cast<std::int32_t>(it - devices.begin()));
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 34);

  snd_seq_delete_simple_port(peer, port);
  // The announcement travels through the sequencer: a bounded wait for it.
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (error.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      out.SendShortMessage(0xB0, 1, 35);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // waiting on the announcement
    } catch (const EMidiOutputError& e) {
      error = e.what();
    }
  }
  EXPECT_NE(error.find("alsa-peer:in"), std::string::npos) << error;
  snd_seq_close(peer);
}

// Reads the values of the Control Changes that reach `seq` until `count` have come or the time is
// up; the guest's clock is emulated, so the bound is generous.
std::vector<int> ReadControllerValues(snd_seq_t* seq, std::size_t count, std::chrono::seconds timeout) {
  std::vector<int> values;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (values.size() < count && std::chrono::steady_clock::now() < deadline) {
    snd_seq_event_t* event = nullptr;
    if (snd_seq_event_input(seq, &event) < 0 || event == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling a non-blocking client
      continue;
    }
    if (event->type == SND_SEQ_EVENT_CONTROLLER && event->data.control.param == 1)
      values.push_back(event->data.control.value);
  }
  return values;
}

// With the transmitter handed over, the output's own thread sends the ticks: nobody calls it, and
// the values carry the remainder from one tick to the next; switched off, they stop.
TEST(AlsaOutput, TheOutputsOwnThreadSendsTheTicks) {
  VELMARO_REQUIRE_ALSA_SEQUENCER();
  snd_seq_t* peer = nullptr;
  ASSERT_EQ(snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK), 0);
  snd_seq_set_client_name(peer, "alsa-ticks");
  ASSERT_GE(snd_seq_create_simple_port(peer, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION),
            0);

  auto midi = velmaro::makeSystemMidiBackend();
  const auto devices = midi->outputDevices();
  const auto it = std::find_if(devices.begin(), devices.end(),
                               [](const std::string& name) { return name.starts_with("alsa-ticks:in"); });
  ASSERT_NE(it, devices.end());
  velmaro::Transmitter transmitter;
  transmitter.publish(150.25f, 1, true, true);
  TMidiOutput out(*midi);
  out.SetTransmitter(&transmitter);
  out.setDeviceID(static_cast<std::int32_t>(it - devices.begin()));
  ASSERT_TRUE(out.OpenDevice());
  ASSERT_TRUE(out.MakesTicks());

  const std::vector<int> values = ReadControllerValues(peer, 8, std::chrono::seconds(30));
  float carry = 0;
  std::vector<int> expected;
  for (int i = 0; i < 8; ++i) {
    const velmaro::TickResult tick = velmaro::Tick(150.25f, carry);
    carry = tick.carry;
    expected.push_back(tick.value);
  }
  EXPECT_EQ(values, expected);
  EXPECT_NO_THROW(out.CheckTicks());

  transmitter.publish(150.25f, 1, false, false);
  // What was sent before the switch is read away (until a second passes without a
  // tick); then none comes for two seconds.
  int before = 0;
  while (!ReadControllerValues(peer, 1, std::chrono::seconds(1)).empty() && before < 100) ++before;
  EXPECT_LT(before, 100) << "the ticks never stopped";
  EXPECT_TRUE(ReadControllerValues(peer, 1, std::chrono::seconds(2)).empty()) << "ticks went on while off";
  out.CloseDevice();
  snd_seq_close(peer);
}

}  // namespace
