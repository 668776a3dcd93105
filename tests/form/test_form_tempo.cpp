// The tempo field, its steps and the transmitter, driven as the performer drives them.
#include <QtTest/qtestspontaneevent.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>

#include "form_fixture.h"
#include "midi/TMidiOutput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tedit.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

namespace velmaro::test {
namespace {

// Runs the tempo field, the transmitter and the output choice of a window that is really shown,
// since focus, keys and wheel turns need one. A tempo comes in as typed text, a step, a tap or
// text set by the program, and the tests read it back from the field, `form->state` and the
// messages the fake MIDI records. Text set by the program counts at once, typed text only when
// committed. Time moves by hand: `clock` for the taps, `timers` and `Ticks` for the transmitter. A
// tick sends nothing until an output has been chosen.
class TempoForm : public FormTest {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against a window
  // that never appeared.
  void SetUp() override {
    Start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  // A turn as the window system delivers it over a control (the "Speed" group unless told):
  // spontaneous, so Qt would hand it on to the parents while nobody takes it.
  void Wheel(int delta, QWidget* over = nullptr) {
    // The default is filled in here because a default argument cannot name a non-static member
    // such as `form`.
    if (over == nullptr) over = form->speedGroup;
    const QPoint at = over->rect().center();
    // The turn goes into the angle delta, where Qt counts 120 for one notch of a common wheel; the
    // pixel delta stays null.
    QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.setTimestamp(++wheelTime_);
    // Qt offers no public setter for this flag, hence the helper from its test header. The event
    // then goes straight to notify(), because sendEvent() would clear the flag again.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(over, &event);
  }
  quint64 wheelTime_ = 0;
};

// The second step down shows where a step starts: from the tempo in use, 0.25, which gives "0".
// Starting from the text "-0.25" it would give "-0.5".
TEST_F(TempoForm, StepsFromZeroWriteTheSignAndReadItsMagnitude) {
  form->BPMedit->setText(QString("0"));
  EXPECT_EQ(form->state.bpm, 0.0f);
  form->stepDownButton->Click();
  EXPECT_EQ(form->BPMedit->text(), "-0.25");
  EXPECT_EQ(form->state.bpm, 0.25f);
  form->stepDownButton->Click();
  EXPECT_EQ(form->BPMedit->text(), "0");
  EXPECT_EQ(form->state.bpm, 0.0f);
  form->stepUpButton->Click();
  EXPECT_EQ(form->BPMedit->text(), "0.25");
}

TEST_F(TempoForm, ArrowKeysEnterAndTheWheelStepByAQuarter) {
  form->BPMedit->setFocus();
  QTest::keyClick(form->BPMedit, Qt::Key_Up);
  EXPECT_EQ(form->BPMedit->text(), "150.25");
  EXPECT_EQ(form->state.bpm, 150.25f);
  QTest::keyClick(form->BPMedit, Qt::Key_Down);
  QTest::keyClick(form->BPMedit, Qt::Key_Down);
  EXPECT_EQ(form->BPMedit->text(), "149.75");

  // Enter re-reads the unchanged text: only the carry goes.
  form->state.bpmCarry = 3;
  // The carry was set to 3 by hand so that its reset shows; the tempo alone could not tell whether
  // Enter did anything.
  QTest::keyClick(form->BPMedit, Qt::Key_Return);
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
  EXPECT_EQ(form->state.bpm, 149.75f);

  // Once per 120 units, away from the user raises; finer movements add up.
  Wheel(120);
  EXPECT_EQ(form->state.bpm, 150.0f);
  Wheel(60);
  EXPECT_EQ(form->state.bpm, 150.0f);
  Wheel(60);
  EXPECT_EQ(form->state.bpm, 150.25f);
  // One event of two notches makes two steps, 150.25 to 149.75.
  Wheel(-240);
  EXPECT_EQ(form->state.bpm, 149.75f);
}

// The lists stand where a stray turn would move them: the output on its last entry, the input on
// its first. Two turns down and one up leave each case a quarter lower, so a turn that was lost or
// counted twice shows in the tempo.
TEST_F(TempoForm, WheelStepsTheTempoAndNeverChoosesADeviceWhateverHasTheFocus) {
  ChooseOutput(1);  // a turn away from the user would choose a list's previous entry,
  ChooseInput(0);   // one toward the user its next one
  const auto linesBefore = LogLines();
  struct Case {
    const char* what;
    QWidget* focus;
    QWidget* over;
  } cases[] = {
      {"field focused, over the output list", form->BPMedit, form->outCombo},
      {"output list focused, over the field", form->outCombo, form->BPMedit},
      {"output list focused, over itself", form->outCombo, form->outCombo},
      {"input list focused, over the field", form->inCombo, form->BPMedit},
      {"input list focused, over itself", form->inCombo, form->inCombo},
  };
  float bpm = form->state.bpm;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.focus->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), c.focus);
    Wheel(-120, c.over);
    Wheel(-120, c.over);
    Wheel(120, c.over);
    bpm -= 0.25f;
    EXPECT_EQ(form->state.bpm, bpm);
    EXPECT_EQ(form->outCombo->ItemIndex(), 1);
    EXPECT_EQ(form->inCombo->ItemIndex(), 0);
  }
  EXPECT_EQ(form->midiOutput->DeviceID(), 1);
  // The indexes alone could miss a move: an input list going from 0 to 1 and back to 0 ends where
  // it began. Each device opened on the way would have left a line here.
  EXPECT_EQ(LogLines(), linesBefore);  // no device closed and opened again
}

