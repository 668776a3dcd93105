// The output component and the device lists against a real JACK server and real peer ports.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "event_pump.h"
#include "jack_fixture.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "midi/port_announcements.h"
#include "midi_backends/jack_client.h"
#include "midi_backends/system_backend.h"
#include "support/jack_peer.h"

namespace {

using velmaro::test::JackMidiTest;
using velmaro::test::JackPeer;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::vector<Bytes> bytesOf(const std::vector<JackPeer::Message>& messages) {
  std::vector<Bytes> out;
  for (const auto& m : messages) out.push_back(m.bytes);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

int indexOf(const std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

TEST_F(JackMidiTest, ListsThePeersPortsAndNeverOurOwn) {
  JackPeer monitor("monitor", JackPeer::kInput);
  JackPeer keys("keys", JackPeer::kOutput);
  JackPeer both("both", JackPeer::kInput | JackPeer::kOutput);
  waitListed({"monitor:in", "keys:out", "both:in", "both:out"});

  // Our own ports exist on the server while these are open...
  TMidiOutput defaultOut(*midi);
  defaultOut.setDeviceID(-1);
  ASSERT_TRUE(defaultOut.OpenDevice());
  TMidiOutput out(*midi);
  out.setDeviceID(indexOf(midi->outputDevices(), "monitor:in"));
  ASSERT_TRUE(out.OpenDevice());
  TMidiInput in(*midi);
  in.setDeviceID(static_cast<std::uint16_t>(indexOf(midi->inputDevices(), "keys:out")));
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  // (another client sees a new port a moment later on PipeWire)
  for (const char* own : {"Velmaro:default out", "Velmaro:out", "Velmaro:in"})
    EXPECT_TRUE(velmaro::test::pumpUntil([&] { return monitor.portExists(own); })) << own;

  // ...and still no list shows them.
  EXPECT_EQ(sorted(midi->outputDevices()), (std::vector<std::string>{"both:in", "monitor:in"}));
  EXPECT_EQ(sorted(midi->inputDevices()), (std::vector<std::string>{"both:out", "keys:out"}));
  EXPECT_EQ(TMidiOutput(*midi).DeviceCount(), 2);
  EXPECT_EQ(in.DeviceCount(), 2);
}

TEST_F(JackMidiTest, TheSystemBackendFindsTheServerWhenThereIsNoAlsaSequencer) {
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) GTEST_SKIP() << "the ALSA sequencer takes precedence here";
  JackPeer monitor("monitor", JackPeer::kInput);
  EXPECT_EQ(velmaro::makeSystemMidiBackend()->outputDevices(), std::vector<std::string>{"monitor:in"});
}

TEST_F(JackMidiTest, SendDeliversExactlyTheBytesOfEachMessageInOrder) {
  JackPeer monitor("monitor", JackPeer::kInput);
  waitListed({"monitor:in"});
  TMidiOutput out(*midi);
  out.setDeviceID(0);
  EXPECT_EQ(out.ProductName(), "monitor:in");
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 0x01, 0x40);
  out.SendShortMessage(0xBF, 0x01, 0x7F);
  out.SendShortMessage(0xC0, 0x05, 0x63);  // the third byte is not sent
  out.SendShortMessage(0xF6, 0x11, 0x22);
  out.SendShortMessage(0xB0, 0x01, 0x00);
  ASSERT_TRUE(monitor.waitForCount(5, 5s));
  EXPECT_EQ(
      bytesOf(monitor.received()),
      (std::vector<Bytes>{{0xB0, 0x01, 0x40}, {0xBF, 0x01, 0x7F}, {0xC0, 0x05}, {0xF6}, {0xB0, 0x01, 0x00}}));
}

// Output device -1: our own port, connected to nothing, that other programs may connect to.
TEST_F(JackMidiTest, TheDefaultOutputIsAnUnconnectedPortOfOurOwn) {
  JackPeer monitor("monitor", JackPeer::kInput);
  TMidiOutput out(*midi);
  out.setDeviceID(-1);
  EXPECT_EQ(out.ProductName(), "Velmaro:default out");
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 1);  // goes nowhere, and that is no error
  // Gone out, unconnected, before anyone listens: a message waits one 50 ms tick (2400 frames)
  // for its frame, counted from the frame time at which it was queued. That time is interpolated
  // from the wall clock and runs ahead of the frames while a loaded server's cycle comes late, so
  // the wait is for the cycles to pass it, not for a number of frames from now.
  const jack_nframes_t dueBy = monitor.frameTime() + 2400;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (static_cast<std::int32_t>(monitor.cycleStartFrame() - dueBy) <= 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server's frames stand still";
    std::this_thread::sleep_for(1ms);  // polling the server's frame count, bounded above
  }
  ASSERT_TRUE(monitor.connect("Velmaro:default out", "monitor:in"));
  // The server takes a new connection into its graph at the start of a later cycle.
  ASSERT_TRUE(monitor.waitForCycles(3, 2s));
  // PipeWire shows a connection some cycles before it carries anything (up to 84 cycles measured
  // on a loaded machine, with plain clients too): there a probe goes first, one tick at a time,
  // until one comes through.
  if (velmaro::test::testServerIsPipeWire()) {
    const auto probeDeadline = std::chrono::steady_clock::now() + 5s;
    while (monitor.received().empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), probeDeadline) << "the connection never carried a message";
      out.SendShortMessage(0xB0, 2, 0);
      monitor.waitForCount(1, 100ms);
    }
  }
  out.SendShortMessage(0xB0, 1, 2);
  const auto lastIsTheMessage = [](const auto& got) {
    return !got.empty() && got.back().bytes == Bytes{0xB0, 1, 2};
  };
  ASSERT_TRUE(monitor.waitUntil(lastIsTheMessage, 5s));
  // Nothing came before it but probes: the message sent while nobody listened never arrives.
  const auto received = bytesOf(monitor.received());
  EXPECT_EQ(std::count(received.begin(), received.end(), Bytes{0xB0, 2, 0}),
            static_cast<std::ptrdiff_t>(received.size()) - 1)
      << ::testing::PrintToString(received);
}

