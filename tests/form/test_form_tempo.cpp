// The tempo field, its steps and the transmitter, driven as the performer drives them.
#include <QtTest/qtestspontaneevent.h>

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

class TempoForm : public FormTest {
 protected:
  void SetUp() override {
    Start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  // A turn as the window system delivers it over a control (the console unless told): spontaneous,
  // so Qt would hand it on to the parents while nobody takes it.
  void Wheel(int delta, QWidget* over = nullptr) {
    if (over == nullptr) over = form->consoleMemo->viewport();
    const QPoint at = over->rect().center();
    QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.setTimestamp(++wheelTime_);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(over, &event);
  }
  quint64 wheelTime_ = 0;
};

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
  Wheel(-240);
  EXPECT_EQ(form->state.bpm, 149.75f);
}

TEST_F(TempoForm, WheelOverTheDeviceListsStepsTheTempoAndLeavesTheChosenPortsAlone) {
  ChooseOutput(1);  // a turn away from the user would choose the list's previous entry,
  ChooseInput(0);   // one toward the user its next one
  const auto linesBefore = LogLines();
  form->BPMedit->setFocus();
  Wheel(120, form->outCombo);
  Wheel(-120, form->inCombo);
  Wheel(-120, form->inCombo);
  EXPECT_EQ(form->state.bpm, 149.75f);
  EXPECT_EQ(form->outCombo->ItemIndex(), 1);
  EXPECT_EQ(form->inCombo->ItemIndex(), 0);
  EXPECT_EQ(form->midiOutput->DeviceID(), 1);
  EXPECT_EQ(LogLines(), linesBefore);  // no device closed and opened again
}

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

TEST_F(FormTest, TempoTextUsesTheSeparatorHandedIn) {
  separator = ',';  // a German desktop
  Start();
  form->stepUpButton->Click();
  EXPECT_EQ(form->BPMedit->text(), "150,25");
  EXPECT_EQ(form->state.bpm, 150.25f);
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
  form->BPMedit->end(false);
  QTest::keyClicks(form->BPMedit, "9");  // "150.000" has 7 already
  EXPECT_EQ(form->BPMedit->text(), "150.000");
  form->BPMedit->selectAll();
  QTest::keyClicks(form->BPMedit, "12345678");
  EXPECT_EQ(form->BPMedit->text(), "123456");
  EXPECT_EQ(form->state.bpm, 123456.0f);
  form->StepTempo(0.0625);
  EXPECT_EQ(form->BPMedit->text(), "123456.0625");
}

TEST_F(TempoForm, TypingSetsTheTempoAtEveryKeystroke) {
  form->BPMedit->setFocus();
  form->BPMedit->selectAll();
  QTest::keyClick(form->BPMedit, Qt::Key_Backspace);
  EXPECT_EQ(form->state.bpm, 0.0f);
  QTest::keyClick(form->BPMedit, Qt::Key_1);
  EXPECT_EQ(form->state.bpm, 1.0f);
  QTest::keyClicks(form->BPMedit, "4,5");
  EXPECT_EQ(form->state.bpm, 14.5f);
}

TEST_F(TempoForm, ChosenDeviceGetsControllerOneEveryFiftyMilliseconds) {
  ChooseOutput(0);
  EXPECT_EQ(LogLines().back(), "[Korrin In] opened.");
  form->activeCheck->setChecked(true);
  Ticks(1);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0], (std::vector<std::uint8_t>{0xB0, 0x01, 34}));
  Ticks(3);
  EXPECT_EQ(SentValues(), (std::vector<int>{34, 35, 34, 35}));
  EXPECT_EQ(midi.sent().back().device, 0);

  // Ticking the switch again does not restart the rhythm; unticking stops it.
  timers.advance(30);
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
  ChooseOutput(1);
  Ticks(1);
  EXPECT_EQ(midi.sent().size(), 1u);
  EXPECT_TRUE(errors.shown.empty());
}

TEST_F(TempoForm, ADeviceGoneSinceStartIsAnInvalidDeviceInTheDialog) {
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
  EXPECT_EQ(form->state.bpmCarry, -3.0f);
  form->BPMedit->setText(QString("600"));
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
  Ticks(1);
  EXPECT_EQ(SentValues().back(), 127);
  EXPECT_EQ(form->state.bpmCarry, 88.0f);
}

}  // namespace
}  // namespace velmaro::test
