// Method step: the three methods, the details box, the network check.

#include "uMain.h"

TNetCheckFunc RealNetCheck() {
  return [] {
    TNetCheckResult r;
    RunNetCheck(r);
    return r;
  };
}

void TfrmMain::SetupMethodPage() {}
void TfrmMain::MethodClick() {}
QString TfrmMain::SelectedMethod() const { return QStringLiteral("DirectSend"); }
void TfrmMain::UpdateMethodDetails() {}
bool TfrmMain::ValidateDetails() { return false; }
void TfrmMain::StartNetworkCheck() {}
void TfrmMain::NetworkCheckDone(const TNetCheckResult&) {}
QString TfrmMain::DescribeNetwork() const { return QString(); }
void TfrmMain::UpdateNetworkLabel() {}
bool TfrmMain::Port25Blocked() const { return false; }
bool TfrmMain::Port587Blocked() const { return false; }
void TfrmMain::btnDetectIPClick() {}
