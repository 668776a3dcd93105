// Where the output's messages land in the receiver's frame count: a new run of messages starts one
// 50 ms tick of frames after the first send, and each message after it exactly one tick (2400
// frames at 48 kHz) after the one before, however late or early the sender queued it. A message
// whose frame has passed goes out at once and the grid keeps its phase.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/tick.h"
#include "core/transmitter.h"
#include "jack_fixture.h"
#include "midi/TMidiOutput.h"
#include "support/jack_peer.h"
#include "support/pipewire_daemon.h"

namespace {

using velmaro::test::JackMidiTest;
using velmaro::test::JackPeer;
using namespace std::chrono_literals;

constexpr std::int32_t kTick = 2400;  // 50 ms at the fixture's 48 kHz

std::int32_t framesBetween(jack_nframes_t later, jack_nframes_t earlier) {
  return static_cast<std::int32_t>(later - earlier);
}

// The grid a run of messages sits on, one tick a message. Its origin is the one most messages agree
// on; `stray` counts those off it or missing, and `worst` is how far off the farthest one is.
// PipeWire under load now and then hands a cycle's events on some cycles late, or stamps them by a
// frame clock read late, between any two clients (hundreds of frames); there one message of a run
// may stray. jackd places every one on its frame. Our own fault, a grid that follows the sender's
// phase or restarts, moves every message after it, which no single stray explains.
struct Grid {
  jack_nframes_t origin;  // where the first place is due
  std::size_t stray;
  std::int32_t worst;
};

// `places` lists the values the run was sent with, in order, and a message's value names its place:
// the message with value v is due at `origin` plus v - places.front() ticks. Messages with other
// values are left out; a value that never arrived counts as a stray.
Grid FitGrid(const std::vector<JackPeer::Message>& got, const std::vector<int>& places) {
  std::map<std::int32_t, std::size_t> votes;  // origin, relative to a reference frame: how many agree
  std::vector<std::int32_t> origins;
  std::optional<jack_nframes_t> reference;
  std::set<int> seen;
  for (const auto& m : got) {
    EXPECT_EQ(m.bytes.size(), 3u);
    EXPECT_EQ(m.bytes.at(0), 0xB0);
    EXPECT_EQ(m.bytes.at(1), 1);
    const auto place = std::find(places.begin(), places.end(), m.bytes.at(2));
    if (place == places.end()) continue;
    if (!seen.insert(*place).second) {
      ADD_FAILURE() << "message " << *place << " came twice";
      continue;
    }
    if (!reference) reference = m.frame;
    origins.push_back(framesBetween(m.frame, *reference) - (*place - places.front()) * kTick);
    ++votes[origins.back()];
  }
  if (!reference) return {0, places.size(), 0};
  const auto best = std::max_element(votes.begin(), votes.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  Grid grid{*reference + static_cast<jack_nframes_t>(best->first), places.size() - best->second, 0};
  for (const std::int32_t o : origins) grid.worst = std::max(grid.worst, std::abs(o - best->first));
  return grid;
}

// How many messages of a run may stray from its grid on this server. The senders here queue each
// message by the server's frames, whatever became of the one before on its way, so a message that
// the server held back is one stray and no more.
std::size_t StrayAllowed() {
  return velmaro::test::testServerIsPipeWire() ? 1 : 0;
}

// How far the monitor's view of the frame count may trail the program's. Under jackd every client
// reads the server's one count. PipeWire's JACK library gives each client the frame count of its
// own last cycle, and the program's output runs before the monitor in each cycle: while the
// monitor has yet to run, it reads a cycle's start that the program has left behind.
std::int32_t ViewsApart(std::int32_t period) {
  return velmaro::test::testServerIsPipeWire() ? period : 0;
}

// Where a message sent now stands in the frame count, from the receiver's side. The server's
// interpolated frame time runs ahead while a cycle comes late (by hundreds of milliseconds when a
// loaded server stalls) and falls back when the next one starts, so it bounds the send only when
// no cycle began around it, and then only as far as the frame counter can have moved: the cycle
// in progress began at `earliest` and the next one starts one period later, however late. The
// start of the cycle before the send is a lower bound always, and one period after the start of
// the cycle after it (and the views' distance) an upper one.
struct SendFrames {
  jack_nframes_t earliest;       // the cycle start before the send
  jack_nframes_t before, after;  // the interpolated frame time on either side, held within the cycle
  bool sameCycle;                // no cycle began between the two reads
  jack_nframes_t latest;         // no frame the program can have queued it at lies beyond this
};

class JackFramesTest : public JackMidiTest {
 protected:
  void SetUp() override {
    JackMidiTest::SetUp();
    monitor = std::make_unique<JackPeer>("monitor", JackPeer::kInput);
    waitListed({"monitor:in"});
    out = std::make_unique<TMidiOutput>(*midi);
    out->setDeviceID(0);
    ASSERT_TRUE(out->OpenDevice());
  }
  void TearDown() override {
    out.reset();
    monitor.reset();
    JackMidiTest::TearDown();
  }
  void send(std::uint8_t value) { out->SendShortMessage(0xB0, 1, value); }
  SendFrames sendMeasured(std::uint8_t value) {
    SendFrames f{};
    f.earliest = monitor->cycleStartFrame();
    f.before = withinTheCycle(monitor->frameTime(), f.earliest);
    send(value);
    const jack_nframes_t startAfter = monitor->cycleStartFrame();
    f.after = withinTheCycle(monitor->frameTime(), f.earliest);
    f.sameCycle = startAfter == f.earliest;
    f.latest =
        startAfter + static_cast<jack_nframes_t>(monitor->bufferSize() + ViewsApart(monitor->bufferSize()));
    return f;
  }
  jack_nframes_t withinTheCycle(jack_nframes_t interpolated, jack_nframes_t cycleStart) const {
    const std::int32_t since = framesBetween(interpolated, cycleStart);
    return cycleStart + static_cast<jack_nframes_t>(std::clamp(since, 0, monitor->bufferSize()));
  }
  // A message sent at `f` that starts a grid lands one tick after it was queued: not sooner (as a
  // late message would) and not later.
  void ExpectOneTickAfter(jack_nframes_t landed, const SendFrames& f) const {
    EXPECT_GE(framesBetween(landed, f.earliest), kTick);
    if (f.sameCycle) {
      // jack_frame_time() interpolates within a cycle; allow it a few frames either way.
      EXPECT_GE(framesBetween(landed, f.before), kTick - 8);
      EXPECT_LE(framesBetween(landed, f.after), kTick + 8 + ViewsApart(monitor->bufferSize()));
    }
  }
  // Whether a message sent at `f` was queued before `due`, the earliest its grid point can lie:
  // only then must it wait for that point. A sender that a loaded machine held up past it leaves
  // that message, and the run after it, nothing to check: the output sends it at once, or starts
  // a new grid with it, as it should.
  static bool InTime(const SendFrames& f, jack_nframes_t due) { return framesBetween(due, f.latest) > 0; }

  // Waits until the message sent with `value` has arrived. PipeWire under load loses one now and
  // then between any two clients: there the wait also ends once the monitor's cycles have run
  // four ticks past `dueBy` (the latest its grid point can lie), and the run's check counts the
  // loss as a stray.
  void waitArrived(std::uint8_t value, jack_nframes_t dueBy) {
    const bool pipeWire = StrayAllowed() > 0;
    const bool done = monitor->waitUntil(
        [&](const std::vector<JackPeer::Message>& got) {
          return std::any_of(got.begin(), got.end(), [&](const auto& m) { return m.bytes.at(2) == value; }) ||
                 (pipeWire && framesBetween(monitor->cycleStartFrame(), dueBy + 4 * kTick) >= 0);
        },
        60s);
    ASSERT_TRUE(done) << "message " << int{value} << " never came, and the server's frames stood still";
    if (!pipeWire) {
      const auto got = monitor->received();
      ASSERT_TRUE(std::any_of(got.begin(), got.end(), [&](const auto& m) { return m.bytes.at(2) == value; }))
          << "message " << int{value} << " never came";
    }
  }
  // The grid of the run sent with values `from` to `to`.
  Grid gridOf(int from, int to) const {
    std::vector<int> places;
    for (int v = from; v <= to; ++v) places.push_back(v);
    return FitGrid(monitor->received(), places);
  }

  std::unique_ptr<JackPeer> monitor;
  std::unique_ptr<TMidiOutput> out;
};

// Frames from `origin` on: `ticks` ticks and `extra` frames later.
jack_nframes_t After(jack_nframes_t origin, int ticks, std::int32_t extra = 0) {
  return origin + static_cast<jack_nframes_t>(ticks * kTick + extra);
}

TEST_F(JackFramesTest, EachMessageLandsOneTickOfFramesAfterTheOneBeforeWhateverTheSendersPhase) {
  // The first send starts the grid: it lands one tick after the moment it was queued, and message
  // v one tick after the one before, v ticks after that.
  const SendFrames first = sendMeasured(0);
  // Then a sender that queues each message at other moments of the tick before its grid point:
  // just after the one before is due, and ten cycles later. By the server's frames: a message
  // that the server holds back does not move the sends after it.
  int inTime = 0;
  for (std::uint8_t v = 1; v < 6; ++v) {
    ASSERT_TRUE(monitor->waitForFrame(After(first.earliest, v, v % 2 == 0 ? 640 : 64), 60s));
    if (!InTime(sendMeasured(v), After(first.earliest, v + 1))) break;
    inTime = v;
  }
  RecordProperty("sent_in_time", inTime);
  ASSERT_NO_FATAL_FAILURE(waitArrived(static_cast<std::uint8_t>(inTime), After(first.latest, inTime + 1)));

  const Grid grid = gridOf(0, inTime);
  EXPECT_LE(grid.stray, StrayAllowed()) << "messages lost or off the grid, the farthest by " << grid.worst;
  ExpectOneTickAfter(grid.origin, first);
}

TEST_F(JackFramesTest, AMessageQueuedAfterItsFrameGoesOutAtOnceAndTheGridKeepsItsPhase) {
  const SendFrames zero = sendMeasured(0);
  // Miss the next grid point by a few cycles (less than a tick: the run goes on). 1 goes out at
  // once; 2 is on the grid of 0, and so are 3 and 4, each queued just after the one before is
  // due, as a timer would.
  ASSERT_TRUE(monitor->waitForFrame(After(zero.latest, 2, 192), 60s));
  send(1);
  int inTime = 0;
  for (std::uint8_t v = 2; v <= 4; ++v) {
    if (v > 2) {
      ASSERT_TRUE(monitor->waitForFrame(After(zero.earliest, v, 64), 60s));
    }
    if (!InTime(sendMeasured(v), After(zero.earliest, v + 1))) break;
    inTime = v;
  }
  RecordProperty("sent_in_time", inTime);
  if (inTime == 0) {
    GTEST_SKIP() << "the sender came a tick late for its own plan: nothing here says where 1 and 2 belong";
  }
  ASSERT_NO_FATAL_FAILURE(waitArrived(static_cast<std::uint8_t>(inTime), After(zero.latest, inTime + 1)));

  const auto got = monitor->received();
  std::optional<jack_nframes_t> lateFrame;
  for (const auto& m : got)
    if (m.bytes.at(2) == 1) lateFrame = m.frame;
  std::vector<int> places{0};
  for (int v = 2; v <= inTime; ++v) places.push_back(v);
  Grid grid = FitGrid(got, places);
  ASSERT_TRUE(lateFrame.has_value() || StrayAllowed() > 0) << "the late message never came";
  if (!lateFrame) ++grid.stray;
  EXPECT_LE(grid.stray, StrayAllowed()) << "the grid lost its phase, by up to " << grid.worst;
  if (lateFrame) {
    const std::int32_t late = framesBetween(*lateFrame, grid.origin);
    EXPECT_GT(late, kTick);
    if (grid.stray == 0) {
      EXPECT_LT(late, 2 * kTick);  // unless the server held it back
    }
  }
}

TEST_F(JackFramesTest, AfterAPauseLongerThanATickTheNextMessageStartsANewGrid) {
  const SendFrames zero = sendMeasured(0);
  // The transmitter is switched off for three ticks after 0 went out, then on again.
  ASSERT_TRUE(monitor->waitForFrame(After(zero.latest, 4), 60s));
  const SendFrames resumed = sendMeasured(1);
  int inTime = 1;
  for (std::uint8_t v = 2; v <= 4; ++v) {  // as a timer would, each just after the one before is due
    ASSERT_TRUE(monitor->waitForFrame(After(resumed.earliest, v - 1, 64), 60s));
    if (!InTime(sendMeasured(v), After(resumed.earliest, v))) break;
    inTime = v;
  }
  RecordProperty("sent_in_time", inTime);
  ASSERT_NO_FATAL_FAILURE(waitArrived(static_cast<std::uint8_t>(inTime), After(resumed.latest, inTime)));
  // Not sent at once as a late message would be: the new grid starts one tick after it was queued.
  const Grid grid = gridOf(1, inTime);
  EXPECT_LE(grid.stray, StrayAllowed())
      << "messages lost or off the new grid, the farthest by " << grid.worst;
  ExpectOneTickAfter(grid.origin, resumed);
}

// With the transmitter handed over, the cycle makes the ticks itself: nobody calls the output, and
// still each tick lands exactly one tick of frames after the one before, carrying the values the
// carry calls for. Switched off, they stop; on again, they start one tick later and keep the carry.
TEST_F(JackFramesTest, TicksMadeInTheCycleComeAtExactFramesWithNoCallerAtAll) {
  velmaro::Transmitter transmitter;
  transmitter.publish(150.25f, 1, true, true);
  out->SetTransmitter(&transmitter);
  ASSERT_TRUE(out->MakesTicks());
  constexpr std::size_t kTicks = 16;
  ASSERT_TRUE(monitor->waitForCount(kTicks, 10s))
      << "the cycle made " << monitor->received().size() << " ticks";

  transmitter.publish(150.25f, 1, false, false);
  const auto firstRun = monitor->received();
  // At most the tick of a cycle in progress comes after the switch; then nothing for two ticks.
  ASSERT_TRUE(monitor->waitForFrames(2 * kTick, 10s));
  const std::size_t stopped = monitor->received().size();
  ASSERT_TRUE(monitor->waitForFrames(2 * kTick, 10s));
  EXPECT_EQ(monitor->received().size(), stopped) << "ticks went on while switched off";

  // The cycle that finds it on began at or after `before` and no later than the one after `after`.
  const jack_nframes_t before = monitor->cycleStartFrame();
  transmitter.publish(150.25f, 1, true, false);
  const jack_nframes_t after = monitor->cycleStartFrame();
  ASSERT_TRUE(monitor->waitForCount(stopped + 4, 10s));
  const auto all = monitor->received();

  // The ticks carry 150.25 BPM through one carry from the first tick to the last: switching off and
  // on does not drop it.
  float carry = 0;
  std::size_t offGrid = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const velmaro::TickResult tick = velmaro::Tick(150.25f, carry);
    carry = tick.carry;
    if (velmaro::test::testServerIsPipeWire()) continue;  // it may lose one: values shift
    EXPECT_EQ(all[i].bytes, (std::vector<std::uint8_t>{0xB0, 1, tick.value})) << "tick " << i;
  }
  for (std::size_t i = 1; i < firstRun.size(); ++i)
    if (framesBetween(all[i].frame, all[i - 1].frame) != kTick) ++offGrid;
  EXPECT_LE(offGrid, StrayAllowed()) << "ticks off their frames";
  // The first tick after switching on comes a tick of frames after the cycle that found it on.
  EXPECT_GE(framesBetween(all[stopped].frame, before), kTick);
  EXPECT_LE(framesBetween(all[stopped].frame, after), kTick + monitor->bufferSize());
  out->SetTransmitter(nullptr);
}

}  // namespace
