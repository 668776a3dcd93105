// The window's layout: every control at its place, with its caption, font, hint and tab order.
// Positions are pixels at 96 dpi relative to the parent's client area.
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

template <typename W>
W* Place(W* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
  return w;
}

TButton* MakeButton(QWidget* parent, const char* caption, const QFont& font, const char* hint) {
  auto* b = new TButton(parent);
  b->setText(QString::fromUtf8(caption));
  b->setFont(font);
  if (hint) b->setToolTip(QString::fromUtf8(hint));
  return b;
}

QLabel* MakeLabel(QWidget* parent, const char* caption) {
  auto* l = new QLabel(QString::fromUtf8(caption), parent);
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
  setFixedSize(426, 373);
  move(276, 122);
  setFont(SansFont(11, false));
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  // --- Setup ---
  setupGroup = Place(new TGroupBox("Setup", this), 0, 0, 425, 65);
  activeCheck = Place(new TCheckBox(setupGroup), 10, 18, 75, 17);
  activeCheck->setText("&ON Korrin @");
  outCombo = Place(new TComboBox(setupGroup), 88, 16, 137, 21);
  outCombo->setToolTip("MIDI-out. The Device where your Korrin \"listens\"");
  midiInLabel = Place(MakeLabel(setupGroup, "MIDI in"), 236, 20, 34, 13);
  inCombo = Place(new TComboBox(setupGroup), 272, 16, 137, 21);
  inCombo->setToolTip("Use MIDI input to controll this prog");
  saveDefaultsButton = Place(
      MakeButton(setupGroup, "save defaults", font(), "save ALL values for next start"), 8, 40, 121, 17);
  outChanSpin = Place(new TSpinEdit(setupGroup), 184, 40, 41, 22);
  outChanSpin->setToolTip("MIDI-OUT Channel");
  dumpCheck = Place(new TCheckBox(setupGroup), 276, 42, 81, 17);
  dumpCheck->setText("dump MIDI");
  dumpCheck->setToolTip("dump all MIDI-IN data for this device to the console");
  inChanSpin = Place(new TSpinEdit(setupGroup), 368, 40, 41, 22);
  inChanSpin->setToolTip("MIDI in-Channel");
  for (TSpinEdit* spin : {outChanSpin, inChanSpin}) {
    spin->setMinValue(1);
    spin->setMaxValue(16);
    spin->setIncrement(1);
    spin->setValue(1);
  }

  // --- Speed ---
  speedGroup = Place(new TGroupBox("Speed", this), 16, 88, 185, 201);
  BPMedit = Place(new TEdit(speedGroup), 16, 24, 103, 35);
  BPMedit->setFont(MonoFont(24, true));
  BPMedit->setText(QStringLiteral("150.000"));
  BPMedit->setTypingLimit(6);
  BPMedit->setToolTip("BPM to keep - use mousewheel!");
  bpmLabel = Place(MakeLabel(speedGroup, "BPM"), 122, 25, 54, 29);
  bpmLabel->setFont(SansFont(24, true));
  stepDownButton =
      Place(MakeButton(speedGroup, "&-", SansFont(35, true), "MIDI IN via C-3!"), 16, 72, 73, 41);
  stepUpButton = Place(MakeButton(speedGroup, "&+", SansFont(35, true), "MIDI IN via D-3!"), 96, 72, 73, 41);
  tapButton = Place(MakeButton(speedGroup, "&TAP me 3 times", SansFont(19, true),
                               "Very lousy BPM tapper (MIDI IN: Note C#3)"),
                    16, 128, 153, 41);
  followClockCheck = Place(new TCheckBox(speedGroup), 24, 176, 129, 17);
  followClockCheck->setText("calc from MIDI signal");
  followClockCheck->setToolTip("follow the MIDI clock (F8) on MIDI in");

  // --- Fine Delay / Skip ---
  correctionGroup = Place(new TGroupBox("Fine Delay / Skip", this), 224, 88, 185, 201);
  pauseButton = Place(MakeButton(correctionGroup, "&PAUSE", SansFont(24, true),
                                 "PAUSE Korrin (not completely - KORRIN does not go below 16BPM)"),
                      16, 16, 153, 41);
  slowDownButton =
      Place(MakeButton(correctionGroup, "|<", MonoFont(29, true), "shortly delay Korrin (tap the turntable)"),
            16, 72, 73, 41);
  speedUpButton =
      Place(MakeButton(correctionGroup, ">|", MonoFont(29, true), "skip a little bit (spin the turntable)"),
            96, 72, 73, 41);
  correctionTimeLabel = Place(MakeLabel(correctionGroup, "correct for ... ms"), 15, 118, 76, 13);
  delaySpin = Place(new TSpinEdit(correctionGroup), 96, 114, 73, 22);
  delaySpin->setMinValue(0);
  delaySpin->setMaxValue(0);  // equal bounds: no bounds at all
  delaySpin->setIncrement(10);
  delaySpin->setEditorEnabled(false);
  delaySpin->setValue(100);
  delaySpin->setToolTip("delay/skip are active for ... milliseconds");
  beatDelayLabel = Place(MakeLabel(correctionGroup, "delay for ... beat(s)"), 16, 144, 87, 13);
  halfBeatButton =
      Place(MakeButton(correctionGroup, "1/2", SansFont(16, true), "delay for (about) half a beat"), 16, 160,
            33, 25);
  oneBeatButton = Place(MakeButton(correctionGroup, "1", SansFont(16, true), "Delay for ABOUT one beat"), 56,
                        160, 33, 25);
  twoBeatsButton = Place(MakeButton(correctionGroup, "2", SansFont(16, true), "Delay for ABOUT two beats"),
                         96, 160, 33, 25);
  measureButton = Place(MakeButton(correctionGroup, "4", SansFont(16, true), "Delay for ABOUT one measure"),
                        136, 160, 33, 25);

  // --- the console ---
  consoleMemo = Place(new QPlainTextEdit(this), 0, 310, 426, 63);
  consoleMemo->setFont(MonoFont(11, false));
  consoleMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  consoleMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The console takes no tab characters: Tab and Shift+Tab move on, or a keyboard-only performer
  // would be caught in it, where the focus starts.
  consoleMemo->setTabChangesFocus(true);
  consoleMemo->setPlainText(QString::fromUtf8(InitialConsoleText()));

  // Labels size themselves to their caption, so the free fonts' slightly wider glyphs never cut one.
  for (QLabel* l : {bpmLabel, beatDelayLabel, correctionTimeLabel, midiInLabel}) l->adjustSize();
  // A compact check mark keeps "&ON Korrin @" whole in its 75 pixels.
  for (TCheckBox* c : {activeCheck, dumpCheck, followClockCheck}) {
    c->setStyleSheet("QCheckBox { spacing: 3px; } QCheckBox::indicator { width: 11px; height: 11px; }");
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
