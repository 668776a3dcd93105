// Writes the program's icon as a PNG file, so that the installed desktop entry shows the same
// picture the window does. Usage: velmaro-icon-export OUT.png
#include <QImage>
#include <cstdio>

#include "app/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  return velmaro::VelmaroIconImage().convertToFormat(QImage::Format_ARGB32).save(argv[1], "PNG") ? 0 : 1;
}
