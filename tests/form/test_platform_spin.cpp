// TSpinEdit: the text is the value, equal bounds mean none, and the editor can be shut to typing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/context_menu.h"
#include "platform/tspinedit.h"

using namespace velmaro;

namespace {

// Records the spin's text at every OnChange run, so a test can check both how often the handler
// ran and what it could read at that moment.
struct SpinFixture : ::testing::Test {
  TSpinEdit spin;
  std::vector<QString> changes;

  void Configure(std::int32_t min, std::int32_t max, std::int32_t inc, std::int64_t value) {
    spin.setMinValue(min);
    spin.setMaxValue(max);
    spin.setIncrement(inc);
    spin.setValue(value);
    // Installed last, so text set while configuring is not in changes and a test starts from an
    // empty list.
    spin.OnChange = [this](QObject* sender) {
      EXPECT_EQ(sender, &spin);
      changes.push_back(spin.text());
    };
  }
};

TEST_F(SpinFixture, ValueReadsTheTextAsAWholeInt32OrElseTheMinimum) {
  // The minimum is 3 rather than 0, so a text that falls back can be told from one read as zero.
  // Reading does not limit: "99" gives 99 above the maximum 16, and "-5" gives -5 below the
  // minimum. A number one past INT32_MAX falls back instead of wrapping, and a leading space is
  // accepted where a trailing one is not.
  Configure(3, 16, 1, 5);
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"12", 12},
      {"-5", -5},
      {"+7", 7},
      {" 8", 8},
      {"99", 99},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", 3},
      {"", 3},
      {"-", 3},
      {"abc", 3},
      {"1.5", 3},
      {"8 ", 3},
      {"0x10", 3},
      {"+-1", 3},
  };
  for (const Case& c : cases) {
    spin.setText(QString::fromLatin1(c.text));
    EXPECT_EQ(spin.Value(), c.value) << '"' << c.text << '"';
  }
}

// Equal bounds lift the limit whatever their value: with 5 and 5, setting 1 gives "1". Without a
// limit the number is cut to 32 bits, so 2147483648 becomes 2147483648 - 4294967296 = -2147483648.
TEST_F(SpinFixture, SetValueLimitsUnlessBoundsAreEqualAndRunsOnChangeOnlyOnAChange) {
  struct Case {
    std::int32_t min, max;
    std::int64_t set;
    const char* text;
  } cases[] = {
      {1, 16, 0, "1"},        {1, 16, 200, "16"},
      {1, 16, 9, "9"},        {0, 0, -10, "-10"},
      {0, 0, 70000, "70000"}, {0, 0, 65526, "65526"},
      {5, 5, 1, "1"},         {0, 0, 2147483648LL, "-2147483648"},  // 32-bit wrap without bounds
  };
  for (const Case& c : cases) {
    TSpinEdit s;
    s.setMinValue(c.min);
    s.setMaxValue(c.max);
    int runs = 0;
    s.OnChange = [&](QObject*) {
      ++runs;
      EXPECT_EQ(s.text(), QString::fromLatin1(c.text));  // already set when the handler runs
    };
    s.setValue(c.set);
    EXPECT_EQ(s.text(), QString::fromLatin1(c.text)) << c.set;
    EXPECT_EQ(runs, 1) << c.set;
    // What counts is the resulting text, not the argument: 200 is limited to 16 again, the field
    // already shows "16", and nothing runs.
    s.setValue(c.set);
    EXPECT_EQ(runs, 1) << "same text again runs nothing";
  }
}

TEST_F(SpinFixture, ArrowKeysAndButtonsStepByIncrementWithinTheBounds) {
  // A step past a bound stops on it: 15 + 5 gives 16, not 20, and the next step down starts from
  // there, 16 - 5 = 11.
  Configure(1, 16, 5, 10);
  QTest::keyClick(spin.editor(), Qt::Key_Up);
  EXPECT_EQ(spin.Value(), 15);
  QTest::keyClick(spin.editor(), Qt::Key_Up);
  EXPECT_EQ(spin.Value(), 16);
  QTest::keyClick(spin.editor(), Qt::Key_Down);
  EXPECT_EQ(spin.Value(), 11);
  const auto buttons = spin.findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 2);
  // Told apart by their arrows, so the test does not depend on the order in which the children are
  // found.
  QToolButton* up = buttons[0]->arrowType() == Qt::UpArrow ? buttons[0] : buttons[1];
  QToolButton* down = up == buttons[0] ? buttons[1] : buttons[0];
  QTest::mouseClick(down, Qt::LeftButton);
  QTest::mouseClick(down, Qt::LeftButton);
  QTest::mouseClick(down, Qt::LeftButton);
  EXPECT_EQ(spin.Value(), 1);
  QTest::mouseClick(up, Qt::LeftButton);
  EXPECT_EQ(spin.Value(), 6);
  // Three clicks down from 11 give 6, 1 and 1 again; the third changes nothing and so leaves no
  // entry.
  EXPECT_EQ(changes, (std::vector<QString>{"15", "16", "11", "6", "1", "6"}));
}

