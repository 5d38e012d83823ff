#pragma once
// The Done page's view of the report: a read-only document page, dark text
// on white whatever the desktop's palette, like the saved file.
#include <QTextEdit>

#include "Report.h"

class TReportView : public QTextEdit {
  Q_OBJECT
public:
  explicit TReportView(QWidget* AParent = nullptr);

  // Replaces the view's content with the report, one block per line.
  void ShowReport(const TReport& AReport);
  // The text as shown, without the invisible marks that keep a row's value
  // from breaking inside a word; one line per report line, LF between.
  QString ShownText() const;
  // Removes those marks from a text taken from the view.
  static QString WithoutJoiners(QString AText);

protected:
  // Copying a selection gives the exact text, never the marks.
  QMimeData* createMimeDataFromSelection() const override;
};
