// Conditional Access dialogue: after High Volume Email, find what would stop
// the account's password sign-in, ask the administrator policy by policy, and
// make the chosen changes. Every branch ends on the Done page; what happened
// goes into the report, never into an error box.
#include "uMain.h"

#include <string>
#include <vector>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

struct TCaFinding {
  QString Id;
  QString Name;
  QString Reason;
};

const QString kParagraph = QStringLiteral("\r\n\r\n");

}  // namespace

void TfrmMain::CheckConditionalAccess() {
  const QString account = Q(FieldText(FConfigData.get(), "username"));
  // Through the feed the host's lines take, behind any it still holds.
  std::vector<std::string> lines = {
      "Checking whether Conditional Access or Security Defaults would block " +
          account.toStdString() + ".",
      "A second Microsoft sign-in may open in your browser (for Microsoft Entra)."};
  FProgress->Add(lines, true, false);
  FRunning = TRunning::CaCheck;
  SetBusy(true, QStringLiteral("Checking Conditional Access..."));

  TPsArgs args = PsArgs();
  PsAddText(*args, "Upn", account.toStdString());
  if (!FSession) {
    CaCheckDone(false, nullptr, kPsStoppedText, account);
    return;
  }
  FSession->Send("cacheck", std::move(args),
                 [this, account](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
                   CaCheckDone(AOk, AData, AError, account);
                 });
}

void TfrmMain::CaCheckDone(bool AOk, const rapidjson::Value* AData, const std::string& AError,
                           const QString& AAccount) {
  SetBusy(false, QString());
  // A success without its data would read as "nothing blocks": it is a failure.
  if (AOk && AData && AData->IsObject()) {
    AskConditionalAccess(AData, AAccount);
    return;
  }
  const QString error = AOk ? QStringLiteral("the check returned no result") : Q(AError);
  FExtraNotes << QStringLiteral("Conditional Access could not be checked (") + error +
                     QStringLiteral("). Make sure no policy requires MFA for ") + AAccount +
                     QStringLiteral(" or blocks legacy authentication for it, and that Security "
                                    "Defaults are off.");
  ShowDonePage();
}

void TfrmMain::AskConditionalAccess(const rapidjson::Value* AData, const QString& AAccount) {
  // Everything is read before the first question; the data is not kept.
  const QString error = Q(FieldText(AData, "error"));
  const QString sdError = Q(FieldText(AData, "securityDefaultsError"));
  const bool securityDefaults = FieldFlag(AData, "securityDefaults");
  const QString userId = Q(FieldText(AData, "userId"));
  std::vector<TCaFinding> findings;
  if (const rapidjson::Value* policies = FieldArray(AData, "policies"))
    for (const auto& p : policies->GetArray())
      findings.push_back({Q(FieldText(&p, "id")), Q(FieldText(&p, "name")),
                          Q(FieldText(&p, "reason"))});

  if (!error.isEmpty())
    FExtraNotes << QStringLiteral("Conditional Access policies could not be read: ") + error;
  if (!sdError.isEmpty())
    FExtraNotes << QStringLiteral("Security Defaults could not be checked (") + sdError +
                       QStringLiteral("). If they are on, the scanner cannot sign in: check them "
                                      "in the Microsoft Entra admin center.");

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
      FExtraNotes << QStringLiteral("Security Defaults are still on (your choice), so the scanner "
                                    "cannot sign in to High Volume Email.");
  }

  std::vector<std::string> policyIds;
  for (const TCaFinding& f : findings) {
    // One pass of arg(), so a name holding "%1" stays as it is.
    const QString text =
        QStringLiteral("The Conditional Access policy \"%1\" applies to %2 and will stop the "
                       "scanner, because %3.")
            .arg(f.Name, AAccount, f.Reason) +
        kParagraph + QStringLiteral("Exclude %1 from this policy?").arg(AAccount);
    if (FDialogs.Ask(this, text, TAskKind::Confirmation, false))
      policyIds.push_back(f.Id.toStdString());
    else
      FExtraNotes << QStringLiteral("%1 is not excluded from the Conditional Access policy \"%2\" "
                                    "(your choice). The scanner will probably fail to sign in.")
                         .arg(AAccount, f.Name);
  }

  if (!policyIds.empty() || turnOff) {
    TPsArgs args = PsArgs();
    PsAddText(*args, "UserId", userId.toStdString());
    PsAddText(*args, "Upn", AAccount.toStdString());
    PsAddTextArray(*args, "PolicyIds", policyIds);
    PsAddFlag(*args, "DisableSecurityDefaults", turnOff);
    FRunning = TRunning::CaApply;
    SetBusy(true, QStringLiteral("Updating Conditional Access..."));
    if (!FSession) {
      CaApplyDone(false, nullptr, kPsStoppedText);
      return;
    }
    FSession->Send("caapply", std::move(args),
                   [this](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
                     CaApplyDone(AOk, AData, AError);
                   });
    return;
  }

  // Only what was really read may be called unblocked: unread policies or
  // an unread Security Defaults setting are no evidence.
  if (findings.empty() && !securityDefaults && error.isEmpty() && sdError.isEmpty())
    FExtraChanges << QStringLiteral("Checked Conditional Access and Security Defaults: nothing "
                                    "blocks ") +
                         AAccount + QStringLiteral(".");
  ShowDonePage();
}

void TfrmMain::CaApplyDone(bool AOk, const rapidjson::Value* AData, const std::string& AError) {
  SetBusy(false, QString());
  if (AOk)
    FExtraChanges << JsonArrayTexts(AData, "changes");
  else
    FExtraNotes << QStringLiteral("Changing Conditional Access did not work: ") + Q(AError);
  ShowDonePage();
}
