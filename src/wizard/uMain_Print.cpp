// The report on paper or as PDF, laid out from the view's own document so
// that fonts, sizes, weights and colours are those on screen.
#include "uMain.h"
#include "ReportFile.h"
#include "ReportView.h"

#include <QPageLayout>
#include <QPdfWriter>
#include <QPrinter>
#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

namespace {

const QMarginsF kMarginsMm(15, 15, 15, 15);

// The view's document laid out for the page: the same fonts, sizes,
// weights and colours, the hanging indents scaled from the screen to the
// device, and no ligatures, so that a host name or value copied out of the
// PDF reads as typed ("fi", not one glyph).
std::unique_ptr<QTextDocument> PrintDocument(const QTextEdit* AView, QPagedPaintDevice& ADevice) {
  std::unique_ptr<QTextDocument> doc(AView->document()->clone());
  QTextCursor all(doc.get());
  all.select(QTextCursor::Document);
  QTextCharFormat plain;
  plain.setFontStyleStrategy(QFont::PreferNoShaping);
  all.mergeCharFormat(plain);

  const qreal scale = qreal(ADevice.logicalDpiX()) / qreal(AView->logicalDpiX());
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    QTextBlockFormat f = b.blockFormat();
    if (f.leftMargin() == 0 && f.textIndent() == 0) continue;
    f.setLeftMargin(f.leftMargin() * scale);
    f.setTextIndent(f.textIndent() * scale);
    QTextCursor(b).setBlockFormat(f);
  }
  doc->documentLayout()->setPaintDevice(&ADevice);
  doc->setDocumentMargin(0);  // the page has its own margins
  const QRectF page = ADevice.pageLayout().paintRectPixels(ADevice.logicalDpiX());
  doc->setPageSize(page.size());
  return doc;
}

}  // namespace

void TfrmMain::PrintReport(QPrinter& APrinter) const {
  APrinter.setDocName(QStringLiteral("Scan to E-mail ") + FLastDomain);
  APrinter.setPageMargins(kMarginsMm, QPageLayout::Millimeter);
  PrintDocument(reSummary, APrinter)->print(&APrinter);
}

void TfrmMain::WriteReportPdf(const QString& AFileName, const QPageSize& APageSize,
                              QPageLayout::Orientation AOrientation) const {
  WriteReportFile(AFileName, [&](QIODevice& AFile) {
    QPdfWriter writer(&AFile);
    writer.setTitle(QStringLiteral("Scan to E-mail ") + FLastDomain);
    writer.setCreator(QStringLiteral("Tavolen"));
    writer.setPageSize(APageSize);
    writer.setPageOrientation(AOrientation);
    writer.setPageMargins(kMarginsMm, QPageLayout::Millimeter);
    PrintDocument(reSummary, writer)->print(&writer);
    return true;
  });
}

void TfrmMain::btnPrintClick() {
  if (FReport.Empty()) return;
  QPrinter printer(QPrinter::HighResolution);
  if (!FDialogs.PrintSetup(this, printer)) return;
  // Printing itself reports nothing: a printer that is not there, or a file
  // that cannot be written, would just print nothing.
  // Where no printer is installed, Qt falls back to a PDF without a file.
  const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
  if (toFile ? printer.outputFileName().isEmpty() : !printer.isValid()) {
    FDialogs.Error(this, QStringLiteral("The report was not printed: no printer is available."));
    return;
  }
  if (toFile) {
    // Printed to a PDF file: written like a saved report, readable by its
    // owner alone, never half-written. The printer's paper is kept.
    try {
      WriteReportPdf(printer.outputFileName(), printer.pageLayout().pageSize(),
                     printer.pageLayout().orientation());
    } catch (const std::exception&) {
      FDialogs.Error(this, QStringLiteral("The report was not printed: the file \"%1\" could not be written.")
                               .arg(QDir::toNativeSeparators(printer.outputFileName())));
    }
    return;
  }
  PrintReport(printer);
  // A print that could not start leaves the printer in error, or never idle.
  if (printer.printerState() == QPrinter::Idle) return;
  FDialogs.Error(this, toFile ? QStringLiteral("The report was not printed: the file \"%1\" could not be "
                                               "written.")
                                    .arg(QDir::toNativeSeparators(printer.outputFileName()))
                              : QStringLiteral("The report was not printed: the printer \"%1\" could not "
                                               "start.")
                                    .arg(printer.printerName()));
}

void TfrmMain::btnSavePdfClick() {
  if (FReport.Empty()) return;
  TSaveRequest request;
  request.Title = QStringLiteral("Save the setup summary as PDF");
  request.Filter = QStringLiteral("PDF (*.pdf)");
  request.DefaultSuffix = QStringLiteral("pdf");
  request.ProposedName = QStringLiteral("Scan to E-mail ") + FLastDomain + QStringLiteral(".pdf");
  request.ConfirmOverwrite = true;
  const QString fileName = FDialogs.SaveFileName(this, request);
  if (fileName.isEmpty()) return;
  WriteReportPdf(fileName);
}
