// The program's JACK client at its boundary with the server: a server that stops or goes away in
// mid-cycle never holds up the window thread, the shutdown notice is logged from the window
// thread, and a connection to a port that does not exist fails without retrying.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <mutex>
#include <thread>

#include "jack_fixture.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "midi_backends/backend_log.h"
#include "midi_backends/jack_client.h"
#include "support/jack_peer.h"

namespace {

using velmaro::JackClient;
using velmaro::test::JackMidiTest;
using velmaro::test::JackPeer;
using namespace std::chrono_literals;

// The backends' log lines, with the thread that logged each.
struct LoggedLine {
  std::string text;
  std::thread::id thread;
};
std::mutex g_logMutex;
std::vector<LoggedLine> g_log;
void recordLine(const char* line) noexcept {
  const std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back({line, std::this_thread::get_id()});
}

class JackClientTest : public JackMidiTest {
 protected:
  void SetUp() override {
    JackMidiTest::SetUp();
    {
      const std::lock_guard<std::mutex> lock(g_logMutex);
      g_log.clear();
    }
    velmaro::setBackendLogSink(&recordLine);
  }
  void TearDown() override {
    // A server left stopped would hold every later request; go on with it before anything closes.
    if (stopped_) ::kill(server->pid(), SIGCONT);
    JackMidiTest::TearDown();
    velmaro::setBackendLogSink(nullptr);
  }
  void stopServer() {
    ASSERT_GT(server->pid(), 0);
    ASSERT_EQ(::kill(server->pid(), SIGSTOP), 0);
    stopped_ = true;
  }
  void continueServer() {
    ASSERT_EQ(::kill(server->pid(), SIGCONT), 0);
    stopped_ = false;
  }
  // Runs `call` on another thread and says whether it returned within a bound far above any wait
  // of ours: a hang shows as false, never as a test that runs for ever.
  template <typename Call>
  static bool returns(Call call) {
    auto done = std::async(std::launch::async, call);
    return done.wait_for(10s) == std::future_status::ready;
  }
  bool stopped_ = false;
};

// A cycle user that stays inside its cycle until released, as a process thread stopped or
// cancelled there would. It gives up by itself after a while, so that a failing test still ends.
class StuckCycle final : public velmaro::JackCycleUser {
 public:
  void cycle(jack_nframes_t, jack_nframes_t, jack_nframes_t) noexcept override {
    if (released_.load()) return;
    entered_.store(true);
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!released_.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  }
  bool waitEntered() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!entered_.load()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);  // polling the process thread, bounded above
    }
    return true;
  }
  void release() { released_.store(true); }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> released_{false};
};

TEST_F(JackClientTest, DetachReturnsWhenTheServerStopsInMidCycleAndConfirmsOnceTheCycleEnds) {
  auto client = JackClient::open();
  ASSERT_NE(client, nullptr);
  StuckCycle stuck;
  ASSERT_TRUE(client->attach(stuck));
  ASSERT_TRUE(stuck.waitEntered());
  stopServer();
  bool confirmed = true;
  EXPECT_TRUE(returns([&] { confirmed = client->detach(stuck, JackClient::kTickShare); }))
      << "the window thread hangs in detach";
  EXPECT_FALSE(confirmed) << "a cycle still inside the user was taken as ended";
  continueServer();
  stuck.release();
  // Once that cycle has ended, detach confirms at once.
  EXPECT_TRUE(client->detach(stuck, 5s));
}

