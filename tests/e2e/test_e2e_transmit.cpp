// The program as a whole: it starts, takes a device chosen in its window and sends its tempo.
#include <signal.h>

#include <algorithm>

#include "e2e_fixture.h"
#include "support/jack_tool.h"
#include "support/pipewire_daemon.h"

namespace velmaro::e2e {
namespace {

TEST_F(EndToEnd, ChosenPeerReceivesTheTempoFromTheFirstTick) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  Launch();
  ChooseFirst(kOutCombo, korrin);
  Click(kActiveCheck);
  // The ticks land on the receiver's frame count exactly 50 ms apart (2400 frames at 48 kHz),
  // however late the window's timer wakes. Ticks written at the start of a 64-frame cycle would
  // always be a multiple of 64 frames apart, which 2400 is not: one exact interval shows the frame
  // placement. A test server on a loaded machine runs its cycles late, so its frames fall behind
  // the timer, and the sender then starts its grid afresh to keep its latency: a shorter interval
  // now and then, never a longer one. How often depends on the load, so the wait is for 20
  // intervals and at least one exact one among them, however many ticks that takes.
  const auto exactInterval = [](const std::vector<test::JackPeer::Message>& got) {
    for (std::size_t i = 1; i < got.size(); ++i)
      if (got[i].frame - got[i - 1].frame == 2400) return true;
    return false;
  };
  ASSERT_TRUE(korrin.waitUntil([&](const auto& got) { return got.size() >= 21 && exactInterval(got); }, 30s))
      << "no two ticks 2400 frames apart";
  const auto got = korrin.received();
  for (const auto& m : got) EXPECT_EQ(m.bytes, (std::vector<std::uint8_t>{0xB0, 0x01, m.bytes[2]}));
  // 150 BPM lies between 148 (34) and 152 (35): the values alternate from the first tick on.
  // PipeWire shows a new connection in the graph some cycles before it carries anything (up to 84
  // in a trial of plain clients), and the program can only wait for what the graph shows; there is
  // nothing in the program's link the test could send first to find out when it carries. So there
  // the first tick may be lost and the run then starts with the second, 35: still every tick at
  // the tempo, which a wrong first value (or a stale carry) would break either way.
  const std::vector<int> values = Values(got);
  const std::vector<int> fromFirst = {34, 35, 34, 35, 34, 35, 34, 35};
  const std::vector<int> fromSecond = {35, 34, 35, 34, 35, 34, 35, 34};
  const std::vector<int> head(values.begin(), values.begin() + 8);
  const bool onPipeWire = test::testServerIsPipeWire();
  EXPECT_TRUE(head == fromFirst || (onPipeWire && head == fromSecond)) << ::testing::PrintToString(head);
  // A loaded PipeWire also loses a tick now and then between any two clients: the grid runs on
  // only while ticks keep coming, so a whole number of ticks between two that arrived is ticks the
  // server lost, and is let go there.
  for (std::size_t i = 1; i < got.size(); ++i) {
    const auto interval = static_cast<std::int32_t>(got[i].frame - got[i - 1].frame);
    EXPECT_GT(interval, 0) << "tick " << i;
    if (onPipeWire && interval % 2400 == 0) continue;
    EXPECT_LE(interval, 2400) << "tick " << i;
  }

  EXPECT_EQ(app->close(10s), 0);
}

// Both ports open, and the server sees one client of ours: every port of the program sits on it.
TEST_F(EndToEnd, WithBothPortsOpenTheProgramIsOneJackClient) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  Launch();
  ChooseFirst(kOutCombo, korrin);
  ChooseFirst(kInCombo, keys);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin.waitForCount(2, 10s));
  const auto list = test::ListJackPorts();
  ASSERT_TRUE(list.listed) << "the server's ports could not be listed";
  std::vector<std::string> ours;
  for (const std::string& port : list.ports) {
    if (port.starts_with("Velmaro")) ours.push_back(port);
  }
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"Velmaro:in", "Velmaro:out"}));
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(EndToEnd, NoMidiInputDeviceEndsWithTheLastResortReport) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);  // an output device, but nothing to listen to
  app = std::make_unique<AppProcess>(folder.path(), display.name());
  const auto box = app->waitForWindow("Anwendungsfehler", 20s);
  ASSERT_TRUE(box) << "no last-resort report";
  EXPECT_FALSE(app->findWindow("Velmaro v0.01")) << "the main window shows beside the report";
  app->xdotool("key --clearmodifiers Return");
  EXPECT_EQ(app->waitForExit(10s), 1);
}

}  // namespace
}  // namespace velmaro::e2e

namespace velmaro::e2e {
namespace {

TEST_F(EndToEnd, TerminationSignalClosesLikeTheWindowDoes) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  Launch();
  ChooseFirst(kOutCombo, korrin);
  ChooseFirst(kInCombo, keys);
  const auto count = [](const test::PortList& list, std::initializer_list<const char*> names) {
    std::ptrdiff_t n = 0;
    for (const char* name : names) n += std::count(list.ports.begin(), list.ports.end(), name);
    return n;
  };
  // The list shows the program's ports while it runs, so that their absence below means something.
  const auto before = test::ListJackPorts();
  ASSERT_TRUE(before.listed) << "the server's ports could not be listed";
  EXPECT_EQ(count(before, {"korrin:in", "keys:out", "Velmaro:in", "Velmaro:out"}), 4)
      << ::testing::PrintToString(before.ports);
  ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
  EXPECT_EQ(app->waitForExit(10s), 0);
  // Its JACK client is gone with it: only the peers' ports are left.
  const auto after = test::ListJackPorts();
  ASSERT_TRUE(after.listed) << "the server's ports could not be listed";
  EXPECT_EQ(count(after, {"korrin:in", "keys:out"}), 2) << ::testing::PrintToString(after.ports);
  for (const std::string& port : after.ports) EXPECT_FALSE(port.starts_with("Velmaro")) << port;
}

}  // namespace
}  // namespace velmaro::e2e
