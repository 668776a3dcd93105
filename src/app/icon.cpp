#include "app/icon.h"

#include <QPainter>

namespace velmaro {

QImage VelmaroIconImage() {
  // A metronome: a dark body, a light face and a red pendulum, in the 16-colour palette.
  QImage image(32, 32, QImage::Format_Indexed8);
  const QRgb palette[16] = {qRgba(0, 0, 0, 0),   qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),
                            qRgb(128, 128, 0),   qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128),
                            qRgb(192, 192, 192), qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),
                            qRgb(255, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(255, 255, 255)};
  image.setColorCount(16);
  for (int i = 0; i < 16; ++i) image.setColor(i, palette[i]);
  image.fill(0);
  auto set = [&](int x, int y, int c) {
    if (x >= 0 && x < 32 && y >= 0 && y < 32) image.setPixel(x, y, static_cast<uint>(c));
  };
  // Body: a trapezoid from a narrow top (row 2) to a wide base (row 29).
  for (int y = 2; y <= 29; ++y) {
    const int half = 4 + (y - 2) * 10 / 27;
    for (int x = 16 - half; x < 16 + half; ++x) set(x, y, (x == 16 - half || x == 15 + half) ? 1 : 4);
  }
  for (int y = 6; y <= 25; ++y) {
    const int half = 2 + (y - 6) * 6 / 19;
    for (int x = 16 - half; x < 16 + half; ++x) set(x, y, 12);
  }
  // Pendulum, leaning to the right, with its weight.
  for (int y = 5; y <= 25; ++y) set(16 + (25 - y) / 4, y, 10);
  for (int y = 10; y <= 12; ++y)
    for (int x = 18; x <= 21; ++x) set(x, y, 2);
  for (int x = 6; x < 26; ++x) set(x, 29, 1);
  return image;
}

QIcon VelmaroIcon() {
  return QIcon(QPixmap::fromImage(VelmaroIconImage()));
}

}  // namespace velmaro
