// The window's wheel: whole notches, each event counted once, the turn given to the focus control.
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <vector>

#include "platform/tcombobox.h"
#include "platform/wheel.h"

using namespace velmaro;

namespace {

TEST(WheelNotches, WholeNotchesPer120UnitsFinerMovementsAddUp) {
  struct Case {
    const char* what;
    std::vector<int> deltas;
    std::vector<int> notches;
  } cases[] = {
      {"one notch each way", {120, -120}, {1, -1}},
      {"two notches at once", {240}, {2}},
      {"fine steps add up", {40, 40, 40, 40, 40, 40}, {0, 0, 1, 0, 0, 1}},
      {"leftover carries", {100, 100, 100, 60}, {0, 1, 1, 1}},
      {"a turn back pays off the leftover first", {100, -60, -60}, {0, 0, 0}},
      {"the leftover carries across a change of direction", {100, -60, 80, -100, -20}, {0, 0, 1, 0, -1}},
      {"horizontal-only events add nothing", {0, 120}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WheelNotches w;
    std::vector<int> got;
    for (int d : c.deltas) got.push_back(w.add(d));
    EXPECT_EQ(got, c.notches);
  }
}

struct WheelFixture : ::testing::Test {
  QWidget form;
  QVBoxLayout* layout = new QVBoxLayout(&form);
  QLineEdit* field = new QLineEdit;           // takes no wheel of its own
  TComboBox* combo = new TComboBox;           // a plain QComboBox would choose another item on a turn
  QSpinBox* spin = new QSpinBox;              // steps its value on a turn
  QPlainTextEdit* pane = new QPlainTextEdit;  // scrolls itself
  QWidget outside;
  std::vector<int> notches;
  int choices = 0;
  FormWheelFilter filter{&form, [this](int n) { notches.push_back(n); }, pane};

  void SetUp() override {
    layout->addWidget(field);
    layout->addWidget(combo);
    layout->addWidget(spin);
    spin->setRange(-10, 10);
    layout->addWidget(pane);
    for (int i = 0; i < 200; ++i) pane->appendPlainText(QString::number(i));
    combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    combo->setItemIndex(0);
    combo->OnChange = [this](QObject*) { ++choices; };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }

  // A wheel event as the window system delivers it: spontaneous, so Qt would propagate it to the
  // parents while nobody accepts it.
  static void Turn(QWidget* target, int angle, quint64 timestamp) {
    QWheelEvent ev(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    ev.setTimestamp(timestamp);
    QSpontaneKeyEvent::setSpontaneous(&ev);
    qApp->notify(target, &ev);  // as QTest delivers input: sendEvent would clear the spontaneous mark
  }
};

TEST_F(WheelFixture, EachEventCountsOnceWhereverItIsAimed) {
  field->setFocus();
  Turn(field, 120, 1);  // Qt would hand it from the field on to the form: still one notch
  Turn(field, -240, 2);
  Turn(&form, 120, 3);
  Turn(&outside, 120, 4);  // another window: not ours
  for (quint64 t = 5; t < 8; ++t) Turn(field, 40, t);
  EXPECT_EQ(notches, (std::vector<int>{1, -1, -1, 1, 1}));
}

TEST_F(WheelFixture, ControlUnderThePointerWithoutTheFocusReceivesNothing) {
  field->setFocus();
  ASSERT_EQ(form.focusWidget(), field);
  Turn(spin, -120, 10);
  EXPECT_EQ(spin->value(), 0);
  EXPECT_EQ(notches, std::vector<int>{-1});
}

TEST_F(WheelFixture, ControlWithTheFocusReceivesTheTurnWhereverThePointerIs) {
  spin->setFocus();
  Turn(field, -120, 20);  // toward the user: the value down by one, and one notch down
  EXPECT_EQ(spin->value(), -1);
  Turn(combo, 120, 21);
  EXPECT_EQ(spin->value(), 0);
  EXPECT_EQ(notches, (std::vector<int>{-1, 1}));
}

TEST_F(WheelFixture, AListNeverTakesATurnNotEvenWithTheFocus) {
  combo->setFocus();
  ASSERT_EQ(form.focusWidget(), combo);
  for (QWidget* over : {static_cast<QWidget*>(field), static_cast<QWidget*>(combo)}) {
    Turn(over, -120, 30);
    Turn(over, 120, 31);
    Turn(over, 120, 32);
  }
  EXPECT_EQ(combo->ItemIndex(), 0);
  EXPECT_EQ(choices, 0);
  EXPECT_EQ(notches, (std::vector<int>{-1, 1, 1, -1, 1, 1}));
}

TEST_F(WheelFixture, OverThePaneOnlyThePaneScrolls) {
  QScrollBar* bar = pane->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  for (QWidget* focus : {static_cast<QWidget*>(spin), static_cast<QWidget*>(pane)}) {
    SCOPED_TRACE(focus == spin ? "focus on the spin" : "focus on the pane");
    focus->setFocus();
    bar->setValue(0);
    Turn(pane->viewport(), -120, 40);  // toward the user: further down the text
    EXPECT_GT(bar->value(), 0);
    bar->setValue(bar->maximum());
    Turn(pane->viewport(), -120, 41);  // already at the end: still not handed on as a notch
    EXPECT_EQ(bar->value(), bar->maximum());
    Turn(bar, 120, 42);
    EXPECT_LT(bar->value(), bar->maximum());
  }
  EXPECT_EQ(spin->value(), 0);
  EXPECT_TRUE(notches.empty());
}

TEST_F(WheelFixture, EventSentByTheProgramCountsToo) {
  QWheelEvent ev(QPointF(5, 5), field->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(field, &ev);
  QApplication::sendEvent(field, &ev);
  EXPECT_EQ(notches, (std::vector<int>{1, 1}));
}

}  // namespace
