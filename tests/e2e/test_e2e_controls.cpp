// The performer's controls, the remote control and the preferences file, seen from the peers.
#include <algorithm>

#include "e2e_fixture.h"

namespace velmaro::e2e {
namespace {

// Index of the first value at or after `from` that satisfies `pred`, or -1.
template <typename Pred>
int Find(const std::vector<int>& v, std::size_t from, Pred pred) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (pred(v[i])) return static_cast<int>(i);
  return -1;
}

// True when the last `count` values are all `value`.
bool EndsWithRun(const std::vector<int>& v, int value, std::size_t count) {
  return v.size() >= count &&
         std::all_of(v.end() - static_cast<long>(count), v.end(), [&](int x) { return x == value; });
}

class Controls : public EndToEnd {
 protected:
  void SetUp() override {
    korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
    keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  }
  std::unique_ptr<test::JackPeer> korrin, keys;
};

TEST_F(Controls, FineDelayAt120ShowsAsAShortRunOf110) {
  Launch();
  TypeTempo("120");
  ChooseFirst(kOutCombo, *korrin);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin->waitForCount(8, 5s));
  Click(kSlowDown);
  // The correction's start, its end, and eight ticks after it at the peer.
  int start = -1, end = -1;
  ASSERT_TRUE(korrin->waitUntil(
      [&](const auto& got) {
        const std::vector<int> v = Values(got);
        start = Find(v, 0, [](int x) { return x <= 25; });
        end = start < 0 ? -1 : Find(v, static_cast<std::size_t>(start), [](int x) { return x >= 26; });
        return end > start && v.size() >= static_cast<std::size_t>(end) + 8;
      },
      5s))
      << "the correction did not show and end";
  const std::vector<int> v = Values(korrin->received());
  // 120 BPM sends 26 and 27 (117 and 121 BPM); 110 BPM sends 24 (109) and now and then 25 (113).
  EXPECT_GE(end - start, 1);  // about 100 ms: two ticks, give or take one
  EXPECT_LE(end - start, 3);
  EXPECT_EQ(Find(v, static_cast<std::size_t>(end), [](int x) { return x <= 25; }), -1);
}

TEST_F(Controls, RemoteNotesAndBendReachTheStream) {
  Launch();
  ChooseFirst(kOutCombo, *korrin);
  ChooseFirst(kInCombo, *keys);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  // Note 50 with velocity 32 raises by 2: 152 BPM, exactly value 35 every tick. At 150 the values
  // alternate, so three 35s in a row are the step arriving.
  keys->send({0x90, 50, 32});
  ASSERT_TRUE(korrin->waitUntil([](const auto& got) { return EndsWithRun(Values(got), 35, 3); }, 5s))
      << "the step up never showed";
  const auto n = korrin->received().size();
  ASSERT_TRUE(korrin->waitForCount(n + 6, 5s));
  std::vector<int> v = Values(korrin->received());
  EXPECT_TRUE(std::all_of(v.begin() + static_cast<long>(n), v.end(), [](int x) { return x == 35; }));

  // A bend down to 0 on the input channel: -64 BPM for the delay field's time, then 152 again.
  // That time runs on the window's clock and the ticks on the server's frames, which a loaded test
  // server runs at under half the wall clock's pace: 100 ms could fall between two ticks there,
  // 400 ms covers three. The field takes no typing: 30 steps of 10 up from 100, with the arrow
  // key. Saving the settings shows the window has taken them.
  Click(kDelaySpin);
  app->xdotool("key --clearmodifiers --repeat 30 --delay 10 Up");
  const std::vector<std::uint8_t> saved = SaveDefaults();
  ASSERT_EQ(saved.size(), kPrefsRecordSize);
  ASSERT_EQ(
      DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize>(saved.data(), kPrefsRecordSize)).delayMs,
      400);
  keys->send({0xE0, 0, 0});
  ASSERT_TRUE(korrin->waitUntil(
      [&](const auto& got) {
        const std::vector<int> w = Values(got);
        const int start = Find(w, n, [](int x) { return x < 30; });
        return start >= 0 && Find(w, static_cast<std::size_t>(start), [](int x) { return x == 35; }) > start;
      },
      5s))
      << "the bend correction did not show and end";

  // A flood far past the 1024-event queue, more than it holds in each cycle: the excess is dropped, the
  // program goes on, and a step sent afterwards still arrives. A step that reaches the program while its
  // queue is still full of the flood is dropped like the flood, so it is sent again until one shows; every
  // step that lands lowers the tempo by 1 BPM, and from 151 down to 148 each sends value 34 (148 BPM).
  for (int i = 0; i < 5000; ++i) keys->send({0x90, 60, 1});
  ASSERT_TRUE(keys->waitUntilAllSent(10s));
  const auto beforeStep = korrin->received().size();
  bool stepped = false;
  for (int attempt = 0; attempt < 3 && !stepped; ++attempt) {
    keys->send({0x90, 48, 16});  // down by 1: 151 BPM, values 34 and 35 alternate again
    stepped = korrin->waitUntil(
        [&](const auto& got) {
          const std::vector<int> w = Values(got);
          return std::count(w.begin() + static_cast<long>(beforeStep), w.end(), 34) > 0;
        },
        3s);
  }
  EXPECT_TRUE(stepped) << "no step after the flood ever showed";
  EXPECT_FALSE(app->waitForExit(10ms));  // still running
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(Controls, PreferencesChoosePortsAndStartSendingAtOnceAndSaveWritesThemBack) {
  // transmitter on, output 0 channel 1, input 0 channel 1, no dump, 150.25 BPM, 100 ms
  const std::vector<std::uint8_t> record = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                                            0x00, 0x40, 0x16, 0x43, 0x64, 0x00, 0x00, 0x00};
  WritePrefs(record);
  Launch();
  ASSERT_TRUE(korrin->waitForCount(8, 5s));
  const std::vector<int> v = Values(korrin->received());
  // 150.25: the carry pattern of the stored tempo, not the field's 150.
  EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 8), (std::vector<int>{34, 35, 34, 35, 34, 35, 35, 34}));

  EXPECT_EQ(SaveDefaults(), record);
  EXPECT_EQ(app->close(10s), 0);
}

}  // namespace
}  // namespace velmaro::e2e
