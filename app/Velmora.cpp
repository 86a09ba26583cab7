// Velmora: the program's start.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel placeholder(QStringLiteral("Velmora 1.0"));
  placeholder.show();
  return app.exec();
}
