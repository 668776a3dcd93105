// The window as it starts: layout, console, start-up sequence, the error dialog's routing.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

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

TEST_F(FormTest, LayoutPutsEveryControlInPlace) {
  Start();
  struct Case {
    QWidget* w;
    QRect rect;
    const char* text;
  };
  const Case cases[] = {
      {form->setupGroup, {0, 0, 425, 65}, "Setup"},
      {form->activeCheck, {10, 18, 75, 17}, "&ON Korrin @"},
      {form->outCombo, {88, 16, 137, 21}, nullptr},
      {form->inCombo, {272, 16, 137, 21}, nullptr},
      {form->saveDefaultsButton, {8, 40, 121, 17}, "save defaults"},
      {form->outChanSpin, {184, 40, 41, 22}, nullptr},
      {form->dumpCheck, {276, 42, 81, 17}, "dump MIDI"},
      {form->inChanSpin, {368, 40, 41, 22}, nullptr},
      {form->speedGroup, {16, 88, 185, 201}, "Speed"},
      {form->BPMedit, {16, 24, 103, 35}, nullptr},
      {form->stepDownButton, {16, 72, 73, 41}, "&-"},
      {form->stepUpButton, {96, 72, 73, 41}, "&+"},
      {form->tapButton, {16, 128, 153, 41}, "&TAP me 3 times"},
      {form->followClockCheck, {24, 176, 129, 17}, "calc from MIDI signal"},
      {form->correctionGroup, {224, 88, 185, 201}, "Fine Delay / Skip"},
      {form->pauseButton, {16, 16, 153, 41}, "&PAUSE"},
      {form->slowDownButton, {16, 72, 73, 41}, "|<"},
      {form->speedUpButton, {96, 72, 73, 41}, ">|"},
      {form->delaySpin, {96, 114, 73, 22}, nullptr},
      {form->halfBeatButton, {16, 160, 33, 25}, "1/2"},
      {form->oneBeatButton, {56, 160, 33, 25}, "1"},
      {form->twoBeatsButton, {96, 160, 33, 25}, "2"},
      {form->measureButton, {136, 160, 33, 25}, "4"},
      {form->consoleMemo, {0, 310, 426, 63}, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.w->geometry(), c.rect) << c.w->objectName().toStdString() << " " << (c.text ? c.text : "");
    if (c.text) {
      const QString shown = c.w->property("text").isValid() ? c.w->property("text").toString()
                                                            : c.w->property("title").toString();
      EXPECT_EQ(shown, c.text);
    }
  }
  EXPECT_EQ(form->size(), QSize(426, 373));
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
