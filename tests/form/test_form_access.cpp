// A screen reader can name every control, and the window works from the keyboard alone.
#include <QAccessible>
#include <QTest>

#include "form_fixture.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tedit.h"
#include "platform/tspinedit.h"

namespace velmaro::test {
namespace {

class AccessForm : public FormTest {
 protected:
  void SetUp() override {
    Start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
};

TEST_F(AccessForm, EveryControlThatTakesFocusHasAnAccessibleName) {
  int named = 0;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(form.get())) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
        << w->metaObject()->className() << " at " << w->mapTo(form.get(), QPoint()).x() << ","
        << w->mapTo(form.get(), QPoint()).y();
    ++named;
  }
  EXPECT_GE(named, 20);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->tapButton)->text(QAccessible::Name),
            "TAP me 3 times");
}

TEST_F(AccessForm, AccessKeysReachTheControlsWithoutTheMouse) {
  form->consoleMemo->setFocus();
  QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);  // "&ON Korrin @"
  EXPECT_TRUE(form->activeCheck->isChecked());
  QTest::keyClick(form.get(), Qt::Key_Plus, Qt::AltModifier);  // "&+"
  EXPECT_EQ(form->state.bpm, 150.25f);
  QTest::keyClick(form.get(), Qt::Key_P, Qt::AltModifier);  // "&PAUSE"
  EXPECT_EQ(form->pauseButton->text(), "CONT!");
  EXPECT_EQ(form->state.bpm, 0.0f);
}

}  // namespace
}  // namespace velmaro::test

namespace velmaro::test {
namespace {

TEST_F(AccessForm, AnAccessKeyTypedAloneOnAButtonClicksItsControl) {
  // On the tap button a character is a tap of its own, an access key a click of its control.
  form->tapButton->setFocus();
  QTest::keyClick(form->tapButton, Qt::Key_P);
  EXPECT_EQ(form->pauseButton->text(), "CONT!");
  EXPECT_EQ(form->state.tap.prevTapMs, 0);  // one tap only, from the key-down
  EXPECT_NE(form->state.tap.lastTapMs, 0);

  form->stepDownButton->setFocus();
  QTest::keyClick(form->stepDownButton, Qt::Key_O);  // "&ON Korrin @"
  EXPECT_TRUE(form->activeCheck->isChecked());
  form->activeCheck->setFocus();
  QTest::keyClick(form->activeCheck, Qt::Key_Plus);  // "&+" from a check box
  EXPECT_EQ(form->state.bpm, 0.25f);                 // paused at 0, so the step starts from 0
  QTest::keyClick(form->stepDownButton, Qt::Key_X);  // no control has X: nothing
  EXPECT_EQ(form->pauseButton->text(), "CONT!");
}

}  // namespace
}  // namespace velmaro::test
