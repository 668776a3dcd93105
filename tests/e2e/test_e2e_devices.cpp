// What the performer does with a device while the transmitter runs never costs a tick.
#include <algorithm>
#include <sstream>

#include "e2e_fixture.h"

namespace velmaro::e2e {
namespace {

// The geometry of a window on the screen, as xdotool reports it.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(AppProcess& app, const std::string& window) {
  Geometry g;
  std::istringstream lines(app.xdotool("getwindowgeometry --shell " + window));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

// The input list is opened with the mouse and its one entry clicked in the popup, fifteen times,
// while the ticks go out: every choice closes the input port and opens a new one. The ticks are
// made at frames in the server's cycle, so a choice that cost one (a cycle held up by the port's
// set-up, the output's port taken out of the cycle) shows at the peer as a gap in frames; a server
// whose cycles come late does not (its frames only fall behind).
TEST_F(EndToEnd, ChoosingTheInputThroughItsPopupCostsNoTick) {
  if (test::testServerIsPipeWire()) {
    // Measured with the ticks made in our cycle: gaps of two and three ticks, on the grid or a
    // late tick at a cycle's start, in one run of 15 choices in two, on 0.3.65 and 1.4.2 alike.
    GTEST_SKIP() << "on PipeWire a port of ours registered or connected keeps the client out of a few "
                    "cycles, and the ticks those cycles held are lost (see the README)";
  }
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  Launch();
  ChooseFirst(kOutCombo, korrin);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin.waitForCount(4, 10s));

  for (int i = 0; i < 15; ++i) {
    const std::vector<std::string> before = app->visibleWindows();
    Click(kInCombo);
    std::string popup;
    ASSERT_TRUE(WaitForVisibleWindows([&](std::size_t n) { return n > before.size(); }))
        << "the list did not open, try " << i;
    for (const std::string& id : app->visibleWindows()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) popup = id;
    }
    ASSERT_FALSE(popup.empty());
    const Geometry g = WindowGeometry(*app, popup);
    ASSERT_GT(g.height, 0);
    // One device, one entry: the popup's middle is on it. The pointer goes there first, so that the
    // entry under it becomes the list's current one, and the click comes as a hand's would: a list
    // takes no release within a double-click interval of the press that opened it.
    const std::string x = std::to_string(g.x + g.width / 2), y = std::to_string(g.y + g.height / 2);
    app->xdotool("mousemove " + x + " " + y);
    app->xdotool("mousemove_relative 1 0");
    std::this_thread::sleep_for(500ms);  // the hand's pace, not a wait for an effect
    app->xdotool("click 1");
    ASSERT_TRUE(WaitForVisibleWindows([&](std::size_t n) { return n == before.size(); }))
        << "the list did not close, try " << i << "; popup at " << g.x << "," << g.y << " " << g.width << "x"
        << g.height;
    // A few ticks between two choices, as a performer's hand would take.
    const std::size_t count = korrin.received().size();
    ASSERT_TRUE(korrin.waitForCount(count + 3, 10s)) << "the ticks stopped after try " << i;
  }
  EXPECT_TRUE(keys.waitConnected(5s)) << "the last choice left the input unconnected";

  // No more than 75 ms (3600 frames at the server's 48 kHz) from one tick to the next: a tick is
  // 2400 frames, and nothing a choice does may make one late.
  const auto got = korrin.received();
  for (std::size_t i = 1; i < got.size(); ++i) {
    const auto gap = static_cast<std::int32_t>(got[i].frame - got[i - 1].frame);
    EXPECT_LE(gap, 3600) << "between ticks " << i - 1 << " and " << i;
  }
  EXPECT_EQ(app->close(10s), 0);
}

}  // namespace
}  // namespace velmaro::e2e
