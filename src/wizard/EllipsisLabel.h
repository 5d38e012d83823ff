#pragma once
// A one-line label that cuts its text with an ellipsis at the end when it is
// too long; text() keeps the whole text.
#include <QLabel>

class TEllipsisLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent* AEvent) override;
};
