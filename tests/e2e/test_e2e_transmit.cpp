// The program as a whole: it starts, takes a device chosen in its window and sends its tempo.
#include <signal.h>

#include <algorithm>

#include "e2e_fixture.h"

namespace velmaro::e2e {
namespace {

TEST_F(EndToEnd, ChosenPeerReceivesTheTempoFromTheFirstTick) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  Launch();
  ChooseFirst(kOutCombo, korrin);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin.waitForCount(21, 10s));
  const auto got = korrin.received();
  for (const auto& m : got) EXPECT_EQ(m.bytes, (std::vector<std::uint8_t>{0xB0, 0x01, m.bytes[2]}));
  // 150 BPM lies between 148 (34) and 152 (35): the values alternate from the first tick on.
  const std::vector<int> values = Values(got);
  EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 8),
            (std::vector<int>{34, 35, 34, 35, 34, 35, 34, 35}));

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
  ASSERT_EQ(kill(app->pid(), SIGTERM), 0);
  EXPECT_EQ(app->waitForExit(10s), 0);
  // Its JACK clients are gone with it: only the peers' ports are left.
  const std::string ports = Capture("jack_lsp 2>/dev/null");
  EXPECT_EQ(ports.find("Velmaro"), std::string::npos) << ports;
}

}  // namespace
}  // namespace velmaro::e2e
