// The output port: the device list, the choice of a device and the output channel.
#include "app/main_window.h"
#include "core/console_lines.h"
#include "core/console_texts.h"
#include "midi/TMidiOutput.h"
#include "platform/tcombobox.h"
#include "platform/tspinedit.h"

using namespace velmaro;

void MainWindow::ListOutputDevices() {
  Log(kOutputListingLine);
  outCombo->clear();
  for (int i = 0; i < midiOutput->DeviceCount(); ++i) {
    midiOutput->setDeviceID(i);
    outCombo->addItem(QString::fromStdString(midiOutput->ProductName()));
  }
  outCombo->setItemIndex(-1);  // filling a list chooses its first entry; nothing is chosen yet
  midiOutput->CloseDevice();
  // No device chosen: the transmitter sends nothing until the performer picks one.
  midiOutput->setDeviceID(-1);
}

void MainWindow::outComboChange(QObject*) {
  midiOutput->CloseDevice();
  midiOutput->setDeviceID(outCombo->ItemIndex());
  if (midiOutput->OpenDevice()) {
    Log(SelectionLine(midiOutput->ProductName()));
  } else {
    Log(kOpenFailedLine);
  }
}

void MainWindow::outChanSpinChange(QObject*) {
  state.outChannel = static_cast<std::uint8_t>(outChanSpin->Value());
  PublishProgram(false);
}

bool MainWindow::OutputReady() const {
  return midiOutput->DeviceID() >= 0 && midiOutput->IsOpen();
}
