// Screenshots of "Stop" for review, not for docs/: a sign-in that never
// ends (a PowerShell script that only waits), the Stop button beside the
// busy indicator, its real question box, and the page after Yes. Run under
// Xvfb: StopShots OUTDIR [dark]. Not part of the program or of CI.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "DarkPalette.h"
#include "Dialogs.h"
#include "EllipsisLabel.h"
#include "uMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavolen"));
  if (argc < 2) {
    std::fprintf(stderr, "usage: StopShots OUTDIR [dark]\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  if (argc > 2 && QByteArray(argv[2]) == "dark") QApplication::setPalette(DarkPalette());
  QDir().mkpath(dir);

  TSessionFactory factory;
  factory.ScriptText =
      "[Console]::Out.WriteLine('LOG|Waiting for you to sign in to Microsoft 365...')\n"
      "[Console]::Out.Flush()\n"
      "while ($true) { Start-Sleep -Seconds 1 }\n";
  TQtDialogs dialogs;
  TfrmMain form(dialogs, [] { return TNetCheckResult(); }, factory);
  form.show();
  auto save = [&](const QPixmap& APixmap, const char* AName) {
    const QString file = QStringLiteral("%1/%2.png").arg(dir, QString::fromLatin1(AName));
    if (!APixmap.save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  };
  QTest::qWait(300);
  QTest::mouseClick(form.btnNext, Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return form.lblBusy->text().startsWith(QStringLiteral("Waiting")); }, 60000))
    return 3;
  form.btnStop->setFocus();
  QTest::qWait(300);
  save(form.grab(), "stop-1-busy");

  // The question: shot with the form behind it, then answered.
  bool answerYes = false;
  auto answer = [&] {
    QTimer::singleShot(700, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      save(box->grab(), answerYes ? "stop-2-question" : "stop-2-question-box");
      save(form.screen()->grabWindow(0), "stop-2-question-screen");
      box->button(answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
  };
  answer();
  QTest::mouseClick(form.btnStop, Qt::LeftButton);  // answered No
  answerYes = true;
  answer();
  QTest::mouseClick(form.btnStop, Qt::LeftButton);  // answered Yes
  QTest::qWait(500);
  save(form.grab(), "stop-3-stopped");
  std::printf("busy: %d, status: %s, footer: %s\n", int(form.Busy()),
              qPrintable(form.lblConnectStatus->text()), qPrintable(form.lblBusy->text()));
  return 0;
}
