// Where the output's messages land in the receiver's frame count: a new run of messages starts one
// 50 ms tick of frames after the first send, and each message after it exactly one tick (2400
// frames at 48 kHz) after the one before, however late or early the sender queued it. A message
// whose frame has passed goes out at once and the grid keeps its phase.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "jack_fixture.h"
#include "midi/TMidiOutput.h"
#include "support/jack_peer.h"

namespace {

using velmaro::test::JackMidiTest;
using velmaro::test::JackPeer;
using namespace std::chrono_literals;

constexpr std::int32_t kTick = 2400;  // 50 ms at the fixture's 48 kHz

std::int32_t framesBetween(jack_nframes_t later, jack_nframes_t earlier) {
  return static_cast<std::int32_t>(later - earlier);
}

// Where a message sent now stands in the frame count, from the receiver's side. The server's
// interpolated frame time runs ahead while a cycle comes late (by hundreds of milliseconds when a
// loaded server stalls) and falls back when the next one starts, so it bounds the send only when
// no cycle began around it, and then only as far as the frame counter can have moved: the cycle
// in progress began at `earliest` and the next one starts one period later, however late. The
// start of the cycle before the send is a lower bound always.
struct SendFrames {
  jack_nframes_t earliest;       // the cycle start before the send
  jack_nframes_t before, after;  // the interpolated frame time on either side, held within the cycle
  bool sameCycle;                // no cycle began between the two reads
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
    f.after = withinTheCycle(monitor->frameTime(), f.earliest);
    f.sameCycle = monitor->cycleStartFrame() == f.earliest;
    return f;
  }
  jack_nframes_t withinTheCycle(jack_nframes_t interpolated, jack_nframes_t cycleStart) const {
    const std::int32_t since = framesBetween(interpolated, cycleStart);
    return cycleStart + static_cast<jack_nframes_t>(std::clamp(since, 0, monitor->bufferSize()));
  }
  // A message sent at `f` that starts a grid lands one tick after it was queued: not sooner (as a
  // late message would) and not later.
  static void ExpectOneTickAfter(jack_nframes_t landed, const SendFrames& f) {
    EXPECT_GE(framesBetween(landed, f.earliest), kTick);
    if (f.sameCycle) {
      // jack_frame_time() interpolates within a cycle; allow it a few frames either way.
      EXPECT_GE(framesBetween(landed, f.before), kTick - 8);
      EXPECT_LE(framesBetween(landed, f.after), kTick + 8);
    }
  }

  std::unique_ptr<JackPeer> monitor;
  std::unique_ptr<TMidiOutput> out;
};

TEST_F(JackFramesTest, EachMessageLandsOneTickOfFramesAfterTheOneBeforeWhateverTheSendersPhase) {
  // The first send starts the grid: it lands one tick after the moment it was queued.
  const SendFrames first = sendMeasured(0);
  // Then a sender that queues at other moments of each tick: just after the previous message went
  // out, and a few cycles later.
  for (std::uint8_t v = 1; v < 6; ++v) {
    ASSERT_TRUE(monitor->waitForCount(v, 5s));
    if (v % 2 == 0) {
      ASSERT_TRUE(monitor->waitForFrames(640, 5s));
    }
    send(v);
  }
  ASSERT_TRUE(monitor->waitForCount(6, 5s));

  const auto got = monitor->received();
  ASSERT_EQ(got.size(), 6u);
  ExpectOneTickAfter(got[0].frame, first);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bytes, (JackPeer::Bytes{0xB0, 1, static_cast<std::uint8_t>(i)}));
    if (i > 0) {
      EXPECT_EQ(framesBetween(got[i].frame, got[i - 1].frame), kTick) << "message " << i;
    }
  }
}

TEST_F(JackFramesTest, AMessageQueuedAfterItsFrameGoesOutAtOnceAndTheGridKeepsItsPhase) {
  send(0);
  ASSERT_TRUE(monitor->waitForCount(1, 5s));
  // Miss the next grid point by a few cycles (less than a tick: the run goes on).
  ASSERT_TRUE(monitor->waitForFrames(kTick + 192, 5s));
  send(1);
  send(2);
  ASSERT_TRUE(monitor->waitForCount(3, 5s));

  const auto got = monitor->received();
  ASSERT_EQ(got.size(), 3u);
  const std::int32_t late = framesBetween(got[1].frame, got[0].frame);
  EXPECT_GT(late, kTick);
  EXPECT_LT(late, 2 * kTick);
  EXPECT_EQ(framesBetween(got[2].frame, got[0].frame), 2 * kTick) << "the grid lost its phase";
  EXPECT_EQ(got[2].bytes, (JackPeer::Bytes{0xB0, 1, 2}));
}

TEST_F(JackFramesTest, AfterAPauseLongerThanATickTheNextMessageStartsANewGrid) {
  send(0);
  ASSERT_TRUE(monitor->waitForCount(1, 5s));
  ASSERT_TRUE(monitor->waitForFrames(3 * kTick, 5s));  // the transmitter was switched off
  const SendFrames resumed = sendMeasured(1);
  ASSERT_TRUE(monitor->waitForCount(2, 5s));
  // Not sent at once as a late message would be: one tick after it was queued.
  ExpectOneTickAfter(monitor->received()[1].frame, resumed);
}

}  // namespace
