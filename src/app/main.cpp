// Program entry: the command line, the application, its title and the main
// form.
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "Dialogs.h"
#include "SimRedirect.h"
#include "UnhandledError.h"
#include "uMain.h"

namespace {

QStringList RawArguments(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

int Print(const QString& AText, std::FILE* ATo, int ACode) {
  std::fputs(AText.toLocal8Bit().constData(), ATo);
  if (!AText.endsWith(QLatin1Char('\n'))) std::fputc('\n', ATo);
  std::fflush(ATo);
  return ACode;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("Tavolen"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TAVOLEN_VERSION));

  // Help and version first, without a display. A line that does not parse
  // may still hold Qt's own options (-platform ...), which QApplication takes
  // out; it is read again after that.
  TCommandLine line = ParseCommandLine(RawArguments(argc, argv));
  if (line.Action == caHelp || line.Action == caVersion) return Print(line.Text, stdout, 0);
  if (line.Action == caError && !line.MayHoldQtOptions) return Print(line.Text, stderr, 2);

  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Tavolen"));
  QGuiApplication::setDesktopFileName(QStringLiteral(TAVOLEN_APP_ID));
  if (line.Action == caError) {
    line = ParseCommandLine(QApplication::arguments());
    if (line.Action == caHelp || line.Action == caVersion) return Print(line.Text, stdout, 0);
    if (line.Action == caError) return Print(line.Text, stderr, 2);
  }

  TQtDialogs dialogs;
  SetUnhandledErrorHandler([&dialogs](const std::string& AMessage) {
    dialogs.Error(frmMain, QString::fromStdString(AMessage));
  });

  TSessionFactory factory;
  factory.Options.PowerShell = PowerShellFor(line);

  int rc = 0;
  {
    TfrmMain form(dialogs, RealNetCheck(), factory, SimSmtpRedirectFromEnvironment());
    frmMain = &form;
    // The icon theme lookup reads hundreds of folders (12 ms under X here),
    // more than the rest of the window; the window is shown without it and
    // gets it a moment later.
    QObject::connect(&form, &TfrmMain::BackgroundWorkStarted, &form, [] {
      QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(TAVOLEN_APP_ID)));
    });
    if (line.CloseAfterSeconds > 0)
      // Precise: a coarse timer of two seconds or more may fire up to 5% early,
      // and an unattended check reads an early end as a crash.
      QTimer::singleShot(line.CloseAfterSeconds * 1000, Qt::PreciseTimer, &form, [&form] { form.close(); });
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
