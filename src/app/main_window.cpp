#include "app/main_window.h"

#include <QLoggingCategory>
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

// Every console line as it is written, for whoever watches the program from outside (off by
// default; QT_LOGGING_RULES="velmaro.console.info=true" switches it on).
Q_LOGGING_CATEGORY(lcConsole, "velmaro.console", QtWarningMsg)

// The console shows at most this many lines per turn of its timer, 1,000 a second: each costs the
// window thread its layout and drawing, and a flood of dumped MIDI must not hold up the ticks.
constexpr std::size_t kConsoleLinesPerTurn = 50;
constexpr std::uint32_t kConsoleTurnMs = 50;
// Lines held back for the next turns; what comes while it is full is shown as "... N more".
constexpr std::size_t kConsoleBacklogLines = 200;

struct DepthGuard {
  int& depth;
  ~DepthGuard() { --depth; }
};

// Runs `onExit` however the scope ends, an exception included.
template <typename F>
struct ScopeExit {
  F onExit;
  ~ScopeExit() { onExit(); }
};
template <typename F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace

MainWindow::MainWindow(FormServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), consoleBacklog_(kConsoleBacklogLines) {
  BuildLayout();
  consoleTimer = new TTimer(services_.timers, this);
  consoleTimer->setInterval(kConsoleTurnMs);
  // The components are created with the window, the input one selecting device 0: on a system
  // without any MIDI input device this throws and the window is never shown.
  midiOutput = std::make_unique<TMidiOutput>(services_.midi);
  // Where the chosen device can make the ticks itself (a JACK port), it does, off this thread.
  midiOutput->SetTransmitter(&transmitter);
  midiInput = std::make_unique<TMidiInput>(services_.midi, this);
  tickTimer = new TTimer(services_.timers, this);
  tickTimer->setInterval(50);
  correctionTimer = new TTimer(services_.timers, this);
  correctionTimer->setInterval(100);
  // Listening for new ports starts with the components: a port that appears between their first
  // listing and the start-up sequence is still appended.
  portAnnouncements_ = std::make_unique<PortAnnouncements>(services_.midi);
  BindEvents();
}

MainWindow::~MainWindow() {
  // The focus leaves the field as the controls go; nothing of the window may run then.
  BPMedit->OnExit = nullptr;
  // Stop the timers before the components go, so no tick can reach a half-destroyed window.
  tickTimer->setEnabled(false);
  correctionTimer->setEnabled(false);
  consoleTimer->setEnabled(false);
  portAnnouncements_.reset();
  midiInput.reset();
  midiOutput.reset();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  RunHandler([this] { FormClose(this); });
  QWidget::closeEvent(event);
}

void MainWindow::Log(const std::string& text) {
  AddConsoleLine(text, ConsoleBacklog::Kind::Notice);
}

void MainWindow::LogInput(const std::string& text) {
  AddConsoleLine(text, ConsoleBacklog::Kind::Echo);
}

void MainWindow::AddConsoleLine(const std::string& text, ConsoleBacklog::Kind kind) {
  qCInfo(lcConsole, "%s", text.c_str());
  // While the console keeps up, a line shows at once; after that, and behind any line already
  // waiting (the order stays), it waits for the console timer's next turn.
  if (consoleBacklog_.Empty() && consoleLinesThisTurn_ < kConsoleLinesPerTurn) {
    ShowConsoleLines({text});
    ++consoleLinesThisTurn_;
  } else {
    consoleBacklog_.Add(text, kind);
  }
  consoleTimer->setEnabled(true);  // a turn from now the count starts afresh
}

void MainWindow::consoleTimerTimer(QObject*) {
  const std::vector<std::string> lines = consoleBacklog_.Take(kConsoleLinesPerTurn);
  consoleLinesThisTurn_ = lines.size();
  if (lines.empty()) {
    consoleTimer->setEnabled(false);  // nothing came for a whole turn
    return;
  }
  ShowConsoleLines(lines);
}

void MainWindow::ShowConsoleLines(const std::vector<std::string>& lines) {
  QString text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += QLatin1Char('\n');
    text += QString::fromUtf8(lines[i].data(), static_cast<qsizetype>(lines[i].size()));
  }
  // appendPlainText starts a paragraph of its own even after text the user typed at the end, and
  // one of its own for each line.
  consoleMemo->appendPlainText(text);
  // The newest line is what the performer needs to read: the caret goes after it and the pane
  // scrolls to it. Before the window is first shown, the pane does this when it appears.
  consoleMemo->moveCursor(QTextCursor::End);
  consoleMemo->ensureCursorVisible();
}

