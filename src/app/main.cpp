#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmaro");
  QWidget w;
  w.setWindowTitle("Velmaro v0.01");
  w.show();
  return app.exec();
}