// The turns go to the viewport, the widget that receives a scroll area's wheel events. The turn at
// the end matters most: a console with nothing left to scroll must still not let it through to the
// tempo.
TEST_F(TempoForm, WheelOverTheConsoleScrollsItAndLeavesTheTempo) {
  for (int i = 0; i < 100; ++i) form->Log("line " + std::to_string(i));
  QScrollBar* bar = form->consoleMemo->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  for (QWidget* focus : {static_cast<QWidget*>(form->BPMedit), static_cast<QWidget*>(form->consoleMemo)}) {
    SCOPED_TRACE(focus == form->BPMedit ? "field focused" : "console focused");
    focus->setFocus();
    bar->setValue(bar->maximum());              // where the newest line put it
    Wheel(120, form->consoleMemo->viewport());  // away from the user: back up the text
    EXPECT_LT(bar->value(), bar->maximum());
    bar->setValue(bar->maximum());
    Wheel(-120, form->consoleMemo->viewport());  // at the end already: nothing moves at all
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(form->state.bpm, 150.0f);
    EXPECT_EQ(form->BPMedit->text(), "150.000");
  }
}

// The cases build on each other. 501 ms is chosen because 60000 / 501 = 119.7604... has a long
// text, where 500 ms would give the short "120"; the two small steps after it keep the text long.
TEST_F(TempoForm, ProgramSetTempoShowsFromItsStart) {
  ChooseInput(0);
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"three taps 501 ms apart",
       [&] {
         for (int i = 0; i < 3; ++i) {
           clock.advance(501);
           form->tapButton->Click();
         }
       }},
      {"a step from there", [&] { form->stepUpButton->Click(); }},
      {"a remote step",
       [&] {
         // Note 50 is the D3 that the console's usage text gives for BPM++.
         ASSERT_TRUE(midi.inject({0x90, 50, 1}));
         Pump();
       }},
  };
  form->BPMedit->setFocus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString before = form->BPMedit->text();
    c.act();
    ASSERT_NE(form->BPMedit->text(), before);
    ASSERT_GT(form->BPMedit->text().size(), 10);  // longer than the field is wide
    EXPECT_EQ(form->BPMedit->cursorPosition(), 0);
    const QRect caret = form->BPMedit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    EXPECT_LT(caret.left(), form->BPMedit->width() / 4);  // the start is in view
  }
}

// Built on FormTest because the separator has to be set before Start(), which TempoForm's SetUp
// has already called by the time a test body runs.
TEST_F(FormTest, TempoTextUsesTheSeparatorHandedIn) {
  separator = ',';  // a German desktop
  Start();
  form->stepUpButton->Click();
  EXPECT_EQ(form->BPMedit->text(), "150,25");
  EXPECT_EQ(form->state.bpm, 150.25f);
  // Taps 400 ms apart give 60000 / 400 = 150, a whole number, so no separator is written until the
  // next step.
  for (int i = 0; i < 3; ++i) {
    clock.advance(400);
    form->tapButton->Click();
  }
  EXPECT_EQ(form->BPMedit->text(), "150");
  form->stepDownButton->Click();
  EXPECT_EQ(form->BPMedit->text(), "149,75");
}

