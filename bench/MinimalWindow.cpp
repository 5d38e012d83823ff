// The baseline for FirstPaintBench: the least a Qt Widgets program does to
// show a window of Tavolen's size with a line of text.
#include <QApplication>
#include <QDialog>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog window;
  window.setWindowTitle(QStringLiteral("Minimal"));
  window.resize(720, 626);
  QLabel label(QStringLiteral("Hello"), &window);
  label.move(20, 20);
  window.show();
  return app.exec();
}
