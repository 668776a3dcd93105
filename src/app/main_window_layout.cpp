// The window's layout: every control at its place and with its caption (both from the table in
// main_window_layout.h), with its font, hint and tab order.
#include "app/main_window_layout.h"

#include <QAbstractButton>
#include <QFont>
#include <QStyle>

#include "app/about_text.h"
#include "app/icon.h"
#include "app/main_window.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"
#include "platform/tgroupbox.h"
#include "platform/tspinedit.h"

using namespace velmaro;
using layout::Row;

namespace {

// Metric-compatible free stand-ins for the fonts the layout was drawn with, so captions keep
// their proportions: Liberation Sans for the sans-serif faces, Liberation Mono for the fixed one.
QFont Font(const char* family, int pixels, bool bold) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setStyleHint(QString(family).contains("Mono") ? QFont::TypeWriter : QFont::SansSerif);
  return f;
}
QFont SansFont(int pixels, bool bold) {
  return Font("Liberation Sans", pixels, bold);
}
QFont MonoFont(int pixels, bool bold) {
  return Font("Liberation Mono", pixels, bold);
}

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Puts `w` at the place of its row and names it by its role.
template <typename W>
W* Place(W* w, const layout::Control& row) {
  w->setObjectName(Text(row.role));
  w->setGeometry(row.rect.left, row.rect.top, row.rect.width, row.rect.height);
  return w;
}

TGroupBox* MakeGroup(QWidget* parent, const layout::Control& row) {
  return Place(new TGroupBox(Text(row.caption), parent), row);
}

TButton* MakeButton(QWidget* parent, const layout::Control& row, const QFont& font, const char* hint) {
  auto* b = Place(new TButton(parent), row);
  b->setText(Text(row.caption));
  b->setFont(font);
  if (hint) b->setToolTip(QString::fromUtf8(hint));
  return b;
}

TCheckBox* MakeCheck(QWidget* parent, const layout::Control& row) {
  auto* c = Place(new TCheckBox(parent), row);
  c->setText(Text(row.caption));
  return c;
}

QLabel* MakeLabel(QWidget* parent, const layout::Control& row) {
  auto* l = Place(new QLabel(Text(row.caption), parent), row);
  l->setTextFormat(Qt::PlainText);
  return l;
}

}  // namespace

