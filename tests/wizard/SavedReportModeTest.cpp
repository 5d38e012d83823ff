// A saved report (with High Volume Email it holds a password) is readable by
// its owner only, whatever the umask and whatever the file had before.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include "SummaryFixture.h"

namespace {

unsigned Mode(const QString& APath) {
  struct stat st {};
  if (::stat(QFile::encodeName(APath).constData(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

}  // namespace

class SavedReportModeTest : public QObject {
  Q_OBJECT

private Q_SLOTS:
  // How: "save" (Save as file...), "pdf" (Save as PDF...), "print" (Print...
  // to a PDF file).
  void ownerOnly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("new rtf") << "report.rtf" << "save" << false << false;
    QTest::newRow("new text") << "report.txt" << "save" << false << false;
    QTest::newRow("over a file open to all") << "report.txt" << "save" << true << false;
    // The folder takes no new file, so no temporary one either: refused,
    // with the old file left whole rather than rewritten in place.
    QTest::newRow("in place in a closed folder") << "report.rtf" << "save" << true << true;
    QTest::newRow("new pdf") << "report.pdf" << "pdf" << false << false;
    QTest::newRow("pdf over a file open to all") << "report.pdf" << "pdf" << true << false;
    QTest::newRow("printed to a new pdf") << "printed.pdf" << "print" << false << false;
    QTest::newRow("printed over a file open to all") << "printed.pdf" << "print" << true << false;
  }
  void ownerOnly() {
    QFETCH(QString, name);
    QFETCH(QString, how);
    QFETCH(bool, existing);
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && ::geteuid() == 0) QSKIP("root writes into any folder");
    TTestTemp temp;
    const QString folder = QString::fromStdString(temp.Path()) + QStringLiteral("/out");
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QLatin1Char('/') + name;
    if (existing) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("old");
      f.close();
      QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    }
    if (readOnlyFolder) QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    const mode_t oldMask = ::umask(022);

    TScriptedDialogs dialogs;
    TfrmMain form{dialogs, FixedNet()};
    form.ShowSummary(SetupOf(HveReply()));
    dialogs.SaveNames = {path};
    dialogs.PrintFiles = {path};
    (how == QStringLiteral("print") ? form.btnPrint : how == QStringLiteral("pdf") ? form.btnSavePdf : form.btnSave)
        ->click();
    ::umask(oldMask);
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    if (readOnlyFolder) {
      QCOMPARE(dialogs.Asked.size(), size_t(2));
      QCOMPARE(dialogs.Asked[1].Kind, QStringLiteral("error"));
      QVERIFY2(dialogs.Asked[1].Text.contains(QStringLiteral("Permission denied")), qPrintable(dialogs.Asked[1].Text));
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), QByteArray("old"));
      QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{name});
      return;
    }
    QCOMPARE(dialogs.Asked.size(), size_t(1));  // no error
    QVERIFY(QFile(path).size() > 100);
    if (name.endsWith(QStringLiteral(".pdf"))) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.read(5), QByteArray("%PDF-"));
    }
    QCOMPARE(Mode(path), 0600u);
  }
};

QTEST_MAIN(SavedReportModeTest)
#include "SavedReportModeTest.moc"