TEST_F(TempoForm, TypingStopsAtSixCharactersButProgramTextStaysWhole) {
  form->BPMedit->setFocus();
  // The cursor goes to the end without selecting: a selection would be replaced by the "9" and so
  // make room for it.
  form->BPMedit->end(false);
  QTest::keyClicks(form->BPMedit, "9");  // "150.000" has 7 already
  EXPECT_EQ(form->BPMedit->text(), "150.000");
  form->BPMedit->selectAll();
  QTest::keyClicks(form->BPMedit, "12345678");
  EXPECT_EQ(form->BPMedit->text(), "123456");
  QTest::keyClick(form->BPMedit, Qt::Key_Return);
  EXPECT_EQ(form->state.bpm, 123456.0f);
  // A sixteenth is still exact in a float of this size, so the text of 11 characters comes out
  // without rounding noise.
  form->StepTempo(0.0625);
  EXPECT_EQ(form->BPMedit->text(), "123456.0625");
}

// Types `text` over the whole field, as the performer does after selecting it.
void TypeOver(TEdit* field, const char* text) {
  field->setFocus();
  field->selectAll();
  // The explicit delete is what makes an empty `text` work: typing nothing over a selection would
  // leave the old text standing.
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// 150 lies between two controller steps, so 34 and 35 take turns. That unbroken alternation over
// seven ticks shows that none of the half-typed numbers, 1, 13 or 132, was ever used.
TEST_F(TempoForm, TypedTextReachesKorrinOnlyOnceCommitted) {
  ChooseOutput(0);
  form->activeCheck->setChecked(true);
  Ticks(2);
  form->BPMedit->setFocus();
  form->BPMedit->selectAll();
  // Every keystroke on the way to 132.4: the ticks in between go on sending 150.
  for (const char* key : {"1", "3", "2", ".", "4"}) {
    QTest::keyClicks(form->BPMedit, key);
    Ticks(1);
  }
  EXPECT_EQ(form->BPMedit->text(), "132.4");
  EXPECT_EQ(form->state.bpm, 150.0f);
  EXPECT_EQ(SentValues(), (std::vector<int>{34, 35, 34, 35, 34, 35, 34}));
  form->state.bpmCarry = 1;
  QTest::keyClick(form->BPMedit, Qt::Key_Return);
  EXPECT_EQ(form->state.bpm, 132.4f);
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
  Ticks(1);
  EXPECT_EQ(SentValues().back(), 29);  // 129 BPM, the highest step at or below 132
}

// Comma and point are both taken as the separator, and accepted text stays as it was typed.
// Refused text gives way to the last good text, and tempo and carry stay untouched. A typed minus
// is refused, although a step may write one itself.
TEST_F(TempoForm, CommittedTextThatIsNoPlainNumberChangesNothing) {
  struct Case {
    const char* typed;
    float bpm;  // afterwards, from 150
    const char* shown;
  } cases[] = {
      {"132.4", 132.4f, "132.4"}, {"132,4", 132.4f, "132,4"}, {"", 150, "150.000"},
      {"abc", 150, "150.000"},    {"1e3", 150, "150.000"},    {"132.4.", 150, "150.000"},
      {"132,4,", 150, "150.000"}, {"13 2", 150, "150.000"},   {"-5", 150, "150.000"},
  };
  for (const auto commit : {"Return", "Enter", "leaving the field"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(commit) + ", typed \"" + c.typed + "\"");
      form->BPMedit->setText(QString("150.000"));
      // Set after setText(), which may clear the carry. Afterwards 2 means the commit was refused
      // and 0 that it was taken.
      form->state.bpmCarry = 2;
      TypeOver(form->BPMedit, c.typed);
      ASSERT_EQ(form->BPMedit->text(), c.typed);
      EXPECT_EQ(form->state.bpm, 150.0f);  // typing alone changes nothing
      // `commit` is a plain character pointer, so one side is made a std::string to compare the
      // text and not the addresses.
      if (commit == std::string("Return")) {
        QTest::keyClick(form->BPMedit, Qt::Key_Return);
      } else if (commit == std::string("Enter")) {
        QTest::keyClick(form->BPMedit, Qt::Key_Enter, Qt::KeypadModifier);
      } else {
        // Moving the focus to the tap button is no tap, so only the commit can change the tempo
        // here.
        form->tapButton->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), form->tapButton);
      }
      EXPECT_EQ(form->BPMedit->text(), c.shown);
      EXPECT_EQ(form->state.bpm, c.bpm);
      EXPECT_EQ(form->state.bpmCarry, c.bpm == 150 ? 2.0f : 0.0f);
    }
  }
}

