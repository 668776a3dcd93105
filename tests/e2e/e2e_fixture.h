// One private JACK server, one virtual display and one folder per test; the program under test
// started from a copy in that folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "harness.h"
#include "sandbox/virtual_display.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace velmaro::e2e {

using namespace std::chrono_literals;

// Window coordinates (client area) of the controls the tests use.
struct At {
  int x, y;
};
inline constexpr At kOutCombo{156, 26};
inline constexpr At kInCombo{340, 26};
inline constexpr At kActiveCheck{20, 26};
inline constexpr At kSaveDefaults{68, 48};
inline constexpr At kTempoField{16 + 16 + 50, 88 + 24 + 17};
inline constexpr At kFineDelay{224 + 16 + 36, 88 + 72 + 20};

class EndToEnd : public ::testing::Test {
 protected:
  // Starts the program and waits for its window.
  void Launch() {
    app = std::make_unique<AppProcess>(folder.path(), display.name());
    const auto id = app->waitForWindow("Velmaro v0.01", 20s);
    ASSERT_TRUE(id) << "the window did not appear";
    window = *id;
  }
  void Click(At at) { app->click(window, at.x, at.y); }
  // Opens a pick-only list and takes its first entry, as a user does with the mouse and Enter.
  void ChooseFirst(At combo) {
    Click(combo);
    std::this_thread::sleep_for(300ms);
    app->xdotool("key --clearmodifiers Return");
    std::this_thread::sleep_for(200ms);
  }
  void TypeTempo(const std::string& text) {
    Click(kTempoField);
    app->xdotool("key --clearmodifiers ctrl+a");
    app->xdotool("type --delay 20 '" + text + "'");
  }
  void WritePrefs(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(folder.path() / "Velmaro.prefs", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  test::JackServer jack;
  sandbox::VirtualDisplay display;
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
