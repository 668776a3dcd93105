// The window as it starts: layout, console, start-up sequence, the error dialog's routing.
#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>

#include "app/main_window_layout.h"
#include "form_fixture.h"
#include "midi/TMidiOutput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

namespace velmaro::test {
namespace {

TEST_F(FormTest, StartWithoutPrefsWritesTheFourLinesAndLeavesEverythingIdle) {
  Start();
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"reading MIDI-out devices...", "reading MIDI-in devices...",
                                      "searching for prefs " + PrefsPath() + "...", "not found"}));
  EXPECT_EQ(form->state.bpm, 150.0f);
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
  EXPECT_EQ(form->state.outChannel, 1);
  EXPECT_EQ(form->state.inChannel, 1);
  EXPECT_EQ(form->outCombo->count(), 2);
  EXPECT_EQ(form->outCombo->itemText(1), "Synth");
  EXPECT_EQ(form->outCombo->ItemIndex(), -1);
  EXPECT_EQ(form->inCombo->count(), 2);
  EXPECT_EQ(form->inCombo->ItemIndex(), -1);
  EXPECT_FALSE(form->activeCheck->isChecked());
  EXPECT_FALSE(form->tickTimer->Enabled());
  EXPECT_EQ(form->midiOutput->DeviceID(), -1);
  EXPECT_EQ(form->delaySpin->Value(), 100);
  EXPECT_TRUE(errors.shown.empty());

  // Ticked with no device chosen: the carry moves, nothing is sent.
  form->activeCheck->setChecked(true);
  Ticks(3);
  EXPECT_TRUE(midi.sent().empty());
  EXPECT_NE(form->state.bpmCarry, 0.0f);
}

TEST_F(FormTest, InitialConsoleTextKeepsItsLinesAndWidth) {
  Start();
  const QStringList lines = form->consoleMemo->toPlainText().split('\n');
  const QStringList usage = {"How to use:",
                             "Just start Korrin, link the BPM to the MIDI-Device you ",
                             "select here and off you go!",
                             "",
                             "MIDI-in:",
                             "you can use the PitchBend-Wheel and NoteOns to press ",
                             "buttons here!",
                             "(PitchBend = SKIP/DELAY, C3=BPM-- D3=BPM++ C#3=TAP)",
                             QString(42, '-')};
  const int at = static_cast<int>(lines.indexOf("How to use:"));
  ASSERT_GT(at, 1);
  EXPECT_EQ(lines.mid(at, usage.size()), usage);
  EXPECT_EQ(lines[at - 1], "");  // the about text ends with an empty line
  for (int i = 0; i < at + usage.size(); ++i) EXPECT_LE(lines[i].size(), 57) << lines[i].toStdString();
}

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect ToQRect(const layout::Rect& r) {
  return {r.left, r.top, r.width, r.height};
}

// What a control shows as its caption: a group's title, a button's, check box's, label's or field's text.
QString Caption(const QWidget* w) {
  if (const auto* group = qobject_cast<const QGroupBox*>(w)) return group->title();
  return w->property("text").toString();
}

class LayoutForm : public FormTest {
 protected:
  void SetUp() override { Start(); }
  // The one widget that holds the control of `row`.
  QWidget* Widget(const layout::Control& row) const {
    const auto found = form->findChildren<QWidget*>(Text(row.role));
    return found.size() == 1 ? found.front() : nullptr;
  }
};

