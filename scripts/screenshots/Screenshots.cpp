// Takes the README's screenshots: the real wizard, driven by its own
// keyboard, through every step against the simulated tenant, with the real
// network check. Run by scripts/screenshots.sh under Xvfb, once per palette
// and scale. Not part of the program or of CI.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTextEdit>

#include <cstdio>

#include "DarkPalette.h"
#include "Dialogs.h"
#include "uMain.h"

namespace {

// Answers Yes (the TLS question, the port warning) and never blocks.
class TYesDialogs : public IDialogs {
public:
  bool Ask(QWidget*, const QString& AText, TAskKind, bool) override {
    std::printf("asked: %s\n", qPrintable(AText));
    return true;
  }
  void Message(QWidget*, const QString& AText) override {
    std::printf("message: %s\n", qPrintable(AText));
  }
  void Error(QWidget*, const QString& AText) override {
    std::printf("error: %s\n", qPrintable(AText));
  }
  QString SaveFileName(QWidget*, const TSaveRequest&) override { return QString(); }
  bool PrintSetup(QWidget*, QPrinter&) override { return false; }
};

// Keys go to the form's focus widget: without a window manager the window
// may never count as active.
QWidget* Focus(QWidget* AForm) { return AForm->focusWidget() ? AForm->focusWidget() : AForm; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: Screenshots OUTDIR PREFIX [dark]\n");
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QString prefix = QString::fromLocal8Bit(argv[2]);
  if (argc > 3 && QByteArray(argv[3]) == "dark") QApplication::setPalette(DarkPalette());
  QDir().mkpath(dir);

  TYesDialogs dialogs;
  TfrmMain form(dialogs, RealNetCheck());
  form.show();
  form.activateWindow();
  // Without a window manager it may never count as active; the keys go to
  // the focus widget anyway (see Focus).
  (void)QTest::qWaitForWindowActive(&form, 2000);
  auto Key = [&](Qt::Key AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) {
    QTest::keyClick(Focus(&form), AKey, AMods);
  };
  int shots = 0;
  auto shot = [&](const char* AName) {
    QTest::qWait(300);
    const QString file = QStringLiteral("%1/%2-%3.png").arg(dir, prefix, QString::fromLatin1(AName));
    if (!form.grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    ++shots;
  };
  auto waitFor = [](const std::function<bool()>& AWhat, int AMs) { return QTest::qWaitFor(AWhat, AMs); };

  shot("1-signin");
  Key(Qt::Key_Return);  // "Sign in >"
  if (!waitFor([&] { return form.CurrentStep() == stDomain; }, 180000)) return 4;
  shot("2-domain");
  Key(Qt::Key_Return);
  waitFor([&] { return form.NetChecked(); }, 60000);
  // Without internet the check finds no address: type the office's.
  if (form.edtPublicIP->text().isEmpty()) form.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
  shot("3-method");
  // What Configure would change, before it changes anything.
  form.btnPreview->click();
  if (waitFor([&] { return form.PreviewDialog() && !form.Busy(); }, 120000)) {
    QTest::qWait(300);
    const QString file = QStringLiteral("%1/%2-3-method-preview.png").arg(dir, prefix);
    if (!form.PreviewDialog()->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    ++shots;
    form.PreviewDialog()->close();
  }
  Key(Qt::Key_Return);  // "Configure >"
  waitFor([&] { return form.memProgress->toPlainText().count(QLatin1Char('\n')) >= 2; }, 60000);
  shot("4-configure");
  if (!waitFor([&] { return form.CurrentStep() == stDone; }, 180000)) {
    shot("4-configure-failed");
    return 5;
  }
  shot("5-done");
  // The account's status, after going back to the first page.
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  Key(Qt::Key_Space);  // "< Back" to the Method page
  form.ShowStep(stConnect);
  shot("1-signin-done");
  std::printf("%d screenshots\n", shots);
  form.hide();
  return 0;
}
