// A port, or the whole server, that goes and comes back while the program runs: a peer restarted
// under the same name, a JACK server killed and started again. The program tells each loss once,
// keeps its choices and reconnects by itself, with no restart.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e_fixture.h"
#include "prefs/sending_prefs.h"

namespace velmaro::e2e {
namespace {

namespace fs = std::filesystem;

class Reconnect : public EndToEnd {
 protected:
  void SetUp() override {
    korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
    keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  }

  // Starts sending at 150 BPM to korrin:in, listening to keys:out, with every console line copied
  // to a file the test reads.
  void LaunchPlaying() {
    WritePrefs(SendingPrefs(150.0f));
    LaunchLogged("velmaro.console.info=true");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(korrin->waitForCount(4, 5s));
  }

  // How many console lines read exactly `line` so far.
  std::size_t ConsoleLines(const std::string& line) { return Said("velmaro.console", line); }
  // Waits (bounded) until the console has said `line` `count` times.
  bool WaitForConsole(const std::string& line, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ConsoleLines(line) < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);  // polling the file the program writes, bounded above
    }
    return true;
  }

  // The standard error dialogs on screen: they carry the application title alone.
  std::size_t Dialogs() {
    std::istringstream ids(app->xdotool("search --onlyvisible --name '^Velmaro$' 2>/dev/null"));
    std::size_t n = 0;
    for (std::string id; std::getline(ids, id);) n += !id.empty();
    return n;
  }
  void DismissDialog() {
    ASSERT_TRUE(app->waitForWindow("Velmaro", 5s)) << "the loss was never reported";
    app->xdotool("key --clearmodifiers Return");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (Dialogs() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(Dialogs(), 0u) << "the dialog did not go away";
  }

  // The step up by 2 BPM sent from the keyboard reaches the stream: 152 BPM is 35 on every tick,
  // which 150 BPM (34, 35, ...) never sends three times in a row.
  void ExpectRemoteStepReachesKorrin() {
    keys->send({0x90, 50, 32});
    EXPECT_TRUE(korrin->waitUntil(
        [](const auto& got) {
          const std::vector<int> v = Values(got);
          return v.size() >= 3 && std::all_of(v.end() - 3, v.end(), [](int x) { return x == 35; });
        },
        5s))
        << "the step up never reached the stream";
  }

  // The lists hold one entry each: the last entry of each is the first, index 0 when saved.
  void ExpectListsUnchanged() {
    PickFromList(kOutCombo, "End Return");
    ASSERT_TRUE(korrin->waitConnected(5s));
    PickFromList(kInCombo, "End Return");
    const std::vector<std::uint8_t> saved = SaveDefaults();
    ASSERT_EQ(saved.size(), kPrefsRecordSize);
    const TPrefsRecord record =
        DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize>(saved.data(), kPrefsRecordSize));
    EXPECT_EQ(record.outIndex, 0) << "a second output entry was appended";
    EXPECT_EQ(record.inIndex, 0) << "a second input entry was appended";
  }

  std::unique_ptr<test::JackPeer> korrin, keys;
};

TEST_F(Reconnect, PeersRestartedUnderTheirNamesAreToldOnceAndReconnected) {
  LaunchPlaying();
  ASSERT_EQ(ConsoleLines("[korrin:in] opened."), 1u);
  ASSERT_EQ(ConsoleLines("[keys:out] opened."), 1u);

  korrin->close();
  DismissDialog();
  keys->close();
  ASSERT_TRUE(WaitForConsole("[keys:out] gone.", 1));

  korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
  ASSERT_TRUE(WaitForConsole("[korrin:in] opened.", 2));
  ASSERT_TRUE(korrin->waitForCount(4, 5s)) << "no ticks after the peer came back";
  for (int v : Values(korrin->received())) EXPECT_TRUE(v == 34 || v == 35) << v;

  keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  ASSERT_TRUE(WaitForConsole("[keys:out] opened.", 2));
  ASSERT_TRUE(keys->waitConnected(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  ExpectRemoteStepReachesKorrin();

  EXPECT_EQ(Dialogs(), 0u);
  EXPECT_EQ(ConsoleLines("[keys:out] gone."), 1u) << "the input's loss was told more than once";
  ExpectListsUnchanged();
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(Reconnect, AJackServerStartedAgainIsRejoinedWithoutARestart) {
  LaunchPlaying();
  // The peers are clients of the server too: they go with it and come back after it.
  korrin.reset();
  keys.reset();
  jack.stop();
  DismissDialog();
  ASSERT_TRUE(WaitForConsole("[keys:out] gone.", 1));

  // The bound runs from the server's start: restart() returns as soon as a client can join it,
  // however long the server took to come up on a busy machine.
  jack.restart();
  const auto started = std::chrono::steady_clock::now();
  korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
  keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  const auto left =
      3s - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(korrin->waitForCount(1, left)) << "no tick within 3 s of the server's start";
  RecordProperty("first_tick_after_start_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      korrin->received().front().arrival - started)
                                      .count()));
  ASSERT_TRUE(WaitForConsole("[korrin:in] opened.", 2));
  ASSERT_TRUE(WaitForConsole("[keys:out] opened.", 2));
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  for (int v : Values(korrin->received())) EXPECT_TRUE(v == 34 || v == 35) << v;
  ASSERT_TRUE(keys->waitConnected(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  ExpectRemoteStepReachesKorrin();

  EXPECT_EQ(Dialogs(), 0u) << "the server's return was reported as a fault";
  ExpectListsUnchanged();
  EXPECT_EQ(app->close(10s), 0);
}

}  // namespace
}  // namespace velmaro::e2e
