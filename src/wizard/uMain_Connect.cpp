// Sign-in and domain steps.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "uMain.h"

#include <algorithm>

namespace {

// Letter case of A to Z only, as account and domain names compare.
bool SameTextAscii(const QString& A, const QString& B) {
  if (A.size() != B.size()) return false;
  for (qsizetype i = 0; i < A.size(); ++i) {
    QChar a = A.at(i), b = B.at(i);
    if (a.unicode() >= 'a' && a.unicode() <= 'z') a = QChar(a.unicode() - 32);
    if (b.unicode() >= 'a' && b.unicode() <= 'z') b = QChar(b.unicode() - 32);
    if (a != b) return false;
  }
  return true;
}

void SetStatus(QLabel* ALabel, const QColor& AColor, const QString& AText) {
  SetTextColour(ALabel, AColor);
  ALabel->setText(AText);
}

}  // namespace

void TfrmMain::DoConnect() {
  const QString account = TrimText(edtAdminUpn->text());
  // An empty domain list is asked for again: the administrator may have
  // added a domain since.
  if (FConnected && cbDomain->count() > 0 &&
      (account.isEmpty() || SameTextAscii(account, FConnectedUser))) {
    ShowStep(stDomain);
    return;
  }
  // Before anything shows busy: a script that cannot be written throws here.
  FHost.EnsureSession();
  FConnected = false;
  lblConnectStatus->clear();
  FRunning = TRunning::SignIn;
  SetBusy(true, QStringLiteral("Starting..."));
  FHost.Connect(account.toStdString(), [this](const THostReply<TConnectReply>& AReply) {
    SetBusy(false, QString());
    if (!AReply.Ok) {
      SetStatus(lblConnectStatus, Qt::red,
                QStringLiteral("Sign-in did not succeed: ") + QString::fromStdString(AReply.Error));
      UpdateButtons();
      return;
    }
    FConnected = true;
    FSignInEnded = false;
    FConnectedUser = QString::fromStdString(AReply.Data.User);
    if (edtAdminUpn->text().isEmpty()) edtAdminUpn->setText(FConnectedUser);
    SetStatus(lblConnectStatus, QColor(0, 128, 0),
              QStringLiteral("Signed in to %1 as %2")
                  .arg(QString::fromStdString(AReply.Data.Organization), FConnectedUser));
    FillDomains(AReply.Data);
    ShowStep(stDomain);
  });
}

void TfrmMain::FillDomains(const TConnectReply& AReply) {
  EnsurePages();
  cbDomain->clear();
  int def = 0;
  int pos = 0;
  for (const THostDomain& d : AReply.Domains) {
    cbDomain->addItem(QString::fromStdString(d.Name));
    if (d.IsDefault) def = pos;
    ++pos;
  }
  if (cbDomain->count() > 0) cbDomain->setCurrentIndex(def);
  else cbDomain->setCurrentIndex(-1);
  lblNoDomain->setVisible(cbDomain->count() == 0);
}

void TfrmMain::AcceptDomain() {
  EnsurePages();
  if (cbDomain->currentIndex() < 0) {
    FDialogs.Message(this, cbDomain->count() == 0 ? kNoDomainText : QStringLiteral("Choose a domain."));
    return;
  }
  const QString domain = cbDomain->currentText();
  const QString sender = TrimText(cbFrom->currentText());
  const bool replace =
      sender.isEmpty() || sender.endsWith(QStringLiteral("@") + FLastDomain, Qt::CaseInsensitive);
  FLastDomain = domain;
  // The default of the checked method: "scanner-hve@" under High Volume Email.
  if (replace) cbFrom->setEditText(DefaultSender());
  UpdateDetailsHint();
  LoadMailboxes(domain);
  ShowStep(stMethod);
}

void TfrmMain::LoadMailboxes(const QString& ADomain) {
  EnsurePages();
  if (SameTextAscii(ADomain, FMailboxDomain)) return;
  FMailboxDomain = ADomain;
  FSendersUnread = false;
  UpdateDetailsHint();
  cbFrom->lineEdit()->setPlaceholderText(QStringLiteral("Loading mailboxes..."));
  const QString shown = cbFrom->currentText();
  cbFrom->clear();
  cbFrom->setEditText(shown);
  const int serial = ++FMailboxSerial;
  FHost.Mailboxes(ADomain.toStdString(), [this, ADomain, serial](const THostReply<TMailboxesReply>& AReply) {
    // A reply to an older request (another domain was chosen since) must
    // not put its senders into the current list.
    if (serial != FMailboxSerial) return;
    cbFrom->lineEdit()->setPlaceholderText(QStringLiteral("scanner@") + ADomain);
    // A failure is said on the page: an empty list alone reads as a tenant
    // without mailboxes.
    FSendersUnread = !AReply.Ok;
    UpdateDetailsHint();
    if (!AReply.Ok) {
      FMailboxDomain.clear();
      return;
    }
    AddSenders(QtTexts(AReply.Data.Senders));
  });
}

void TfrmMain::AddSender(const QString& AAddress) { AddSenders({AAddress}); }

void TfrmMain::AddSenders(QStringList AAddresses) {
  // The box's order: without regard to case; among equals, what it held
  // first, then arrival order. One stable sort and one insertion instead of
  // a scan of the box per address (the host sends thousands, sorted).
  if (AAddresses.isEmpty()) return;
  const QString shown = cbFrom->currentText();
  QStringList all;
  all.reserve(cbFrom->count() + AAddresses.size());
  for (int i = 0; i < cbFrom->count(); ++i) all.append(cbFrom->itemText(i));
  all.append(std::move(AAddresses));
  std::stable_sort(all.begin(), all.end(), [](const QString& A, const QString& B) {
    return QString::compare(A, B, Qt::CaseInsensitive) < 0;
  });
  cbFrom->clear();
  cbFrom->addItems(all);
  cbFrom->setEditText(shown);
}
