// MIDI input as any device may send it, through the input queue into the remote control.
//
// A fresh window starts (no preferences file), chooses an input and reads the input as a script:
//   byte 0   bit 0: "dump MIDI" ticked; bit 1: output chosen and transmitter on; bit 2: the second
//            input device; bits 3..7: the input channel field's text (0..31, so 0 and 17..31 are
//            half-typed channels)
//   then operations, chosen by a byte's low three bits:
//     0  one message of the next three bytes
//     1  one message of (byte >> 3) bytes, 0..31, whatever they are
//     2  a burst: (next byte + 1) * 8 copies of the next three-byte message, with no event loop between
//     3  system exclusive of (next byte) * 64 + (next byte) bytes, up to four of the queue's buffers
//     4  run the event loop
//     5  move time on by (next byte) * 4 ms, firing timers, and the tap clock with it
//     6  click the pause button
//     7  type (next byte as signed) into the input channel field
// Checked throughout: the queue never holds more than its 1024 events, keeps a short message exactly
// when it is well-formed, and never lets unfinished system-exclusive data swallow the next one; the event
// loop empties it; the console gains at most one line per event taken and nothing from timers; no error is
// reported (the scripted device never fails); only controller messages are sent.
#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/midi_message.h"
#include "form_harness.h"
#include "fuzz_check.h"
#include "midi/TMidiInput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tspinedit.h"

using namespace velmaro;
using velmaro::fuzz::FuzzWindow;

namespace {

using Bytes = std::vector<std::uint8_t>;

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The performer's choice of a list entry: the list's handler runs.
void Choose(QComboBox& combo, int index) {
  combo.setCurrentIndex(index);
  emit combo.activated(index);
}

class Run {
 public:
  explicit Run(FuzzWindow& window) : w_(window), input_(*window.form->midiInput) {}

  // Hands one message to the input as the MIDI thread would, and checks what the queue made of it.
  void Receive(const Bytes& message) {
    const std::size_t before = input_.PendingCount();
    FUZZ_CHECK(w_.midi.inject(message));
    const std::size_t after = input_.PendingCount();
    FUZZ_CHECK(after <= MidiInputQueue::Capacity && after >= before);
    const std::size_t added = after - before;
    // An earlier message may have left system-exclusive data unfinished; what it collected is
    // queued as one more event when it ends.
    const std::size_t held = mayHoldSysex_ ? 1 : 0;
    const std::uint8_t status = message.empty() ? 0 : message[0];
    // An end byte is not a short message: it ends unfinished data and the bytes after it are read
    // on, so it is bounded like data below.
    if (IsStatusByte(status) && status != kSysExStart && status != kSysExEnd && status < kTimingClock) {
      // A short message: it ends any unfinished data first, and is kept only when well-formed.
      const std::size_t length = ShortMessageLength(status);
      bool wellFormed = length > 0 && message.size() >= length;
      for (std::size_t k = 1; wellFormed && k < length; ++k) wellFormed = !IsStatusByte(message[k]);
      const std::size_t kept = wellFormed ? 1 : 0;
      FUZZ_CHECK(added <= kept + held);
      FUZZ_CHECK(after == MidiInputQueue::Capacity || added >= kept);
      mayHoldSysex_ = false;
    } else {
      // System-exclusive data, its continuation or end, or real-time bytes: at most one event per buffer
      // of data, two per real-time byte (itself, and the data before it, queued first to keep the
      // order), one per start byte (a start inside unfinished data ends that data as one event and
      // opens the next), and one short message after the data ends.
      const std::size_t starts =
          static_cast<std::size_t>(std::count(message.begin(), message.end(), kSysExStart));
      const std::size_t chunks =
          (message.size() + MidiInputQueue::SysexBufferSize - 1) / MidiInputQueue::SysexBufferSize;
      const std::size_t realTime =
          static_cast<std::size_t>(std::count_if(message.begin(), message.end(), [](std::uint8_t b) {
            return b >= kTimingClock && b != kTimingClock && b != kActiveSensing;
          }));
      FUZZ_CHECK(added <= chunks + starts + 2 * realTime + held + 1);
      if (std::find(message.begin(), message.end(), kSysExStart) != message.end()) mayHoldSysex_ = true;
    }
  }

  void Pump() {
    const std::size_t events = input_.PendingCount();
    const int lines = w_.ConsoleLines();
    FuzzWindow::Pump();
    FUZZ_CHECK(input_.PendingCount() == 0);
    FUZZ_CHECK(w_.ConsoleLines() - lines <= static_cast<int>(events));
  }

  void Advance(int ms) {
    // Time shows the lines held back from a flood, and nothing else.
    const int lines = w_.ConsoleLines();
    const std::size_t waiting = w_.form->ConsoleLinesWaiting();
    w_.timers.advance(ms);
    w_.clock.advance(ms);
    FUZZ_CHECK(w_.ConsoleLines() - lines <= static_cast<int>(waiting));
  }

 private:
  FuzzWindow& w_;
  TMidiInput& input_;
  bool mayHoldSysex_ = false;  // system-exclusive data was sent and nothing has surely ended it
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartOffscreenApplication();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script script(data, size);
  const std::uint8_t setup = script.next();

  FuzzWindow window;
  window.Start("/nonexistent-velmaro-fuzz");  // no preferences file: the window's own defaults
  MainWindow& form = *window.form;
  form.dumpCheck->setChecked((setup & 1) != 0);
  if (setup & 2) {
    Choose(*form.outCombo, 0);
    form.activeCheck->setChecked(true);
  }
  Choose(*form.inCombo, (setup >> 2) & 1);
  form.inChanSpin->setText(QString::number(setup >> 3));
  FUZZ_CHECK(window.midi.inputStarted());
  FUZZ_CHECK(window.errors.shown.empty());

  Run run(window);
  while (!script.done()) {
    const std::uint8_t op = script.next();
    switch (op & 7) {
      case 0:
        run.Receive({script.next(), script.next(), script.next()});
        break;
      case 1: {
        Bytes message(op >> 3);
        for (std::uint8_t& b : message) b = script.next();
        run.Receive(message);
        break;
      }
      case 2: {
        const int count = (script.next() + 1) * 8;
        const Bytes message = {script.next(), script.next(), script.next()};
        for (int i = 0; i < count; ++i) run.Receive(message);
        break;
      }
      case 3: {
        const std::size_t high = script.next();
        const std::size_t length = high * 64 + script.next();
        Bytes message(length, 0x7F);
        if (!message.empty()) message.front() = 0xF0;
        if (length > 1) message.back() = 0xF7;
        run.Receive(message);
        break;
      }
      case 4:
        run.Pump();
        break;
      case 5:
        run.Advance(script.next() * 4);
        break;
      case 6:
        form.pauseButton->Click();
        break;
      case 7:
        form.inChanSpin->setText(QString::number(static_cast<std::int8_t>(script.next())));
        break;
    }
  }
  run.Pump();
  run.Advance(100);
  FUZZ_CHECK(window.errors.shown.empty());
  window.CheckSent();
  return 0;
}
