// TEdit: every text change runs OnChange, the typing limit binds only the user, key-downs are seen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <vector>

#include "platform/context_menu.h"
#include "platform/tedit.h"

using namespace velmaro;

namespace {

struct EditFixture : ::testing::Test {
  TEdit edit;
  std::vector<QString> changes;  // the text as each OnChange run saw it

  void SetUp() override {
    edit.setText(QStringLiteral("150.000"));
    edit.setTypingLimit(6);
    edit.OnChange = [this](QObject* sender) {
      EXPECT_EQ(sender, &edit);
      changes.push_back(edit.text());
    };
  }
};

TEST_F(EditFixture, ProgramTextRunsOnChangeOnceUnlessUnchangedAndIsNeverCut) {
  edit.setText(QStringLiteral("133.33332824707"));
  ASSERT_EQ(changes, std::vector<QString>{QStringLiteral("133.33332824707")});  // ran before setText returned
  EXPECT_EQ(edit.text(), QStringLiteral("133.33332824707"));
  edit.setText(QStringLiteral("133.33332824707"));
  edit.setText(std::string("133.33332824707"));
  EXPECT_EQ(changes.size(), 1u);
  edit.setText(std::string(""));
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(EditFixture, TypingStopsAtTheLimitButDeletingAndReplacingWork) {
  edit.setCursorPosition(7);
  QTest::keyClick(&edit, Qt::Key_5);  // 7 characters already: refused
  EXPECT_EQ(edit.text(), QStringLiteral("150.000"));
  EXPECT_TRUE(changes.empty());

  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), QStringLiteral("150.0"));
  QTest::keyClicks(&edit, QStringLiteral("789"));  // room for one more
  EXPECT_EQ(edit.text(), QStringLiteral("150.07"));

  edit.selectAll();
  QTest::keyClicks(&edit, QStringLiteral("12345678"));
  EXPECT_EQ(edit.text(), QStringLiteral("123456"));
  // One run per keystroke that changed the text: 2 Backspaces, "7", then "1" .. "6".
  EXPECT_EQ(changes.size(), 9u);
  EXPECT_EQ(changes[3], QStringLiteral("1"));
}

TEST_F(EditFixture, PasteIsCutToTheRoomLeft) {
  QApplication::clipboard()->setText(QStringLiteral("98765"));
  edit.setText(QStringLiteral("12"));
  edit.setCursorPosition(2);
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), QStringLiteral("129876"));
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), QStringLiteral("129876"));

  // The context menu's paste is held to the same limit.
  edit.setText(QStringLiteral("1234"));
  edit.setCursorPosition(4);
  std::unique_ptr<QMenu> menu(edit.createContextMenu());
  QAction* paste = FindLineEditAction(menu.get(), "&Paste");
  ASSERT_NE(paste, nullptr);
  paste->trigger();
  EXPECT_EQ(edit.text(), QStringLiteral("123498"));
}

TEST_F(EditFixture, OnKeyDownSeesEveryKeyDownAndTheFieldStillHandlesIt) {
  std::vector<std::pair<int, bool>> keys;  // key, Shift held
  edit.OnKeyDown = [&](QObject* sender, int key, Qt::KeyboardModifiers mods) {
    EXPECT_EQ(sender, &edit);
    keys.emplace_back(key, mods.testFlag(Qt::ShiftModifier));
  };
  edit.setText(QStringLiteral("1"));
  edit.setCursorPosition(1);
  // A held Up arrow: the first press and two auto-repeats.
  for (bool repeat : {false, true, true}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(&edit, &press);
  }
  QTest::keyClick(&edit, Qt::Key_2, Qt::ShiftModifier);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  using P = std::pair<int, bool>;
  EXPECT_EQ(keys, (std::vector<P>{P{Qt::Key_Up, false}, P{Qt::Key_Up, false}, P{Qt::Key_Up, false},
                                  P{Qt::Key_Shift, true}, P{Qt::Key_2, true}, P{Qt::Key_Backspace, false}}));
  EXPECT_EQ(edit.text(), QStringLiteral("1"));  // "2" typed, then removed by Backspace

  // Keys still reach the field when the limit is reached; only typing is refused.
  edit.setText(QStringLiteral("150.000"));
  keys.clear();
  QTest::keyClick(&edit, Qt::Key_9);
  EXPECT_EQ(keys, (std::vector<P>{P{Qt::Key_9, false}}));
}

}  // namespace

namespace {

// With typed text waiting: typing, pasting and undoing run no OnChange; the program's text does, and
// settles the field; RevertTyped puts the settled text back without running it.
TEST_F(EditFixture, TypedTextWaitsWhileTheProgramsTextRunsOnChange) {
  QWidget window;
  edit.setParent(&window);
  struct GiveBack {  // the field is the fixture's: the window must not delete it
    TEdit& edit;
    ~GiveBack() { edit.setParent(nullptr); }
  } giveBack{edit};
  QPushButton* other = new QPushButton(&window);
  edit.setTypedTextWaits(true);
  int exits = 0;
  edit.OnExit = [&](QObject* sender) {
    EXPECT_EQ(sender, &edit);
    ++exits;
  };
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  edit.setFocus();
  edit.selectAll();
  QTest::keyClicks(&edit, "12");
  QApplication::clipboard()->setText(QStringLiteral("3"));
  QTest::keySequence(&edit, QKeySequence::Paste);
  EXPECT_EQ(edit.text(), QStringLiteral("123"));
  EXPECT_TRUE(edit.TypedPending());
  EXPECT_TRUE(changes.empty());
  edit.RevertTyped();
  EXPECT_EQ(edit.text(), QStringLiteral("150.000"));
  EXPECT_FALSE(edit.TypedPending());
  EXPECT_TRUE(changes.empty());

  QTest::keyClicks(&edit, "9");  // the typing limit still binds the user
  EXPECT_EQ(edit.text(), QStringLiteral("150.000"));
  edit.selectAll();
  QTest::keyClicks(&edit, "77");
  edit.AcceptTyped();
  EXPECT_FALSE(edit.TypedPending());
  edit.selectAll();
  QTest::keyClicks(&edit, "8");
  edit.setText(QStringLiteral("140"));  // the program's text replaces the typed one and runs OnChange
  EXPECT_EQ(changes, std::vector<QString>{QStringLiteral("140")});
  EXPECT_FALSE(edit.TypedPending());

  EXPECT_EQ(exits, 0);
  other->setFocus();
  EXPECT_EQ(exits, 1);
}

}  // namespace
