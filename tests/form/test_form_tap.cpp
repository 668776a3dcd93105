// The tap button: clicks and key strokes on a clock moved by hand.
#include <QTest>
#include <algorithm>

#include "form_fixture.h"
#include "platform/tbutton.h"
#include "platform/tedit.h"

namespace velmaro::test {
namespace {

class TapForm : public FormTest {
 protected:
  void SetUp() override { Start(); }

  void Tap() { form->tapButton->Click(); }
  // Taps after each wait in turn.
  void TapAfter(std::initializer_list<int> waits) {
    for (int ms : waits) {
      clock.advance(ms);
      Tap();
    }
  }
  long TapLines() const {
    const auto lines = LogLines();
    return std::count(lines.begin(), lines.end(), "tap");
  }
  QString Field() const { return form->BPMedit->text(); }
};

TEST_F(TapForm, ThirdQuickTapSetsTheFieldAndASameTextLeavesItAlone) {
  TapAfter({0, 500});
  EXPECT_EQ(Field(), "150.000");  // the first two taps never set a tempo
  EXPECT_EQ(TapLines(), 0);
  TapAfter({500});
  EXPECT_EQ(Field(), "120");
  EXPECT_EQ(form->state.bpm, 120.0f);
  EXPECT_EQ(LogLines().back(), "tap");

  // The same text again: the field's change handler does not run, so the carry stays.
  form->state.bpmCarry = 3;
  TapAfter({500});
  EXPECT_EQ(TapLines(), 2);
  EXPECT_EQ(form->state.bpmCarry, 3.0f);
}

TEST_F(TapForm, TheTempoComesFromTheLastTwoIntervalsInSinglePrecision) {
  struct Case {
    int first, second;
    const char* text;
  };
  const Case cases[] = {
      {600, 600, "100"},               // exactly 100 is kept
      {600, 601, "199.833465576172"},  // 99.9167 is doubled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TapAfter({5000, c.first, c.second});  // the long wait starts a fresh chain
    EXPECT_EQ(Field().toStdString(), c.text);
  }
}

TEST_F(TapForm, AnIntervalOf1500BreaksTheChainForTwoTaps) {
  TapAfter({0, 1000, 1500});
  EXPECT_EQ(Field(), "150.000");
  TapAfter({100});
  EXPECT_EQ(Field(), "150.000");
  EXPECT_EQ(TapLines(), 0);
  TapAfter({100});
  EXPECT_EQ(Field(), "600");
}

TEST_F(TapForm, ThreeTapsInOneMillisecondSetNothingButMoveTheTimesOn) {
  TapAfter({5000, 0, 0});
  EXPECT_EQ(Field(), "150.000");
  EXPECT_EQ(form->state.tap.lastTapMs, clock.nowMs());
  EXPECT_EQ(form->state.tap.prevTapMs, clock.nowMs());
  EXPECT_TRUE(errors.shown.empty());
  TapAfter({500});  // intervals 0 and 500
  EXPECT_EQ(Field(), "240");
}

TEST_F(TapForm, EachKeyStrokeOnTheFocusedButtonTapsTwice) {
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->tapButton->setFocus();
  // X is no control's access key: its key-down and its character are the two taps.
  QTest::keyClick(form->tapButton, Qt::Key_X);
  EXPECT_EQ(TapLines(), 0);
  for (int i = 0; i < 2; ++i) {
    clock.advance(500);
    QTest::keyClick(form->tapButton, Qt::Key_X);
  }
  EXPECT_EQ(TapLines(), 4);
  EXPECT_EQ(Field(), "240");  // twice the rate of the strokes
}

TEST_F(TapForm, ATapDuringAPauseActsAtOnceAndIsDroppedAtContinue) {
  form->BPMedit->setText(QString("120"));
  form->pauseButton->Click();
  TapAfter({0, 250, 250});
  EXPECT_EQ(Field(), "240");
  EXPECT_EQ(form->state.bpm, 240.0f);
  EXPECT_EQ(form->pauseButton->text(), "CONT!");
  form->pauseButton->Click();
  EXPECT_EQ(form->state.bpm, 120.0f);
  EXPECT_EQ(Field(), "240");
}

}  // namespace
}  // namespace velmaro::test
