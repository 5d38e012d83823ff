#pragma once
// Checks of the colours the wizard sets on its labels.
#include <QColor>
#include <QPalette>
#include <QWidget>

#include <cmath>
#include <cstdint>

#include "Report.h"

// A state colour as designed where it reads on the label's background
// (contrast 4.5), otherwise the same hue just dark or light enough to read.
inline bool ShowsColour(const QWidget* AWidget, const QColor& ADesigned) {
  const QColor c = AWidget->palette().color(QPalette::WindowText);
  const QColor back = AWidget->palette().color(QPalette::Window);
  auto rgb = [](const QColor& x) { return TRgb{uint8_t(x.red()), uint8_t(x.green()), uint8_t(x.blue())}; };
  const double ratio = ContrastRatio(rgb(c), rgb(back));
  if (ContrastRatio(rgb(ADesigned), rgb(back)) >= 4.5) return c == ADesigned;
  return ratio >= 4.5 && std::abs(c.hsvHue() - ADesigned.hsvHue()) <= 3 &&
         c.hsvSaturation() >= ADesigned.hsvSaturation() - 8;
}

