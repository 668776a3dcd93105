// One private JACK server, one virtual display and one folder per test; the program under test
// started from a copy in that folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "app/main_window_layout.h"
#include "core/prefs_record.h"
#include "harness.h"
#include "sandbox/virtual_display.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace velmaro::e2e {

using namespace std::chrono_literals;

// Window coordinates (client area) of the controls the tests use: the middle of each, as laid out.
struct At {
  int x, y;
};
consteval At Middle(std::string_view role) {
  const layout::Rect r = layout::InWindow(role);
  return {r.left + r.width / 2, r.top + r.height / 2};
}
inline constexpr At kOutCombo = Middle("outCombo");
inline constexpr At kInCombo = Middle("inCombo");
inline constexpr At kActiveCheck = Middle("activeCheck");
inline constexpr At kSaveDefaults = Middle("saveDefaultsButton");
inline constexpr At kTempoField = Middle("BPMedit");
inline constexpr At kPause = Middle("pauseButton");
inline constexpr At kSlowDown = Middle("slowDownButton");
inline constexpr At kFollowClock = Middle("followClockCheck");

class EndToEnd : public ::testing::Test {
 protected:
  // Starts the program and waits for its window.
  void Launch() {
    app = std::make_unique<AppProcess>(folder.path(), display.name());
    const auto id = app->waitForWindow("Velmaro v0.01", 20s);
    ASSERT_TRUE(id) << "the window did not appear; the program " << app->describe();
    window = *id;
  }
  void Click(At at) { app->click(window, at.x, at.y); }
  // Opens a pick-only list and takes its first entry, as a user does with the mouse and Enter, and
  // waits until the chosen device `peer` is connected. Enter goes to the list once it is shown. An
  // input is started right after its connection is made: two more cycles pass before the caller
  // may send.
  void ChooseFirst(At combo, const test::JackPeer& peer) {
    PickFromList(combo, "Return");
    ASSERT_TRUE(peer.waitConnected(5s)) << "the chosen device was not connected";
    ASSERT_TRUE(peer.waitForCycles(2, 5s));
  }
  // Opens a list, waits for it to show, types `keys` into it and waits for it to go.
  void PickFromList(At combo, const std::string& keys) {
    const std::size_t shown = app->visibleWindows().size();
    Click(combo);
    ASSERT_TRUE(WaitForVisibleWindows([&](std::size_t n) { return n > shown; })) << "the list did not open";
    app->xdotool("key --clearmodifiers " + keys);
    ASSERT_TRUE(WaitForVisibleWindows([&](std::size_t n) { return n == shown; })) << "the list did not close";
  }
  template <typename Pred>
  bool WaitForVisibleWindows(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!pred(app->visibleWindows().size())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);  // polling the X server, bounded above
    }
    return true;
  }
  void TypeTempo(const std::string& text) {
    Click(kTempoField);
    app->xdotool("key --clearmodifiers ctrl+a");
    app->xdotool("type --delay 20 '" + text + "'");
  }
  // Clicks "save defaults" and returns what it wrote, once the file has its 16 bytes (a bounded
  // wait); empty when it never does.
  std::vector<std::uint8_t> SaveDefaults() {
    const std::filesystem::path file = folder.path() / "Velmaro.prefs";
    std::filesystem::remove(file);
    Click(kSaveDefaults);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::error_code missing;
    while (std::filesystem::file_size(file, missing) != 16 || missing) {
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(20ms);  // polling the file system for the save, bounded above
    }
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The stored tempo as "save defaults" writes it: the program's `bpm`, to the bit; -1 when the
  // save never came.
  float SavedTempo() {
    const std::vector<std::uint8_t> bytes = SaveDefaults();
    if (bytes.size() != kPrefsRecordSize) return -1;
    return DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize>(bytes.data(), kPrefsRecordSize)).tempo;
  }
  void WritePrefs(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(folder.path() / "Velmaro.prefs", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Xvfb comes up while jackd does: each takes a tenth of a second or so, and every test needs both.
  sandbox::VirtualDisplay display{std::chrono::seconds(20), "1024x768x24",
                                  sandbox::VirtualDisplay::Wait::kOnFirstUse};
  test::JackServer jack;
  TempFolder folder;
  std::unique_ptr<AppProcess> app;
  std::string window;
};

// The controller values in a stream of received messages.
inline std::vector<int> Values(const std::vector<test::JackPeer::Message>& messages) {
  std::vector<int> out;
  for (const auto& m : messages) out.push_back(m.bytes.size() == 3 ? m.bytes[2] : -1);
  return out;
}

}  // namespace velmaro::e2e