TEST_F(JackMidiTest, ADeviceGoneSinceStartIsAnInvalidDeviceId) {
  auto monitor = std::make_unique<JackPeer>("monitor", JackPeer::kInput);
  waitListed({"monitor:in"});
  TMidiOutput out(*midi);
  EXPECT_EQ(out.DeviceCount(), 1);
  monitor.reset();
  ASSERT_TRUE(velmaro::test::pumpUntil([&] { return midi->outputDevices().empty(); }));
  try {
    out.setDeviceID(0);
    FAIL() << "no error";
  } catch (const EMidiOutputError& e) {
    EXPECT_STREQ(e.what(), "Invalid device ID");
  }
}

TEST_F(JackMidiTest, ASendToAVanishedPeerThrowsAndTheComponentStaysUsable) {
  JackPeer monitor("monitor", JackPeer::kInput);
  JackPeer other("other", JackPeer::kInput);
  waitListed({"monitor:in", "other:in"});
  TMidiOutput out(*midi);
  // The component's numbers are those of the list it read at start, whatever leaves it later.
  const int otherIndex = indexOf(midi->outputDevices(), "other:in");
  out.setDeviceID(indexOf(midi->outputDevices(), "monitor:in"));
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 10);
  ASSERT_TRUE(monitor.waitForCount(1, 5s));

  monitor.close();
  // The server drops the port from its graph at the next cycle, and shows that to every client a
  // moment later: a bounded wait until ours sees it gone.
  ASSERT_TRUE(velmaro::test::pumpUntil([&] { return indexOf(midi->outputDevices(), "monitor:in") < 0; }));
  try {
    out.SendShortMessage(0xB0, 1, 11);
    FAIL() << "no error";
  } catch (const EMidiOutputError& e) {
    EXPECT_NE(std::string(e.what()).find("monitor:in"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(out.CloseDevice());
  out.setDeviceID(otherIndex);
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 12);
  ASSERT_TRUE(other.waitForCount(1, 5s));
}

// The server announces every port it registers; only other programs' ports join the lists, at
// their ends, and the entries listed before keep their numbers.
TEST_F(JackMidiTest, PortsRegisteredAfterStartAreAnnouncedAndAppendedButNeverOurOwn) {
  JackPeer monitor("monitor", JackPeer::kInput);
  JackPeer keys("keys", JackPeer::kOutput);
  waitListed({"monitor:in", "keys:out"});
  TMidiOutput out(*midi);
  TMidiInput in(*midi);
  velmaro::PortAnnouncements announcements(*midi);
  int announced = 0;
  announcements.OnPortsChanged = [&] { ++announced; };

  // Our own ports: announced, never listed.
  out.setDeviceID(0);
  ASSERT_TRUE(out.OpenDevice());
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  ASSERT_TRUE(velmaro::test::pumpUntil([&] { return announced > 0; }));
  EXPECT_TRUE(out.ListNewDevices().empty());
  EXPECT_TRUE(in.ListNewDevices().empty());

  JackPeer late("late", JackPeer::kInput | JackPeer::kOutput);
  std::vector<std::string> addedOut, addedIn;
  ASSERT_TRUE(velmaro::test::pumpUntil([&] {
    for (auto& name : out.ListNewDevices()) addedOut.push_back(name);
    for (auto& name : in.ListNewDevices()) addedIn.push_back(name);
    return !addedOut.empty() && !addedIn.empty();
  })) << "the new peer never showed";
  EXPECT_EQ(addedOut, (std::vector<std::string>{"late:in"}));
  EXPECT_EQ(addedIn, (std::vector<std::string>{"late:out"}));
  EXPECT_EQ(out.DeviceCount(), 2);
  EXPECT_EQ(out.ProductName(), "monitor:in");

  // The appended entry opens and sends like the first.
  out.CloseDevice();
  out.setDeviceID(1);
  ASSERT_TRUE(out.OpenDevice());
  out.SendShortMessage(0xB0, 1, 35);
  ASSERT_TRUE(late.waitForCount(1, 5s));
  EXPECT_EQ(late.received().front().bytes, (Bytes{0xB0, 1, 35}));
}

// The server going away must end in errors, never in a crash or a hang, and the components must
// still close afterwards.
TEST_F(JackMidiTest, AfterTheServerStopsSendsThrowAndClosingStillWorks) {
  velmaro::test::RunningComponents running(*midi);
  ASSERT_NO_FATAL_FAILURE(open(running));
  auto& [monitor, keys, listed, out, in] = running;
  TMidiOutput defaultOut(*midi);
  defaultOut.setDeviceID(-1);
  ASSERT_TRUE(defaultOut.OpenDevice());

  keys.close();
  monitor.close();
  server->stop();
  // The shutdown notice reaches us asynchronously: a bounded wait for it.
  std::string error;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (error.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      defaultOut.SendShortMessage(0xB0, 1, 0);
      std::this_thread::sleep_for(10ms);  // waiting on the server's shutdown notice, not a timer
    } catch (const EMidiOutputError& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "The JACK server has stopped");
  EXPECT_THROW(out.SendShortMessage(0xB0, 1, 0), EMidiOutputError);
  EXPECT_TRUE(midi->outputDevices().empty());
  EXPECT_TRUE(midi->inputDevices().empty());
  EXPECT_TRUE(out.CloseDevice());
  EXPECT_TRUE(defaultOut.CloseDevice());
  in.CloseDevice();
  EXPECT_FALSE(in.IsOpen());
  EXPECT_FALSE(out.OpenDevice());
}

}  // namespace
