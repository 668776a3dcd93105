// Ports that appear on the ALSA sequencer after start. Needs a usable /dev/snd/seq; where there is
// none (containers, build machines) the test says so and is skipped, except in the ALSA guest.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "event_pump.h"
#include "midi/TMidiOutput.h"
#include "midi/port_announcements.h"
#include "midi_backends/rtmidi_alsa_backend.h"
#include "support/alsa_sequencer.h"

namespace {

using velmaro::test::pumpUntil;

bool HasName(const std::vector<std::string>& names, const std::string& part) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return n.find(part) != n.npos; });
}

TEST(AlsaAnnounce, APortThatAppearsAfterStartIsAppendedAndOursNeverAre) {
  VELMARO_REQUIRE_ALSA_SEQUENCER();
  auto midi = velmaro::makeRtMidiAlsaBackend();
  ASSERT_NE(midi, nullptr);
  TMidiOutput out(*midi);
  velmaro::PortAnnouncements announcements(*midi);
  int announced = 0;
  announcements.OnPortsChanged = [&] { ++announced; };

  // Our own output port (the default one) is announced too, and never listed.
  out.setDeviceID(-1);
  ASSERT_TRUE(out.OpenDevice());
  ASSERT_TRUE(pumpUntil([&] { return announced > 0; }));
  for (const std::string& name : out.ListNewDevices())
    EXPECT_EQ(name.find("Velmaro"), std::string::npos) << name;

  // Another program's port, both readable and writable.
  snd_seq_t* peer = nullptr;
  ASSERT_GE(snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
  snd_seq_set_client_name(peer, "late-peer");
  const int port = snd_seq_create_simple_port(peer, "io",
                                              SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                                  SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);
  const int before = announced;
  const auto count = out.DeviceCount();
  ASSERT_TRUE(pumpUntil([&] { return announced > before; })) << "the new port was never announced";
  const auto added = out.ListNewDevices();
  EXPECT_TRUE(HasName(added, "late-peer")) << added.size();
  EXPECT_EQ(out.DeviceCount(), count + added.size());
  snd_seq_close(peer);
}

}  // namespace
