// The ALSA sequencer output: a vanished peer is noticed from the sequencer's own announcements,
// not by listing every port on every send. Needs a usable /dev/snd/seq; elsewhere the sequencer
// tests report themselves skipped, except in the ALSA guest, where they fail.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

}  // namespace
