// Configure step.
#include "uMain.h"

void TfrmMain::DoConfigure() {}
void TfrmMain::ShowDonePage() {}
