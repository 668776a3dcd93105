// The window's layout: every control at its place, with its caption, font, hint and tab order.
// Positions are pixels at 96 dpi relative to the parent's client area.
#include <QAbstractButton>
#include <QFont>
#include <QStyle>

#include "app/about_text.h"
#include "app/form1.h"
#include "app/icon.h"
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

void TForm1::BuildLayout() {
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
  GroupBox3 = Place(new TGroupBox("Setup", this), 0, 0, 425, 65);
  activeCheck = Place(new TCheckBox(GroupBox3), 10, 18, 75, 17);
  activeCheck->setText("&ON Korrin @");
  outCombo = Place(new TComboBox(GroupBox3), 88, 16, 137, 21);
  outCombo->setToolTip("MIDI-out. The Device where your Korrin \"listens\"");
  Label4 = Place(MakeLabel(GroupBox3, "MIDI in"), 236, 20, 34, 13);
  inCombo = Place(new TComboBox(GroupBox3), 272, 16, 137, 21);
  inCombo->setToolTip("Use MIDI input to controll this prog");
  Button6 =
      Place(MakeButton(GroupBox3, "save defaults", font(), "save ALL values for next start"), 8, 40, 121, 17);
  outChanSpin = Place(new TSpinEdit(GroupBox3), 184, 40, 41, 22);
  outChanSpin->setToolTip("MIDI-OUT Channel");
  dumpCheck = Place(new TCheckBox(GroupBox3), 276, 42, 81, 17);
  dumpCheck->setText("dump MIDI");
  dumpCheck->setToolTip("dump all MIDI-IN data for this device to the console");
  inChanSpin = Place(new TSpinEdit(GroupBox3), 368, 40, 41, 22);
  inChanSpin->setToolTip("MIDI in-Channel");
  for (TSpinEdit* spin : {outChanSpin, inChanSpin}) {
    spin->setMinValue(1);
    spin->setMaxValue(16);
    spin->setIncrement(1);
    spin->setValue(1);
  }

  // --- Speed ---
  GroupBox1 = Place(new TGroupBox("Speed", this), 16, 88, 185, 201);
  BPMedit = Place(new TEdit(GroupBox1), 16, 24, 103, 35);
  BPMedit->setFont(MonoFont(24, true));
  BPMedit->setText(QStringLiteral("150.000"));
  BPMedit->setTypingLimit(6);
  BPMedit->setToolTip("BPM to keep - use mousewheel!");
  Label1 = Place(MakeLabel(GroupBox1, "BPM"), 122, 25, 54, 29);
  Label1->setFont(SansFont(24, true));
  Button1 = Place(MakeButton(GroupBox1, "&-", SansFont(35, true), "MIDI IN via C-3!"), 16, 72, 73, 41);
  Button2 = Place(MakeButton(GroupBox1, "&+", SansFont(35, true), "MIDI IN via D-3!"), 96, 72, 73, 41);
  Button10 = Place(MakeButton(GroupBox1, "&TAP me 3 times", SansFont(19, true),
                              "Very lousy BPM tapper (MIDI IN: Note C#3)"),
                   16, 128, 153, 41);
  CheckBox1 = Place(new TCheckBox(GroupBox1), 24, 176, 129, 17);
  CheckBox1->setText("calc from MIDI signal");
  CheckBox1->setToolTip("follow the MIDI clock (F8) on MIDI in");

  // --- Fine Delay / Skip ---
  GroupBox2 = Place(new TGroupBox("Fine Delay / Skip", this), 224, 88, 185, 201);
  pauseButton = Place(MakeButton(GroupBox2, "&PAUSE", SansFont(24, true),
                                 "PAUSE Korrin (not completely - KORRIN does not go below 16BPM)"),
                      16, 16, 153, 41);
  Button4 = Place(MakeButton(GroupBox2, "|<", MonoFont(29, true), "shortly delay Korrin (tap the turntable)"),
                  16, 72, 73, 41);
  Button5 = Place(MakeButton(GroupBox2, ">|", MonoFont(29, true), "skip a little bit (spin the turntable)"),
                  96, 72, 73, 41);
  Label3 = Place(MakeLabel(GroupBox2, "correct for ... ms"), 15, 118, 76, 13);
  delaySpin = Place(new TSpinEdit(GroupBox2), 96, 114, 73, 22);
  delaySpin->setMinValue(0);
  delaySpin->setMaxValue(0);  // equal bounds: no bounds at all
  delaySpin->setIncrement(10);
  delaySpin->setEditorEnabled(false);
  delaySpin->setValue(100);
  delaySpin->setToolTip("delay/skip are active for ... milliseconds");
  Label2 = Place(MakeLabel(GroupBox2, "delay for ... beat(s)"), 16, 144, 87, 13);
  Button3 = Place(MakeButton(GroupBox2, "1/2", SansFont(16, true), "delay for (about) half a beat"), 16, 160,
                  33, 25);
  Button7 =
      Place(MakeButton(GroupBox2, "1", SansFont(16, true), "Delay for ABOUT one beat"), 56, 160, 33, 25);
  Button8 =
      Place(MakeButton(GroupBox2, "2", SansFont(16, true), "Delay for ABOUT two beats"), 96, 160, 33, 25);
  Button9 =
      Place(MakeButton(GroupBox2, "4", SansFont(16, true), "Delay for ABOUT one measure"), 136, 160, 33, 25);

  // --- the console ---
  Memo1 = Place(new QPlainTextEdit(this), 0, 310, 426, 63);
  Memo1->setFont(MonoFont(11, false));
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The console takes no tab characters: Tab and Shift+Tab move on, or a keyboard-only performer
  // would be caught in it, where the focus starts.
  Memo1->setTabChangesFocus(true);
  Memo1->setPlainText(QString::fromUtf8(InitialConsoleText()));

  // Labels size themselves to their caption, so the free fonts' slightly wider glyphs never cut one.
  for (QLabel* l : {Label1, Label2, Label3, Label4}) l->adjustSize();
  // A compact check mark keeps "&ON Korrin @" whole in its 75 pixels.
  for (TCheckBox* c : {activeCheck, dumpCheck, CheckBox1}) {
    c->setStyleSheet("QCheckBox { spacing: 3px; } QCheckBox::indicator { width: 11px; height: 11px; }");
  }

  // Accessible names: the caption, or the hint where a control has no caption of its own.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (qobject_cast<QAbstractButton*>(w)) continue;  // named by their captions
    if (w->accessibleName().isEmpty() && !w->toolTip().isEmpty()) w->setAccessibleName(w->toolTip());
  }
  Memo1->setAccessibleName("console");
  BPMedit->setAccessibleName("BPM");
  // The spin fields are a line edit with two arrows inside: the edit is what takes the focus.
  for (TSpinEdit* spin : {outChanSpin, inChanSpin, delaySpin})
    spin->editor()->setAccessibleName(spin->toolTip());

  // Focus order: the console, then the groups Speed, Fine Delay / Skip and Setup, each in its own order.
  QWidget* order[] = {Memo1,    Button1, Button2,     BPMedit,     Button10,   CheckBox1, pauseButton,
                      Button4,  Button5, Button3,     Button7,     Button8,    Button9,   delaySpin,
                      outCombo, inCombo, activeCheck, outChanSpin, inChanSpin, dumpCheck, Button6};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  for (QWidget* w : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                     static_cast<QWidget*>(Label3), static_cast<QWidget*>(Label4)}) {
    w->setFocusPolicy(Qt::NoFocus);
  }
}
