// Following a real clock source nobody here wrote: jack_midi_clock, which sends MIDI timing clock and
// the transport's Start, Stop, Continue and Song Position as JACK's transport rolls, at the tempo a
// timebase master of our own supplies. The real program, its window driven with the mouse.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/scale.h"
#include "e2e_fixture.h"
#include "prefs/sending_prefs.h"
#include "support/jack_transport.h"
#include "support/pipewire_daemon.h"

namespace velmaro::e2e {
namespace {

class ClockSource : public EndToEnd {};

// The tempo settles on each of the source's tempos, jumps included, as the transport rolls, while
// a clock on another port is ignored; at Stop it holds; Song Position while stopped does no harm; Start (from
// the top) and Continue (from the middle, after the source's Song Position) follow the new tempo again.
TEST_F(ClockSource, FollowsJackMidiClockThroughItsTempoChangesAndTransport) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackTransportMaster master("timebase", 120);
  // Continue comes a fifth of a second after Song Position (2 s by default).
  test::MidiClockSender source({"-d", "0.2"}, {});
  WritePrefs(SendingPrefs(150.0f));
  Launch();  // listening to the source's port, the only one in the input list
  Click(kFollowClock);
  // A clock on another port, which appears after the start: the program listens to the source's
  // alone, and this one's 90 BPM must never show.
  test::JackPeer other("other", test::JackPeer::kOutput);
  other.playClock(90);

  master.start();
  ASSERT_TRUE(master.waitRolling(true, 5s));
  for (const double bpm : {120.0, 132.4, 174.5, 60.0}) {
    SCOPED_TRACE(bpm);
    master.setTempo(bpm);
    EXPECT_NEAR(WaitForTempo(bpm, 0.05, 15s), bpm, 0.05);
  }

  // Stop, and a locate while stopped (the source sends Song Position): the tempo holds, to the bit.
  master.stop();
  ASSERT_TRUE(master.waitRolling(false, 5s));
  const float held = SavedTempoOnceHandled(korrin);  // the last clocks and the Stop handled
  EXPECT_NEAR(held, 60.0f, 0.05f);
  master.locate(master.sampleRate() * 10);
  master.setTempo(132.4);
  ASSERT_TRUE(korrin.waitForCount(korrin.received().size() + 20, 5s));
  EXPECT_EQ(SavedTempo(), held) << "the tempo moved while the clock stood";

  // Continue from the middle at the new tempo.
  master.start();
  ASSERT_TRUE(master.waitRolling(true, 5s));
  EXPECT_NEAR(WaitForTempo(132.4, 0.05, 15s), 132.4, 0.05);

