// The real program on the ALSA sequencer, the MIDI system it takes on every desktop with sound,
// against ALSA's own clients: aseqdump sees what a port receives, aplaymidi plays a keyboard's
// notes in, and a clock source of ours schedules timing clock on a sequencer queue. These need a
// usable /dev/snd/seq: elsewhere they report themselves skipped, and in the ALSA guest they fail
// without one. The guest's clock is emulated: they check values and their order, never timing.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/prefs_record.h"
#include "e2e_fixture.h"
#include "support/alsa_clients.h"
#include "support/alsa_sequencer.h"

namespace velmaro::e2e {
namespace {

// The kernel's own client, there with the sequencer: what is written to it comes out of it.
constexpr const char* kMidiThrough = "14:0";
inline constexpr At kConsole = Middle("consoleMemo");

// The ALSA sequencer needs nothing started before the program.
struct NoServer {};

class Alsa : public AppTest<NoServer> {
 protected:
  void SetUp() override {
    VELMARO_REQUIRE_ALSA_SEQUENCER();
    // The guest emulates its processor: the program takes half a minute or more to show its window.
    if (test::InAlsaGuest()) patience = 8;
  }

  // Settings that start the program sending at once to output `out` and listening to input `in`.
  void WriteSettings(std::uint8_t out, std::uint8_t in, bool dump, float bpm) {
    const auto bytes = EncodePrefs(TPrefsRecord{.active = 1,
                                                .outIndex = out,
                                                .outChan = 1,
                                                .inIndex = in,
                                                .inChan = 1,
                                                .dump = static_cast<std::uint8_t>(dump),
                                                .tempo = bpm,
                                                .delayMs = 100});
    WritePrefs({bytes.begin(), bytes.end()});
  }

  // Plays `events` into Midi Through, the program's input in these tests.
  void Play(const std::vector<test::TimedMessage>& events) {
    const std::filesystem::path file = folder.path() / "play.mid";
    test::WriteMidiFile(file, events);
    ASSERT_TRUE(test::PlayMidiFile(file, kMidiThrough, 20s)) << "aplaymidi did not play the file";
  }

  // The console pane's lines, as the performer would copy them out of it.
  std::vector<std::string> ConsoleLines() {
    Click(kConsole);
    app->xdotool("key --clearmodifiers ctrl+a ctrl+c");
    const std::string text = Capture("timeout 5 xclip -o -selection clipboard -display " + display.name());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits (bounded) until the console holds `wanted` in that order, other lines between them
  // allowed; the lines last read.
  std::vector<std::string> WaitForConsole(const std::vector<std::string>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines = ConsoleLines();
    while (!InOrder(lines, wanted) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);  // a copy of the console a fifth of a second, bounded above
      lines = ConsoleLines();
    }
    return lines;
  }
  static bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const std::string& w : wanted) {
      at = std::find(at, lines.end(), w);
      if (at == lines.end()) return false;
      ++at;
    }
    return true;
  }
};

bool EndsWithRun(const std::vector<int>& v, int value, std::size_t count) {
  return v.size() >= count &&
         std::all_of(v.end() - static_cast<long>(count), v.end(), [&](int x) { return x == value; });
}

