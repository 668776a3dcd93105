// The output port: the device list, the choice of a device and the output channel.
#include "app/form1.h"
#include "core/console_lines.h"
#include "core/console_texts.h"
#include "midi/TMidiOutput.h"
#include "platform/tcombobox.h"
#include "platform/tspinedit.h"

using namespace velmaro;

void TForm1::ListOutputDevices() {
  Log(kOutputListingLine);
  outCombo->clear();
  for (int i = 0; i < midiOut1->DeviceCount(); ++i) {
    midiOut1->setDeviceID(i);
    outCombo->addItem(QString::fromStdString(midiOut1->ProductName()));
  }
  outCombo->setItemIndex(-1);  // filling a list chooses its first entry; nothing is chosen yet
  midiOut1->CloseDevice();
  // No device chosen: the transmitter sends nothing until the performer picks one.
  midiOut1->setDeviceID(-1);
}

void TForm1::outComboChange(QObject*) {
  midiOut1->CloseDevice();
  midiOut1->setDeviceID(outCombo->ItemIndex());
  if (midiOut1->OpenDevice()) {
    Log(SelectionLine(midiOut1->ProductName()));
  } else {
    Log(kOpenFailedLine);
  }
}

void TForm1::outChanSpinChange(QObject*) {
  state.outChannel = static_cast<std::uint8_t>(outChanSpin->Value());
}

bool TForm1::OutputReady() const {
  return midiOut1->DeviceID() >= 0 && midiOut1->IsOpen();
}
