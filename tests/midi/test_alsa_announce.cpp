// Ports that appear on the ALSA sequencer after start. Needs a usable /dev/snd/seq; where there is
// none (containers, build machines) the test says so and is skipped, except in the ALSA guest.

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "event_pump.h"
#include "midi/TMidiInput.h"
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

// A program with one port we can send to and listen to, named "comeback:io".
snd_seq_t* OpenComeback() {
  snd_seq_t* peer = nullptr;
  if (snd_seq_open(&peer, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return nullptr;
  snd_seq_set_client_name(peer, "comeback");
  if (snd_seq_create_simple_port(peer, "io",
                                 SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                     SND_SEQ_PORT_CAP_SUBS_WRITE,
                                 SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION) < 0) {
    snd_seq_close(peer);
    return nullptr;
  }
  return peer;
}

// Waits (bounded) for the next event at the peer's port and says whether it is controller 1 = value.
bool ReceivesController(snd_seq_t* peer, int value) {
  pollfd fd{};
  snd_seq_poll_descriptors(peer, &fd, 1, POLLIN);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    snd_seq_event_t* event = nullptr;
    if (snd_seq_event_input(peer, &event) >= 0 && event != nullptr) {
      if (event->type == SND_SEQ_EVENT_CONTROLLER)
        return event->data.control.param == 1 && event->data.control.value == value;
      continue;  // a subscription notice, say
    }
    ::poll(&fd, 1, 50);
  }
  return false;
}

// The index of the entry whose name has `part` in it, or -1.
template <typename Component>
int EntryOf(Component& c, const std::string& part) {
  for (int i = 0; i < c.DeviceCount(); ++i) {
    c.setDeviceID(static_cast<decltype(c.DeviceID())>(i));
    if (c.ProductName().find(part) != std::string::npos) return i;
  }
  return -1;
}

TEST(AlsaAnnounce, AChosenPortThatGoesIsToldAndOpenedAgainWhenItComesBack) {
  VELMARO_REQUIRE_ALSA_SEQUENCER();
  snd_seq_t* peer = OpenComeback();
  ASSERT_NE(peer, nullptr);
  auto midi = velmaro::makeRtMidiAlsaBackend();
  ASSERT_NE(midi, nullptr);
  TMidiOutput out(*midi);
  TMidiInput in(*midi);
  velmaro::PortAnnouncements announcements(*midi);
  int announced = 0;
  announcements.OnPortsChanged = [&] { ++announced; };
  ASSERT_GE(EntryOf(out, "comeback"), 0);
  ASSERT_GE(EntryOf(in, "comeback"), 0);
  const std::string name = out.ProductName();
  ASSERT_TRUE(out.OpenDevice());
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  in.StartInput();

  int before = announced;
  snd_seq_close(peer);
  ASSERT_TRUE(pumpUntil([&] { return announced > before; })) << "the exit was never announced";
  std::string why;
  EXPECT_EQ(out.FollowDevice(why), velmaro::DeviceFollow::Gone);
  EXPECT_EQ(why, "The MIDI device " + name + " is no longer connected");
  EXPECT_EQ(in.FollowDevice(), velmaro::DeviceFollow::Gone);
  EXPECT_EQ(out.FollowDevice(why), velmaro::DeviceFollow::Unchanged) << "told twice";

  before = announced;
  peer = OpenComeback();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return announced > before; })) << "the return was never announced";
  const auto present = midi->outputDevices();
  ASSERT_NE(std::find(present.begin(), present.end(), name), present.end())
      << "the sequencer numbered the peer otherwise: another name";
  EXPECT_EQ(out.FollowDevice(why), velmaro::DeviceFollow::Back);
  EXPECT_EQ(in.FollowDevice(), velmaro::DeviceFollow::Back);
  EXPECT_TRUE(out.ListNewDevices().empty()) << "the port that came back is the entry it was";
  out.SendShortMessage(0xB0, 1, 35);
  EXPECT_TRUE(ReceivesController(peer, 35));
  snd_seq_close(peer);
}

// Sends a Note On from the peer's port to whoever subscribed to it.
bool SendNote(snd_seq_t* peer, int note) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_noteon(&ev, 0, note, 100);
  snd_seq_ev_set_source(&ev, 0);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  return snd_seq_event_output_direct(peer, &ev) >= 0;
}

// The peer goes and comes back under its name (and number) before the components are asked: the
// old connections hear nothing of the new port, so each is told gone first, then opened again.
TEST(AlsaAnnounce, AChosenPortThatComesBackBeforeItIsAskedIsToldGoneThenOpenedAgain) {
  VELMARO_REQUIRE_ALSA_SEQUENCER();
  snd_seq_t* peer = OpenComeback();
  ASSERT_NE(peer, nullptr);
  auto midi = velmaro::makeRtMidiAlsaBackend();
  ASSERT_NE(midi, nullptr);
  TMidiOutput out(*midi);
  TMidiInput in(*midi);
  velmaro::PortAnnouncements announcements(*midi);
  int announced = 0;
  announcements.OnPortsChanged = [&] { ++announced; };
  ASSERT_GE(EntryOf(out, "comeback"), 0);
  ASSERT_GE(EntryOf(in, "comeback"), 0);
  ASSERT_TRUE(out.OpenDevice());
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  in.StartInput();

  const int before = announced;
  snd_seq_close(peer);
  peer = OpenComeback();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return announced > before; })) << "nothing was announced";
  std::string why;
  velmaro::DeviceFollow outFollow = velmaro::DeviceFollow::Unchanged;
  velmaro::DeviceFollow inFollow = velmaro::DeviceFollow::Unchanged;
  // The exit and the start may come in two announcements; the exit counts once it is read.
  EXPECT_TRUE(pumpUntil([&] {
    if (outFollow == velmaro::DeviceFollow::Unchanged) outFollow = out.FollowDevice(why);
    if (inFollow == velmaro::DeviceFollow::Unchanged) inFollow = in.FollowDevice();
    return outFollow != velmaro::DeviceFollow::Unchanged && inFollow != velmaro::DeviceFollow::Unchanged;
  })) << "a port that came back under the old name was taken for the one that went";
  EXPECT_EQ(outFollow, velmaro::DeviceFollow::Gone);
  EXPECT_EQ(inFollow, velmaro::DeviceFollow::Gone);
  EXPECT_EQ(out.FollowDevice(why), velmaro::DeviceFollow::Back);
  EXPECT_EQ(in.FollowDevice(), velmaro::DeviceFollow::Back);
  in.StartInput();
  out.SendShortMessage(0xB0, 1, 34);
  EXPECT_TRUE(ReceivesController(peer, 34));
  ASSERT_TRUE(SendNote(peer, 50));
  EXPECT_TRUE(pumpUntil([&] { return in.PendingCount() > 0; })) << "the new port is not heard";
  snd_seq_close(peer);
}

}  // namespace