TEST_F(LayoutForm, EveryControlSitsInItsGroupAtItsPlaceWithItsCaption) {
  for (const layout::Control& row : layout::kControls) {
    SCOPED_TRACE(std::string(row.role));
    QWidget* w = Widget(row);
    ASSERT_NE(w, nullptr) << "not exactly one widget of that role";
    EXPECT_EQ(w->parentWidget(),
              row.parent.empty() ? form.get() : form->findChild<QWidget*>(Text(row.parent)));
    if (qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(w->pos(), ToQRect(row.rect).topLeft());  // a label takes the size of its caption
    } else {
      EXPECT_EQ(w->geometry(), ToQRect(row.rect));
    }
    if (!row.caption.empty()) {
      EXPECT_EQ(Caption(w), Text(row.caption));
    }
  }
  // Each member holds the widget of the row named after it, and every row has its member.
#define MEMBER(name) std::pair<QWidget*, std::string_view>(form->name, #name)
  const std::pair<QWidget*, std::string_view> members[] = {
      MEMBER(setupGroup),       MEMBER(activeCheck),     MEMBER(outCombo),
      MEMBER(midiInLabel),      MEMBER(inCombo),         MEMBER(saveDefaultsButton),
      MEMBER(outChanSpin),      MEMBER(dumpCheck),       MEMBER(inChanSpin),
      MEMBER(speedGroup),       MEMBER(BPMedit),         MEMBER(bpmLabel),
      MEMBER(stepDownButton),   MEMBER(stepUpButton),    MEMBER(tapButton),
      MEMBER(followClockCheck), MEMBER(correctionGroup), MEMBER(pauseButton),
      MEMBER(slowDownButton),   MEMBER(speedUpButton),   MEMBER(correctionTimeLabel),
      MEMBER(delaySpin),        MEMBER(beatDelayLabel),  MEMBER(halfBeatButton),
      MEMBER(oneBeatButton),    MEMBER(twoBeatsButton),  MEMBER(measureButton),
      MEMBER(consoleMemo)};
#undef MEMBER
  EXPECT_EQ(std::size(members), std::size(layout::kControls));
  for (const auto& [member, role] : members) EXPECT_EQ(member->objectName(), Text(role));

  EXPECT_EQ(form->size(), QSize(layout::kWindow.width, layout::kWindow.height));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());  // a fixed frame
  EXPECT_EQ(form->windowTitle(), "Velmaro v0.01");
  EXPECT_EQ(form->BPMedit->text(), "150.000");
  EXPECT_TRUE(form->followClockCheck->isVisibleTo(form.get()));
  EXPECT_TRUE(form->followClockCheck->isEnabled());
  EXPECT_FALSE(form->followClockCheck->isChecked());
  EXPECT_EQ(form->followClockCheck->toolTip(), "follow the MIDI clock (F8) on MIDI in");
  EXPECT_EQ(form->outCombo->toolTip(), "MIDI-out. The Device where your Korrin \"listens\"");
  EXPECT_EQ(form->measureButton->toolTip(), "Delay for ABOUT one measure");
  EXPECT_EQ(QFontInfo(form->BPMedit->font()).pixelSize(), 24);
  EXPECT_TRUE(QFontInfo(form->BPMedit->font()).fixedPitch());
  EXPECT_FALSE(form->windowIcon().isNull());
}

TEST_F(LayoutForm, EveryControlLiesInsideItsParentClearOfEveryOther) {
  for (const layout::Control& row : layout::kControls) {
    const QWidget* w = Widget(row);
    ASSERT_NE(w, nullptr) << row.role;
    EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry())) << row.role << " leaves its parent";
    for (const layout::Control& other : layout::kControls) {
      const QWidget* o = Widget(other);
      if (o == w || o->parentWidget() != w->parentWidget()) continue;
      EXPECT_FALSE(w->geometry().intersects(o->geometry())) << row.role << " overlaps " << other.role;
    }
  }
}

// Every caption is drawn whole in the room its control gives it, in the control's own font.
TEST_F(LayoutForm, NoCaptionIsCut) {
  for (const layout::Control& row : layout::kControls) {
    QWidget* w = Widget(row);
    ASSERT_NE(w, nullptr) << row.role;
    if (row.caption.empty() || qobject_cast<QLineEdit*>(w)) continue;  // a field scrolls its text
    SCOPED_TRACE(std::string(row.role));
    const QFontMetrics metrics(w->font());
    const QString shown = QString(Caption(w)).remove('&');
    QRect room;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
      room = w->style()->subElementRect(check ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents,
                                        &option, w);
    } else if (qobject_cast<QGroupBox*>(w)) {
      room = w->rect().adjusted(8 + 2, 0, -2, 0);  // the caption's gap in the frame's top line
    } else {
      room = w->contentsRect();
    }
    EXPECT_LE(metrics.horizontalAdvance(shown), room.width()) << shown.toStdString();
    EXPECT_LE(metrics.height(), room.height()) << shown.toStdString();
  }
}

// The group's own drawing, without its controls: where the frame's top line runs and where the
// caption sits. The controls are laid out for a frame that starts at the group's top.
TEST_F(FormTest, GroupBoxFramesRunAboveTheirControlsWithTheCaptionInTheTopLine) {
  Start();
  for (QGroupBox* group : {form->speedGroup, form->correctionGroup, form->setupGroup}) {
    SCOPED_TRACE(group->title().toStdString());
    QImage image(group->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    group->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    auto inked = [&](int x, int y) { return qAlpha(image.pixel(x, y)) != 0; };

    // The top line: the first drawn row well right of the caption.
    const int x = group->width() - 20;
    int line = 0;
    while (line < image.height() && !inked(x, line)) ++line;
    int firstControl = group->height();
    for (QWidget* child : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isHidden()) firstControl = std::min(firstControl, child->geometry().top());
    }
    EXPECT_LT(line, firstControl) << "the frame's top line runs through a control";

    // The caption straddles the line: drawn above it and below it, from near the left edge. Below the
    // line, rows the frame itself draws (inked right of the caption too) do not count.
    const QFontMetrics metrics(group->font());
    const int captionEnd = 8 + metrics.horizontalAdvance(group->title());
    bool above = false, below = false;
    for (int cx = 8; cx < captionEnd; ++cx) {
      for (int y = 0; y < line; ++y) above = above || inked(cx, y);
      for (int y = line + 1; y < line + metrics.height() && y < image.height(); ++y)
        below = below || (inked(cx, y) && !inked(x, y));
    }
    EXPECT_TRUE(above && below) << "the caption does not sit in the top line";
  }
}