// Through the components: with the server stopped, closing the input and the output returns, and
// so does the window thread's next choice of a device while the transmitter runs.
TEST_F(JackClientTest, ClosingAndOpeningReturnWhileTheServerIsStopped) {
  velmaro::test::RunningComponents running(*midi);
  ASSERT_NO_FATAL_FAILURE(open(running));
  auto& [monitor, keys, listed, out, in] = running;
  out.SendShortMessage(0xB0, 1, 1);  // the transmitter runs
  stopServer();
  EXPECT_TRUE(returns([&] {
    in.StopInput();
    in.CloseDevice();
    in.OpenDevice();
    in.StartInput();
  })) << "choosing the input hangs while the server is stopped";
  EXPECT_TRUE(returns([&] { out.CloseDevice(); })) << "closing the output hangs while the server is stopped";
  continueServer();
  // The input chosen meanwhile is connected once the server runs again.
  EXPECT_TRUE(keys.waitConnected(5s));
}

// With no cycle taking them (the server stopped), the output's queue fills: the message that finds
// it full is dropped and counted, and the count is logged.
TEST_F(JackClientTest, AMessageThatFindsTheOutputQueueFullIsCountedAndLogged) {
  JackPeer monitor("monitor", JackPeer::kInput);
  waitListed({"monitor:in"});
  TMidiOutput out(*midi);
  out.setDeviceID(0);
  ASSERT_TRUE(out.OpenDevice());
  stopServer();
  for (int i = 0; i < 1024 + 3; ++i) out.SendShortMessage(0xB0, 1, static_cast<std::uint8_t>(i % 128));
  continueServer();
  std::vector<std::string> dropped;
  {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    for (const LoggedLine& line : g_log)
      if (line.text.find("dropped") != std::string::npos) dropped.push_back(line.text);
  }
  // The queue holds 1024; the three after them are lost, each counted as it happens.
  EXPECT_EQ(dropped,
            (std::vector<std::string>(
                3, "1 message(s) on Velmaro:out were dropped: the queue or the cycle's buffer was full")));
}

TEST_F(JackClientTest, TheShutdownNoticeIsLoggedFromTheWindowThreadWithItsReason) {
  // The fixture's backend has a client of its own, whose watch notices the server's end on its
  // own thread: only the client under test may log here.
  midi.reset();
  auto client = JackClient::open();
  ASSERT_NE(client, nullptr);
  server->stop();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!client->serverGone()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server's end never showed";
    std::this_thread::sleep_for(10ms);  // waiting for the notice or the watchdog, bounded above
  }
  EXPECT_TRUE(client->serverGone());  // asked again: logged once
  const std::lock_guard<std::mutex> lock(g_logMutex);
  std::vector<std::string> lines;
  for (const LoggedLine& line : g_log) {
    if (line.text.starts_with("the JACK server")) {
      lines.push_back(line.text);
      EXPECT_EQ(line.thread, std::this_thread::get_id()) << line.text;
    }
  }
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // jackd says why; a server that stops without a notice is caught by the watchdog.
  EXPECT_TRUE(lines[0].starts_with("the JACK server shut us down") ||
              lines[0] == "the JACK server has run no cycle of ours for 2 s: taken as stopped")
      << lines[0];
}

// A peer that is not there fails the connection at once; one that is there is connected and in
// the server's graph when connect returns.
TEST_F(JackClientTest, AConnectionToAMissingPortFailsWithoutRetrying) {
  JackPeer korrin("korrin", JackPeer::kInput);
  waitListed({"korrin:in"});
  auto client = JackClient::open(30s);
  ASSERT_NE(client, nullptr);
  std::string why;
  jack_port_t* port = client->registerPort("probe", JackPortIsOutput, why);
  ASSERT_NE(port, nullptr) << why;
  bool made = true;
  // With a bound of 30 s, a connect that retried for a missing port would outlast the 10 s here.
  EXPECT_TRUE(returns([&] { made = client->connect(port, "nobody:in", why); }));
  EXPECT_FALSE(made);
  EXPECT_EQ(why, "the JACK port nobody:in does not exist");
  EXPECT_TRUE(client->connect(port, "korrin:in", why)) << why;
  EXPECT_TRUE(client->connected(port, "korrin:in"));
  client->unregisterPort(port);
}

}  // namespace
