/*
 * Paints the label's text cut at the content width with a trailing ellipsis, while text() stays
 * whole.
 */
#include "EllipsisLabel.h"

#include <QPainter>
#include <QStyle>

void TEllipsisLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
  style()->drawItemText(&p, r, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), shown,
                        foregroundRole());
}