void MainWindow::BuildLayout() {
  setWindowTitle("Velmaro v0.01");
  setWindowIcon(VelmaroIcon());
  // A single, fixed frame: the client area cannot be resized by dragging.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(layout::kWindow.width, layout::kWindow.height);
  move(layout::kWindow.left, layout::kWindow.top);
  setFont(SansFont(11, false));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // --- Setup ---
  setupGroup = MakeGroup(this, Row("setupGroup"));
  activeCheck = MakeCheck(setupGroup, Row("activeCheck"));
  outCombo = Place(new TComboBox(setupGroup), Row("outCombo"));
  outCombo->setToolTip("MIDI-out. The Device where your Korrin \"listens\"");
  midiInLabel = MakeLabel(setupGroup, Row("midiInLabel"));
  inCombo = Place(new TComboBox(setupGroup), Row("inCombo"));
  inCombo->setToolTip("Use MIDI input to controll this prog");
  saveDefaultsButton =
      MakeButton(setupGroup, Row("saveDefaultsButton"), font(), "save ALL values for next start");
  outChanSpin = Place(new TSpinEdit(setupGroup), Row("outChanSpin"));
  outChanSpin->setToolTip("MIDI-OUT Channel");
  dumpCheck = MakeCheck(setupGroup, Row("dumpCheck"));
  dumpCheck->setToolTip("dump all MIDI-IN data for this device to the console");
  inChanSpin = Place(new TSpinEdit(setupGroup), Row("inChanSpin"));
  inChanSpin->setToolTip("MIDI in-Channel");
  for (TSpinEdit* spin : {outChanSpin, inChanSpin}) {
    spin->setMinValue(1);
    spin->setMaxValue(16);
    spin->setIncrement(1);
    spin->setValue(1);
  }

  // --- Speed ---
  speedGroup = MakeGroup(this, Row("speedGroup"));
  BPMedit = Place(new TEdit(speedGroup), Row("BPMedit"));
  BPMedit->setFont(MonoFont(24, true));
  BPMedit->setText(Text(Row("BPMedit").caption));
  BPMedit->setTypingLimit(6);
  BPMedit->setToolTip("BPM to keep - use mousewheel!");
  bpmLabel = MakeLabel(speedGroup, Row("bpmLabel"));
  bpmLabel->setFont(SansFont(24, true));
  stepDownButton = MakeButton(speedGroup, Row("stepDownButton"), SansFont(35, true), "MIDI IN via C-3!");
  stepUpButton = MakeButton(speedGroup, Row("stepUpButton"), SansFont(35, true), "MIDI IN via D-3!");
  tapButton = MakeButton(speedGroup, Row("tapButton"), SansFont(19, true),
                         "Very lousy BPM tapper (MIDI IN: Note C#3)");
  followClockCheck = MakeCheck(speedGroup, Row("followClockCheck"));
  followClockCheck->setToolTip("follow the MIDI clock (F8) on MIDI in");

  // --- Fine Delay / Skip ---
  correctionGroup = MakeGroup(this, Row("correctionGroup"));
  pauseButton = MakeButton(correctionGroup, Row("pauseButton"), SansFont(24, true),
                           "PAUSE Korrin (not completely - KORRIN does not go below 16BPM)");
  slowDownButton = MakeButton(correctionGroup, Row("slowDownButton"), MonoFont(29, true),
                              "shortly delay Korrin (tap the turntable)");
  speedUpButton = MakeButton(correctionGroup, Row("speedUpButton"), MonoFont(29, true),
                             "skip a little bit (spin the turntable)");
  correctionTimeLabel = MakeLabel(correctionGroup, Row("correctionTimeLabel"));
  delaySpin = Place(new TSpinEdit(correctionGroup), Row("delaySpin"));
  delaySpin->setMinValue(0);
  delaySpin->setMaxValue(0);  // equal bounds: no bounds at all
  delaySpin->setIncrement(10);
  delaySpin->setEditorEnabled(false);
  delaySpin->setValue(100);
  delaySpin->setToolTip("delay/skip are active for ... milliseconds");
  beatDelayLabel = MakeLabel(correctionGroup, Row("beatDelayLabel"));
  halfBeatButton =
      MakeButton(correctionGroup, Row("halfBeatButton"), SansFont(16, true), "delay for (about) half a beat");
  oneBeatButton =
      MakeButton(correctionGroup, Row("oneBeatButton"), SansFont(16, true), "Delay for ABOUT one beat");
  twoBeatsButton =
      MakeButton(correctionGroup, Row("twoBeatsButton"), SansFont(16, true), "Delay for ABOUT two beats");
  measureButton =
      MakeButton(correctionGroup, Row("measureButton"), SansFont(16, true), "Delay for ABOUT one measure");

  // --- the console ---
  consoleMemo = Place(new QPlainTextEdit(this), Row("consoleMemo"));
  consoleMemo->setFont(MonoFont(11, false));
  consoleMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  consoleMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The console takes no tab characters: Tab and Shift+Tab move on, or a keyboard-only performer
  // would be caught in it, where the focus starts.
  consoleMemo->setTabChangesFocus(true);
  consoleMemo->setPlainText(QString::fromUtf8(InitialConsoleText()));

  // Labels size themselves to their caption, so the free fonts' slightly wider glyphs never cut one.
  for (QLabel* l : {bpmLabel, beatDelayLabel, correctionTimeLabel, midiInLabel}) l->adjustSize();
  // A compact check mark keeps "&ON Korrin @" whole in its 75 pixels: the caption starts 12 pixels
  // in and takes 63.
  for (TCheckBox* c : {activeCheck, dumpCheck, followClockCheck}) {
    c->setStyleSheet("QCheckBox { spacing: 2px; } QCheckBox::indicator { width: 10px; height: 10px; }");
  }

  // Accessible names: the caption, or the hint where a control has no caption of its own.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w)) continue;  // named by their captions
    if (w->accessibleName().isEmpty() && !w->toolTip().isEmpty()) w->setAccessibleName(w->toolTip());
  }
  consoleMemo->setAccessibleName("console");
  BPMedit->setAccessibleName("BPM");
  // The spin fields are a line edit with two arrows inside: the edit is what takes the focus.
  for (TSpinEdit* spin : {outChanSpin, inChanSpin, delaySpin})
    spin->editor()->setAccessibleName(spin->toolTip());

  // Focus order: the console, then the groups Speed, Fine Delay / Skip and Setup, each in its own order.
  QWidget* order[] = {consoleMemo,       stepDownButton, stepUpButton,   BPMedit,       tapButton,
                      followClockCheck,  pauseButton,    slowDownButton, speedUpButton, halfBeatButton,
                      oneBeatButton,     twoBeatsButton, measureButton,  delaySpin,     outCombo,
                      inCombo,           activeCheck,    outChanSpin,    inChanSpin,    dumpCheck,
                      saveDefaultsButton};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QWidget* w : {static_cast<QWidget*>(bpmLabel), static_cast<QWidget*>(beatDelayLabel),
                     static_cast<QWidget*>(correctionTimeLabel), static_cast<QWidget*>(midiInLabel)}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
}