// 150.25 BPM from the stored settings at Midi Through, seen by aseqdump and arecordmidi on the other
// side of it: the carry pattern of the stored tempo from the first tick on, on channel 1, nothing
// else, and no burst.
TEST_F(Alsa, StoredSettingsSendTheTempoThroughMidiThrough) {
  test::AlsaDump through(folder.path(), kMidiThrough);
  test::AlsaRecord recorded(folder.path(), kMidiThrough);
  WriteSettings(0, 0, false, 150.25f);  // Midi Through both ways: the first port of each list
  Launch();
  ASSERT_TRUE(through.waitForCount(40, 30s * patience)) << "no ticks came out of Midi Through";
  const std::vector<int> v = through.tickValues();
  EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 8), (std::vector<int>{34, 35, 34, 35, 34, 35, 35, 34}));
  for (int x : v) EXPECT_TRUE(x == 34 || x == 35) << x << " (-1: not a tick on channel 1)";
  EXPECT_EQ(app->close(10s * patience), 0);

  // The sequencer's stamps: the same ticks in the same order, and never more often than one each
  // 50 ms (a wake-up that comes late skips its tick rather than sending a burst). The guest may
  // run late, so fewer ticks are fine; how late each one is is not looked at.
  const std::vector<test::AlsaRecord::Stamped> stamped = recorded.finish();
  ASSERT_GE(stamped.size(), v.size()) << "arecordmidi recorded fewer ticks than aseqdump saw";
  for (std::size_t i = 0; i < v.size(); ++i)
    EXPECT_EQ(stamped[i].bytes, (std::vector<std::uint8_t>{0xB0, 0x01, static_cast<std::uint8_t>(v[i])}))
        << i;
  const std::uint64_t span = stamped.back().ms - stamped.front().ms;
  // A tick's first and last wake-up may each be late by a few milliseconds: two ticks of slack.
  EXPECT_LE(stamped.size() - 1, span / 50 + 2) << stamped.size() << " ticks in " << span << " ms";
}

// A keyboard's notes through Midi Through: 50 and 48 step the tempo, a bend starts a correction,
// three notes 49 tap it, and with "dump MIDI" ticked the rest shows in the console.
TEST_F(Alsa, RemoteNotesBendTapsAndDumpFromAnInputPort) {
  test::AlsaDump korrin(folder.path());  // after Midi Through: the second output
  WriteSettings(1, 0, true, 150.0f);
  Launch();
  ASSERT_TRUE(korrin.waitForCount(4, 30s)) << "no ticks at aseqdump";

  // Note 50, velocity 32: up by 2 to 152 BPM, value 35 every tick (150 alternates 34 and 35).
  Play({{0, {0x90, 50, 32}}});
  ASSERT_TRUE(korrin.waitUntil([](const auto& v) { return EndsWithRun(v, 35, 6); }, 10s)) << "no step up";
  // Note 48, velocity 32: down by 2, back to 150 and its alternation.
  std::size_t from = korrin.tickValues().size();
  Play({{0, {0x90, 48, 32}}});
  ASSERT_TRUE(korrin.waitUntil(
      [&](const auto& v) {
        return v.size() > from + 1 && std::count(v.begin() + long(from), v.end(), 34) > 0;
      },
      10s))
      << "no step down";
  EXPECT_NEAR(SavedTempo(), 150.0f, 1e-6);

  // A bend to 0 on the input channel: -64 BPM for 100 ms, then 150 again.
  from = korrin.tickValues().size();
  Play({{0, {0xE0, 0, 0}}});
  ASSERT_TRUE(korrin.waitUntil(
      [&](const auto& v) {
        const auto low =
            std::find_if(v.begin() + long(from), v.end(), [](int x) { return x >= 0 && x < 30; });
        return low != v.end() && std::find(low, v.end(), 34) != v.end();
      },
      10s))
      << "the bend correction did not show and end";

  // Three taps half a second apart (96 ticks of the file at 120 BPM): the tempo of the taps. The
  // program times a tap when it handles it, on an emulated clock here, so only roughly 120.
  Play({{0, {0x90, 49, 100}}, {96, {0x90, 49, 100}}, {96, {0x90, 49, 100}}});
  EXPECT_NEAR(WaitForTempo(120.0, 12.0, 10s), 120.0f, 12.0f);

  // What the remote control does not act on is dumped: a controller on channel 2, another note,
  // a bend with a low part.
  Play({{0, {0xB1, 7, 100}}, {10, {0x90, 60, 100}}, {10, {0xE0, 5, 64}}});
  const std::vector<std::string> wanted = {"BPM skip/stop -64", "tap", "176 [chn 2] = 7, 100",
                                           "144 = NOTE #60, vol=100", "224:5 = 64"};
  const std::vector<std::string> lines = WaitForConsole(wanted);
  EXPECT_TRUE(InOrder(lines, wanted)) << ::testing::PrintToString(lines);
  EXPECT_EQ(app->close(10s * patience), 0);
}

