// Conditional Access dialogue: after High Volume Email, find what would stop
// the account's password sign-in, ask the administrator policy by policy, and
// make the chosen changes. Every branch ends on the Done page; what happened
// goes into the report, never into an error box.
#include "uMain.h"

#include <string>
#include <vector>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

const QString kParagraph = QStringLiteral("\r\n\r\n");

}  // namespace

void TfrmMain::CheckConditionalAccess() {
  const QString account = Q(FRun.Last()->Username);
  // Through the feed the host's lines take, behind any it still holds.
  std::vector<std::string> lines = {
      "Checking whether Conditional Access or Security Defaults would block " +
          account.toStdString() + ".",
      "A second Microsoft sign-in may open in your browser (for Microsoft Entra)."};
  FProgress->Add(lines, true, false);
  FRunning = TRunning::CaCheck;
  SetBusy(true, QStringLiteral("Checking Conditional Access..."));

  FHost.CaCheck(account.toStdString(),
                [this, account](const THostReply<TCaCheck>& AReply) { CaCheckDone(AReply, account); });
}

void TfrmMain::CaCheckDone(const THostReply<TCaCheck>& AReply, const QString& AAccount) {
  SetBusy(false, QString());
  // A success without its data would read as "nothing blocks": the client
  // made it a failure.
  if (AReply.Ok) {
    AskConditionalAccess(AReply.Data, AAccount);
    return;
  }
  const QString error = Q(AReply.Error);
  FRun.AddExtraNote(QStringLiteral("Conditional Access could not be checked (") + error +
                     QStringLiteral("). Make sure no policy requires MFA for ") + AAccount +
                     QStringLiteral(" or blocks legacy authentication for it, and that Security "
                                    "Defaults are off."));
  ShowDonePage();
}

void TfrmMain::AskConditionalAccess(const TCaCheck& ACheck, const QString& AAccount) {
  const QString error = Q(ACheck.Error);
  const QString sdError = Q(ACheck.SecurityDefaultsError);
  const bool securityDefaults = ACheck.SecurityDefaults;

  if (!error.isEmpty())
    FRun.AddExtraNote(QStringLiteral("Conditional Access policies could not be read: ") + error);
  if (!sdError.isEmpty())
    FRun.AddExtraNote(QStringLiteral("Security Defaults could not be checked (") + sdError +
                       QStringLiteral("). If they are on, the scanner cannot sign in: check them "
                                      "in the Microsoft Entra admin center."));

  bool turnOff = false;
  if (securityDefaults) {
    const QString text =
        QStringLiteral("Security Defaults are on in this tenant. They block password sign-in for "
                       "SMTP, also for High Volume Email, so the scanner cannot sign in.") +
        kParagraph +
        QStringLiteral("Security Defaults cannot exclude a single account. Turn off Security "
                       "Defaults for the WHOLE tenant?") +
        kParagraph +
        QStringLiteral("Only choose Yes if you protect your accounts with Conditional Access "
                       "policies instead.");
    turnOff = FDialogs.Ask(this, text, TAskKind::Warning, false);
    if (!turnOff)
      FRun.AddExtraNote(QStringLiteral("Security Defaults are still on (your choice), so the scanner "
                                    "cannot sign in to High Volume Email."));
  }

  std::vector<std::string> policyIds;
  for (const TCaPolicy& f : ACheck.Policies) {
    const QString name = Q(f.Name);
    // One pass of arg(), so a name holding "%1" stays as it is.
    const QString text =
        QStringLiteral("The Conditional Access policy \"%1\" applies to %2 and will stop the "
                       "scanner, because %3.")
            .arg(name, AAccount, Q(f.Reason)) +
        kParagraph + QStringLiteral("Exclude %1 from this policy?").arg(AAccount);
    if (FDialogs.Ask(this, text, TAskKind::Confirmation, false))
      policyIds.push_back(f.Id);
    else
      FRun.AddExtraNote(QStringLiteral("%1 is not excluded from the Conditional Access policy \"%2\" "
                                    "(your choice). The scanner will probably fail to sign in.")
                         .arg(AAccount, name));
  }

  if (!policyIds.empty() || turnOff) {
    TCaApplyRequest request;
    request.UserId = ACheck.UserId;
    request.Upn = AAccount.toStdString();
    request.PolicyIds = std::move(policyIds);
    request.DisableSecurityDefaults = turnOff;
    FRun.ConditionalAccessChecked(AAccount, Q(ACheck.UserId));
    FRunning = TRunning::CaApply;
    SetBusy(true, QStringLiteral("Updating Conditional Access..."));
    FHost.CaApply(request, [this](const THostReply<TCaApplyReply>& AReply) { CaApplyDone(AReply); });
    return;
  }

  // Only what was really read may be called unblocked: unread policies or
  // an unread Security Defaults setting are no evidence.
  if (ACheck.Policies.empty() && !securityDefaults && error.isEmpty() && sdError.isEmpty())
    FRun.AddExtraChange(QStringLiteral("Checked Conditional Access and Security Defaults: nothing "
                                    "blocks ") +
                         AAccount + QStringLiteral("."));
  ShowDonePage();
}

void TfrmMain::CaApplyDone(const THostReply<TCaApplyReply>& AReply) {
  SetBusy(false, QString());
  if (AReply.Ok) {
    for (const QString& line : QtTexts(AReply.Data.Changes)) FRun.AddExtraChange(line);
    FRun.ConditionalAccessDone(AReply.Data);
  } else
    FRun.AddExtraNote(QStringLiteral("Changing Conditional Access did not work: ") + Q(AReply.Error));
  ShowDonePage();
}
