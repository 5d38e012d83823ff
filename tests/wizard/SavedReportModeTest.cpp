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
  void ownerOnly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("new rtf") << "report.rtf" << false << false;
    QTest::newRow("new text") << "report.txt" << false << false;
    QTest::newRow("over a file open to all") << "report.txt" << true << false;
    // The folder takes no new file: the file itself is rewritten in place.
    QTest::newRow("in place in a closed folder") << "report.rtf" << true << true;
    QTest::newRow("new pdf") << "report.pdf" << false << false;
    QTest::newRow("pdf over a file open to all") << "report.pdf" << true << false;
  }
  void ownerOnly() {
    QFETCH(QString, name);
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
    (name.endsWith(QStringLiteral(".pdf")) ? form.btnSavePdf : form.btnSave)->click();
    ::umask(oldMask);
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    QCOMPARE(dialogs.Asked.size(), size_t(1));  // no error
    QVERIFY(QFile(path).size() > 100);
    QCOMPARE(Mode(path), 0600u);
  }
};

QTEST_MAIN(SavedReportModeTest)
#include "SavedReportModeTest.moc"
