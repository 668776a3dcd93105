// The entry point: the application, its one window, the message loop.
#include <cxxabi.h>
#include <dlfcn.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/error_reporter.h"
#include "app/exit_deadline.h"
#include "app/main_window.h"
#include "app/quit_on_signal.h"
#include "core/error_text.h"
#include "midi_backends/system_backend.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/locale.h"
#include "platform/timer.h"

using namespace velmaro;

namespace {

// The class name of the exception being handled, whatever its type.
std::string CurrentExceptionClassName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "Exception";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type->name();
  std::free(demangled);
  return name;
}

// Where the window's construction lives, relative to the start of the executable: the best
// stable stand-in we have for the address of the failing code.
std::uintptr_t CodeAddress() {
  Dl_info info{};
  const void* code = reinterpret_cast<const void*>(&CurrentExceptionClassName);
  if (dladdr(code, &info) != 0 && info.dli_fbase != nullptr) {
    return reinterpret_cast<std::uintptr_t>(code) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return 0;
}

// The window could not be built: tell the user in a box of its own and give up. Called inside a
// catch block, for any exception at all.
int LastResortReport() {
  const std::string className = CurrentExceptionClassName();
  std::string message(kUnknownErrorMessage);
  try {
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  const std::string module = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  const std::string text = LastResortText(className, module, CodeAddress(), message);
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The program reads no command line, and neither may Qt: its own options (-reverse,
  // -qwindowtitle, -qwindowgeometry, ...) would mirror or rename the window. Qt gets the program's
  // name alone; the platform plugin still comes from QT_QPA_PLATFORM.
  int qtArgc = argc > 0 ? 1 : 0;
  char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QStringLiteral("Velmaro"));
  // A dialog closed before the window is shown must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  MonotonicClock clock;
  MessageBoxErrorReporter errors;
  // Declared before the window, so that the window goes first and the services it uses after it.
  std::unique_ptr<MidiBackend> midi;
  std::unique_ptr<SystemTimerService> timers;
  std::unique_ptr<MainWindow> form;
  try {
    midi = makeSystemMidiBackend();
    timers = std::make_unique<SystemTimerService>();
    form = std::make_unique<MainWindow>(
        FormServices{*midi, *timers, clock, errors, &ExecutableFolder, LocaleDecimalSeparator()});
  } catch (...) {
    return LastResortReport();
  }
  form->RunStartup();
  form->show();
  form->activateWindow();
  form->consoleMemo->setFocus();
  QApplication::setQuitOnLastWindowClosed(true);
  QuitOnTerminationSignals();
  const int code = app.exec();
  // A termination signal ends the loop without closing the window: the same last steps.
  form->RunHandler([&] { form->FormClose(form.get()); });
  {
    const ExitDeadline deadline(code);
    form.reset();  // closes the open MIDI devices
    timers.reset();
    midi.reset();  // and the MIDI system, which waits for its server
  }
  return code;
}
