// What a performer's rig does to the program on stage: a device unplugged while it sends, the remote
// keyboard unplugged, the JACK server going down, a keyboard that floods the input. The program must
// keep going: at most one error dialog per fault, never one per tick, and no crash.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <sstream>

#include "e2e_fixture.h"
#include "prefs/sending_prefs.h"

namespace velmaro::e2e {
namespace {

namespace fs = std::filesystem;

// The standard error dialog carries the application title alone; the main window adds the version.
constexpr const char* kDialogSearch = "search --onlyvisible --name '^Velmaro$' 2>/dev/null";

// Resident memory of a process in kB, from /proc; -1 when it is gone.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class Faults : public EndToEnd {
 protected:
  void SetUp() override {
    korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
    keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  }

  std::vector<std::string> VisibleDialogs() {
    std::vector<std::string> ids;
    std::istringstream lines(app->xdotool(kDialogSearch));
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }

  // Every distinct error dialog shown while watching until `done` holds (at most 10 s): a dialog
  // per tick would show as many windows, one after another or stacked.
  template <typename Done>
  std::set<std::string> DialogsUntil(Done done) {
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      for (const auto& id : VisibleDialogs()) seen.insert(id);
      std::this_thread::sleep_for(20ms);  // between looks at the X server
    } while (!done() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(done()) << "watched for dialogs until the time ran out";
    return seen;
  }
  // The same over a span of time: where nothing arrives that could be counted instead, seeing that
  // something does not happen takes a span in which it would have happened (30 ticks here).
  std::set<std::string> DialogsDuring(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    return DialogsUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }

  bool Alive() { return !app->waitForExit(10ms).has_value(); }
  bool MainWindowThere() { return !app->xdotool("search --name '^Velmaro v0.01$' 2>/dev/null").empty(); }

  // Dismisses the one dialog shown, as the performer does with Return, and waits until it is gone.
  void Dismiss() {
    app->xdotool("key --clearmodifiers Return");
    for (int i = 0; i < 250 && !VisibleDialogs().empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(VisibleDialogs().empty()) << "the dialog did not go away";
  }

  // Saves until the stored tempo is `expected` (a bounded wait): the remote control's input is
  // handled on the UI thread some time after the peer has sent it. Returns the last one stored.
  float SavedTempoOnceItIs(float expected) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    float tempo = SavedTempo();
    while (tempo != expected && std::chrono::steady_clock::now() < deadline) tempo = SavedTempo();
    return tempo;
  }

  std::unique_ptr<test::JackPeer> korrin, keys;
};

TEST_F(Faults, OutputDeviceVanishingShowsOneDialogAndChoosingItAgainRecovers) {
  Launch();
  ChooseFirst(kOutCombo, *korrin);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin->waitForCount(4, 5s));

  korrin->close();
  ASSERT_TRUE(app->waitForWindow("Velmaro", 5s)) << "the lost device was never reported";
  // Ticks go on while the dialog is open: twenty of them must not bring a second dialog.
  EXPECT_EQ(DialogsDuring(1500ms).size(), 1u);
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(MainWindowThere());
  Dismiss();
  EXPECT_TRUE(DialogsDuring(2s).empty()) << "the closed output was reported again";

  // The device comes back under its old name; the list was made at start, so its entry opens
  // whatever device has that number now.
  korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
  ChooseFirst(kOutCombo, *korrin);
  ASSERT_TRUE(korrin->waitForCount(8, 5s)) << "no values after choosing the device again";
  const auto got = korrin->received();
  for (const auto& m : got) EXPECT_EQ(m.bytes, (std::vector<std::uint8_t>{0xB0, 0x01, m.bytes[2]}));
  // 150 BPM alternates 34 and 35 (148 and 152); the carry kept running while nothing was sent.
  for (int v : Values(got)) EXPECT_TRUE(v == 34 || v == 35) << v;
  EXPECT_TRUE(VisibleDialogs().empty());
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(Faults, InputDeviceVanishingLeavesTheTransmitterSending) {
  WritePrefs(SendingPrefs(150.0f));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));

  keys->close();
  const auto before = korrin->received().size();
  // An input that merely falls silent is nothing to report; one report would be acceptable,
  // a report per tick would not. Forty ticks at the peer: the output did not stop with the input.
  EXPECT_LE(DialogsUntil([&] { return korrin->received().size() >= before + 40; }).size(), 1u);
  EXPECT_TRUE(Alive());
  for (int v : Values(korrin->received())) EXPECT_TRUE(v == 34 || v == 35) << v;

  // The keyboard comes back; the program connects it again by itself, as it is still chosen (a
  // choice of the performer's meanwhile would close that connection and open another), and the
  // remote control is back: +2 BPM is 152, value 35 on every tick.
  if (!VisibleDialogs().empty()) Dismiss();
  keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  ASSERT_TRUE(keys->waitConnected(5s)) << "the keyboard was not connected again";
  // The window thread makes the connection and starts the input right after it, in the same
  // handler; a note that comes in between is not listened to, and on a loaded machine that thread
  // may wait for a processor there longer than a few cycles. A save is taken only after that
  // handler: once it is written, the input listens.
  EXPECT_FLOAT_EQ(SavedTempo(), 150.0f);
  keys->send({0x90, 50, 32});
  // Three 35s in a row at the peer, which 150 BPM never sends: the window has taken the step.
  ASSERT_TRUE(korrin->waitUntil(
      [](const auto& got) {
        const std::vector<int> v = Values(got);
        return v.size() >= 3 && std::all_of(v.end() - 3, v.end(), [](int x) { return x == 35; });
      },
      5s))
      << "the step up never reached the stream";
  EXPECT_FLOAT_EQ(SavedTempo(), 152.0f);
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(Faults, JackServerStoppingIsReportedOnceAndTheProgramGoesOn) {
  WritePrefs(SendingPrefs(150.0f));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  // The peers are clients of the server too: let them go first, as the server takes them along.
  korrin.reset();
  keys.reset();

  jack.stop();
  ASSERT_TRUE(app->waitForWindow("Velmaro", 5s)) << "the stopped server was never reported";
  EXPECT_EQ(DialogsDuring(1500ms).size(), 1u);
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(MainWindowThere());
  Dismiss();
  EXPECT_TRUE(DialogsDuring(2s).empty()) << "the stopped server was reported again";
  EXPECT_TRUE(Alive());
  // Closing the devices of a server that is gone must neither hang nor crash.
  EXPECT_EQ(app->close(10s), 0);
}

