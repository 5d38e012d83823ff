#include "ReportView.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace {

// U+2060 WORD JOINER: no line break on either side, nothing shown.
constexpr char16_t kJoiner = 0x2060;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// The report names Windows fonts; where one is missing the view shows the
// system's own sans or fixed font instead. Files keep the names.
QString ViewFamily(const TLineStyle& AStyle) {
  const QString name = Q(AStyle.Font);
  if (QFontDatabase::families().contains(name)) return name;
  return QFontDatabase::systemFont(AStyle.Fixed ? QFontDatabase::FixedFont
                                                : QFontDatabase::GeneralFont)
      .family();
}

QTextCharFormat CharFormat(const TLineStyle& AStyle) {
  QTextCharFormat f;
  f.setFontFamilies({ViewFamily(AStyle)});
  f.setFontPointSize(AStyle.SizePt);
  f.setFontWeight(AStyle.Bold ? QFont::Bold : QFont::Normal);
  f.setForeground(QColor(AStyle.Colour.R, AStyle.Colour.G, AStyle.Colour.B));
  if (AStyle.Fixed) f.setFontFixedPitch(true);
  return f;
}

// A row's value (SPF record, host name, address, password) is copied by eye:
// it may wrap at its spaces only, never at a hyphen, slash or full stop
// inside one of its words.
QString ShownLine(const TReportLine& ALine) {
  const QString text = Q(ALine.Text);
  if (!ALine.Style.Fixed || ALine.Hang == 0) return text;
  const qsizetype start = qsizetype(ALine.Hang);
  if (text.size() <= start) return text;
  QString shown = text.left(start);
  shown.reserve(text.size() * 2);
  for (qsizetype i = start; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // Between two characters of one word; surrogate pairs stay whole.
    if (i > start && c != QLatin1Char(' ') && text.at(i - 1) != QLatin1Char(' ') &&
        !c.isLowSurrogate())
      shown += QChar(kJoiner);
    shown += c;
  }
  return shown;
}

}  // namespace

TReportView::TReportView(QWidget* AParent) : QTextEdit(AParent) {
  QPalette page = palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    page.setColor(g, QPalette::Base, QColor(kPageColour.R, kPageColour.G, kPageColour.B));
    page.setColor(g, QPalette::Text, Qt::black);
  }
  setPalette(page);
}

void TReportView::ShowReport(const TReport& AReport) {
  QTextDocument* doc = document();
  doc->clear();
  QTextCursor c(doc);
  bool first = true;
  for (const TReportLine& line : AReport.Lines()) {
    const QTextCharFormat f = CharFormat(line.Style);
    QTextBlockFormat b;
    if (line.Hang > 0) {
      // Wrapped lines continue under the value or the entry's text.
      const QString text = Q(line.Text);
      const qreal w =
          QFontMetricsF(f.font(), this).horizontalAdvance(text.left(qsizetype(line.Hang)));
      b.setLeftMargin(w);
      b.setTextIndent(-w);
    }
    if (first) {
      c.setBlockFormat(b);
      c.setBlockCharFormat(f);
    } else {
      c.insertBlock(b, f);
    }
    c.insertText(ShownLine(line), f);
    first = false;
  }
}

QString TReportView::WithoutJoiners(QString AText) {
  return AText.remove(QChar(kJoiner));
}

QString TReportView::ShownText() const { return WithoutJoiners(toPlainText()); }

QMimeData* TReportView::createMimeDataFromSelection() const {
  auto* data = new QMimeData;
  data->setText(WithoutJoiners(textCursor().selection().toPlainText()));
  return data;
}
