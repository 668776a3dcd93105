#include "app/form1.h"

#include <exception>

#include "app/error_reporter.h"
#include "core/console_texts.h"
#include "core/error_text.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "midi/port_announcements.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"
#include "platform/wheel.h"

using namespace velmaro;

namespace {

struct DepthGuard {
  int& depth;
  ~DepthGuard() { --depth; }
};

}  // namespace

TForm1::TForm1(FormServices services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  BuildLayout();
  // The components are created with the window, the input one selecting device 0: on a system
  // without any MIDI input device this throws and the window is never shown.
  midiOut1 = std::make_unique<TMidiOutput>(services_.midi);
  midiIn1 = std::make_unique<TMidiInput>(services_.midi, this);
  Timer1 = new TTimer(services_.timers, this);
  Timer1->setInterval(50);
  Timer2 = new TTimer(services_.timers, this);
  Timer2->setInterval(100);
  // Listening for new ports starts with the components: a port that appears between their first
  // listing and the start-up sequence is still appended.
  portAnnouncements_ = std::make_unique<PortAnnouncements>(services_.midi);
  BindEvents();
}

TForm1::~TForm1() {
  // Stop the timers before the components go, so no tick can reach a half-destroyed window.
  Timer1->setEnabled(false);
  Timer2->setEnabled(false);
  portAnnouncements_.reset();
  midiIn1.reset();
  midiOut1.reset();
}

void TForm1::Log(const std::string& text) {
  // appendPlainText starts a paragraph of its own even after text the user typed at the end.
  Memo1->appendPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // The newest line is what the performer needs to read: the caret goes after it and the pane
  // scrolls to it. Before the window is first shown, the pane does this when it appears.
  Memo1->moveCursor(QTextCursor::End);
  Memo1->ensureCursorVisible();
}

void TForm1::RunHandler(const std::function<void()>& body) {
  // Only the outermost handler catches: an error inside a nested handler (a click run by another
  // handler) ends the outer one too, with nothing undone.
  if (handlerDepth_ > 0) {
    body();
    return;
  }
  std::string message;
  bool failed = false;
  {
    // The depth goes back down on every way out, so the next event is outermost again.
    ++handlerDepth_;
    const DepthGuard leave{handlerDepth_};
    try {
      body();
    } catch (const std::exception& e) {
      failed = true;
      message = e.what();
    } catch (...) {
      // Something that carries no message of its own (a library throwing a plain value): still an
      // error of this handler, and the performer still gets the dialog instead of a crash.
      failed = true;
      message = kUnknownErrorMessage;
    }
  }
  if (failed) services_.errors.ShowError(DialogText(message));
}

void TForm1::RunStartup() {
  RunHandler([this] { FormCreate(this); });
}

void TForm1::FormCreate(QObject* Sender) {
  ListOutputDevices();
  ListInputDevices();
  LoadPrefs(Sender);
  BPMeditChange(Sender);
}

void TForm1::BindEvents() {
  // Every control event enters through RunHandler, the outermost level of the event loop.
  auto bind = [this](auto handler) {
    return [this, handler](QObject* sender) { RunHandler([&] { (this->*handler)(sender); }); };
  };
  BPMedit->OnChange = bind(&TForm1::BPMeditChange);
  BPMedit->OnKeyDown = [this](QObject* sender, int key, Qt::KeyboardModifiers) {
    RunHandler([&] { BPMeditKeyDown(sender, key); });
  };
  Button1->OnClick = bind(&TForm1::Button1Click);
  Button2->OnClick = bind(&TForm1::Button2Click);
  activeCheck->OnClick = bind(&TForm1::activeCheckClick);
  Timer1->OnTimer = [this](TTimer* sender) { RunHandler([&] { Timer1Timer(sender); }); };
  pauseButton->OnClick = bind(&TForm1::pauseButtonClick);
  Button4->OnClick = bind(&TForm1::Button4Click);
  Button5->OnClick = bind(&TForm1::Button5Click);
  Button3->OnClick = bind(&TForm1::Button3Click);
  Button7->OnClick = bind(&TForm1::Button7Click);
  Button8->OnClick = bind(&TForm1::Button8Click);
  Button9->OnClick = bind(&TForm1::Button9Click);
  Timer2->OnTimer = [this](TTimer* sender) { RunHandler([&] { Timer2Timer(sender); }); };
  Button10->OnClick = bind(&TForm1::Button10Click);
  Button10->OnKeyDown = [this](QObject* sender, int, Qt::KeyboardModifiers) {
    RunHandler([&] { Button10KeyDown(sender); });
  };
  Button10->OnKeyPress = [this](QObject* sender, const QString&) {
    RunHandler([&] { Button10KeyPress(sender); });
  };
  outCombo->OnChange = bind(&TForm1::outComboChange);
  outChanSpin->OnChange = bind(&TForm1::outChanSpinChange);
  inCombo->OnChange = bind(&TForm1::inComboChange);
  inChanSpin->OnChange = bind(&TForm1::inChanSpinChange);
  midiIn1->OnMidiInput = [this](TMidiInput* sender) { RunHandler([&] { midiIn1MidiInput(sender); }); };
  midiIn1->OnClock = [this](TMidiInput* sender) { RunHandler([&] { midiIn1Clock(sender); }); };
  portAnnouncements_->OnPortsChanged = [this] { RunHandler([&] { MidiPortsChanged(); }); };
  Button6->OnClick = bind(&TForm1::Button6Click);

  // The wheel turns the tempo wherever the focus is; the event still reaches the control.
  wheelFilter_ = std::make_unique<FormWheelFilter>(this, [this](int notches) {
    for (int i = 0; i < notches; ++i) RunHandler([&] { FormMouseWheelUp(this); });
    for (int i = 0; i < -notches; ++i) RunHandler([&] { FormMouseWheelDown(this); });
  });
}
