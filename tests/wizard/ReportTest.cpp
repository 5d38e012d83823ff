// The report model, its plain text and its RTF, read back by a real reader.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

#include "Report.h"
#include "RtfWriter.h"
#include "SummaryFixture.h"
#include "TestTemp.h"

namespace {

// Body, title, bold and row lines take the first colour and grey lines the second, as the
// lineStyles rows show; heading and red keep their own fixed colours whatever is passed here.
const TSystemColours kColours{TRgb{0, 0, 0}, TRgb{109, 109, 109}};

// Every test builds its styles from the same colours, so the equality check in lineBreaksMakeLines
// compares like with like.
TLineStyle Style(TLineKind AKind) { return ReportStyle(AKind, kColours); }

// The bytes are written unchanged, with no text conversion, so the RTF readers see exactly what
// ReportToRtf produced; a failed open stops the whole run through qFatal.
QString WriteFile(const TTestTemp& ATemp, const QString& AName, const std::string& ABytes) {
  const QString path = QString::fromStdString(ATemp.Path()) + QLatin1Char('/') + AName;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  f.write(ABytes.data(), qsizetype(ABytes.size()));
  return path;
}

// Every brace that is not escaped, balanced and closing at the very end.
bool BracesBalanced(const std::string& ARtf) {
  int depth = 0;
  for (std::size_t i = 0; i < ARtf.size(); ++i) {
    if (ARtf[i] == '\\') {
      ++i;
      continue;
    }
    if (ARtf[i] == '{') ++depth;
    if (ARtf[i] == '}' && --depth < 0) return false;
    // At depth zero the outer group is closed, or not yet opened; at most two characters may
    // follow. With a size of 10 and the closing brace at index 7, 7 + 3 = 10 is not below 10 and
    // passes. It also makes the first character have to be an opening brace.
    if (depth == 0 && i + 3 < ARtf.size()) return false;  // only "}\r\n" may follow
  }
  // Unclosed groups fail here; an empty string would pass.
  return depth == 0;
}

}  // namespace

