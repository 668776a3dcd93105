// Following a real clock source nobody here wrote: jack_midi_clock, which sends MIDI timing clock and
// the transport's Start, Stop, Continue and Song Position as JACK's transport rolls, at the tempo a
// timebase master of our own supplies. The real program, its window driven with the mouse.
#include <algorithm>
#include <cstdlib>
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

// The tempo the ticks carry, over a window of `seconds`, against the source's own tempo, with the
// source's timer jittering its periods by up to `jitterPercent`.
struct Averages {
  double sent;
  // The source's average over the same frames as the ticks.
  double source;
  // What a listener could know of it: at each tick, the source's tempo by a line fitted through the
  // follower's window of its clocks (16 beats) that came before the tick's frame, averaged over the
  // ticks. A source that jitters its periods plays each period afresh, so no listener can know the
  // clocks still to come; over the same frames the ticks of any follower that waits for clocks
  // differ from the source by its wander over that window (a simulated ideal follower: a standard
  // deviation of 0.017 BPM over 40 s at 3 %, 0.006 at 1 %). Against this one, only the follower's
  // own faults show: a lag, a dropped carry, a write held back too long.
  double known;
  // Tempos the follower wrote into the field while the ticks were counted, as the program logs them.
  std::vector<std::string> writes;
};

// The source's tempo, in BPM, by a least-squares line through the frames of clocks [first, end).
double FittedTempo(const std::vector<jack_nframes_t>& clocks, std::size_t first, std::size_t end,
                   double sampleRate) {
  const double n = static_cast<double>(end - first);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = first; i < end; ++i) {
    const double x = static_cast<double>(i - first);
    const double y = static_cast<double>(static_cast<std::int32_t>(clocks[i] - clocks[first]));
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double framesPerClock = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return 60.0 * sampleRate / (24.0 * framesPerClock);
}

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
    LaunchLogged("velmaro.follow.info=true");  // a line for each tempo the follower writes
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
    const std::size_t writtenBefore = Logged("velmaro.follow").size();
    const std::size_t ticks = static_cast<std::size_t>(seconds) * 20;
    // The ticks come by the server's frames, which a loaded server runs behind the wall clock: wait
    // while they come (a tick is 50 ms of frames; none for 5 s is a program that stopped).
    if (!korrin.waitForCountWhileComing(from + ticks + 1, 5s, std::chrono::seconds(4 * seconds + 10))) {
      ADD_FAILURE() << "the ticks stopped coming: " << korrin.received().size() - from << " of " << ticks;
      EXPECT_EQ(app->close(10s), 0);
      return {};
    }
    const auto sent = korrin.received();
    const std::vector<std::string> logged = Logged("velmaro.follow");
    const std::vector<std::string> writes(logged.begin() + static_cast<std::ptrdiff_t>(writtenBefore),
                                          logged.end());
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
    // The source's clocks before the first tick's frame, and before the frame after the last tick.
    const auto before = [&](std::int32_t frame) {
      return static_cast<std::size_t>(std::count_if(clocks.begin(), clocks.end(), [&](jack_nframes_t c) {
        return static_cast<std::int32_t>(c - static_cast<jack_nframes_t>(frame)) < 0;
      }));
    };
    const std::size_t first = before(begin), last = before(end);
    constexpr std::size_t kFollowersWindow = 16 * 24 + 1;  // clocks
    EXPECT_GE(first, kFollowersWindow) << "the follower's window had not filled";
    EXPECT_GT(last, first + 1);
    if (first < kFollowersWindow || last <= first + 1) return {};
    const double sampleRate = master.sampleRate();
    const double sameFrames =
        60.0 * sampleRate * static_cast<double>(last - 1 - first) / 24.0 /
        static_cast<double>(static_cast<std::int32_t>(clocks[last - 1] - clocks[first]));
    double known = 0;
    for (std::size_t i = from; i < from + ticks; ++i) {
      const std::size_t heard = before(static_cast<std::int32_t>(sent[i].frame));
      known += FittedTempo(clocks, heard - kFollowersWindow, heard, sampleRate);
    }
    return {sum / static_cast<double>(ticks), sameFrames, known / static_cast<double>(ticks), writes};
  }
};

// The source's jitter sits in its periods, so its clocks wander off any even grid and its own
// tempo wanders by some hundredths; the follower's refinements keep the transmitter's carry, so the
// tempo sent averages out to the source's as a listener could know it, within 0.02 BPM over 40 s,
// with the field rewritten at most once a second (the program logs each write when asked).
// Resetting the carry at each refinement lost 0.3 BPM at 1 % (0.15 to 0.2 BPM with today's
// follower, which writes less often). The source's average over the same frames is reported
// beside it: it differs by the source's wander that was still to come (Averages::known).
TEST_P(ClockSourceAverage, TheTicksAverageTheSourcesOwnTempo) {
  if (test::testServerIsPipeWire())
    GTEST_SKIP() << "PipeWire's JACK library loses events and stamps them a period off at this quantum";
  const char* env = std::getenv("VELMARO_CLOCK_AVERAGE_SECONDS");
  const int seconds = env != nullptr ? std::max(5, std::atoi(env)) : 40;
  const Averages a = Measure(GetParam(), seconds);
  RecordProperty("sent", std::to_string(a.sent));
  RecordProperty("source", std::to_string(a.source));
  RecordProperty("known", std::to_string(a.known));
  RecordProperty("writes", std::to_string(a.writes.size()));
  std::printf(
      "jitter %d %%, %d s: ticks %.4f, source %.4f BPM over the same frames, as a listener could know it "
      "%.4f BPM; "
      "%zu writes\n",
      GetParam(), seconds, a.sent, a.source, a.known, a.writes.size());
  EXPECT_NEAR(a.sent, a.known, 0.02);
  // A write at each end of the window and one a second between them: seconds + 1.
  EXPECT_LE(a.writes.size(), static_cast<std::size_t>(seconds) + 1)
      << "the field was rewritten more than once a second: " << ::testing::PrintToString(a.writes);
}

INSTANTIATE_TEST_SUITE_P(Jitter, ClockSourceAverage, ::testing::Values(1, 3), [](const auto& info) {
  std::string name = "J";
  name += std::to_string(info.param);
  return name + "Percent";
});

}  // namespace
}  // namespace velmaro::e2e
