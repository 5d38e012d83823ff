// Program entry: the application, its title and the main form.
#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

#include "Dialogs.h"
#include "UnhandledError.h"
#include "uMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavolen"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tavolen"));

  TQtDialogs dialogs;
  SetUnhandledErrorHandler([&dialogs](const std::string& AMessage) {
    dialogs.Error(frmMain, QString::fromStdString(AMessage));
  });

  int rc = 0;
  {
    TfrmMain form(dialogs, RealNetCheck());
    frmMain = &form;
    form.show();
    rc = app.exec();
  }
  // A network check still waiting on its time-outs has nothing to save, and
  // the application would otherwise linger unseen until it gives up.
  if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
