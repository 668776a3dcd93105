// TButton, TCheckBox and TComboBox: which user and program actions run their handlers, and how often.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <vector>

#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"

using namespace velmaro;

namespace {

// A shown, active window: access keys only work there.
struct WindowFixture : ::testing::Test {
  QWidget window;
  QVBoxLayout* layout = new QVBoxLayout(&window);
  QLineEdit* field = new QLineEdit;

  void ShowActive() {
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
};

TEST_F(WindowFixture, ButtonClicksOncePerMouseKeyAccessKeyAndProgramClick) {
  auto* button = new TButton;
  button->setText(QStringLiteral("&TAP me 3 times"));
  layout->addWidget(button);
  std::vector<QObject*> senders;
  button->OnClick = [&](QObject* sender) { senders.push_back(sender); };
  ShowActive();

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(senders.size(), 1u);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(senders.size(), 2u);
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(senders.size(), 3u);
  button->Click();
  EXPECT_EQ(senders.size(), 4u);

  // The access key clicks at once and leaves the focus in the field.
  field->setFocus();
  QTest::keyClick(field, Qt::Key_T, Qt::AltModifier);
  EXPECT_EQ(senders.size(), 5u);
  EXPECT_TRUE(field->hasFocus());

  button->setEnabled(false);
  button->Click();  // the program's click does not ask whether the button is enabled
  EXPECT_EQ(senders, std::vector<QObject*>(6, button));
}

TEST_F(WindowFixture, ButtonSeesEachKeyDownAndTypedCharacter) {
  auto* button = new TButton;
  button->setText(QStringLiteral("go"));
  layout->addWidget(button);
  std::vector<int> downs;
  std::vector<QString> typed;
  int clicks = 0;
  button->OnKeyDown = [&](QObject* sender, int key, Qt::KeyboardModifiers) {
    EXPECT_EQ(sender, button);
    downs.push_back(key);
  };
  button->OnKeyPress = [&](QObject*, QString text) { typed.push_back(text); };
  button->OnClick = [&](QObject*) { ++clicks; };
  ShowActive();
  button->setFocus();

  QTest::keyClick(button, Qt::Key_A);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true);
  QApplication::sendEvent(button, &repeat);
  QTest::keyClick(button, Qt::Key_F5);  // a key-down that types nothing
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(downs, (std::vector<int>{Qt::Key_A, Qt::Key_A, Qt::Key_F5, Qt::Key_Space}));
  EXPECT_EQ(typed, (std::vector<QString>{"a", "a", " "}));
  EXPECT_EQ(clicks, 1);  // and Space still clicks
}

TEST_F(WindowFixture, CheckBoxRunsOnClickOncePerChangeByUserOrProgram) {
  auto* check = new TCheckBox;
  check->setText(QStringLiteral("&ON Korrin @"));
  layout->addWidget(check);
  std::vector<bool> states;  // the state each run saw
  check->OnClick = [&](QObject* sender) {
    EXPECT_EQ(sender, check);
    states.push_back(check->isChecked());
  };
  ShowActive();

  QTest::mouseClick(check, Qt::LeftButton);
  EXPECT_EQ(states, std::vector<bool>{true});
  check->setChecked(true);  // the state it has: nothing
  EXPECT_EQ(states.size(), 1u);
  check->setChecked(false);  // runs before setChecked returns
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  check->setFocus();
  QTest::keyClick(check, Qt::Key_Space);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(states, (std::vector<bool>{true, false, true, false}));
  EXPECT_TRUE(field->hasFocus());
}

TEST(ComboBox, ProgramChoicesRunNothingAndAnyIndexOutsideTheListChoosesNone) {
  TComboBox combo;
  int runs = 0;
  combo.OnChange = [&](QObject*) { ++runs; };
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.addItem(QStringLiteral("Port A"));  // Qt would choose the first item of a filled list
  combo.addItems({QStringLiteral("Port B"), QStringLiteral("Port C")});
  EXPECT_EQ(combo.ItemIndex(), -1);

  struct Case {
    int set;
    int readBack;
  } cases[] = {{1, 1}, {2, 2}, {3, -1}, {0, 0}, {255, -1}, {-1, -1}, {-7, -1}};
  for (const Case& c : cases) {
    combo.setItemIndex(c.set);
    EXPECT_EQ(combo.ItemIndex(), c.readBack) << c.set;
  }
  EXPECT_EQ(runs, 0);

  combo.setItemIndex(0);
  combo.addItem(QStringLiteral("Port D"));  // a choice made stays
  EXPECT_EQ(combo.ItemIndex(), 0);
}

TEST(ComboBox, UserChoiceRunsOnChange) {
  TComboBox combo;
  combo.addItems({QStringLiteral("Port A"), QStringLiteral("Port B")});
  std::vector<int> seen;
  combo.OnChange = [&](QObject* sender) {
    EXPECT_EQ(sender, &combo);
    seen.push_back(combo.ItemIndex());
  };
  QTest::keyClick(&combo, Qt::Key_Down);  // from none to the first
  QTest::keyClick(&combo, Qt::Key_Down);
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

}  // namespace