TEST_F(TempoForm, EscapePutsTheRunningTempoBackAndStepsStartFromIt) {
  form->stepUpButton->Click();
  TypeOver(form->BPMedit, "99");
  QTest::keyClick(form->BPMedit, Qt::Key_Escape);
  EXPECT_EQ(form->BPMedit->text(), "150.25");
  EXPECT_EQ(form->state.bpm, 150.25f);
  QTest::keyClick(form->BPMedit, Qt::Key_Return);  // nothing typed: Enter only drops the carry
  EXPECT_EQ(form->state.bpm, 150.25f);

  // A step while text waits: at once, from the running tempo, and the typed text is gone.
  TypeOver(form->BPMedit, "99");
  // The step gives 150.25 + 0.25 = 150.5; from the waiting "99" it would have been 99.25.
  QTest::keyClick(form->BPMedit, Qt::Key_Up);
  EXPECT_EQ(form->BPMedit->text(), "150.5");
  EXPECT_EQ(form->state.bpm, 150.5f);
  form->tapButton->setFocus();  // leaving the field has nothing left to commit
  EXPECT_EQ(form->state.bpm, 150.5f);
}

// A pause sets the running tempo to 0 and keeps the old one in `savedBpm`, while the field goes on
// showing it. Refused text must therefore bring back the field's earlier text, not the running 0,
// and must not end the pause.
TEST_F(TempoForm, WhilePausedARefusedTextShowsTheFieldAgainAndKeepsThePause) {
  form->pauseButton->Click();
  ASSERT_EQ(form->state.bpm, 0.0f);
  TypeOver(form->BPMedit, "1.2.3");
  QTest::keyClick(form->BPMedit, Qt::Key_Return);
  EXPECT_EQ(form->BPMedit->text(), "150.000");
  EXPECT_EQ(form->state.bpm, 0.0f);
  EXPECT_EQ(form->state.savedBpm, 150.0f);
  EXPECT_TRUE(form->state.busy);
}

TEST_F(TempoForm, ChosenDeviceGetsControllerOneEveryFiftyMilliseconds) {
  ChooseOutput(0);
  EXPECT_EQ(LogLines().back(), "[Korrin In] opened.");
  form->activeCheck->setChecked(true);
  Ticks(1);
  ASSERT_EQ(Sent().size(), 1u);
  // A control change on channel 1: status 0xB0, controller 1, then the tempo's value.
  EXPECT_EQ(Sent()[0], (std::vector<std::uint8_t>{0xB0, 0x01, 34}));
  Ticks(3);
  EXPECT_EQ(SentValues(), (std::vector<int>{34, 35, 34, 35}));
  EXPECT_EQ(midi.sent().back().device, 0);

  // Ticking the switch again does not restart the rhythm; unticking stops it.
  timers.advance(30);
  // The handler is called directly while the box stays checked. 30 + 20 ms complete the running
  // period of 50, so the fifth message is due; a restarted timer would still have 30 ms to go.
  form->activeCheckClick(form->activeCheck);
  timers.advance(20);
  EXPECT_EQ(Sent().size(), 5u);
  form->activeCheck->setChecked(false);
  Ticks(4);
  EXPECT_EQ(Sent().size(), 5u);
}

