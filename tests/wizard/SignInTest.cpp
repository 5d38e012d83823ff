// Sign-in and domain steps end to end: the embedded host script in real pwsh
// against the simulated tenant.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>



#include "ScriptedDialogs.h"
#include "WizardFixture.h"

namespace {

QStringList Items(QComboBox* ABox) {
  QStringList l;
  for (int i = 0; i < ABox->count(); ++i) l << ABox->itemText(i);
  return l;
}

}  // namespace

class SignInTest : public QObject {
  Q_OBJECT

private slots:
  void signInChooseDomainAndLoadSenders() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(ShowAndPaint(form));

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(form.Busy());
    QVERIFY(WaitUntil([&] { return form.CurrentStep() == 1; }, 120000));
    QVERIFY(!form.Busy());
    QVERIFY(form.Connected());
    QCOMPARE(form.lblConnectStatus->text(),
             QStringLiteral("Signed in to Larkfield Dental Care as tom.ellery@larkfielddental.com"));
    QVERIFY(ShowsColour(form.lblConnectStatus, QColor(0, 128, 0)));
    QVERIFY(form.lblConnectStatus->font().bold());
    QCOMPARE(form.edtAdminUpn->text(), QStringLiteral("tom.ellery@larkfielddental.com"));
    // Default first, the rest by name; the routing domain is gone.
    QCOMPARE(Items(form.cbDomain), (QStringList{"larkfielddental.com", "larkfield-dental.co.uk",
                                                "larkfielddental.onmicrosoft.com"}));
    QCOMPARE(form.cbDomain->currentIndex(), 0);

    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), 2);
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner@larkfielddental.com"));
    QVERIFY(WaitUntil([&] { return form.cbFrom->count() > 0; }, 60000));
    QStringList senders = Items(form.cbFrom);
    QVERIFY(senders.contains(QStringLiteral("tom.ellery@larkfielddental.com")));
    for (const QString& s : senders) QVERIFY2(s.endsWith(QStringLiteral("@larkfielddental.com"), Qt::CaseInsensitive), qPrintable(s));
    QStringList sorted = senders;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QCOMPARE(senders, sorted);
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner@larkfielddental.com"));
    QCOMPARE(tenant.Calls("Get-Mailbox"), 1);

    // The same domain again asks nothing; the list stays.
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), 2);
    QCOMPARE(Items(form.cbFrom), senders);

    // Signed in already: the same account in other capitals sends nothing.
    form.ShowStep(0);
    form.edtAdminUpn->setText(QStringLiteral("  TOM.Ellery@LarkfieldDental.com "));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.CurrentStep(), 1);
    QVERIFY(!form.Busy());
    QTest::qWait(300);
    QCOMPARE(tenant.Calls("Connect-ExchangeOnline"), 1);
    QCOMPARE(tenant.Calls("Get-Mailbox"), 1);
  }

  void failedSignInShowsTheMessageInRed() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    tenant.SetOutcomes({"fail"});
    QVERIFY(ShowAndPaint(form));
    form.edtAdminUpn->setText(QStringLiteral("tom.ellery@larkfielddental.com"));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return !form.Busy(); }, 120000));
    QCOMPARE(form.CurrentStep(), 0);
    QVERIFY(!form.Connected());
    QVERIFY2(form.lblConnectStatus->text().startsWith(QStringLiteral("Sign-in did not succeed: ")),
             qPrintable(form.lblConnectStatus->text()));
    QVERIFY(form.lblConnectStatus->text().size() > QStringLiteral("Sign-in did not succeed: ").size());
    QVERIFY(ShowsColour(form.lblConnectStatus, QColor(Qt::red)));
    QCOMPARE(form.btnNext->text(), QStringLiteral("Sign in >"));
  }

  void failedMailboxesReplyIsAskedAgain() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    tenant.AddFault("Get-Mailbox", 1, "The simulated service is busy.");
    QVERIFY(SignIn(form));
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.MailboxDomain().isEmpty(); }, 60000));
    QCOMPARE(form.cbFrom->count(), 0);
    QCOMPARE(form.cbFrom->lineEdit()->placeholderText(), QStringLiteral("scanner@larkfielddental.com"));
    // Not silent: the page says the list is missing and that typing works,
    // whichever method is checked.
    const QString said = QStringLiteral("The list of mailboxes could not be read; type the sender address.");
    for (QRadioButton* rb : {form.rbDirectSend, form.rbHve, form.rbRelay}) {
      rb->click();
      QVERIFY2(form.lblDetailsHint->text().startsWith(said + QLatin1Char(' ')),
               qPrintable(form.lblDetailsHint->text()));
    }
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return form.cbFrom->count() > 0; }, 60000));
    QCOMPARE(tenant.Calls("Get-Mailbox"), 2);
    QVERIFY2(!form.lblDetailsHint->text().contains(said), qPrintable(form.lblDetailsHint->text()));
  }

  void lateMailboxesReplyDoesNotFillAnotherDomain() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(SignIn(form));
    // Accept the default domain, then at once the second one.
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QTest::mouseClick(form.btnBack, Qt::LeftButton);
    form.cbDomain->setCurrentIndex(1);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    QCOMPARE(form.cbFrom->currentText(), QStringLiteral("scanner@larkfield-dental.co.uk"));
    QVERIFY(WaitUntil([&] { return tenant.Calls("Get-Mailbox") == 2 && form.cbFrom->count() > 0; }, 60000));
    QTest::qWait(500);
    for (const QString& s : Items(form.cbFrom))
      QVERIFY2(s.endsWith(QStringLiteral("@larkfield-dental.co.uk"), Qt::CaseInsensitive), qPrintable(s));
  }
};

QTEST_MAIN(SignInTest)
#include "SignInTest.moc"
