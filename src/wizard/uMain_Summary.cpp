// The setup summary on the Done page, copy and save.
#include "uMain.h"

void TfrmMain::SetupDonePage() {}
void TfrmMain::ShowSummary() {}
void TfrmMain::btnCopyClick() {}
void TfrmMain::btnSaveClick() {}