void MainWindow::RunHandler(const std::function<void()>& body) {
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

void MainWindow::RunStartup() {
  RunHandler([this] { FormCreate(this); });
}

void MainWindow::FormCreate(QObject* Sender) {
  // The ticks start once the start-up is over, as those of a timer switched on during it would:
  // the stored settings are applied one control at a time, and a tick made in between (the
  // device's own thread does not wait for this one) would carry a tempo not yet read from them.
  startingUp_ = true;
  const ScopeExit handOver{[this] {
    startingUp_ = false;
    PublishProgram(true);
  }};
  ListOutputDevices();
  ListInputDevices();
  LoadPrefs(Sender);
  BPMeditChange(Sender);
}

void MainWindow::BindEvents() {
  // Every control event enters through RunHandler, the outermost level of the event loop.
  auto bind = [this](auto handler) {
    return [this, handler](QObject* sender) { RunHandler([&] { (this->*handler)(sender); }); };
  };
  BPMedit->OnChange = bind(&MainWindow::BPMeditChange);
  // What the performer types counts when committed (Return, Enter, leaving the field); what the
  // program writes (steps, taps, the remote, the clock, the preferences) counts at once.
  BPMedit->setTypedTextWaits(true);
  BPMedit->OnExit = bind(&MainWindow::BPMeditExit);
  BPMedit->OnKeyDown = [this](QObject* sender, int key, Qt::KeyboardModifiers) {
    RunHandler([&] { BPMeditKeyDown(sender, key); });
  };
  stepDownButton->OnClick = bind(&MainWindow::stepDownButtonClick);
  stepUpButton->OnClick = bind(&MainWindow::stepUpButtonClick);
  activeCheck->OnClick = bind(&MainWindow::activeCheckClick);
  tickTimer->OnTimer = [this](TTimer* sender) { RunHandler([&] { tickTimerTimer(sender); }); };
  pauseButton->OnClick = bind(&MainWindow::pauseButtonClick);
  slowDownButton->OnClick = bind(&MainWindow::slowDownButtonClick);
  speedUpButton->OnClick = bind(&MainWindow::speedUpButtonClick);
  halfBeatButton->OnClick = bind(&MainWindow::halfBeatButtonClick);
  oneBeatButton->OnClick = bind(&MainWindow::oneBeatButtonClick);
  twoBeatsButton->OnClick = bind(&MainWindow::twoBeatsButtonClick);
  measureButton->OnClick = bind(&MainWindow::measureButtonClick);
  correctionTimer->OnTimer = [this](TTimer* sender) { RunHandler([&] { correctionTimerTimer(sender); }); };
  consoleTimer->OnTimer = [this](TTimer* sender) { RunHandler([&] { consoleTimerTimer(sender); }); };
  tapButton->OnClick = bind(&MainWindow::tapButtonClick);
  tapButton->OnKeyDown = [this](QObject* sender, int, Qt::KeyboardModifiers) {
    RunHandler([&] { tapButtonKeyDown(sender); });
  };
  tapButton->OnKeyPress = [this](QObject* sender, const QString&) {
    RunHandler([&] { tapButtonKeyPress(sender); });
  };
  outCombo->OnChange = bind(&MainWindow::outComboChange);
  outChanSpin->OnChange = bind(&MainWindow::outChanSpinChange);
  inCombo->OnChange = bind(&MainWindow::inComboChange);
  inChanSpin->OnChange = bind(&MainWindow::inChanSpinChange);
  midiInput->OnMidiInput = [this](TMidiInput* sender) { RunHandler([&] { midiInputPending(sender); }); };
  midiInput->OnClock = [this](TMidiInput* sender) { RunHandler([&] { midiInputClock(sender); }); };
  portAnnouncements_->OnPortsChanged = [this] { RunHandler([&] { MidiPortsChanged(); }); };
  saveDefaultsButton->OnClick = bind(&MainWindow::saveDefaultsButtonClick);

  // The wheel turns the tempo wherever the focus is; the event still reaches the control (the
  // device lists take none). Over the console it scrolls the console instead, so that the
  // performer can read back what it said without touching the tempo.
  wheelFilter_ = std::make_unique<FormWheelFilter>(
      this,
      [this](int notches) {
        for (int i = 0; i < notches; ++i) RunHandler([&] { FormMouseWheelUp(this); });
        for (int i = 0; i < -notches; ++i) RunHandler([&] { FormMouseWheelDown(this); });
      },
      consoleMemo);
}
