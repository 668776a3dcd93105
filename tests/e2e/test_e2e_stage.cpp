// What a performer meets on stage, seen from the peers: the wheel and the device lists, typing a
// tempo, a flood of dumped MIDI, saving and closing in the middle of a pause or a correction.
#include <algorithm>

#include "e2e_fixture.h"
#include "prefs/sending_prefs.h"

namespace velmaro::e2e {
namespace {

// The sending preferences with "dump MIDI" ticked and `delayMs` for the corrections.
std::vector<std::uint8_t> StagePrefs(float bpm, bool dump, std::uint16_t delayMs) {
  std::vector<std::uint8_t> bytes = SendingPrefs(bpm);
  bytes[5] = dump ? 1 : 0;
  bytes[12] = static_cast<std::uint8_t>(delayMs & 0xFF);
  bytes[13] = static_cast<std::uint8_t>(delayMs >> 8);
  return bytes;
}

class Stage : public EndToEnd {
 protected:
  void SetUp() override {
    korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
    keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  }
  // Waits until `n` more values have arrived at Korrin and returns them all.
  std::vector<int> ValuesAfter(std::size_t n) {
    const std::size_t have = korrin->received().size();
    EXPECT_TRUE(korrin->waitForCount(have + n, 5s)) << "the ticks stopped";
    return Values(korrin->received());
  }
  // Turns the wheel by whole notches with the pointer over `at`: positive away from the user.
  void Wheel(At at, int notches) {
    const std::string button = notches > 0 ? "4" : "5";
    app->xdotool("mousemove --window " + window + " " + std::to_string(at.x) + " " + std::to_string(at.y) +
                 " click --repeat " + std::to_string(std::abs(notches)) + " " + button);
  }

