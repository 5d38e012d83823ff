#pragma once
// Opening a form in a test as the program opens it.
#include <QTest>

#include "uMain.h"

// Shows the form and waits for its first paint, after which the later steps
// exist and the network check and the host have started.
inline bool ShowAndPaint(TfrmMain& AForm) {
  AForm.show();
  return QTest::qWaitFor([&] { return AForm.rbRelay != nullptr; }, 10000);
}
