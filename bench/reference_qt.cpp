// The reference for the whole-program figures: the smallest Qt widget program that does the same
// kind of work. It shows one window titled "Reference"; given a JACK MIDI port name it also sends a
// Control Change through RtMidi's JACK output every 50 ms from a precise QTimer, the plainest way
// to write a transmitter in Qt. Usage: velmaro_bench_reference [destination port]
#include <rtmidi/RtMidi.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <memory>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Reference"));
  window.resize(470, 330);  // about the size of velmaro's window
  window.show();

  std::unique_ptr<RtMidiOut> out;
  QTimer tick;
  if (argc > 1) {
    out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "bench-reference");
    for (unsigned i = 0; i < out->getPortCount(); ++i)
      if (out->getPortName(i) == argv[1]) out->openPort(i);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const unsigned char message[3] = {0xB0, 0x01, 34};
      out->sendMessage(message, 3);
    });
    tick.start(50);
  }
  return app.exec();
}