// A port that appears while the program runs is appended to the output list, and once chosen it
// gets the tempo.
TEST_F(Alsa, APortThatAppearsAfterStartIsListedLastAndGetsTheTempoOnceChosen) {
  Launch();
  Click(kActiveCheck);
  test::AlsaDump late(folder.path());
  // The list grows when the sequencer announces the port; until then the last entry is Midi Through.
  bool chosen = false;
  for (int attempt = 0; attempt < 10 && !chosen; ++attempt) {
    PickFromList(kOutCombo, "End Return");
    chosen = late.waitForCount(2, 3s);
  }
  ASSERT_TRUE(chosen) << "the new port never got the tempo";
  for (int v : late.tickValues()) EXPECT_TRUE(v == 34 || v == 35) << v;  // 150 BPM
  EXPECT_EQ(app->close(10s * patience), 0);
}

// "calc from MIDI signal" fed by clocks that the sequencer spaces on a queue: the tempo settles on
// the clock's, holds to the bit at Stop, and follows again after Continue and after Start.
TEST_F(Alsa, FollowsClocksScheduledOnASequencerQueueThroughStopContinueAndStart) {
  test::AlsaDump korrin(folder.path());         // the second output, after Midi Through
  test::AlsaClockSource clock("clock source");  // the second input, after Midi Through
  clock.start(132.4);
  WriteSettings(1, 1, false, 150.0f);
  Launch();
  Click(kFollowClock);
  EXPECT_NEAR(WaitForTempo(132.4, 0.05, 30s), 132.4, 0.05);

  clock.stop();
  ASSERT_TRUE(korrin.waitForCount(korrin.tickValues().size() + 4, 10s));  // the last clocks handled
  // The tempo settled within 0.05 above; the refinements after it follow clocks stamped by the
  // guest's emulated clock, which wander by a few hundredths more (132.45 seen once).
  const float held = SavedTempo();
  EXPECT_NEAR(held, 132.4f, 0.1f);
  ASSERT_TRUE(korrin.waitForCount(korrin.tickValues().size() + 20, 10s));
  EXPECT_EQ(SavedTempo(), held) << "the tempo moved after the clock stopped";

  clock.resume(90.0);
  EXPECT_NEAR(WaitForTempo(90.0, 0.05, 30s), 90.0, 0.05);
  clock.stop();
  clock.start(174.5);
  EXPECT_NEAR(WaitForTempo(174.5, 0.05, 30s), 174.5, 0.05);
  EXPECT_EQ(app->close(10s * patience), 0);
}

// A chosen port that goes and comes back under its name while the program runs: its peer exits
// and starts again. The console's and the dialog's words are read from the program's standard
// error, where it copies them when asked.
class AlsaReconnect : public Alsa {
 protected:
  std::size_t ConsoleSaid(const std::string& line) { return Said("velmaro.console", line); }
  // Waits (bounded) until the console has said `line` `count` times.
  bool WaitForConsoleLine(const std::string& line, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s * patience;
    while (ConsoleSaid(line) < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);  // polling the file the program writes, bounded above
    }
    return true;
  }

  // The standard error dialogs on screen: they carry the application title alone.
  std::size_t Dialogs() {
    std::istringstream ids(app->xdotool("search --onlyvisible --name '^Velmaro$' 2>/dev/null"));
    std::size_t n = 0;
    for (std::string id; std::getline(ids, id);) n += !id.empty();
    return n;
  }
  void DismissDialog() {
    ASSERT_TRUE(app->waitForWindow("Velmaro", 10s * patience)) << "the loss was never reported";
    app->xdotool("key --clearmodifiers Return");
    const auto deadline = std::chrono::steady_clock::now() + 5s * patience;
    while (Dialogs() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Dialogs(), 0u) << "the dialog did not go away";
  }

  // The index "save defaults" stores for each list after its last entry is chosen: the entry
  // count less one.
  std::pair<int, int> LastEntries() {
    PickFromList(kOutCombo, "End Return");
    PickFromList(kInCombo, "End Return");
    const std::vector<std::uint8_t> saved = SaveDefaults();
    if (saved.size() != kPrefsRecordSize) return {-1, -1};
    const TPrefsRecord record =
        DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize>(saved.data(), kPrefsRecordSize));
    return {record.outIndex, record.inIndex};
  }
};

