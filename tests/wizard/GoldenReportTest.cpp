// The whole report of each method, word for word, against a text kept
// beside the test. The setup results are what the simulated tenant's host
// script replied (the password fixed); the context is the end-to-end runs'
// (the sample network check, and for High Volume Email the exclusion the
// Conditional Access dialogue made).
//
// After a deliberate change of the report's text, rewrite the files with
//   TAVOLEN_UPDATE_GOLDEN=1 ctest -R GoldenReportTest
// and read the diff before committing it.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "SummaryFixture.h"

namespace {

const QString kGoldenDir = QStringLiteral(TAVOLEN_SOURCE_DIR "/tests/wizard/golden/");

QByteArray ReadGolden(const QString& AName) {
  QFile f(kGoldenDir + AName);
  if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(f.fileName()));
  return f.readAll();
}

bool Updating() { return qEnvironmentVariableIntValue("TAVOLEN_UPDATE_GOLDEN") == 1; }

// Where two texts part, with a few lines of each from there on.
QString FirstDifference(const QStringList& AExpected, const QStringList& AActual) {
  qsizetype i = 0;
  while (i < AExpected.size() && i < AActual.size() && AExpected[i] == AActual[i]) ++i;
  auto from = [i](const QStringList& ALines) {
    QString out;
    for (qsizetype k = i; k < ALines.size() && k < i + 3; ++k) out += QStringLiteral("\n    | ") + ALines[k];
    return i >= ALines.size() ? QStringLiteral("\n    (ends here)") : out;
  };
  return QStringLiteral("line %1 differs (%2 lines expected, %3 built)\n  expected:%4\n  built:%5\n"
                        "If the change is meant, rerun with TAVOLEN_UPDATE_GOLDEN=1 and read the diff.")
      .arg(i + 1)
      .arg(AExpected.size())
      .arg(AActual.size())
      .arg(from(AExpected), from(AActual));
}

}  // namespace

class GoldenReportTest : public QObject {
  Q_OBJECT

private slots:
  void wholeReport_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QStringList>("extraChanges");
    QTest::newRow("direct send") << "DirectSend" << QStringList();
    QTest::newRow("relay connector") << "Relay" << QStringList();
    QTest::newRow("high volume email")
        << "Hve"
        << QStringList{QStringLiteral("Excluded scanner-hve@larkfielddental.com from the Conditional Access "
                                      "policy 'Require multifactor authentication for all users'.")};
  }
  void wholeReport() {
    QFETCH(QString, method);
    QFETCH(QStringList, extraChanges);
    const TSetupResult setup = SetupOf(ReadGolden(method + QStringLiteral(".json")).toStdString());
    QCOMPARE(QString::fromStdString(setup.Method), method);
    TReportContext context = ReportContextOf(true, SampleNet(), method);
    context.ExtraChanges = extraChanges;
    if (!extraChanges.isEmpty()) {
      context.CaUndo.Upn = QStringLiteral("scanner-hve@larkfielddental.com");
      context.CaUndo.UserId = QStringLiteral("9b1f4c2e-6d3a-4e8b-a7c5-2f0e1d9c8b7a");
      context.CaUndo.Restore = {{"00000000-0000-0000-0000-000000000002",
                                 "Require multifactor authentication for all users",
                                 R"({"includeUsers":["All"],"excludeUsers":[],"includeGroups":[],)"
                                 R"("excludeGroups":["be615416-9e59-4e99-8a3e-82b6a5dbce56"]})"}};
    }

    // The report's own line ends are CR LF; the kept file has LF.
    const QString built = QString::fromStdString(BuildSetupReport(setup, context).PlainText());
    QVERIFY(!built.contains(QRegularExpression(QStringLiteral("[^\\r]\\n"))));
    QString text = built;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    const QString golden = method + QStringLiteral(".txt");
    if (Updating()) {
      QFile f(kGoldenDir + golden);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(text.toUtf8());
      qWarning("rewrote %s", qPrintable(f.fileName()));
      return;
    }
    const QString expected = QString::fromUtf8(ReadGolden(golden));
    if (text != expected)
      QFAIL(qPrintable(golden + QStringLiteral(": ") +
                       FirstDifference(expected.split(QLatin1Char('\n')), text.split(QLatin1Char('\n')))));
  }
};

QTEST_MAIN(GoldenReportTest)
#include "GoldenReportTest.moc"
