// Pause, the fine corrections and the beat delays, driven through their buttons with time moved by hand.
#include <cstdint>
#include <string>

#include "form_fixture.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tedit.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

namespace velmaro::test {
namespace {

constexpr char kWait[] = " please wait for correction to end...";

class CorrectionForm : public FormTest {
 protected:
  void SetUp() override { Start(); }

  void SetTempo(const char* text) { form->BPMedit->setText(QString(text)); }

  // The busy state as the rest of the program sees it: the flag, the caption and the countdown.
  void ExpectRunning(float bpm) {
    EXPECT_EQ(form->state.bpm, bpm);
    EXPECT_EQ(form->state.savedBpm, 0.0f);
    EXPECT_FALSE(form->state.held);
    EXPECT_FALSE(form->state.busy);
    EXPECT_EQ(form->pauseButton->text(), "PAUSE");
    EXPECT_FALSE(form->correctionTimer->Enabled());
  }
  void ExpectBusy(float bpm, float saved, bool counting) {
    EXPECT_EQ(form->state.bpm, bpm);
    EXPECT_EQ(form->state.savedBpm, saved);
    EXPECT_TRUE(form->state.held);
    EXPECT_TRUE(form->state.busy);
    EXPECT_EQ(form->pauseButton->text(), "CONT!");
    EXPECT_EQ(form->correctionTimer->Enabled(), counting);
  }
  int WaitLines() const {
    int n = 0;
    for (const auto& line : LogLines()) n += line == kWait;
    return n;
  }
};

TEST_F(CorrectionForm, PauseHoldsTheTempoAndContinueBringsItBack) {
  SetTempo("120");
  EXPECT_EQ(form->pauseButton->text(), "&PAUSE");
  form->state.bpmCarry = 7;
  form->pauseButton->Click();
  ExpectBusy(0, 120, false);
  EXPECT_EQ(form->state.bpmCarry, 0.0f);

  form->state.bpmCarry = 7;
  form->pauseButton->Click();
  ExpectRunning(120);
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
  EXPECT_EQ(form->BPMedit->text(), "120");
}

// Every correction button: the tempo during, for exactly its duration, then the held tempo again.
TEST_F(CorrectionForm, EachCorrectionRunsItsTempoForItsDuration) {
  using ButtonOf = TButton* MainWindow::*;
  struct Case {
    const char* name;
    ButtonOf button;
    const char* start;
    float during;
    std::uint32_t ms;
  };
  const Case cases[] = {
      {"|<", &MainWindow::slowDownButton, "120", 110, 100},
      {">|", &MainWindow::speedUpButton, "120", 140, 100},
      {"1/2", &MainWindow::halfBeatButton, "120", 60, 500},
      {"1", &MainWindow::oneBeatButton, "120", 60, 1000},
      {"2", &MainWindow::twoBeatsButton, "120", 60, 2000},
      {"4", &MainWindow::measureButton, "120", 30, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTempo(c.start);
    const float start = form->state.bpm;
    form->state.bpmCarry = 5;
    (form.get()->*c.button)->Click();
    ExpectBusy(c.during, start, true);
    EXPECT_EQ(form->state.bpmCarry, 0.0f);
    EXPECT_EQ(form->correctionTimer->Interval(), c.ms);
    timers.advance(c.ms - 1);
    EXPECT_EQ(form->state.bpm, c.during);
    form->state.bpmCarry = 5;
    timers.advance(1);
    ExpectRunning(start);
    EXPECT_EQ(form->state.bpmCarry, 0.0f);
  }
  EXPECT_EQ(WaitLines(), 0);
}

TEST_F(CorrectionForm, FineCorrectionsWhileBusyOnlyAskToWait) {
  SetTempo("120");
  form->slowDownButton->Click();
  timers.advance(40);
  form->slowDownButton->Click();
  form->speedUpButton->Click();
  EXPECT_EQ(WaitLines(), 2);
  EXPECT_EQ(LogLines().back(), kWait);
  ExpectBusy(110, 120, true);
  timers.advance(60);  // the first correction's countdown was left alone
  ExpectRunning(120);

  form->pauseButton->Click();
  form->speedUpButton->Click();
  form->slowDownButton->Click();
  EXPECT_EQ(WaitLines(), 4);
  ExpectBusy(0, 120, false);
}

TEST_F(CorrectionForm, BeatDelayDuringAPauseActsOnlyOnAChangedField) {
  SetTempo("120");
  form->pauseButton->Click();
  for (TButton* b : {form->halfBeatButton, form->oneBeatButton, form->twoBeatsButton, form->measureButton})
    b->Click();
  ExpectBusy(0, 120, false);
  EXPECT_EQ(WaitLines(), 0);

  // A tempo typed during the pause replaces the held one.
  SetTempo("100");
  form->oneBeatButton->Click();
  ExpectBusy(50, 100, true);
  timers.advance(1200);
  ExpectRunning(100);
}

TEST_F(CorrectionForm, BeatDelayDuringACorrectionStartsFromTheCorrectedTempo) {
  form->delaySpin->setValue(1000);
  SetTempo("120");
  form->slowDownButton->Click();
  timers.advance(300);
  form->oneBeatButton->Click();  // from 110: beat 545 ms
  ExpectBusy(55, 110, true);
  EXPECT_EQ(form->correctionTimer->Interval(), 1090u);
  timers.advance(1089);
  EXPECT_EQ(form->state.bpm, 55.0f);
  timers.advance(1);
  ExpectRunning(110);  // the 120 held before is gone

  // A duration equal to the running countdown's keeps it: from 120 "1" lasts 1000 ms, the same.
  SetTempo("130");
  form->slowDownButton->Click();
  timers.advance(300);
  form->oneBeatButton->Click();
  ExpectBusy(60, 120, true);
  timers.advance(699);
  EXPECT_EQ(form->state.bpm, 60.0f);
  timers.advance(1);
  ExpectRunning(120);
}

TEST_F(CorrectionForm, ZeroCorrectionTimeNeverEndsAndANegativeOneWrapsToUnsigned) {
  SetTempo("120");
  form->delaySpin->setValue(0);
  form->slowDownButton->Click();
  timers.advance(10LL * 24 * 3600 * 1000);
  ExpectBusy(110, 120, true);
  form->pauseButton->Click();
  ExpectRunning(120);

  // -10 asks for 2^32 - 10 ms: counted in full, not taken as "already due".
  form->delaySpin->setValue(-10);
  form->speedUpButton->Click();
  const std::uint32_t expected = 4294967286u;
  EXPECT_EQ(form->correctionTimer->Interval(), expected);
  timers.advance(1);
  timers.advance(static_cast<std::int64_t>(expected) - 2);
  ExpectBusy(140, 120, true);
  timers.advance(1);
  ExpectRunning(120);
}

TEST_F(CorrectionForm, EndingACorrectionByHandStopsItsCountdown) {
  SetTempo("120");
  form->slowDownButton->Click();
  timers.advance(50);
  form->pauseButton->Click();
  ExpectRunning(120);
  timers.advance(100);  // the old countdown would have dropped the tempo to 0 here
  ExpectRunning(120);

  // A pause begun after it is not ended by a stale countdown either.
  form->pauseButton->Click();
  timers.advance(500);
  ExpectBusy(0, 120, false);
  form->pauseButton->Click();

  // A new correction of the same duration lasts its whole duration.
  form->slowDownButton->Click();
  timers.advance(30);
  form->pauseButton->Click();
  timers.advance(30);
  form->speedUpButton->Click();
  timers.advance(99);
  ExpectBusy(140, 120, true);
  timers.advance(1);
  ExpectRunning(120);
}

TEST_F(CorrectionForm, ACorrectionFromZeroRunsAtItsTempoAndReturnsToZero) {
  SetTempo("0");
  form->speedUpButton->Click();
  ExpectBusy(20, 0, true);
  timers.advance(100);
  ExpectRunning(0);

  form->slowDownButton->Click();
  ExpectBusy(-10, 0, true);
  form->pauseButton->Click();
  ExpectRunning(0);

  // A plain pause at 0 holds 0 and gives it back.
  form->pauseButton->Click();
  ExpectBusy(0, 0, false);
  form->pauseButton->Click();
  ExpectRunning(0);
}

TEST_F(CorrectionForm, ABeatTooLongToCountDoesNothing) {
  // Each "4" quarters the tempo. After 28 presses the beat is 500 * 2^54 ms, whose low 32 bits are 0:
  // a correction that never ends. The 29th would need a beat beyond 64 bits.
  SetTempo("120");
  for (int i = 0; i < 28; ++i) form->measureButton->Click();
  const float last = 120.0f / static_cast<float>(1ULL << 56);
  ExpectBusy(last, last * 4, true);
  EXPECT_EQ(form->correctionTimer->Interval(), 0u);
  form->measureButton->Click();
  ExpectBusy(last, last * 4, true);
  EXPECT_TRUE(errors.shown.empty());
  form->pauseButton->Click();
  ExpectRunning(last * 4);
}

// Closing mid-pause or mid-correction: Korrin keeps the last value it got, so that value must be
// the performer's tempo, sent once as the window goes.
TEST_F(CorrectionForm, ClosingEndsAPauseOrCorrectionAndSendsTheTempoOnce) {
  using ButtonOf = TButton* MainWindow::*;
  struct Case {
    const char* what;
    ButtonOf button;
    int extra;  // values sent on closing
  } cases[] = {
      {"paused", &MainWindow::pauseButton, 1},
      {"slowed down", &MainWindow::slowDownButton, 1},
      {"sped up", &MainWindow::speedUpButton, 1},
      {"a beat delay", &MainWindow::halfBeatButton, 1},
      {"running", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    Start();
    ChooseOutput(0);
    SetTempo("133.5");
    form->activeCheck->setChecked(true);
    Ticks(3);
    if (c.button != nullptr) (form.get()->*c.button)->Click();
    Ticks(1);
    const std::size_t before = Sent().size();
    form->close();
    EXPECT_EQ(Sent().size(), before + c.extra);
    EXPECT_EQ(form->state.bpm, 133.5f);
    EXPECT_FALSE(form->state.busy);
    EXPECT_FALSE(form->correctionTimer->Enabled());
    if (c.extra > 0) {
      EXPECT_EQ(form->pauseButton->text(), "PAUSE");
      // 133.5 without a carry: 134 (a tie goes to the even neighbour) sends 133 BPM, value 30.
      EXPECT_EQ(SentValues().back(), 30);
      Ticks(4);  // and it stays the last
      EXPECT_EQ(Sent().size(), before + 1);
    }
  }
}

}  // namespace
}  // namespace velmaro::test
