// TTimer's countdown rules and its deadlines, driven through a service whose time the test moves.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/timer.h"
#include "support/manual_timer_service.h"

using namespace velmaro;
using velmaro::test::ManualTimerService;

namespace {

constexpr std::int64_t kMs = 1'000'000;

struct TimerFixture : ::testing::Test {
  ManualTimerService svc;
  TTimer timer{svc};
  std::vector<std::int64_t> firedAtMs;

  void SetUp() override {
    timer.OnTimer = [this](TTimer* sender) {
      EXPECT_EQ(sender, &timer);
      firedAtMs.push_back(svc.nowNs() / kMs);
    };
  }
};

// Each row: the interval and enabled state set up at time 0, an action at `actAtMs`, and when the
// timer fires within the first 500 ms.
TEST(Timer, SettingIntervalOrEnabledRestartsOnlyOnAChange) {
  struct Case {
    const char* what;
    std::uint32_t interval;
    bool enabled;
    std::int64_t actAtMs;
    void (*act)(TTimer&);
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"same interval keeps the countdown",
       100,
       true,
       60,
       [](TTimer& t) { t.setInterval(100); },
       {100, 200, 300, 400, 500}},
      {"same enabled keeps the countdown",
       100,
       true,
       60,
       [](TTimer& t) { t.setEnabled(true); },
       {100, 200, 300, 400, 500}},
      {"another interval starts a whole fresh one",
       100,
       true,
       60,
       [](TTimer& t) { t.setInterval(150); },
       {210, 360}},
      {"enabling counts a whole interval from then",
       100,
       false,
       60,
       [](TTimer& t) { t.setEnabled(true); },
       {160, 260, 360, 460}},
      {"disabling stops it", 100, true, 150, [](TTimer& t) { t.setEnabled(false); }, {100}},
      {"interval 0 never fires", 100, true, 60, [](TTimer& t) { t.setInterval(0); }, {}},
      {"interval set while disabled arms nothing", 100, false, 60, [](TTimer& t) { t.setInterval(30); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualTimerService s;
    TTimer t(s);
    std::vector<std::int64_t> fired;
    t.OnTimer = [&](TTimer*) { fired.push_back(s.nowNs() / kMs); };
    t.setInterval(c.interval);
    t.setEnabled(c.enabled);
    s.advance(c.actAtMs);
    c.act(t);
    s.advance(500 - c.actAtMs);
    EXPECT_EQ(fired, c.expected);
  }
}

TEST_F(TimerFixture, IntervalZeroEnabledNeverFires) {
  timer.setInterval(0);
  timer.setEnabled(true);
  svc.advance(10'000'000);
  EXPECT_TRUE(firedAtMs.empty());
}

TEST_F(TimerFixture, LongestIntervalsDoNotWrapIntoAnEarlyFire) {
  for (std::uint32_t interval : {0xFFFFFFF6u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(interval);
    ManualTimerService s(123 * kMs);
    TTimer t(s);
    int fires = 0;
    t.OnTimer = [&](TTimer*) { ++fires; };
    t.setInterval(interval);
    t.setEnabled(true);
    s.advance(static_cast<std::int64_t>(interval) - 1);
    EXPECT_EQ(fires, 0);
    s.advance(1);
    EXPECT_EQ(fires, 1);
  }
}

TEST_F(TimerFixture, HandlerMayDisableOrReArmItsOwnTimer) {
  timer.setInterval(100);
  timer.OnTimer = [this](TTimer* t) {
    firedAtMs.push_back(svc.nowNs() / kMs);
    if (firedAtMs.size() == 1)
      t->setInterval(30);  // a fresh 30 ms countdown from 100
    else
      t->setEnabled(false);
  };
  timer.setEnabled(true);
  svc.advance(1000);
  EXPECT_EQ(firedAtMs, (std::vector<std::int64_t>{100, 130}));
  EXPECT_FALSE(timer.Enabled());
}

TEST(Timer, TimersFireInDeadlineOrderAndMayDestroyOneAnother) {
  ManualTimerService svc;
  auto slow = std::make_unique<TTimer>(svc);
  TTimer fast(svc);
  std::vector<std::string> log;
  slow->setInterval(70);
  slow->OnTimer = [&](TTimer*) { log.push_back("slow@" + std::to_string(svc.nowNs() / kMs)); };
  fast.setInterval(50);
  fast.OnTimer = [&](TTimer*) {
    log.push_back("fast@" + std::to_string(svc.nowNs() / kMs));
    if (svc.nowNs() / kMs == 100) slow.reset();  // destroyed while armed, from another handler
  };
  slow->setEnabled(true);
  fast.setEnabled(true);
  svc.advance(200);
  EXPECT_EQ(log, (std::vector<std::string>{"fast@50", "slow@70", "fast@100", "fast@150", "fast@200"}));
}

TEST(Timer, TimerOutlivingItsServiceIsHarmless) {
  auto svc = std::make_unique<ManualTimerService>();
  TTimer t(*svc);
  t.setInterval(10);
  t.setEnabled(true);
  svc.reset();
  t.setInterval(20);  // no service to reach: nothing happens, nothing crashes
  EXPECT_EQ(t.Interval(), 20u);
}

// A handler that takes 3 ms must not push the next tick back: 1200 ticks of 50 ms take 60 s.
TEST_F(TimerFixture, PeriodicDeadlinesDoNotDriftByHandlerTime) {
  timer.setInterval(50);
  timer.OnTimer = [this](TTimer*) {
    firedAtMs.push_back(svc.nowNs() / kMs);
    svc.passTimeNs(3 * kMs);
  };
  timer.setEnabled(true);
  svc.advance(60'000);
  ASSERT_EQ(firedAtMs.size(), 1200u);
  for (std::size_t k = 0; k < firedAtMs.size(); ++k)
    ASSERT_EQ(firedAtMs[k], 50 * static_cast<std::int64_t>(k + 1));
}

// One handler blocks for 130 ms: the late tick fires once, the deadline it overran is skipped, and
// the ticks after it keep the original phase.
TEST_F(TimerFixture, LateWakeUpSkipsMissedDeadlinesWithoutBurst) {
  timer.setInterval(50);
  timer.OnTimer = [this](TTimer*) {
    firedAtMs.push_back(svc.nowNs() / kMs);
    if (firedAtMs.size() == 2) svc.passTimeNs(130 * kMs);
  };
  timer.setEnabled(true);
  svc.advance(400);
  EXPECT_EQ(firedAtMs, (std::vector<std::int64_t>{50, 100, 230, 250, 300, 350, 400}));
}

// The real service: a 5 ms and a 300 ms timer run from the Qt event loop in deadline order. The wait
// is bounded; the assertion is about order and count, not about how exact the wake-ups are. The slow
// one is far behind the fast one's two deadlines, so that wake-ups delayed by up to a quarter second
// (a loaded machine, tests in parallel) still fire the fast one twice before it.
TEST(SystemTimer, FiresFromTheEventLoopInDeadlineOrder) {
  SystemTimerService svc;
  TTimer fast(svc);
  TTimer slow(svc);
  std::vector<char> order;
  fast.setInterval(5);
  fast.OnTimer = [&](TTimer* t) {
    order.push_back('f');
    if (order.size() >= 2) t->setEnabled(false);
  };
  slow.setInterval(300);
  slow.OnTimer = [&](TTimer* t) {
    order.push_back('s');
    t->setEnabled(false);
  };
  const std::int64_t start = svc.nowNs();
  fast.setEnabled(true);
  slow.setEnabled(true);
  QElapsedTimer guard;
  guard.start();
  while (order.size() < 3 && guard.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(order, (std::vector<char>{'f', 'f', 's'}));
  EXPECT_GE(svc.nowNs() - start, 300 * kMs);  // never before its deadline
}

}  // namespace
