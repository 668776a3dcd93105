// One virtual display, one folder and (on JACK) one private JACK server per test; the program under
// test started from a copy in that folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
inline constexpr At kDelaySpin = Middle("delaySpin");

// What every end-to-end test has, whichever MIDI system the program takes: `Server` is what that
// system needs brought up before the program starts (a private JACK server; nothing for the ALSA
// sequencer, which the kernel provides).
template <typename Server>
class AppTest : public ::testing::Test {
 protected:
  // Starts the program and waits for its window.
  void Launch() {
    app = std::make_unique<AppProcess>(folder.path(), display.name());
    const auto id = app->waitForWindow("Velmaro v0.01", 20s * patience);
    ASSERT_TRUE(id) << "the window did not appear; the program " << app->describe();
    window = *id;
  }
  // The same, with the log categories that `rules` switches on (QT_LOGGING_RULES) written to a file
  // that Logged() reads.
  void LaunchLogged(const std::string& rules) {
    app = std::make_unique<AppProcess>(folder.path(), display.name(), std::vector<std::string>{},
                                       std::map<std::string, std::string>{{"QT_LOGGING_RULES", rules}},
                                       folder.path() / "stderr.txt");
    const auto id = app->waitForWindow("Velmaro v0.01", 20s * patience);
    ASSERT_TRUE(id) << "the window did not appear; the program " << app->describe();
    window = *id;
  }
  // The lines of the log category `category` so far, each without the category's name.
  std::vector<std::string> Logged(const std::string& category) {
    std::ifstream in(folder.path() / "stderr.txt");
    const std::string prefix = category + ": ";
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
      if (l.starts_with(prefix)) lines.push_back(l.substr(prefix.size()));
    }
    return lines;
  }
  // How many lines of `category` read exactly `text` so far.
  std::size_t Said(const std::string& category, const std::string& text) {
    const std::vector<std::string> lines = Logged(category);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
  void Click(At at) { app->click(window, at.x, at.y); }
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
    const auto deadline = std::chrono::steady_clock::now() + 5s * patience;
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
    const auto deadline = std::chrono::steady_clock::now() + 5s * patience;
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
  // Waits (bounded) until the tempo the program holds, as "save defaults" stores it, lies within
  // `tolerance` of `bpm`; the last tempo read.
  float WaitForTempo(double bpm, double tolerance, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    float tempo = SavedTempo();
    while (std::abs(tempo - bpm) > tolerance && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);  // a save a tenth of a second at most, bounded above
      tempo = SavedTempo();
    }
    return tempo;
  }
  void WritePrefs(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(folder.path() / "Velmaro.prefs", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Xvfb comes up while jackd does: each takes a tenth of a second or so, and every test needs both.
  sandbox::VirtualDisplay display{std::chrono::seconds(20), "1024x768x24",
                                  sandbox::VirtualDisplay::Wait::kOnFirstUse};
  // How many times the usual bounds the waits for the window allow: more on an emulated machine.
  int patience = 1;
  Server server;  // before the folder and the program, so that it outlives them
  TempFolder folder;
  std::unique_ptr<AppProcess> app;
  std::string window;
};

// On a private JACK server, with real JACK peers.
class EndToEnd : public AppTest<test::JackServer> {
 protected:
  // Opens a pick-only list and takes its first entry, as a user does with the mouse and Enter, and
  // waits until the chosen device `peer` is connected. Enter goes to the list once it is shown. An
  // input is started right after its connection is made: two more cycles pass before the caller
  // may send.
  void ChooseFirst(At combo, const test::JackPeer& peer) {
    PickFromList(combo, "Return");
    ASSERT_TRUE(peer.waitConnected(5s)) << "the chosen device was not connected";
    ASSERT_TRUE(peer.waitForCycles(2, 5s));
  }

  // The tempo the program holds once it has handled all that reached its ports so far, as "save
  // defaults" stores it; -1 when a save never came. `peer`, any client of the server, runs two
  // more cycles first: the server runs every client each cycle, so by then the program's input has
  // had what came before and rung its window thread. Then two saves: the window thread may take
  // the first in the same pass as that input, before it; the second is clicked once the first is
  // written, and reached only after.
  float SavedTempoOnceHandled(const test::JackPeer& peer) {
    if (!peer.waitForCycles(2, 60s)) return -1;
    SavedTempo();
    return SavedTempo();
  }

  test::JackServer& jack = server;
};

// The controller values in a stream of received messages.
inline std::vector<int> Values(const std::vector<test::JackPeer::Message>& messages) {
  std::vector<int> out;
  for (const auto& m : messages) out.push_back(m.bytes.size() == 3 ? m.bytes[2] : -1);
  return out;
}

}  // namespace velmaro::e2e
