// Following a MIDI clock, and a device plugged in after start, as a performer meets them: real
// JACK peers, the real program, its window driven with the mouse.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/scale.h"
#include "e2e_fixture.h"
#include "prefs/sending_prefs.h"

namespace velmaro::e2e {
namespace {

// The tempo the receiver follows over `count` values from `first` on: the mean of the scale tempos
// the values stand for, each held for one 50 ms tick.
double FollowedTempo(const test::JackPeer& peer, std::size_t first, std::size_t count) {
  const std::vector<int> values = Values(peer.received());
  double sum = 0;
  for (std::size_t i = first; i < first + count; ++i)
    sum += bpmScale.at(static_cast<std::size_t>(values.at(i)));
  return sum / static_cast<double>(count);
}

// How many ticks are missing among `count` values from `first` on, by the receiver's frames: ticks
// land 2400 frames (50 ms) apart, and a gap of two ticks or more means one or more never came.
std::size_t TicksMissing(const test::JackPeer& peer, std::size_t first, std::size_t count) {
  const auto got = peer.received();
  std::size_t missing = 0;
  for (std::size_t i = first + 1; i < first + count; ++i) {
    const auto interval =
        static_cast<std::int64_t>(static_cast<std::int32_t>(got.at(i).frame - got.at(i - 1).frame));
    if (interval > 3600) missing += static_cast<std::size_t>((interval + 1200) / 2400 - 1);
  }
  return missing;
}

// 50 ms of the test server's 48 kHz: a tick.
constexpr std::int32_t kTickFrames = 2400;

// The index of the first message that landed at `frame` or later, once one has (a bounded wait).
std::optional<std::size_t> FirstLandedFrom(const test::JackPeer& peer, jack_nframes_t frame) {
  const auto landed = [&](const test::JackPeer::Message& m) {
    return static_cast<std::int32_t>(m.frame - frame) >= 0;
  };
  if (!peer.waitUntil([&](const auto& got) { return std::any_of(got.begin(), got.end(), landed); }, 60s))
    return std::nullopt;
  const auto got = peer.received();
  return static_cast<std::size_t>(std::find_if(got.begin(), got.end(), landed) - got.begin());
}

TEST_F(EndToEnd, TheTempoFollowsAJitteredClockItsJumpAndHoldsWhenItStops) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer clock("clock", test::JackPeer::kOutput);
  WritePrefs(SendingPrefs(150.0f));
  Launch();

  // The clock is played by the server's frames, the ticks are made by the program's timer: a
  // loaded server runs its cycles late and its frames fall behind, so a count of ticks says
  // nothing of how many clocks were played. Every wait below is for clocks played, and then for
  // the program to have handled them, which the tempo it then saves shows. A tick lands at most a
  // tick and a quarter after it was queued, or in the first cycle after that: every tick that
  // lands two ticks of frames after the save was made after it. Returns that tempo and the index
  // of the first such tick.
  struct Handled {
    float tempo;
    std::size_t firstTick;
  };
  const auto handledAfter = [&](std::size_t clocks) -> std::optional<Handled> {
    if (!clock.waitForClocksPlayed(clocks, 60s)) return std::nullopt;
    const float tempo = SavedTempoOnceHandled(clock);
    const std::optional<std::size_t> first =
        FirstLandedFrom(korrin, korrin.cycleStartFrame() + 2 * kTickFrames);
    if (tempo < 0 || !first) return std::nullopt;
    return Handled{tempo, *first};
  };

  // The clock runs already when the performer ticks the box: the estimate has run from the first
  // clocks on, and the tempo follows at once.
  clock.playClock(132.4, 300us);
  ASSERT_TRUE(korrin.waitForCount(4, 10s));
  Click(kFollowClock);