  std::unique_ptr<test::JackPeer> korrin, keys;
};

// Each list is chosen with the mouse and keeps the focus; a second port on each side is what a turn
// of the wheel would choose next. The record that "save defaults" writes says which entries are
// chosen, and it is written after the program has handled the turns (X delivers them in order).
TEST_F(Stage, WheelTurnsWithEitherListFocusedStepTheTempoAndLeaveBothPorts) {
  test::JackPeer other("other", test::JackPeer::kInput | test::JackPeer::kOutput);
  Launch();
  Click(kActiveCheck);
  ChooseFirst(kOutCombo, *korrin);  // the output list has the focus now
  Wheel(kTempoField, -1);
  Wheel(kOutCombo, -1);
  ChooseFirst(kInCombo, *keys);  // and now the input list
  Wheel(kTempoField, -1);
  Wheel(kInCombo, -1);
  const std::vector<std::uint8_t> saved = SaveDefaults();
  ASSERT_EQ(saved.size(), kPrefsRecordSize);
  const TPrefsRecord record =
      DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize>(saved.data(), kPrefsRecordSize));
  EXPECT_EQ(record.outIndex, 0) << "the output moved to another port";
  EXPECT_EQ(record.inIndex, 0) << "the input moved to another port";
  EXPECT_EQ(record.tempo, 149.0f);  // four notches toward the user
  EXPECT_TRUE(keys->outputConnected());
  EXPECT_FALSE(other.outputConnected());
  // Korrin goes on getting the ticks, at 149 BPM now (148 and 152: values 34 and 35), the other
  // port none.
  const std::vector<int> v = ValuesAfter(6);
  for (auto it = v.end() - 6; it != v.end(); ++it) EXPECT_TRUE(*it == 34 || *it == 35) << *it;
  EXPECT_TRUE(other.received().empty());
  EXPECT_EQ(app->close(10s), 0);
}

// The texts on the way to 132.4 never reach Korrin; neither does "132.4." when it is committed; the
// committed 132.4 does, at once.
TEST_F(Stage, TypedTempoReachesKorrinOnlyWhenCommittedAsAPlainNumber) {
  WritePrefs(SendingPrefs(150.0f));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  Click(kTempoField);
  app->xdotool("key --clearmodifiers ctrl+a");
  for (const char* keysTyped : {"1", "3", "2.4."}) {
    app->xdotool(std::string("type --delay 20 '") + keysTyped + "'");
    ValuesAfter(4);  // four ticks with the text standing there
  }
  app->xdotool("key --clearmodifiers Return");  // "132.4." is refused: 150 stays
  ValuesAfter(4);
  app->xdotool("key --clearmodifiers ctrl+a");
  app->xdotool("type --delay 20 '132.4'");
  std::vector<int> v = ValuesAfter(4);
  const std::size_t beforeCommit = v.size();
  for (int x : v) EXPECT_TRUE(x == 34 || x == 35) << "a typed text reached Korrin: value " << x;

  app->xdotool("key --clearmodifiers Return");
  // 132.4 sends 29 and 30 (129 and 133 BPM); eight of them in a row are the commit arriving.
  ASSERT_TRUE(korrin->waitUntil(
      [](const auto& got) {
        const std::vector<int> w = Values(got);
        return w.size() >= 8 && std::all_of(w.end() - 8, w.end(), [](int x) { return x == 29 || x == 30; });
      },
      5s))
      << "the committed tempo never arrived";
  v = Values(korrin->received());
  const auto first = std::find_if(v.begin() + static_cast<long>(beforeCommit), v.end(),
                                  [](int x) { return x == 29 || x == 30; });
  for (auto it = v.begin() + static_cast<long>(beforeCommit); it != first; ++it) {
    EXPECT_TRUE(*it == 34 || *it == 35) << *it;
  }
  EXPECT_TRUE(std::all_of(first, v.end(), [](int x) { return x == 29 || x == 30; }));
  EXPECT_FLOAT_EQ(SavedTempo(), 132.4f);
  EXPECT_EQ(app->close(10s), 0);
}

// 100,000 dumped messages at 75,000 a second. The ticks go on every 50 ms of frames at Korrin:
// they are made in the server's cycle, and a console that held up the window thread once stopped
// them for 1.5 s when they were made there. A gap is measured in the receiver's frames, which the
// dummy driver counts per cycle, so a test server that a loaded machine runs slowly does not widen
// it. The widest gap allowed, 75 ms (3600 frames), leaves room for one cycle the server skipped,
// in every build: the instrumented ones too, whose window thread runs several times slower.
constexpr std::int32_t kWidestGapFrames = 3600;

TEST_F(Stage, ADumpFloodLeavesNoGapBetweenTicks) {
  if (test::testServerIsPipeWire()) {
    GTEST_SKIP() << "PipeWire's JACK library drops MIDI that a cycle's buffer cannot hold";
  }
  WritePrefs(StagePrefs(150.0f, true, 100));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  ASSERT_TRUE(keys->waitConnected(5s));

  // 75,000 a second of the server's frames (16 in 25 frames at 48 kHz), from a tenth of a second
  // on: a server that a loaded machine runs late gets the same flood per cycle, not the backlog of
  // a wall clock that ran on.
  constexpr int kMessages = 100'000;
  const jack_nframes_t floodFrom = korrin->cycleStartFrame();
  const jack_nframes_t start = floodFrom + 4800;
  for (int i = 0; i < kMessages; ++i) {
    // Controller 7 on channel 1: dumped, and nothing the remote control acts on.
    keys->sendAt({0xB0, 7, static_cast<std::uint8_t>(i % 128)},
                 start + static_cast<jack_nframes_t>(static_cast<std::int64_t>(i) * 48000 / 75'000));
  }
  // Both waits are for the server's frames, which a loaded machine runs several times slower than
  // the wall clock (half a second of them took more than 5 s at load 13 to 17): bounded at 60 s.
  ASSERT_TRUE(keys->waitUntilAllSent(60s));
  ASSERT_TRUE(korrin->waitForFrames(48000 / 2, 60s));  // half a second after the last one
  const jack_nframes_t floodTo = korrin->cycleStartFrame();

  const auto got = korrin->received();
  std::vector<jack_nframes_t> frames;
  for (const auto& m : got) {
    if (static_cast<std::int32_t>(m.frame - floodFrom) >= 0 &&
        static_cast<std::int32_t>(floodTo - m.frame) >= 0)
      frames.push_back(m.frame);
  }
  ASSERT_GE(frames.size(), 2u);
  std::int32_t widest = 0;
  for (std::size_t i = 1; i < frames.size(); ++i)
    widest = std::max(widest, static_cast<std::int32_t>(frames[i] - frames[i - 1]));
  RecordProperty("widest_gap_frames", widest);
  RecordProperty("ticks_during_flood", static_cast<int>(frames.size()));
  EXPECT_LE(widest, kWidestGapFrames) << "a gap of " << widest / 48.0 << " ms between ticks during the flood";

  // The remote control still answers: a step up by 2 BPM gives 152, value 35 every tick.
  keys->send({0x90, 50, 32});
  EXPECT_TRUE(korrin->waitUntil(
      [](const auto& all) {
        const std::vector<int> w = Values(all);
        return w.size() >= 4 && std::all_of(w.end() - 4, w.end(), [](int x) { return x == 35; });
      },
      5s));
  EXPECT_EQ(app->close(10s), 0);
}

// Saved in the middle of a pause or a correction, the file holds the tempo the performer comes back
// to, not 0 or the corrected tempo.
TEST_F(Stage, SaveWhilePausedOrCorrectingStoresTheTempoToComeBackTo) {
  struct Row {
    const char* what;
    At button;
  } rows[] = {{"paused", kPause}, {"correcting", kSlowDown}};
  WritePrefs(StagePrefs(133.5f, false, 10000));  // 10 s corrections: the save comes well within one
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Click(row.button);
    EXPECT_FLOAT_EQ(SavedTempo(), 133.5f);
    Click(kPause);  // continue, or end the correction by hand
  }
  EXPECT_EQ(app->close(10s), 0);
}

// Closed during a correction, Korrin's last value is one for the performer's tempo.
TEST_F(Stage, ClosingDuringACorrectionLeavesKorrinAtTheSetTempo) {
  WritePrefs(StagePrefs(133.5f, false, 10000));
  Launch();
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  Click(kSlowDown);  // 123.5 BPM: values 27 and 28 (121 and 125)
  ASSERT_TRUE(korrin->waitUntil(
      [](const auto& got) {
        const std::vector<int> v = Values(got);
        return v.size() >= 2 && std::all_of(v.end() - 2, v.end(), [](int x) { return x == 27 || x == 28; });
      },
      5s))
      << "the correction never showed";
  EXPECT_EQ(app->close(10s), 0);
  // The program's last cycle wrote the value; Korrin reads it in that cycle, after the program's
  // client, and on a loaded machine its thread may not have run yet when the program has exited.
  ASSERT_TRUE(korrin->waitForCycles(2, 60s));
  const std::vector<int> v = Values(korrin->received());
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back(), 30);  // 133.5 without a carry: 133 BPM
}

}  // namespace
}  // namespace velmaro::e2e