// A server that hangs (stopped in the middle of its work, or stuck in its own shutdown) answers no
// request of its clients, and JACK's library waits for every answer with no bound: the program must
// still tell the performer once and close when asked, with no server to let it go.
TEST_F(Faults, AJackServerThatHangsIsReportedOnceAndTheProgramStillCloses) {
  WritePrefs(SendingPrefs(150.0f));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));

  ASSERT_EQ(::kill(jack.pid(), SIGSTOP), 0);
  // Ended outright on every way out, as a performer ends a server that hangs: stopped, it would
  // take no notice of the fixture's request to end.
  const std::unique_ptr<void, void (*)(void*)> end(
      &jack, [](void* server) { ::kill(static_cast<test::JackServer*>(server)->pid(), SIGKILL); });
  ASSERT_TRUE(app->waitForWindow("Velmaro", 10s)) << "the hung server was never reported";
  EXPECT_EQ(DialogsDuring(1500ms).size(), 1u);
  EXPECT_TRUE(Alive());
  Dismiss();
  EXPECT_TRUE(DialogsDuring(2s).empty()) << "the hung server was reported again";
  EXPECT_EQ(app->close(10s), 0) << "the program waited for the hung server";
}

TEST_F(Faults, FloodPastTheQueueDropsTheExcessAndKeepsTheStepsThatFitInOrder) {
  if (test::testServerIsPipeWire()) {
    GTEST_SKIP()
        << "PipeWire's JACK library drops MIDI that a cycle's buffer cannot hold, the steps included";
  }
  WritePrefs(SendingPrefs(150.0f));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  const long rssBefore = ResidentKb(app->pid());
  ASSERT_GT(rssBefore, 0);

  // A handful of bursts of 2000 messages, each past the 1024-event queue within its first JACK cycle
  // (the peer sends at most JackPeer::kMaxMessagesPerCycle a cycle).
  // Each burst opens with a step up by 1 BPM into an empty queue, so every one of them fits; the
  // filler behind it is a note on channel 2, which the remote control ignores, so whatever of it is
  // dropped or taken leaves no trace. The next burst comes once the window has applied the step,
  // exactly once, on top of the one before.
  constexpr int kBursts = 5, kBurstSize = 2000;
  for (int b = 1; b <= kBursts; ++b) {
    keys->send({0x90, 50, 16});
    for (int i = 1; i < kBurstSize; ++i) keys->send({0x91, static_cast<std::uint8_t>(i % 128), 100});
    ASSERT_TRUE(keys->waitUntilAllSent(5s));
    ASSERT_FLOAT_EQ(SavedTempoOnceItIs(150.0f + b), 150.0f + b) << "burst " << b;
  }
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(VisibleDialogs().empty()) << "dropped messages must leave no trace";

  // The input still answers after the flood: a step down by 1, seen at the peer as 154 BPM's
  // values (152 is 35, 156 is 36).
  const auto beforeStep = korrin->received().size();
  keys->send({0x90, 48, 16});
  EXPECT_FLOAT_EQ(SavedTempoOnceItIs(154.0f), 154.0f);
  ASSERT_TRUE(korrin->waitForCount(beforeStep + 10, 5s));
  const std::vector<int> v = Values(korrin->received());
  const std::vector<int> tail(v.end() - 10, v.end());
  for (int x : tail) EXPECT_TRUE(x == 35 || x == 36) << x;

  const long rssAfter = ResidentKb(app->pid());
  EXPECT_LE(rssAfter - rssBefore, 8 * 1024)
      << "resident memory grew from " << rssBefore << " kB to " << rssAfter << " kB";
  EXPECT_EQ(app->close(10s), 0);
}

}  // namespace
}  // namespace velmaro::e2e