  // Two beats of clocks for the estimate to settle, then 8 s of values: at most 4 BPM of carried
  // remainder spread over 160 ticks, so a mean within 0.05 says the tempo set is the clock's.
  // A tick lost on the way takes its value out of the mean, and the window then spans one tick
  // more of carried remainder: up to a scale step (4 BPM) more over the 160 for each. A loaded
  // PipeWire loses a few events in a hundred between any two clients, so each tick missing at the
  // receiver is allowed for (one the window thread never sent, starved, moves nothing, and is
  // allowed for all the same).
  const std::optional<Handled> settled = handledAfter(clock.clocksPlayed() + 48);
  ASSERT_TRUE(settled) << "the clocks were not played, or the program never saved its tempo";
  std::size_t from = settled->firstTick;
  ASSERT_TRUE(korrin.waitForCount(from + 160, 20s));
  const std::size_t missing = TicksMissing(korrin, from, 160);
  EXPECT_NEAR(FollowedTempo(korrin, from, 160), 132.4, 0.05 + 4.0 * static_cast<double>(missing) / 160)
      << missing << " ticks missing";

  // The clock jumps, and two and a half beats of it later (at most; the new tempo runs from the
  // clock after the one in progress) the program holds a tempo between the two scale steps around
  // 141 (140 and 144), and every value from then on is one of them, none of the old tempo's. The
  // first estimate after a jump rests on a few clocks and is refined over the next seconds (say
  // 141.02, then 141.01, 141.00), and each refinement is a tempo change that restarts the carried
  // remainder, dropping up to 4 BPM of it: over 2 s of values the carry at the edges and two such
  // restarts move the mean by at most 0.3. That the tempo then held is 141 to the hundredth is
  // asserted below.
  clock.playClock(141, 300us);
  const std::optional<Handled> jumped = handledAfter(clock.clocksPlayed() + 60);
  ASSERT_TRUE(jumped) << "the clocks were not played, or the program never saved its tempo";
  EXPECT_GE(jumped->tempo, 140.0f) << "the jump was not followed within two and a half beats";
  EXPECT_LE(jumped->tempo, 144.0f) << "the jump was not followed within two and a half beats";
  from = jumped->firstTick;
  ASSERT_TRUE(korrin.waitForCount(from + 40, 10s));
  {
    const std::vector<int> values = Values(korrin.received());
    const int below = ScaleIndex(141);
    for (std::size_t i = from; i < from + 40; ++i)
      EXPECT_TRUE(values.at(i) == below || values.at(i) == below + 1)
          << "tick " << i - from << ": " << values.at(i);
  }
  EXPECT_NEAR(FollowedTempo(korrin, from, 40), 141.0, 0.3);

  // The clock stops: the tempo stays, to the bit. Following runs on arriving clocks alone, so
  // once the last one is handled nothing may move the tempo; the saves read it twice, 40 ticks
  // apart, while the values go on standing for it.
  clock.playClock(0);
  const std::optional<Handled> stopped = handledAfter(clock.clocksPlayed());
  ASSERT_TRUE(stopped) << "the program never saved its tempo";
  const float held = stopped->tempo;
  EXPECT_NEAR(held, 141.0f, 0.05f);
  from = stopped->firstTick;
  ASSERT_TRUE(korrin.waitForCount(from + 40, 10s));
  EXPECT_NEAR(FollowedTempo(korrin, from, 40), held, 0.15);
  EXPECT_EQ(SavedTempo(), held) << "the tempo moved after the clock stopped";
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(EndToEnd, APeerStartedAfterTheProgramIsListedLastAndReceivesTheTempoOnceChosen) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  Launch();
  Click(kActiveCheck);
  test::JackPeer late("late", test::JackPeer::kInput);
  // The list grows when the server announces the port; until then the last entry is korrin's.
  bool chosen = false;
  for (int attempt = 0; attempt < 10 && !chosen; ++attempt) {
    PickFromList(kOutCombo, "End Return");
    chosen = late.waitForCount(2, 1s);
  }
  ASSERT_TRUE(chosen) << "the new peer never got the tempo";
  const std::vector<int> values = Values(late.received());
  for (int v : values) EXPECT_TRUE(v == 34 || v == 35) << v;  // 150 BPM
  EXPECT_EQ(app->close(10s), 0);
}

}  // namespace
}  // namespace velmaro::e2e
