// Text colours that stay readable under any desktop palette.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "uMain.h"

QColor ReadableColour(const QColor& AWanted, const QWidget* AOn) {
  const QColor back = AOn->palette().color(QPalette::Active, QPalette::Window);
  const TRgb c = Readable(TRgb{std::uint8_t(AWanted.red()), std::uint8_t(AWanted.green()),
                               std::uint8_t(AWanted.blue())},
                          TRgb{std::uint8_t(back.red()), std::uint8_t(back.green()),
                               std::uint8_t(back.blue())});
  return QColor(c.R, c.G, c.B);
}

namespace {
const char* const kWantedColour = "tavolenWantedColour";

// Grey text: half-way between the text and window colours around the
// widget. Some styles' disabled-text grey is too pale to read as body text.
QColor GreyText(const QWidget* AWidget) {
  const QPalette p =
      AWidget->parentWidget() ? AWidget->parentWidget()->palette() : QApplication::palette();
  const QColor t = p.color(QPalette::Active, QPalette::WindowText);
  const QColor w = p.color(QPalette::Active, QPalette::Window);
  return QColor((t.red() + w.red()) / 2, (t.green() + w.green()) / 2, (t.blue() + w.blue()) / 2);
}

void ApplyTextColour(QWidget* AWidget) {
  const QColor wanted = AWidget->property(kWantedColour).value<QColor>();
  QPalette p = AWidget->palette();
  p.setColor(QPalette::WindowText,
             ReadableColour(wanted.isValid() ? wanted : GreyText(AWidget), AWidget));
  AWidget->setPalette(p);
}
}  // namespace

void SetTextColour(QWidget* AWidget, const QColor& AWanted) {
  AWidget->setProperty(kWantedColour, AWanted);
  ApplyTextColour(AWidget);
}

void ReapplyTextColours(QWidget* ARoot) {
  for (QWidget* w : ARoot->findChildren<QWidget*>())
    if (w->property(kWantedColour).isValid()) ApplyTextColour(w);
}

void TfrmMain::changeEvent(QEvent* AEvent) {
  QDialog::changeEvent(AEvent);
  // The children take up the new palette after the form: recolour once
  // they have, from the event loop.
  if ((AEvent->type() == QEvent::ApplicationPaletteChange ||
       AEvent->type() == QEvent::PaletteChange) &&
      !FRecolourQueued) {
    FRecolourQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          FRecolourQueued = false;
          ReapplyTextColours(this);
        },
        Qt::QueuedConnection);
  }
}
