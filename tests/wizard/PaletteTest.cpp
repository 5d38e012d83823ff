// Every text reads under a light and a dark desktop palette (WCAG contrast at
// least 4.5 between the colours actually set), and a saved report is always
// dark text on white.
#include <QApplication>
#include <QGroupBox>
#include <QTextEdit>
#include <QLabel>
#include <QRegularExpression>
#include <QStyle>
#include <QTest>
#include <QTextBlock>

#include "DarkPalette.h"
#include "SummaryFixture.h"
#include "TestFiles.h"

namespace {

TRgb Rgb(const QColor& AColour) {
  return TRgb{uint8_t(AColour.red()), uint8_t(AColour.green()), uint8_t(AColour.blue())};
}

QPalette LightPalette() { return QApplication::style()->standardPalette(); }

// The colour table of an RTF document, entry 0 (the reader's own) left out.
QList<QColor> RtfColours(const QString& ARtf) {
  QList<QColor> colours;
  const qsizetype at = ARtf.indexOf(QStringLiteral("{\\colortbl ;"));
  if (at < 0) return colours;
  const QString table = ARtf.mid(at, ARtf.indexOf(QLatin1Char('}'), at) - at);
  static const QRegularExpression entry(QStringLiteral("\\\\red(\\d+)\\\\green(\\d+)\\\\blue(\\d+);"));
  for (auto m = entry.globalMatch(table); m.hasNext();) {
    const auto e = m.next();
    colours << QColor(e.captured(1).toInt(), e.captured(2).toInt(), e.captured(3).toInt());
  }
  return colours;
}

}  // namespace

class PaletteTest : public QObject {
  Q_OBJECT

  QPalette FOriginal;

  // Text colour of ALabel against the background it is painted on.
  static double Contrast(const QWidget* ALabel, const QWidget* ABackground) {
    return ContrastRatio(Rgb(ALabel->palette().color(QPalette::Active, QPalette::WindowText)),
                         Rgb(ABackground->palette().color(QPalette::Active, QPalette::Window)));
  }

private slots:
  void initTestCase() { FOriginal = QApplication::palette(); }
  void init() { ResetClosingFlagForTests(); }
  void cleanup() { QApplication::setPalette(FOriginal); }

  void everyTextReads_data() {
    QTest::addColumn<QPalette>("start");
    QTest::addColumn<bool>("switches");  // the desktop switches while the wizard runs
    QTest::addColumn<QPalette>("later");
    QTest::newRow("light") << LightPalette() << false << LightPalette();
    QTest::newRow("dark") << DarkPalette() << false << DarkPalette();
    QTest::newRow("dark after start") << LightPalette() << true << DarkPalette();
    QTest::newRow("light after dark start") << DarkPalette() << true << LightPalette();
  }
  void everyTextReads() {
    QFETCH(QPalette, start);
    QFETCH(bool, switches);
    QFETCH(QPalette, later);
    QApplication::setPalette(start);
    TTestTemp temp;
    TScriptedDialogs dialogs;
    ResetClosingFlagForTests();
    TfrmMain form(dialogs, FixedNet(SampleNet(p25Blocked, p25Open)));  // orange: 25 blocked, 587 open
    QVERIFY(ShowAndPaint(form));
    QVERIFY(WaitUntil([&] { return form.NetChecked(); }, 20000));
    SetTextColour(form.lblConnectStatus, QColor(0, 128, 0));
    form.lblConnectStatus->setText(QStringLiteral("Signed in to Contoso as admin@contoso.com"));
    if (switches) {
      QApplication::setPalette(later);
      QTest::qWait(20);  // the change reaches the widgets as events
    }
    const QColor window = QApplication::palette().color(QPalette::Window);

    // Header and banner: text and background set together.
    const std::pair<const QWidget*, const QWidget*> pairs[] = {
        {form.lblStepTitle, form.pnlHeader},   {form.lblStepHint, form.pnlHeader},
        {form.lblStepNo, form.pnlHeader},      {form.lblTlsBanner, form.pnlTlsBanner},
        {form.lblDirectSendInfo, form.tsMethod}, {form.lblRelayInfo, form.tsMethod},
        {form.lblHveInfo, form.tsMethod},      {form.lblDetailsHint, form.grpDetails},
        {form.lblTlsInfo, form.tsMethod},      {form.lblNetwork, form.tsMethod},
        {form.lblConnectStatus, form.tsConnect}, {form.lblNoDomain, form.tsDomain},
        {form.lblAdminUpn, form.tsConnect}};
    for (const auto& [label, background] : pairs) {
      const double ratio = Contrast(label, background);
      QVERIFY2(ratio >= 4.5, qPrintable(label->objectName() + QStringLiteral(": ") + QString::number(ratio)));
    }
    // Page labels sit on the desktop's own window colour.
    QCOMPARE(form.tsMethod->palette().color(QPalette::Window), window);
    // Each state colour of the network line reads too.
    for (const auto& net : {SampleNet(p25Open), SampleNet(p25Blocked, p25Blocked), SampleNet(p25Unknown)}) {
      TScriptedDialogs otherDialogs;
      ResetClosingFlagForTests();  // the form before this one has closed
      TfrmMain other(otherDialogs, FixedNet(net));
      QVERIFY(ShowAndPaint(other));
      QVERIFY(WaitUntil([&] { return other.NetChecked(); }, 20000));
      QVERIFY2(Contrast(other.lblNetwork, other.tsMethod) >= 4.5, qPrintable(other.lblNetwork->text()));
    }

    // The report, shown: every line on the view's page colour.
    form.ShowSummary(SetupOf(HveReply("false")));
    const QColor page = form.reSummary->palette().color(QPalette::Active, QPalette::Base);
    QCOMPARE(page, QColor(255, 255, 255));
    const QTextDocument* doc = form.reSummary->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      const QColor c = b.charFormat().foreground().color();
      QVERIFY2(ContrastRatio(Rgb(c), Rgb(page)) >= 4.5, qPrintable(b.text() + QStringLiteral(" ") + c.name()));
    }
    for (const auto& line : form.SummaryReport().Lines())
      QVERIFY2(ContrastRatio(line.Style.Colour, kPageColour) >= 4.5, line.Text.c_str());

    // Saved: a document with dark text on white whatever the desktop.
    const std::string file = temp.Path() + "/summary.rtf";
    dialogs.SaveNames = {QString::fromStdString(file)};
    form.btnSaveClick();
    const QString rtf = QString::fromStdString(ReadFile(file));
    const QList<QColor> colours = RtfColours(rtf);
    QVERIFY2(colours.size() >= 4, qPrintable(rtf.left(400)));  // text, heading, grey, red
    QVERIFY(colours.contains(QColor(0, 0, 0)));
    for (const QColor& c : colours)
      QVERIFY2(ContrastRatio(Rgb(c), TRgb{255, 255, 255}) >= 4.5, qPrintable(c.name()));
    // No paragraph falls back to the reader's automatic colour.
    QVERIFY(!rtf.contains(QStringLiteral("\\cf0 ")));
  }
};

QTEST_MAIN(PaletteTest)
#include "PaletteTest.moc"