  // Stop, then Start from the top at another tempo.
  master.stop();
  ASSERT_TRUE(master.waitRolling(false, 5s));
  master.locate(0);
  master.setTempo(174.5);
  master.start();
  ASSERT_TRUE(master.waitRolling(true, 5s));
  EXPECT_NEAR(WaitForTempo(174.5, 0.05, 15s), 174.5, 0.05);
  EXPECT_EQ(app->close(10s), 0);
}

// The tempo the ticks carry, over a window of `seconds`, against the source's own average tempo
// over the same frames, with the source's timer jittering its periods by up to `jitterPercent`.
struct Averages {
  double sent, source;
  // The source's own average over the same number of clocks, half the follower's window (8 beats)
  // earlier: what the follower's estimates during the ticks were drawn from. A causal follower
  // cannot know the clocks still to come, so against the same frames its average differs by the
  // source's wander over that half window (an ideal line fit, simulated: a standard deviation of
  // 0.017 BPM over 40 s at 3 %, against 0.0075 for the shifted reference).
  double sourceHalfAWindowBefore;
};

class ClockSourceAverage : public ClockSource, public ::testing::WithParamInterface<int> {
 protected:
  Averages Measure(int jitterPercent, int seconds) {
    // Cycles of 1,024 frames instead of 64: events keep their exact frames either way, and the
    // server, which waits for every client each cycle, wakes five processes 47 times a second
    // instead of 750. At 64 frames, two of these tests at once beside two busy loops ran the
    // servers' frames at under 40 % of the wall clock, and the 20 s of ticks took over 100 s.
    jack.restartWithPeriod(1024);
    test::JackPeer korrin("korrin", test::JackPeer::kInput);
    test::JackPeer tap("tap", test::JackPeer::kInput);  // hears the source's clocks as we do
    test::JackTransportMaster master("timebase", 132.4);
    test::MidiClockSender source({"-J", std::to_string(jitterPercent)}, {tap.inputPort()});
    WritePrefs(SendingPrefs(150.0f));
    Launch();
    if (HasFatalFailure()) return {};
    Click(kFollowClock);
    master.start();
    EXPECT_TRUE(master.waitRolling(true, 5s));
    // The follower's window filled (16 beats of the source's clocks, and one more for the field to
    // catch up), then the ticks of `seconds`. Counted in clocks heard, not in time or ticks: a
    // loaded machine starts the source late and runs it slow.
    const auto clocksHeard = [](const std::vector<test::JackPeer::Message>& got) {
      return std::count_if(got.begin(), got.end(),
                           [](const auto& m) { return m.bytes == test::JackPeer::Bytes{0xF8}; });
    };
    EXPECT_TRUE(tap.waitUntil([&](const auto& got) { return clocksHeard(got) >= 17 * 24; }, 60s))
        << "the source's clocks did not come";
    const std::size_t from = korrin.received().size();
    const std::size_t ticks = static_cast<std::size_t>(seconds) * 20;
    // The ticks come by the server's frames, which a loaded server runs behind the wall clock: wait
    // while they come (a tick is 50 ms of frames; none for 5 s is a program that stopped).
    if (!korrin.waitForCountWhileComing(from + ticks + 1, 5s, std::chrono::seconds(4 * seconds + 10))) {
      ADD_FAILURE() << "the ticks stopped coming: " << korrin.received().size() - from << " of " << ticks;
      EXPECT_EQ(app->close(10s), 0);
      return {};
    }
    const auto sent = korrin.received();
    const std::vector<int> values = Values(sent);
    double sum = 0;
    for (std::size_t i = from; i < from + ticks; ++i)
      sum += bpmScale.at(static_cast<std::size_t>(values.at(i)));
    // The source's clocks between the first tick's frame and the one after the last tick.
    const auto begin = static_cast<std::int32_t>(sent[from].frame);
    const auto end = static_cast<std::int32_t>(sent[from + ticks].frame);
    std::vector<jack_nframes_t> clocks;
    for (const auto& m : tap.received()) {
      if (m.bytes.size() == 1 && m.bytes[0] == 0xF8) clocks.push_back(m.frame);
    }
    EXPECT_EQ(app->close(10s), 0);
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0; i < clocks.size(); ++i) {
      if (static_cast<std::int32_t>(clocks[i] - begin) < 0 || static_cast<std::int32_t>(clocks[i] - end) >= 0)
        continue;
      if (!first) first = i;
      last = i;
    }
    EXPECT_TRUE(first && last > *first);
    if (!first || last <= *first) return {};
    const auto tempoBetween = [&](std::size_t from, std::size_t to) {
      return 60.0 * master.sampleRate() * static_cast<double>(to - from) / 24.0 /
             static_cast<double>(clocks[to] - clocks[from]);
    };
    constexpr std::size_t kHalfTheFollowersWindow = 8 * 24;  // clocks
    EXPECT_GE(*first, kHalfTheFollowersWindow) << "the follower's window had not filled";
    const std::size_t shift = std::min(*first, kHalfTheFollowersWindow);
    return {sum / static_cast<double>(ticks), tempoBetween(*first, last),
            tempoBetween(*first - shift, last - shift)};
  }
};

// The source's jitter sits in its periods, so its clocks wander off any even grid and its own
// tempo wanders by some hundredths; the follower's refinements keep the transmitter's carry, so the
// tempo sent averages out to the source's. Resetting the carry at each refinement lost 0.3 BPM at 1 %
// (0.15 to 0.2 BPM with today's follower, which writes less often). The follower lags by half its
// window (3.6 s), so the ticks are held against the source's tempo over the clocks that far before
// them; against the same frames the source's wander over that half window shows too, which on a
// loaded machine (the source's own timer late as well) came to 0.30 BPM at 3 % over 20 s where the
// shifted reference was 0.065 off (VELMARO_CLOCK_AVERAGE_SECONDS=40 for the figures in the
// README). At 1 % the ticks came within 0.02 of that reference in most runs and 0.0504 off once in
// a full run (a follower whose estimate wanders with the jitter, now and then a write that drops
// the carry); 0.08 still tells that from a carry dropped at every refinement. At 3 % the test
// guards only against a follower that goes astray.
TEST_P(ClockSourceAverage, TheTicksAverageTheSourcesOwnTempo) {
  if (test::testServerIsPipeWire())
    GTEST_SKIP() << "PipeWire's JACK library loses events and stamps them a period off at this quantum";
  const char* env = std::getenv("VELMARO_CLOCK_AVERAGE_SECONDS");
  const int seconds = env != nullptr ? std::max(5, std::atoi(env)) : 20;
  const Averages a = Measure(GetParam(), seconds);
  RecordProperty("sent", std::to_string(a.sent));
  RecordProperty("source", std::to_string(a.source));
  RecordProperty("source_half_a_window_before", std::to_string(a.sourceHalfAWindowBefore));
  std::printf(
      "jitter %d %%, %d s: ticks %.4f, source %.4f BPM, over the clocks half the follower's window before "
      "%.4f BPM\n",
      GetParam(), seconds, a.sent, a.source, a.sourceHalfAWindowBefore);
  EXPECT_NEAR(a.sent, a.sourceHalfAWindowBefore, GetParam() == 1 ? 0.08 : 0.2);
}

INSTANTIATE_TEST_SUITE_P(Jitter, ClockSourceAverage, ::testing::Values(1, 3), [](const auto& info) {
  std::string name = "J";
  name += std::to_string(info.param);
  return name + "Percent";
});

}  // namespace
}  // namespace velmaro::e2e