// Korrin's port (aseqdump's own, the second output) and the keyboard (ours, the second input) both
// go and come back. The sequencer numbers a client that starts the lowest number free, which is
// often not its old one (a client opened meanwhile, the program's own reconnection among them,
// takes it): here each comes back under another number for sure, its old one held meanwhile.
// The output's loss is the dialog, once; the input's a console line, once; each entry is opened
// again by itself with its line, under the name it was listed with; the ticks reach the new
// aseqdump, note 50 from the new keyboard steps the tempo, and neither list grows.
TEST_F(AlsaReconnect, PeersRestartedUnderTheirNamesAreToldOnceAndReconnected) {
  auto korrin = std::make_unique<test::AlsaDump>(folder.path());
  auto keys = std::make_unique<test::AlsaKeys>("keys");
  const std::string korrinName = test::AlsaPortFullName("aseqdump", "aseqdump");
  const std::string keysName = test::AlsaPortFullName("keys", "out");
  ASSERT_FALSE(korrinName.empty());
  ASSERT_FALSE(keysName.empty());
  WriteSettings(1, 1, false, 150.0f);
  LaunchLogged("velmaro.console.info=true;velmaro.dialog.info=true");
  ASSERT_TRUE(korrin->waitForCount(4, 30s * patience)) << "no ticks at aseqdump";
  ASSERT_TRUE(keys->waitSubscribed(10s * patience)) << "the keyboard was never listened to";
  EXPECT_EQ(ConsoleSaid("[" + korrinName + "] opened."), 1u);
  EXPECT_EQ(ConsoleSaid("[" + keysName + "] opened."), 1u);

  korrin.reset();
  DismissDialog();
  const std::string goneText = "The MIDI device " + korrinName + " is no longer connected.";
  EXPECT_EQ(Said("velmaro.dialog", goneText), 1u);
  keys.reset();
  ASSERT_TRUE(WaitForConsoleLine("[" + keysName + "] gone.", 1));

  // Their old numbers stay taken until both are back (the program's own reconnection would take
  // the keyboard's otherwise, as it did when this test first ran).
  const test::AlsaClientNumberHold korrinHeld(korrinName), keysHeld(keysName);
  ASSERT_TRUE(korrinHeld.holds()) << korrinName << ": its number was taken before aseqdump ended";
  ASSERT_TRUE(keysHeld.holds()) << keysName << ": its number was taken before the keyboard went";
  korrin = std::make_unique<test::AlsaDump>(folder.path());
  ASSERT_NE(test::AlsaPortFullName("aseqdump", "aseqdump"), korrinName);
  ASSERT_TRUE(WaitForConsoleLine("[" + korrinName + "] opened.", 2));
  ASSERT_TRUE(korrin->waitForCount(4, 10s * patience)) << "no ticks after aseqdump came back";
  for (int v : korrin->tickValues()) EXPECT_TRUE(v == 34 || v == 35) << v;  // 150 BPM

  keys = std::make_unique<test::AlsaKeys>("keys");
  ASSERT_NE(test::AlsaPortFullName("keys", "out"), keysName);
  ASSERT_TRUE(WaitForConsoleLine("[" + keysName + "] opened.", 2));
  ASSERT_TRUE(keys->waitSubscribed(10s * patience)) << "the keyboard that came back is not listened to";
  // Note 50, velocity 32: up by 2 to 152 BPM, 35 on every tick, which 150 never sends 6 times running.
  keys->send({0x90, 50, 32});
  EXPECT_TRUE(korrin->waitUntil([](const auto& v) { return EndsWithRun(v, 35, 6); }, 10s * patience))
      << "note 50 from the keyboard that came back did not step the tempo";

  EXPECT_EQ(Dialogs(), 0u);
  EXPECT_EQ(Said("velmaro.dialog", goneText), 1u) << "the output's loss was told more than once";
  EXPECT_EQ(ConsoleSaid("[" + keysName + "] gone."), 1u) << "the input's loss was told more than once";
  EXPECT_EQ(LastEntries(), std::make_pair(1, 1)) << "an entry was appended for a port that came back";
  EXPECT_EQ(app->close(10s * patience), 0);
}

}  // namespace
}  // namespace velmaro::e2e