TEST_F(SpinFixture, TypingRunsOnChangePerKeystrokeAndLeavingCorrectsToTheNearerBound) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // On the heap because the window takes ownership through its layout and deletes it.
  auto* spinInWindow = new TSpinEdit;
  auto* other = new QLineEdit;
  layout->addWidget(spinInWindow);
  layout->addWidget(other);
  spinInWindow->setMinValue(1);
  spinInWindow->setMaxValue(16);
  spinInWindow->setValue(1);
  std::vector<QString> seen;
  spinInWindow->OnChange = [&](QObject*) { seen.push_back(spinInWindow->text()); };
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  struct Case {
    const char* typed;
    const char* afterLeaving;
  } cases[] = {{"99", "16"}, {"-3", "1"}, {"12", "12"}, {"x", "x"}};
  for (const Case& c : cases) {
    spinInWindow->setFocus();
    // The first keystroke must replace the old text; otherwise "99" would be added to what the
    // previous row left.
    spinInWindow->editor()->selectAll();
    seen.clear();
    QTest::keyClicks(spinInWindow->editor(), QString::fromLatin1(c.typed));
    EXPECT_EQ(seen.back(), QString::fromLatin1(c.typed));
    const std::size_t typedRuns = seen.size();
    // A keystroke counts even if it leaves the text the same: "12" is typed over the selected "1"
    // of the row before, and its first key still runs OnChange.
    EXPECT_EQ(typedRuns, std::strlen(c.typed));
    other->setFocus();
    EXPECT_EQ(spinInWindow->text(), QString::fromLatin1(c.afterLeaving)) << c.typed;
    // A correction on leaving is one more run: "99" makes two while typing and a third for "16".
    // "12" is within the bounds and "x" is no number, so both stay and add none.
    EXPECT_EQ(seen.size(), typedRuns + (std::strcmp(c.typed, c.afterLeaving) != 0 ? 1 : 0));
  }
}

TEST_F(SpinFixture, EditorDisabledRefusesTypingButDeleteAndArrowsWork) {
  Configure(0, 0, 10, 100);
  spin.setEditorEnabled(false);
  QApplication::clipboard()->setText(QStringLiteral("7"));
  QLineEdit* ed = spin.editor();
  // From here each refused key would show if it got through: 5 would give "1500", Backspace "00"
  // and the paste "1700".
  ed->setCursorPosition(1);  // between "1" and "00"
  QTest::keyClick(ed, Qt::Key_5);
  QTest::keyClick(ed, Qt::Key_Backspace);
  QTest::keyClick(ed, Qt::Key_V, Qt::ControlModifier);
  ed->selectAll();
  QTest::keyClick(ed, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(spin.text(), QStringLiteral("100"));
  EXPECT_TRUE(changes.empty());
  // The whole text is still selected and the clipboard holds "7", so Cut and Paste are disabled by
  // the shut editor, not for want of something to act on.
  std::unique_ptr<QMenu> menu(spin.createEditorContextMenu());
  for (const char* entry : {"&Undo", "&Redo", "Cu&t", "&Paste"}) {
    QAction* action = FindLineEditAction(menu.get(), entry);
    ASSERT_NE(action, nullptr) << entry;
    EXPECT_FALSE(action->isEnabled()) << entry;
  }

  // Moving the cursor also drops the selection, so Delete takes one character and not the whole
  // text.
  ed->setCursorPosition(1);
  QTest::keyClick(ed, Qt::Key_Delete);
  EXPECT_EQ(spin.text(), QStringLiteral("10"));
  QTest::keyClick(ed, Qt::Key_Down);
  QTest::keyClick(ed, Qt::Key_Down);
  QTest::keyClick(ed, Qt::Key_Down);
  EXPECT_EQ(spin.Value(), -20);  // no bounds: below 0 is fine
  ed->setCursorPosition(0);
  // Deleting from the front passes through "20" and "0", so the value jumps from -20 to 20 on the
  // way to empty.
  for (int i = 0; i < 3; ++i) QTest::keyClick(ed, Qt::Key_Delete);
  EXPECT_EQ(spin.text(), QString());
  EXPECT_EQ(spin.Value(), 0);  // an empty field reads as the minimum
  // The step starts from the value an empty field reads as: 0 + 10 = 10.
  QTest::keyClick(ed, Qt::Key_Up);
  EXPECT_EQ(spin.text(), QStringLiteral("10"));
  EXPECT_EQ(changes, (std::vector<QString>{"10", "0", "-10", "-20", "20", "0", "", "10"}));
}

}  // namespace