TEST_F(TempoForm, ChannelSixteenSendsBFAndAHalfTypedChannelStaysInRange) {
  ChooseOutput(1);
  form->activeCheck->setChecked(true);
  form->outChanSpin->setValue(16);
  EXPECT_EQ(form->state.outChannel, 16);
  Ticks(1);
  EXPECT_EQ(Sent().back()[0], 0xBF);
  // While typed text stands outside 1..16 the channel used is held at the nearer end.
  form->outChanSpin->setText("0");
  // The state keeps the number as typed and only the sent status byte is held in range. Unheld,
  // channel 0 would give 0xAF and channel 17 would give 0xC0, which are other kinds of MIDI
  // message.
  EXPECT_EQ(form->state.outChannel, 0);
  Ticks(1);
  EXPECT_EQ(Sent().back()[0], 0xB0);
  form->outChanSpin->setText("17");
  Ticks(1);
  EXPECT_EQ(Sent().back()[0], 0xBF);
}

TEST_F(TempoForm, ChoosingTheSameDeviceReopensIt) {
  ChooseOutput(0);
  ChooseOutput(0);
  EXPECT_EQ(midi.outputsOpened(), 2);
  // Two opens but one connection left: the first was closed, not leaked, when the same entry was
  // chosen again.
  EXPECT_EQ(midi.openOutputCount(), 1);
  const auto lines = LogLines();
  EXPECT_EQ(lines[lines.size() - 2], "[Korrin In] opened.");
  EXPECT_EQ(lines.back(), "[Korrin In] opened.");
}

TEST_F(TempoForm, FailedOpenLogsAndSendsNothingUntilAChoiceSucceeds) {
  form->activeCheck->setChecked(true);
  midi.failNextOpen();
  ChooseOutput(0);
  EXPECT_EQ(LogLines().back(), "ERORR OPENING HARDWARE!!!");
  Ticks(2);
  EXPECT_TRUE(midi.sent().empty());
  // The switch stayed on through the failure, so the next tick sends without it being touched. A
  // refused open is told in the console only, never in the dialog.
  ChooseOutput(1);
  Ticks(1);
  EXPECT_EQ(midi.sent().size(), 1u);
  EXPECT_TRUE(errors.shown.empty());
}

TEST_F(TempoForm, ADeviceGoneSinceStartIsAnInvalidDeviceInTheDialog) {
  // Changed without an announcement, so the window's list still offers the second entry although
  // the system no longer has it.
  midi.setOutputDevices({"Korrin In"});
  ChooseOutput(1);
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Invalid device ID."}));
  EXPECT_FALSE(form->midiOutput->IsOpen());
  EXPECT_EQ(LogLines().back(), "not found");  // no console line for it
}

TEST_F(TempoForm, AFailingSendIsReportedOnceAndAFreshChoiceRecovers) {
  ChooseOutput(0);
  form->activeCheck->setChecked(true);
  midi.failSends("device vanished");
  Ticks(5);
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"device vanished."}));
  // The first failed send closes the output, which is why the other four ticks have nothing to
  // report.
  EXPECT_FALSE(form->midiOutput->IsOpen());
  EXPECT_TRUE(form->tickTimer->Enabled());  // the transmitter itself goes on

  midi.stopFailingSends();
  ChooseOutput(0);
  Ticks(1);
  EXPECT_EQ(midi.sent().size(), 1u);
  EXPECT_EQ(errors.shown.size(), 1u);
}

TEST_F(TempoForm, TypingANewTempoResetsTheCarryAndSendsItsValueAtOnce) {
  ChooseOutput(0);
  form->activeCheck->setChecked(true);
  form->BPMedit->setText(QString("15"));
  Ticks(3);
  EXPECT_EQ(SentValues(), (std::vector<int>{0, 0, 0}));
  // Value 0 stands for 16 BPM, the lowest that can be sent, so every tick at 15 overshoots by 1
  // and three ticks owe -3.
  EXPECT_EQ(form->state.bpmCarry, -3.0f);
  form->BPMedit->setText(QString("600"));
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
  Ticks(1);
  EXPECT_EQ(SentValues().back(), 127);
  // 127 stands for 512 BPM, and 600 - 512 = 88 is carried on. Had the old -3 survived the new
  // tempo, this would be 85.
  EXPECT_EQ(form->state.bpmCarry, 88.0f);
}

}  // namespace
}  // namespace velmaro::test