TEST_F(FormTest, TabOrderRunsThroughTheGroupsInTheirOrder) {
  Start();
  // The console first, then Speed, Fine Delay / Skip and Setup, each in its own order.
  const std::vector<QWidget*> expected = {
      form->consoleMemo,       form->stepDownButton,   form->stepUpButton,  form->BPMedit,
      form->tapButton,         form->followClockCheck, form->pauseButton,   form->slowDownButton,
      form->speedUpButton,     form->halfBeatButton,   form->oneBeatButton, form->twoBeatsButton,
      form->measureButton,     form->delaySpin,        form->outCombo,      form->inCombo,
      form->activeCheck,       form->outChanSpin,      form->inChanSpin,    form->dumpCheck,
      form->saveDefaultsButton};
  std::vector<QWidget*> seen;
  QWidget* w = form->consoleMemo;
  for (int i = 0; i < 200 && seen.size() < expected.size(); ++i, w = w->nextInFocusChain()) {
    for (QWidget* e : expected) {
      if ((w == e || e->isAncestorOf(w)) && std::find(seen.begin(), seen.end(), e) == seen.end())
        seen.push_back(e);
    }
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(FormTest, LogAddsLinesUnchangedAfterWhatTheUserTyped) {
  Start();
  form->consoleMemo->moveCursor(QTextCursor::End);
  form->consoleMemo->insertPlainText("typed by hand");
  form->Log("");
  form->Log(std::string(300, 'x'));
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "not foundtyped by hand");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), std::string(300, 'x'));
}

TEST_F(FormTest, NoInputDeviceMeansTheWindowCannotBeBuilt) {
  midi.setInputDevices({});
  try {
    Start();
    FAIL() << "the window was built";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Invalid device ID");
  }
}

TEST_F(FormTest, AnErrorInANestedHandlerEndsTheOuterOneAndIsShownOnce) {
  Start();
  int after = 0;
  form->RunHandler([&] {
    form->RunHandler([] { throw std::runtime_error("Invalid device ID"); });
    ++after;
  });
  EXPECT_EQ(after, 0);
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Invalid device ID."}));
}

TEST_F(FormTest, RunHandlerMeetingAnExceptionThatIsNotAStdExceptionShowsTheDialogAndGoesOn) {
  Start();
  EXPECT_NO_THROW(form->RunHandler([] { throw 42; }));
  // The nesting depth is back at the outermost level: the next error is caught and shown as well.
  EXPECT_NO_THROW(form->RunHandler([] { throw std::runtime_error("Invalid device ID"); }));
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Unknown error.", "Invalid device ID."}));
}

TEST_F(FormTest, ConsoleShowsItsNewestLine) {
  Start();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // The line drawn at the foot of the pane.
  auto lastVisible = [&] {
    const QPoint foot(2, form->consoleMemo->viewport()->height() - 2);
    return form->consoleMemo->cursorForPosition(foot).block().text().toStdString();
  };
  EXPECT_EQ(lastVisible(), "not found");  // written before the window was shown
  for (int i = 0; i < 3; ++i) {
    clock.advance(500);
    form->tapButton->Click();
  }
  EXPECT_EQ(lastVisible(), "tap");
  form->consoleMemo->verticalScrollBar()->setValue(0);  // the performer scrolled up to read the top
  form->Log("ERORR OPENING HARDWARE!!!");
  EXPECT_EQ(lastVisible(), "ERORR OPENING HARDWARE!!!");
}

TEST_F(FormTest, TabAndShiftTabLeaveTheConsoleWithoutTypingIntoIt) {
  Start();
  form->show();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const QString text = form->consoleMemo->toPlainText();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QWidget* next;
  } cases[] = {{Qt::Key_Tab, Qt::NoModifier, form->stepDownButton},
               {Qt::Key_Backtab, Qt::ShiftModifier, form->saveDefaultsButton}};
  for (const Case& c : cases) {
    form->consoleMemo->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->consoleMemo);
    QTest::keyClick(form->consoleMemo, c.key, c.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), c.next) << c.key;
    EXPECT_EQ(form->consoleMemo->toPlainText(), text);
  }
}

}  // namespace
}  // namespace velmaro::test