class ReportTest : public QObject {
  Q_OBJECT

private slots:
  // The label is indented four spaces and padded to 16 columns: "Port" gets 12 spaces before
  // "587". Labels of 16 characters or more are neither padded nor cut, so the value follows
  // directly.
  void rowLayout_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("row");
    QTest::newRow("port") << "Port" << "587" << "    Port            587";
    QTest::newRow("longest label") << "Authentication" << "On" << "    Authentication  On";
    QTest::newRow("16 characters, not cut") << "ABCDEFGHIJKLMNOP" << "x" << "    ABCDEFGHIJKLMNOPx";
    QTest::newRow("17 characters, not cut") << "ABCDEFGHIJKLMNOPQ" << "x" << "    ABCDEFGHIJKLMNOPQx";
    // "Größe" is five characters but more bytes in UTF-8; it still gets 11 spaces, so the width is
    // counted in characters.
    QTest::newRow("counted in characters") << "Größe" << "1" << "    Größe           1";
    QTest::newRow("empty value") << "Username" << "" << "    Username        ";
  }
  void rowLayout() {
    QFETCH(QString, label);
    QFETCH(QString, value);
    QFETCH(QString, row);
    QCOMPARE(QString::fromStdString(FormatRow(label.toStdString(), value.toStdString())), row);
  }

  void lineStyles_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("font");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("title") << int(TLineKind::Title) << "Segoe UI" << 16 << true << QColor(0, 0, 0) << false;
    QTest::newRow("heading") << int(TLineKind::Heading) << "Segoe UI" << 12 << true << QColor(0, 64, 128) << false;
    QTest::newRow("body") << int(TLineKind::Body) << "Segoe UI" << 10 << false << QColor(0, 0, 0) << false;
    QTest::newRow("bold") << int(TLineKind::Bold) << "Segoe UI" << 10 << true << QColor(0, 0, 0) << false;
    QTest::newRow("grey") << int(TLineKind::Grey) << "Segoe UI" << 10 << false << QColor(109, 109, 109) << false;
    QTest::newRow("red") << int(TLineKind::Red) << "Segoe UI" << 10 << true << QColor(192, 0, 0) << false;
    QTest::newRow("row") << int(TLineKind::Row) << "Consolas" << 10 << false << QColor(0, 0, 0) << true;
  }
  void lineStyles() {
    QFETCH(int, kind);
    QFETCH(QString, font);
    QFETCH(int, size);
    QFETCH(bool, bold);
    QFETCH(QColor, colour);
    QFETCH(bool, fixed);
    // The kind travels through the data table as an int and is cast back here.
    const TLineStyle s = Style(TLineKind(kind));
    QCOMPARE(QString::fromStdString(s.Font), font);
    QCOMPARE(s.SizePt, size);
    QCOMPARE(s.Bold, bold);
    // Only red, green and blue are compared; the QColor is built just for readable failure output.
    QCOMPARE(QColor(s.Colour.R, s.Colour.G, s.Colour.B), colour);
    QCOMPARE(s.Fixed, fixed);
  }

  // A colour that does not read on its background moves towards black or
  // white, keeping its hue, just far enough; one that reads stays.
  void readableColours_data() {
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("kept");
    QTest::newRow("Windows grey on white") << QColor(109, 109, 109) << QColor(255, 255, 255) << true;
    QTest::newRow("faint grey on white") << QColor(190, 190, 190) << QColor(255, 255, 255) << false;
    QTest::newRow("light grey on black") << QColor(190, 190, 190) << QColor(0, 0, 0) << true;
    QTest::newRow("red on a light window") << QColor(255, 0, 0) << QColor(239, 239, 239) << false;
    QTest::newRow("green on a dark window") << QColor(0, 128, 0) << QColor(53, 53, 53) << false;
    QTest::newRow("dark blue on a dark base") << QColor(0, 64, 128) << QColor(42, 42, 42) << false;
    QTest::newRow("white on mid grey") << QColor(255, 255, 255) << QColor(128, 128, 128) << false;
  }
  // Whether the colour moved or stayed, the result must reach a contrast of at least 4.5 against
  // its background.
  void readableColours() {
    QFETCH(QColor, colour);
    QFETCH(QColor, background);
    QFETCH(bool, kept);
    auto rgb = [](const QColor& c) { return TRgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())}; };
    const TRgb used = Readable(rgb(colour), rgb(background));
    const QColor shown(used.R, used.G, used.B);
    QVERIFY2(ContrastRatio(used, rgb(background)) >= 4.5, qPrintable(shown.name()));
    QCOMPARE(used == rgb(colour), kept);
    // QColor gives greys no hue, so only saturated colours are checked for keeping theirs within 3
    // degrees.
    if (!kept && colour.hsvSaturation() > 0) {
      QVERIFY2(std::abs(shown.hsvHue() - colour.hsvHue()) <= 3, qPrintable(shown.name()));
      // Just far enough: one step less would not read.
      const double ratio = ContrastRatio(used, rgb(background));
      // "Just far enough" is measured as a moved colour landing between 4.5 and 5.5, not pushed
      // all the way to black or white.
      QVERIFY2(ratio < 5.5, qPrintable(QString::number(ratio)));
    }
    // Black on white is the top of the scale and must come out at exactly 21.
    QCOMPARE(ContrastRatio(TRgb{0, 0, 0}, TRgb{255, 255, 255}), 21.0);
  }

  // Data from outside may carry line breaks; each piece is a line of its own
  // in the same style, so every output keeps one line per report line.
  void lineBreaksMakeLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("none") << "a b" << QStringList{"a b"};
    QTest::newRow("empty") << "" << QStringList{""};
    QTest::newRow("CR LF") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("LF and CR") << "a\nb\rc" << QStringList{"a", "b", "c"};
    QTest::newRow("two breaks") << "a\r\n\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("trailing") << "a\n" << QStringList{"a", ""};
    QTest::newRow("unicode separators") << QString::fromUtf8("a\u2028b\u2029c") << QStringList{"a", "b", "c"};
    QTest::newRow("tab stays") << "a\tb" << QStringList{"a\tb"};
  }
  void lineBreaksMakeLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    TReport r;
    // The whole text is added at once; Add splits it, and every piece must keep the red style.
    r.Add(text.toStdString(), Style(TLineKind::Red));
    QCOMPARE(ReportTexts(r), lines);
    for (const auto& l : r.Lines()) QVERIFY(l.Style == Style(TLineKind::Red));
  }

  void plainTextAndFile() {
    TReport r;
    r.Add("Scan to E-mail is ready", Style(TLineKind::Title));
    r.Add("", Style(TLineKind::Body));
    r.Add(FormatRow("Port", "25"), Style(TLineKind::Row));
    r.Add("Zürich", Style(TLineKind::Body));
    // Lines are joined with CR LF and the last gets no break, so the empty body line shows as a
    // doubled CR LF.
    const std::string text = "Scan to E-mail is ready\r\n\r\n    Port            25\r\nZ\xC3\xBCrich";
    QCOMPARE(r.PlainText(), text);
    // The file form is the same text with three bytes put in front.
    QCOMPARE(PlainTextFile(r), "\xEF\xBB\xBF" + text);
    // An empty report gives an empty string, not a lone line break.
    QCOMPARE(TReport().PlainText(), std::string());
  }

  void malformedUtf8BecomesReplacement_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("decoded");
    // Each byte that cannot start or continue a valid sequence becomes its own U+FFFD, so the
    // overlong pair gives two and the encoded surrogate three, while a valid four-byte sequence
    // passes whole.
    QTest::newRow("stray continuation") << QByteArray("a\x80z") << QString::fromUtf8("a\uFFFDz");
    QTest::newRow("cut sequence") << QByteArray("a\xC3") << QString::fromUtf8("a\uFFFD");
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QString::fromUtf8("\uFFFD\uFFFD");
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QString::fromUtf8("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUtf8("\U0001F600");
  }
  void malformedUtf8BecomesReplacement() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, decoded);
    // The bytes go through both decoder and encoder, so a replacement must survive being encoded
    // again.
    const std::string round = EncodeUtf8(DecodeUtf8(bytes.toStdString()));
    QCOMPARE(QString::fromStdString(round), decoded);
  }

  void rtfEscape_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rtf");
    QTest::newRow("plain") << "abc" << "abc";
    QTest::newRow("specials") << "a\\b{c}" << "a\\\\b\\{c\\}";
    QTest::newRow("latin-1") << QString::fromUtf8("é") << "\\u233\\'e9";
    QTest::newRow("windows-1252") << QString::fromUtf8("€") << "\\u8364\\'80";
    QTest::newRow("no ansi fallback") << QString::fromUtf8("中") << "\\u20013?";
    // The number is a signed 16-bit value. U+FFFD is 65533 − 65536 = −3; U+1F600 is split into
    // halves 55357 and 56832, written as −10179 and −8704.
    QTest::newRow("above 16 bits") << QString::fromUtf8("\U0001F600") << "\\u-10179?\\u-8704?";
    QTest::newRow("negative 16-bit") << QString::fromUtf8("\uFFFD") << "\\u-3?";
    // The space after \tab ends the control word and is not part of the text.
    QTest::newRow("tab") << "a\tb" << "a\\tab b";
    QTest::newRow("control") << QString::fromUtf8("a\x01" "b") << "a\\'01b";
    // Runs of spaces and a leading space survive readers that fold spaces.
    QTest::newRow("spaces") << " a  b   c" << "\\'20a \\'20b \\'20\\'20c";
  }
  void rtfEscape() {
    QFETCH(QString, text);
    QFETCH(QString, rtf);
    QCOMPARE(QString::fromStdString(RtfEscape(text.toStdString())), rtf);
  }

  void rtfDocumentShape() {
    TReport r;
    r.Add("Title", Style(TLineKind::Title));
    r.Add("", Style(TLineKind::Body));
    r.Add("1. Head", Style(TLineKind::Heading));
    r.Add(FormatRow("Port", "25"), Style(TLineKind::Row));
    r.Add("grey", Style(TLineKind::Grey));
    r.Add("red", Style(TLineKind::Red));
    const std::string rtf = ReportToRtf(r);
    const QString s = QString::fromStdString(rtf);

    QVERIFY(s.startsWith(QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1")));
    QVERIFY(BracesBalanced(rtf));
    // Every byte is below 0x80; all other characters leave as escapes.
    for (unsigned char c : rtf) QVERIFY(c < 0x80);
    // Each font and colour once, in order of first use; entry 0 of the
    // colour table is the automatic colour.
    QVERIFY(s.contains(QStringLiteral(
        "{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Segoe UI;}{\\f1\\fmodern\\fprq1\\fcharset0 Consolas;}}")));
    // Colours are numbered from 1 in order of first use: black cf1, heading blue cf2, grey cf3,
    // red cf4.
    QVERIFY(s.contains(QStringLiteral(
        "{\\colortbl ;\\red0\\green0\\blue0;\\red0\\green64\\blue128;\\red109\\green109\\blue109;"
        "\\red192\\green0\\blue0;}")));
    // Sizes are in half-points, so 16 pt is \fs32, 12 pt \fs24 and 10 pt \fs20. The last paragraph
    // ends with the closing brace, not \par.
    const QStringList paras = {
        "\\pard\\plain\\f0\\fs32\\b\\cf1 Title\\par",
        "\\pard\\plain\\f0\\fs20\\cf1 \\par",
        "\\pard\\plain\\f0\\fs24\\b\\cf2 1. Head\\par",
        "\\pard\\plain\\f1\\fs20\\cf1 \\'20\\'20\\'20\\'20Port \\'20\\'20\\'20\\'20\\'20\\'20\\'20\\'20\\'20\\'20\\'20"
        "25\\par",
        "\\pard\\plain\\f0\\fs20\\cf3 grey\\par",
        "\\pard\\plain\\f0\\fs20\\b\\cf4 red\r\n}",
    };
    // Each search starts where the previous match ended, so the paragraphs must appear in this
    // order.
    qsizetype at = 0;
    for (const QString& p : paras) {
      const qsizetype found = s.indexOf(p, at);
      QVERIFY2(found >= 0, qPrintable(p));
      at = found + p.size();
    }
    // Six lines give five separators.
    QCOMPARE(s.count(QStringLiteral("\\par\r\n")), 5);  // between lines, not after the last
  }

  // Wrapped lines of a row continue under its value, of a list entry under
  // its text; only the first piece of a split text hangs.
  void hangingIndent() {
    TReport r;
    r.Add(FormatRow("Value", "v=spf1"), Style(TLineKind::Row), kRowValueColumn);
    // The newline splits the text into two lines; only the first keeps the hang of 5, and the
    // piece after the break gets 0.
    r.Add("  -  first\nsecond", Style(TLineKind::Body), 5);
    r.Add("plain", Style(TLineKind::Body));
    QCOMPARE(r.Lines()[0].Hang, kRowValueColumn);
    QCOMPARE(r.Lines()[1].Hang, size_t(5));
    QCOMPARE(r.Lines()[2].Hang, size_t(0));
    QCOMPARE(r.Lines()[3].Hang, size_t(0));
    // Splitting on CR LF relies on each paragraph sitting on its own output line.
    const QStringList paras = QString::fromStdString(ReportToRtf(r)).split(QStringLiteral("\r\n"))
                                  .filter(QStringLiteral("\\pard"));
    QCOMPARE(paras.size(), 4);
    // Here the row is the first line, so its fixed-width font is the first one used and becomes
    // \f0. A negative \fi equal to \li starts the first line at the margin and wrapped lines at
    // the hang.
    QVERIFY2(paras[0].startsWith(QStringLiteral("\\pard\\li2199\\fi-2199\\plain\\f0")), qPrintable(paras[0]));
    QVERIFY2(paras[1].startsWith(QStringLiteral("\\pard\\li299\\fi-299\\plain")), qPrintable(paras[1]));
    QVERIFY(paras[2].startsWith(QStringLiteral("\\pard\\plain")));
    QVERIFY(paras[3].startsWith(QStringLiteral("\\pard\\plain")));
  }

  void emptyReportIsStillADocument() {
    // Even with no lines, the font table still names the default font.
    const std::string rtf = ReportToRtf(TReport());
    QVERIFY(BracesBalanced(rtf));
    QVERIFY(QString::fromStdString(rtf).contains(QStringLiteral("Segoe UI;")));
  }

  // The text a real reader gets back is the report's, line for line.
  void unrtfReadsTheTextBack() {
    SKIP_WITHOUT_UNRTF();
    TTestTemp temp;
    TReport r;
    r.Add("Scan to E-mail is ready", Style(TLineKind::Title));
    // The text mixes accented letters, braces, a backslash and runs of spaces, so the escaping is
    // checked through a real reader.
    r.Add("Organisation: Bäckerei Müller   -   Domain: café-straße.de", Style(TLineKind::Grey));
    r.Add("", Style(TLineKind::Body));
    r.Add("1. What was changed in Exchange Online", Style(TLineKind::Heading));
    r.Add("  -  Braces {kept} and back\\slash, Ærø Øre Åsa ñandú", Style(TLineKind::Body));
    r.Add(FormatRow("Port", "587"), Style(TLineKind::Row));
    r.Add(FormatRow("Password", "Ab5xWoAb1wDfKx2wTnWc"), Style(TLineKind::Row));
    r.Add("", Style(TLineKind::Body));
    r.Add("Keep the password safe.", Style(TLineKind::Red));
    const QString file = WriteFile(temp, QStringLiteral("r.rtf"), ReportToRtf(r));
    // The row padding must come back too, which depends on the \'20 escapes surviving a reader
    // that folds spaces.
    QCOMPARE(UnrtfTextLines(file), ReportTexts(r));
  }

  // Beyond Latin-1 unrtf's text mode has no bytes; its HTML names every
  // character, and shows weight and colour.
  void unrtfKeepsUnicodeBoldAndColour() {
    SKIP_WITHOUT_UNRTF();
    TTestTemp temp;
    TReport r;
    // The line mixes characters with a Windows-1252 fallback (euro sign, em dash), two with only
    // "?" as fallback, and one beyond 16 bits.
    r.Add("Cost: 42 € per million — 中文 \U0001F600", Style(TLineKind::Body));
    r.Add("1. Heading line", Style(TLineKind::Heading));
    r.Add("Red warning line", Style(TLineKind::Red));
    r.Add("Plain body line", Style(TLineKind::Body));
    r.Add("Title line", Style(TLineKind::Title));
    const QString file = WriteFile(temp, QStringLiteral("u.rtf"), ReportToRtf(r));
    const QString html = QString::fromUtf8(Unrtf(file, QStringLiteral("--html")));
    QVERIFY2(html.contains(QStringLiteral("&euro;")) || html.contains(QStringLiteral("&#8364;")),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("&mdash;")) || html.contains(QStringLiteral("&#8212;")));
    QVERIFY(html.contains(QStringLiteral("&#20013;&#25991;")));
    // The character beyond 16 bits comes back as its two halves, 55357 and 56832, the unsigned
    // forms of the −10179 and −8704 that were written.
    QVERIFY(html.contains(QStringLiteral("&#55357;&#56832;")));  // U+1F600 as its two halves

    // Takes the markup from the last <br> before the text, that is, what opens that line; if the
    // text is missing it returns an empty string, so the checks after it fail.
    auto context = [&html](const QString& AText) {
      const qsizetype at = html.indexOf(AText);
      return at < 0 ? QString() : html.left(at).section(QStringLiteral("<br>"), -1);
    };
    const QString heading = context(QStringLiteral("1. Heading line"));
    QVERIFY2(heading.contains(QStringLiteral("<b>")), qPrintable(heading));
    // #004080 is the heading colour 0, 64, 128 written in hex; #c00000 below is the red 192, 0, 0.
    QVERIFY2(heading.contains(QStringLiteral("#004080")), qPrintable(heading));
    const QString red = context(QStringLiteral("Red warning line"));
    QVERIFY2(red.contains(QStringLiteral("<b>")) && red.contains(QStringLiteral("#c00000")),
             qPrintable(red));
    const QString body = context(QStringLiteral("Plain body line"));
    QVERIFY2(!body.contains(QStringLiteral("<b>")) && body.contains(QStringLiteral("#000000")),
             qPrintable(body));
    // Sizes: unrtf writes 12 pt as HTML size 3, larger ones in points.
    QVERIFY2(heading.contains(QStringLiteral("size=\"3\"")), qPrintable(heading));
    const QString title = context(QStringLiteral("Title line"));
    // The 16 pt title is above 12 pt, so it shows as a point size, and it is bold.
    QVERIFY2(title.contains(QStringLiteral("font-size:16pt")) && title.contains(QStringLiteral("<b>")),
             qPrintable(title));
  }
};

QTEST_MAIN(ReportTest)
#include "ReportTest.moc"
