// Method page: the method switch, validation, the network line and the
// background network check.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ColourChecks.h"
#include "ScriptedDialogs.h"
#include "ShowAndPaint.h"
#include "TestTemp.h"
#include "uMain.h"

Q_DECLARE_METATYPE(TPort25State)

namespace {

const QString kSenderMessage = QStringLiteral("Enter the sender address, for example scanner@contoso.com.");
const QString kIpMessage =
    QStringLiteral("Enter the public IPv4 address of the office where the scanner is.");

const QColor kGreen(0, 128, 0), kRed(255, 0, 0), kOrange(192, 96, 0);

// Grey text: a neutral colour clearly apart from both the text and the
// window colour, so that it reads as grey and stays readable.
bool IsGrey(const QColor& AColour) {
  const QPalette p = QApplication::palette();
  const int text = p.color(QPalette::WindowText).lightness();
  const int window = p.color(QPalette::Window).lightness();
  const int lo = std::min(text, window), hi = std::max(text, window);
  const int l = AColour.lightness();
  return AColour.hslSaturation() < 20 && l >= lo + (hi - lo) / 4 && l <= hi - (hi - lo) / 4;
}

TNetCheckResult Net(const QString& AIP, TPort25State A25 = p25Open, TPort25State A587 = p25Open,
                    const QString& AProvider = QStringLiteral("Ziggo B.V.")) {
  TNetCheckResult r;
  r.PublicIP = AIP;
  r.Provider = AProvider;
  r.Country = QStringLiteral("NL");
  r.Port25 = A25;
  r.Port587 = A587;
  return r;
}

// A network check whose result the test sets, and which can be held until
// the test releases it, to observe a check that is still running.
class TNetStandIn : public std::enable_shared_from_this<TNetStandIn> {
public:
  void Set(const TNetCheckResult& AResult, bool AThrow = false) {
    std::lock_guard lock(FMutex);
    FResult = AResult;
    FThrow = AThrow;
  }
  void Hold() {
    std::lock_guard lock(FMutex);
    FHeld = true;
  }
  void Release() {
    {
      std::lock_guard lock(FMutex);
      FHeld = false;
    }
    FCv.notify_all();
  }
  int Calls() {
    std::lock_guard lock(FMutex);
    return FCalls;
  }
  TNetCheckFunc Func() {
    auto self = shared_from_this();
    return [self] { return self->Run(); };
  }

private:
  TNetCheckResult Run() {
    std::unique_lock lock(FMutex);
    ++FCalls;
    FCv.wait(lock, [this] { return !FHeld; });
    if (FThrow) throw std::runtime_error("no network stack");
    return FResult;
  }

  std::mutex FMutex;
  std::condition_variable FCv;
  TNetCheckResult FResult;
  bool FHeld = false;
  bool FThrow = false;
  int FCalls = 0;
};

struct TPage {
  TfrmMain* Form = nullptr;
  TScriptedDialogs* Dialogs = nullptr;
  std::shared_ptr<TNetStandIn> NetCheck;
};

}  // namespace

class MethodPageTest : public QObject {
  Q_OBJECT

  // Destroying a form sets the program-wide closing flag for good, after which
  // no check result is taken: forms stay alive until the last test.
  std::vector<std::unique_ptr<TTestTemp>> FTemps;  // outlive the forms' hosts
  std::vector<std::unique_ptr<TScriptedDialogs>> FDialogs;
  std::vector<std::unique_ptr<TfrmMain>> FForms;
  std::vector<std::shared_ptr<TNetStandIn>> FNetChecks;

  // A form on the Method page for contoso.com, reached through the domain
  // step. AHold keeps its first check running.
  TPage NewPage(const TNetCheckResult& AFirst, bool AHold = false) {
    TPage p;
    p.NetCheck = std::make_shared<TNetStandIn>();
    p.NetCheck->Set(AFirst);
    if (AHold) p.NetCheck->Hold();
    FNetChecks.push_back(p.NetCheck);
    FDialogs.push_back(std::make_unique<TScriptedDialogs>());
    p.Dialogs = FDialogs.back().get();
    // The stand-in host reads the mailbox list as a sign-in would have left
    // it: empty, and read. Without a host the list could not be read, which
    // the page would say.
    FTemps.push_back(std::make_unique<TTestTemp>());
    TSessionFactory host;
    host.Options.PowerShell = FAKEHOST_PATH;
    host.Options.TempFolder = FTemps.back()->Path();
    host.ScriptText = "---\nprint RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"senders\":[]},\"error\":\"\"}\\n\n";
    FForms.push_back(std::make_unique<TfrmMain>(*p.Dialogs, p.NetCheck->Func(), host));
    p.Form = FForms.back().get();
    if (!ShowAndPaint(*p.Form)) qWarning("the form was not painted");

    TfrmMain& f = *p.Form;
    f.Host().EnsureSession();
    f.cbDomain->addItem(QStringLiteral("contoso.com"));
    f.cbDomain->setCurrentIndex(0);
    f.ShowStep(stDomain);
    f.AcceptDomain();
    if (!AHold && !WaitIdle(f)) qWarning("the first network check did not end");
    return p;
  }

  static bool WaitIdle(TfrmMain& AForm) {
    return QTest::qWaitFor([&] { return !AForm.NetChecking(); }, 10000);
  }

  static QRadioButton* Radio(TfrmMain& AForm, const QString& AKey) {
    if (AKey == QLatin1String("DirectSend")) return AForm.rbDirectSend;
    if (AKey == QLatin1String("Hve")) return AForm.rbHve;
    return AForm.rbRelay;
  }

  static void Choose(TfrmMain& AForm, const QString& AKey) {
    QRadioButton* rb = Radio(AForm, AKey);
    QTest::mouseClick(rb, Qt::LeftButton, {}, QPoint(8, rb->height() / 2));
    QVERIFY(rb->isChecked());
  }

  static QColor Colour(QWidget* AWidget) { return AWidget->palette().color(QPalette::WindowText); }

  // Runs one more check to its end through "Check again".
  static void CheckAgain(TPage& APage, const TNetCheckResult& AResult) {
    APage.NetCheck->Set(AResult);
    QTest::mouseClick(APage.Form->btnDetectIP, Qt::LeftButton);
    QVERIFY(WaitIdle(*APage.Form));
  }

private slots:
  void initTestCase() {
    // The grey test must tell the state colours and plain text apart.
    for (const QColor& c : {kGreen, kRed, kOrange, QApplication::palette().color(QPalette::WindowText)})
      QVERIFY2(!IsGrey(c), qPrintable(c.name()));
  }

  void init() { QVERIFY2(!ClosingFlag(), "a form was destroyed before this test"); }

  void cleanup() {
    for (auto& n : FNetChecks) n->Release();
    for (auto& f : FForms) f->hide();
  }

  void cleanupTestCase() {
    for (auto& n : FNetChecks) n->Release();
    QThreadPool::globalInstance()->waitForDone();
    FForms.clear();
    FDialogs.clear();
  }

  void startState() {
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")), true);
    TfrmMain& f = *p.Form;
    QCOMPARE(f.CurrentStep(), int(stMethod));
    QVERIFY(f.rbRelay->isChecked());
    QCOMPARE(f.SelectedMethod(), QStringLiteral("Relay"));
    QCOMPARE(f.cbFrom->currentText(), QStringLiteral("scanner@contoso.com"));
    QVERIFY(f.cbFrom->isEditable());
    QCOMPARE(f.cbFrom->maxVisibleItems(), 20);

    // Running check: waiting line in grey, cue text, no second check possible.
    QVERIFY(f.NetChecking());
    QVERIFY(!f.NetChecked());
    QCOMPARE(f.lblNetwork->text(), QStringLiteral("Checking the internet connection of this PC..."));
    QVERIFY(IsGrey(Colour(f.lblNetwork)));
    QVERIFY(f.edtPublicIP->text().isEmpty());
    QCOMPARE(f.edtPublicIP->placeholderText(), QStringLiteral("Detecting..."));
    QVERIFY(!f.btnDetectIP->isEnabled());

    // Fonts and colours of the page.
    for (QWidget* w : std::initializer_list<QWidget*>{f.rbDirectSend, f.rbRelay, f.rbHve, f.lblNetwork}) {
      QVERIFY2(w->font().bold(), qPrintable(w->objectName()));
      QCOMPARE(w->font().family(), f.font().family());
      QCOMPARE(w->font().pixelSize(), 12);
    }
    QVERIFY(!f.lblTlsInfo->font().bold());
    QCOMPARE(f.lblTlsInfo->font().pixelSize(), 12);
    for (QLabel* l : {f.lblDirectSendInfo, f.lblRelayInfo, f.lblHveInfo, f.lblDetailsHint})
      QVERIFY2(IsGrey(Colour(l)), qPrintable(l->objectName()));
    QCOMPARE(Colour(f.lblTlsInfo), QApplication::palette().color(QPalette::WindowText));
    QCOMPARE(f.grpDetails->title(), QStringLiteral(" Details "));
    QCOMPARE(f.btnDetectIP->text(), QStringLiteral("Check again"));

    // The result arrives: box filled, line and cue updated, button back.
    p.NetCheck->Release();
    QVERIFY(WaitIdle(f));
    QVERIFY(f.NetChecked());
    QCOMPARE(f.edtPublicIP->text(), QStringLiteral("198.51.100.4"));
    QCOMPARE(f.DetectedIP(), QStringLiteral("198.51.100.4"));
    QCOMPARE(f.edtPublicIP->placeholderText(), QStringLiteral("203.0.113.10"));
    QVERIFY(f.btnDetectIP->isEnabled());
    QCOMPARE(f.lblNetwork->text(),
             QStringLiteral("This network: Ziggo B.V., public IP 198.51.100.4. Port 25 is open: "
                            "Direct Send and the relay connector work from here."));
    QVERIFY2(ShowsColour(f.lblNetwork, kGreen), qPrintable(Colour(f.lblNetwork).name()));
    QCOMPARE(p.NetCheck->Calls(), 1);
  }

  void tabOrder() {
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    // Of the three methods only the checked one is a tab stop; the footer
    // comes after the page.
    const std::vector<QWidget*> order{f.rbRelay, f.cbFrom,  f.edtPublicIP, f.btnDetectIP,
                                      f.btnPreview, f.btnBack, f.btnNext,     f.btnClose};
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      // Labels, the combo box's own line edit and the other pages' controls
      // are in the chain but take no focus by Tab.
      QWidget* next = order[i]->nextInFocusChain();
      while (next && next != order[0] &&
             (!(next->focusPolicy() & Qt::TabFocus) || next->focusProxy() == f.cbFrom ||
              !next->isVisible()))
        next = next->nextInFocusChain();
      QCOMPARE(next ? next->objectName() : QString(), order[i + 1]->objectName());
    }
  }

  void methodSwitch_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("fromLabel");
    QTest::addColumn<bool>("ipShown");
    QTest::addColumn<QString>("tlsInfo");
    QTest::addColumn<QString>("hint");
    const QString tlsPort25 = QStringLiteral(
        "Encryption (TLS): Exchange Online accepts these scans without encryption, so old scanners "
        "work with SSL/TLS switched off. Microsoft no longer accepts TLS 1.0 and 1.1: only switch "
        "on STARTTLS if the scanner supports TLS 1.2 or 1.3, otherwise sending fails.");
    QTest::newRow("direct send")
        << "DirectSend" << "Sender address" << true << tlsPort25
        << "Sender: any address on your domain; it does not have to exist. Public IP: the internet "
           "address of the office where the scanner is, used for the SPF record. It is filled in "
           "for the network this PC is on.";
    QTest::newRow("relay")
        << "Relay" << "Sender address" << true << tlsPort25
        << "Sender: any address on your domain; it does not have to exist. Public IP: the fixed "
           "internet address of the office where the scanner is. It is filled in for the network "
           "this PC is on; change it if the scanner is somewhere else.";
    QTest::newRow("high volume email")
        << "Hve" << "Address for the new HVE account" << false
        << "Encryption (TLS): High Volume Email requires STARTTLS with TLS 1.2 or 1.3. Scanners "
           "that only support TLS 1.0 or 1.1 cannot use it; choose Direct Send or the relay "
           "connector for those."
        << "Choose a NEW address on your domain, for example scanner-hve@contoso.com. The wizard "
           "creates the HVE account with a strong password and shows it at the end. Requires TLS "
           "1.2 or 1.3 on the scanner.";
  }
  void methodSwitch() {
    QFETCH(QString, method);
    QFETCH(QString, fromLabel);
    QFETCH(bool, ipShown);
    QFETCH(QString, tlsInfo);
    QFETCH(QString, hint);
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    // Start from another method so every row is a real switch.
    Choose(f, method == QLatin1String("DirectSend") ? QStringLiteral("Hve") : QStringLiteral("DirectSend"));
    Choose(f, method);
    QCOMPARE(f.SelectedMethod(), method);
    QCOMPARE(f.lblFrom->text(), fromLabel);
    QCOMPARE(f.lblPublicIP->isVisible(), ipShown);
    QCOMPARE(f.edtPublicIP->isVisible(), ipShown);
    QCOMPARE(f.btnDetectIP->isVisible(), ipShown);
    QCOMPARE(f.lblTlsInfo->text(), tlsInfo);
    QCOMPARE(f.lblDetailsHint->text(), hint);
    QCOMPARE(f.lblNetwork->text(), f.DescribeNetwork());
  }

  void senderSwap_data() {
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("expected");
    const QString plain = QStringLiteral("scanner@contoso.com");
    const QString hve = QStringLiteral("scanner-hve@contoso.com");
    QTest::newRow("relay to hve") << plain << QStringList{"Hve"} << hve;
    QTest::newRow("other capitals and blanks") << QStringLiteral(" Scanner@Contoso.COM\t")
                                               << QStringList{"Hve"} << hve;
    QTest::newRow("hve and back") << plain << QStringList{"Hve", "Relay"} << plain;
    QTest::newRow("hve to direct send") << plain << QStringList{"Hve", "DirectSend"} << plain;
    QTest::newRow("hve default in capitals to relay")
        << QStringLiteral("SCANNER-HVE@CONTOSO.COM") << QStringList{"Hve", "Relay"} << plain;
    QTest::newRow("direct send keeps scanner@") << plain << QStringList{"DirectSend"} << plain;
    QTest::newRow("typed sender stays") << QStringLiteral("frontdesk@contoso.com")
                                        << QStringList{"Hve", "Relay"} << QStringLiteral("frontdesk@contoso.com");
    QTest::newRow("other domain stays") << QStringLiteral("scanner@fabrikam.com")
                                        << QStringList{"Hve"} << QStringLiteral("scanner@fabrikam.com");
    QTest::newRow("longer local part stays") << QStringLiteral("scanner2@contoso.com")
                                             << QStringList{"Hve"} << QStringLiteral("scanner2@contoso.com");
    QTest::newRow("hve default typed under relay") << hve << QStringList{"DirectSend"} << plain;
    QTest::newRow("hve default stays under hve") << hve << QStringList{"Hve"} << hve;
  }
  void senderSwap() {
    QFETCH(QString, sender);
    QFETCH(QStringList, clicks);
    QFETCH(QString, expected);
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    f.cbFrom->setEditText(sender);
    for (const QString& m : clicks) Choose(f, m);
    QCOMPARE(f.cbFrom->currentText(), expected);
  }

  void senderSwapKeepsList() {
    // Picking a sender from the list is "another text": it stays, and the
    // list itself is not changed by the swap.
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    for (const char* s : {"scanner@contoso.com", "anna@contoso.com", "zeno@contoso.com"})
      f.cbFrom->addItem(QString::fromLatin1(s));
    f.cbFrom->setCurrentIndex(1);
    Choose(f, QStringLiteral("Hve"));
    QCOMPARE(f.cbFrom->currentText(), QStringLiteral("anna@contoso.com"));
    f.cbFrom->setCurrentIndex(0);
    Choose(f, QStringLiteral("DirectSend"));
    Choose(f, QStringLiteral("Hve"));
    QCOMPARE(f.cbFrom->currentText(), QStringLiteral("scanner-hve@contoso.com"));
    QCOMPARE(f.cbFrom->count(), 3);
    QCOMPARE(f.cbFrom->itemText(0), QStringLiteral("scanner@contoso.com"));
  }

  void domainChangeRefreshesPage() {
    // Back to the domain step with High Volume Email checked: the domain step
    // resets the sender to "scanner@" on the new domain; on return the page
    // must name the new domain and keep the HVE default.
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    Choose(f, QStringLiteral("Hve"));
    QCOMPARE(f.cbFrom->currentText(), QStringLiteral("scanner-hve@contoso.com"));
    QTest::mouseClick(f.btnBack, Qt::LeftButton);
    QCOMPARE(f.CurrentStep(), int(stDomain));
    f.cbDomain->addItem(QStringLiteral("fabrikam.com"));
    f.cbDomain->setCurrentIndex(1);
    f.AcceptDomain();
    QCOMPARE(f.CurrentStep(), int(stMethod));
    QCOMPARE(f.LastDomain(), QStringLiteral("fabrikam.com"));
    QCOMPARE(f.cbFrom->currentText(), QStringLiteral("scanner-hve@fabrikam.com"));
    QVERIFY2(f.lblDetailsHint->text().contains(QStringLiteral("scanner-hve@fabrikam.com.")),
             qPrintable(f.lblDetailsHint->text()));
    QVERIFY(f.rbHve->isChecked());
  }

  // Going back from Configure or Done changes no choice: a sender typed on
  // purpose stays, for every method, also one that looks like the other
  // method's default.
  void backKeepsTypedSender_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("from");
    for (int from : {int(stConfigure), int(stDone)}) {
      const QString page = from == stConfigure ? QStringLiteral("configure") : QStringLiteral("done");
      QTest::newRow(qPrintable("hve, plain default typed, " + page)) << "Hve" << "scanner@contoso.com" << from;
      QTest::newRow(qPrintable("relay, hve default typed, " + page)) << "Relay" << "scanner-hve@contoso.com" << from;
      QTest::newRow(qPrintable("direct send, hve default typed, " + page)) << "DirectSend" << "scanner-hve@contoso.com" << from;
      QTest::newRow(qPrintable("hve, own address, " + page)) << "Hve" << "scan.desk@contoso.com" << from;
    }
  }
  void backKeepsTypedSender() {
    QFETCH(QString, method);
    QFETCH(QString, typed);
    QFETCH(int, from);
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    Choose(f, method);
    f.cbFrom->setEditText(typed);
    f.edtPublicIP->setText(QStringLiteral("192.0.2.44"));
    f.ShowStep(from);
    QTest::mouseClick(f.btnBack, Qt::LeftButton);
    QCOMPARE(f.CurrentStep(), int(stMethod));
    QCOMPARE(f.cbFrom->currentText(), typed);
    QCOMPARE(f.SelectedMethod(), method);
    QCOMPARE(f.edtPublicIP->text(), QStringLiteral("192.0.2.44"));
    // Switching the method is what swaps the two defaults, still.
    Choose(f, method == QLatin1String("Hve") ? QStringLiteral("Relay") : QStringLiteral("Hve"));
    Choose(f, method);
    const bool isDefault = typed.startsWith(QStringLiteral("scanner"));
    if (isDefault)
      QCOMPARE(f.cbFrom->currentText(), method == QLatin1String("Hve")
                                            ? QStringLiteral("scanner-hve@contoso.com")
                                            : QStringLiteral("scanner@contoso.com"));
    else
      QCOMPARE(f.cbFrom->currentText(), typed);
  }

  // A name that could not be looked up leaves the port untested, and the
  // line says why.
  void notTestedGivesTheReason() {
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    TNetCheckResult r = Net(QString(), p25Unknown, p25Unknown, QString());
    r.Port25Detail = QStringLiteral(
        "the name microsoft-com.mail.protection.outlook.com could not be looked up (Temporary "
        "failure in name resolution)");
    r.Port587Detail = QStringLiteral("the name smtp.hve.mx.microsoft could not be looked up (Host not found)");
    f.NetworkCheckDone(r);
    QCOMPARE(f.lblNetwork->text(),
             QStringLiteral("This network: unknown provider, public IP unknown. Port 25 could not be "
                            "tested: the name microsoft-com.mail.protection.outlook.com could not be "
                            "looked up (Temporary failure in name resolution)."));
    QVERIFY(IsGrey(Colour(f.lblNetwork)));
    QVERIFY(!f.Port25Blocked());
    Choose(f, QStringLiteral("Hve"));
    QCOMPARE(f.lblNetwork->text(),
             QStringLiteral("This network: unknown provider, public IP unknown. Port 587 could not be "
                            "tested: the name smtp.hve.mx.microsoft could not be looked up (Host not "
                            "found)."));
    QVERIFY(!f.Port587Blocked());
  }

  void validation_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("message");  // empty: accepted
    const QString ok = QStringLiteral("scanner@contoso.com");
    const QString ip = QStringLiteral("203.0.113.7");
    QTest::newRow("relay accepted") << "Relay" << ok << ip << "";
    QTest::newRow("direct send accepted") << "DirectSend" << ok << ip << "";
    QTest::newRow("blanks around both trimmed") << "Relay" << QStringLiteral(" \t") + ok + "\n"
                                                << QStringLiteral("  ") + ip + " \t" << "";
    QTest::newRow("no range check") << "DirectSend" << ok << "999.999.999.999" << "";
    QTest::newRow("empty sender") << "Relay" << "" << ip << kSenderMessage;
    QTest::newRow("blank sender") << "DirectSend" << "   " << ip << kSenderMessage;
    QTest::newRow("sender without @") << "Relay" << "scanner" << ip << kSenderMessage;
    QTest::newRow("sender checked first") << "Relay" << "scanner" << "" << kSenderMessage;
    QTest::newRow("relay empty ip") << "Relay" << ok << "" << kIpMessage;
    QTest::newRow("direct send empty ip") << "DirectSend" << ok << "" << kIpMessage;
    QTest::newRow("three groups") << "Relay" << ok << "203.0.113" << kIpMessage;
    QTest::newRow("five groups") << "DirectSend" << ok << "203.0.113.7.1" << kIpMessage;
    QTest::newRow("four digits") << "Relay" << ok << "2030.0.113.7" << kIpMessage;
    QTest::newRow("letters") << "DirectSend" << ok << "203.0.113.x" << kIpMessage;
    QTest::newRow("ipv6") << "Relay" << ok << "2001:db8::1" << kIpMessage;
    QTest::newRow("hve needs no ip") << "Hve" << ok << "" << "";
    QTest::newRow("hve ignores a bad ip") << "Hve" << ok << "not an address" << "";
    QTest::newRow("hve empty sender") << "Hve" << "" << "" << kSenderMessage;
  }
  void validation() {
    QFETCH(QString, method);
    QFETCH(QString, sender);
    QFETCH(QString, ip);
    QFETCH(QString, message);
    TPage p = NewPage(Net(QString()));  // finds no address: the box stays as set
    TfrmMain& f = *p.Form;
    QVERIFY(QTest::qWaitForWindowActive(&f));
    Choose(f, method);
    f.cbFrom->setEditText(sender);
    f.edtPublicIP->setText(ip);
    f.rbDirectSend->setFocus();

    const bool accepted = f.ValidateDetails();
    QCOMPARE(accepted, message.isEmpty());
    if (accepted) {
      QVERIFY(p.Dialogs->Asked.empty());
      QVERIFY(f.rbDirectSend->hasFocus());
      return;
    }
    QCOMPARE(p.Dialogs->Asked.size(), size_t(1));
    QCOMPARE(p.Dialogs->Asked[0].Kind, QStringLiteral("message"));
    QCOMPARE(p.Dialogs->Asked[0].Text, message);
    QWidget* mend = message == kSenderMessage ? static_cast<QWidget*>(f.cbFrom) : f.edtPublicIP;
    QVERIFY2(mend->hasFocus(), qPrintable(QApplication::focusWidget()
                                              ? QApplication::focusWidget()->objectName()
                                              : QStringLiteral("nothing")));
    // Validation only reports; it mends nothing.
    QCOMPARE(f.cbFrom->currentText(), sender);
    QCOMPARE(f.edtPublicIP->text(), ip);
  }

  void networkLine_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<TPort25State>("port25");
    QTest::addColumn<TPort25State>("port587");
    QTest::addColumn<QString>("tail");  // after "This network: ..., public IP ... "
    QTest::addColumn<QColor>("colour");  // invalid: grey text
    const QString open25 =
        QStringLiteral("Port 25 is open: Direct Send and the relay connector work from here.");
    const QString blocked25 = QStringLiteral(
        "Port 25 is blocked, most likely by the provider: Direct Send and the relay connector do "
        "not work from here.");
    const QString intercepted25 = QStringLiteral(
        "The provider redirects port 25 to its own mail server: Direct Send and the relay "
        "connector do not work from here.");
    const QString open587 =
        QStringLiteral("Port 587 is open: High Volume Email works from here (scanner needs TLS 1.2).");
    const QString too587 = QStringLiteral(
        " Port 587 is blocked too: High Volume Email does not work from here either. See \"If "
        "nothing works\" at the end of the wizard.");
    const QString blocked587 = QStringLiteral(
        "Port 587 is blocked: High Volume Email does not work from here. See \"If nothing works\" "
        "at the end of the wizard.");
    const QColor grey;

    QTest::newRow("relay 25 open") << "Relay" << p25Open << p25Blocked << open25 << kGreen;
    QTest::newRow("direct send 25 open") << "DirectSend" << p25Open << p25Unknown << open25 << kGreen;
    QTest::newRow("relay 25 blocked, 587 open")
        << "Relay" << p25Blocked << p25Open << blocked25 + " " + open587 << kOrange;
    QTest::newRow("direct send 25 intercepted, 587 open")
        << "DirectSend" << p25Intercepted << p25Open << intercepted25 + " " + open587 << kOrange;
    QTest::newRow("relay 25 blocked, 587 blocked")
        << "Relay" << p25Blocked << p25Blocked << blocked25 + too587 << kRed;
    QTest::newRow("relay 25 blocked, 587 intercepted")
        << "Relay" << p25Blocked << p25Intercepted << blocked25 + too587 << kRed;
    QTest::newRow("direct send 25 intercepted, 587 blocked")
        << "DirectSend" << p25Intercepted << p25Blocked << intercepted25 + too587 << kRed;
    QTest::newRow("relay 25 blocked, 587 untested")
        << "Relay" << p25Blocked << p25Unknown << blocked25 << kRed;
    QTest::newRow("relay 25 untested, 587 open")
        << "Relay" << p25Unknown << p25Open << "Port 25 could not be tested." << grey;
    QTest::newRow("direct send 25 untested, 587 blocked")
        << "DirectSend" << p25Unknown << p25Blocked << "Port 25 could not be tested." << grey;
    QTest::newRow("hve 587 open") << "Hve" << p25Blocked << p25Open << open587 << kGreen;
    QTest::newRow("hve 587 blocked, 25 open") << "Hve" << p25Open << p25Blocked << blocked587 << kRed;
    QTest::newRow("hve 587 intercepted") << "Hve" << p25Unknown << p25Intercepted << blocked587 << kRed;
    QTest::newRow("hve 587 untested, 25 open")
        << "Hve" << p25Open << p25Unknown << "Port 587 could not be tested." << grey;
  }
  void networkLine() {
    QFETCH(QString, method);
    QFETCH(TPort25State, port25);
    QFETCH(TPort25State, port587);
    QFETCH(QString, tail);
    QFETCH(QColor, colour);
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    // The line follows the method both ways: switch after and before a result.
    Choose(f, method);
    f.NetworkCheckDone(Net(QStringLiteral("198.51.100.4"), port25, port587));
    const QString expected = QStringLiteral("This network: Ziggo B.V., public IP 198.51.100.4. ") + tail;
    QCOMPARE(f.lblNetwork->text(), expected);
    QCOMPARE(f.DescribeNetwork(), expected);
    if (colour.isValid()) QVERIFY2(ShowsColour(f.lblNetwork, colour), qPrintable(Colour(f.lblNetwork).name()));
    else QVERIFY2(IsGrey(Colour(f.lblNetwork)), qPrintable(Colour(f.lblNetwork).name()));

    Choose(f, method == QLatin1String("Hve") ? QStringLiteral("Relay") : QStringLiteral("Hve"));
    QVERIFY(f.lblNetwork->text() != expected);
    Choose(f, method);
    QCOMPARE(f.lblNetwork->text(), expected);
    if (colour.isValid()) QVERIFY2(ShowsColour(f.lblNetwork, colour), qPrintable(Colour(f.lblNetwork).name()));
    else QVERIFY(IsGrey(Colour(f.lblNetwork)));
  }

  void networkLineUnknowns_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("head");
    QTest::newRow("both unknown") << "" << "" << "This network: unknown provider, public IP unknown. ";
    QTest::newRow("no provider") << "" << "198.51.100.4" << "This network: unknown provider, public IP 198.51.100.4. ";
    QTest::newRow("no address") << "KPN B.V." << "" << "This network: KPN B.V., public IP unknown. ";
  }
  void networkLineUnknowns() {
    QFETCH(QString, provider);
    QFETCH(QString, ip);
    QFETCH(QString, head);
    TPage p = NewPage(Net(ip, p25Open, p25Open, provider));
    QVERIFY(p.Form->NetChecked());
    QCOMPARE(p.Form->lblNetwork->text(), head + QStringLiteral("Port 25 is open: Direct Send and "
                                                              "the relay connector work from here."));
  }

  void portBlocked_data() {
    QTest::addColumn<TPort25State>("state");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("unknown") << p25Unknown << false;
    QTest::newRow("open") << p25Open << false;
    QTest::newRow("blocked") << p25Blocked << true;
    QTest::newRow("intercepted") << p25Intercepted << true;
  }
  void portBlocked() {
    QFETCH(TPort25State, state);
    QFETCH(bool, blocked);
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4"), p25Blocked, p25Blocked), true);
    TfrmMain& f = *p.Form;
    // Nothing counts as blocked before a check has finished.
    QVERIFY(!f.Port25Blocked());
    QVERIFY(!f.Port587Blocked());
    f.NetworkCheckDone(Net(QStringLiteral("198.51.100.4"), state, p25Open));
    QCOMPARE(f.Port25Blocked(), blocked);
    QVERIFY(!f.Port587Blocked());
    f.NetworkCheckDone(Net(QStringLiteral("198.51.100.4"), p25Open, state));
    QVERIFY(!f.Port25Blocked());
    QCOMPARE(f.Port587Blocked(), blocked);
  }

  void ipFill_data() {
    QTest::addColumn<QStringList>("found");  // the address each check finds, in order
    QTest::addColumn<bool>("edit");          // change the box after the first check
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    const QString a = QStringLiteral("198.51.100.4"), b = QStringLiteral("192.0.2.77");
    const QString mine = QStringLiteral("203.0.113.50");
    QTest::newRow("empty box filled") << QStringList{a} << false << "" << a;
    QTest::newRow("first finds none, second fills") << QStringList{"", b} << false << "" << b;
    QTest::newRow("detected replaced") << QStringList{a, b} << false << "" << b;
    QTest::newRow("detected with blanks replaced") << QStringList{a, b} << true << " " + a + " " << b;
    QTest::newRow("cleared box refilled") << QStringList{a, b} << true << "" << b;
    QTest::newRow("typed kept") << QStringList{a, b} << true << mine << mine;
    QTest::newRow("typed kept, first found none") << QStringList{"", b} << true << mine << mine;
    QTest::newRow("none found leaves detected") << QStringList{a, ""} << false << "" << a;
    QTest::newRow("none found leaves typed") << QStringList{a, ""} << true << mine << mine;
    // A check that finds nothing in between does not make the address that an
    // earlier check put into the box count as typed.
    QTest::newRow("detected replaced after a miss") << QStringList{a, "", b} << false << "" << b;
    QTest::newRow("typed kept after a miss") << QStringList{a, "", b} << true << mine << mine;
  }
  void ipFill() {
    QFETCH(QStringList, found);
    QFETCH(bool, edit);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    TPage p = NewPage(Net(found[0]));
    TfrmMain& f = *p.Form;
    QCOMPARE(f.edtPublicIP->text(), found[0]);
    if (edit) f.edtPublicIP->setText(typed);
    for (qsizetype i = 1; i < found.size(); ++i) CheckAgain(p, Net(found[i]));
    QCOMPARE(f.edtPublicIP->text(), expected);
    QCOMPARE(f.DetectedIP(), found.last());
    QCOMPARE(f.Net().PublicIP, found.last());
    QCOMPARE(p.NetCheck->Calls(), int(found.size()));
  }

  void checkAgain() {
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    const QString before = f.lblNetwork->text();
    const TNetCheckResult next = Net(QStringLiteral("192.0.2.77"), p25Blocked, p25Open,
                                     QStringLiteral("KPN B.V."));
    p.NetCheck->Set(next);
    p.NetCheck->Hold();

    QTest::mouseClick(f.btnDetectIP, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return p.NetCheck->Calls() == 2; }, 5000));
    QVERIFY(f.NetChecking());
    QVERIFY(!f.btnDetectIP->isEnabled());
    QCOMPARE(f.edtPublicIP->placeholderText(), QStringLiteral("Detecting..."));
    // The previous result stays on show while the new check runs.
    QVERIFY(f.NetChecked());
    QCOMPARE(f.lblNetwork->text(), before);
    QVERIFY2(ShowsColour(f.lblNetwork, kGreen), qPrintable(Colour(f.lblNetwork).name()));

    // A second click or call while it runs starts nothing.
    QTest::mouseClick(f.btnDetectIP, Qt::LeftButton);
    f.StartNetworkCheck();
    f.btnDetectIPClick();
    QTest::qWait(100);
    QCOMPARE(p.NetCheck->Calls(), 2);

    p.NetCheck->Release();
    QVERIFY(WaitIdle(f));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(p.NetCheck->Calls(), 2);
    QVERIFY(f.Net() == next);
    QVERIFY(f.btnDetectIP->isEnabled());
    QCOMPARE(f.edtPublicIP->placeholderText(), QStringLiteral("203.0.113.10"));
    QCOMPARE(f.edtPublicIP->text(), QStringLiteral("192.0.2.77"));
    QVERIFY(f.lblNetwork->text().startsWith(QStringLiteral("This network: KPN B.V., public IP 192.0.2.77.")));
    QVERIFY2(ShowsColour(f.lblNetwork, kOrange), qPrintable(Colour(f.lblNetwork).name()));
  }

  void onlyOneCheckAtStart() {
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")), true);
    TfrmMain& f = *p.Form;
    QVERIFY(QTest::qWaitFor([&] { return p.NetCheck->Calls() == 1; }, 5000));
    for (int i = 0; i < 3; ++i) f.StartNetworkCheck();
    QTest::qWait(100);
    QCOMPARE(p.NetCheck->Calls(), 1);
    QVERIFY(f.NetChecking());
    p.NetCheck->Release();
    QVERIFY(WaitIdle(f));
    // Once idle, a new check may start again.
    f.StartNetworkCheck();
    QVERIFY(f.NetChecking());
    QVERIFY(WaitIdle(f));
    QCOMPARE(p.NetCheck->Calls(), 2);
  }

  void failingCheckEndsCleanly() {
    // A check function that raises on its worker must not end the program nor
    // leave the page waiting forever.
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    p.NetCheck->Set(Net(QStringLiteral("192.0.2.77")), true);
    QTest::mouseClick(f.btnDetectIP, Qt::LeftButton);
    QVERIFY(WaitIdle(f));
    QVERIFY(f.btnDetectIP->isEnabled());
    QVERIFY(f.Net() == TNetCheckResult());
    QCOMPARE(f.edtPublicIP->text(), QStringLiteral("198.51.100.4"));
    QCOMPARE(f.lblNetwork->text(), QStringLiteral("This network: unknown provider, public IP unknown. "
                                                  "Port 25 could not be tested."));
    QVERIFY(IsGrey(Colour(f.lblNetwork)));
  }

  void pageFits() {
    // Every word-wrapped text of the page fits its label with the form's font,
    // and the details box shows its controls whole.
    for (const QString& method : {QStringLiteral("DirectSend"), QStringLiteral("Relay"), QStringLiteral("Hve")}) {
      TPage p = NewPage(Net(QStringLiteral("198.51.100.4"), p25Intercepted, p25Blocked,
                            QStringLiteral("Deutsche Telekom AG")));
      TfrmMain& f = *p.Form;
      Choose(f, method);
      for (QLabel* l : {f.lblDirectSendInfo, f.lblRelayInfo, f.lblHveInfo, f.lblTlsInfo,
                        f.lblDetailsHint, f.lblNetwork}) {
        QVERIFY2(l->heightForWidth(l->width()) <= l->height(),
                 qPrintable(QStringLiteral("%1 (%2): needs %3, has %4")
                                .arg(l->objectName(), method)
                                .arg(l->heightForWidth(l->width()))
                                .arg(l->height())));
      }
      for (QWidget* w : std::initializer_list<QWidget*>{f.rbDirectSend, f.rbRelay, f.rbHve})
        QVERIFY2(w->sizeHint().width() <= w->width(),
                 qPrintable(QStringLiteral("%1 (%2): needs %3, has %4")
                                .arg(w->objectName(), method)
                                .arg(w->sizeHint().width())
                                .arg(w->width())));
      const QRect inside = f.grpDetails->contentsRect();
      for (QWidget* w : std::initializer_list<QWidget*>{f.lblFrom, f.cbFrom, f.lblPublicIP,
                                                        f.edtPublicIP, f.btnDetectIP, f.lblDetailsHint})
        QVERIFY2(inside.contains(w->geometry()), qPrintable(w->objectName()));
      // Nothing on the page overlaps.
      const QList<QWidget*> parts{f.rbDirectSend, f.lblDirectSendInfo, f.rbRelay, f.lblRelayInfo,
                                  f.rbHve,        f.lblHveInfo,        f.lblTlsInfo, f.grpDetails,
                                  f.lblNetwork};
      for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        QVERIFY2(parts[i]->geometry().bottom() < parts[i + 1]->geometry().top(),
                 qPrintable(parts[i]->objectName()));
      QVERIFY(f.tsMethod->rect().contains(f.lblNetwork->geometry()));
      // For looking at the page by eye.
      const QString dir = QString::fromLocal8Bit(qgetenv("TAVOLEN_SCREENSHOT_DIR"));
      if (!dir.isEmpty()) f.grab().save(dir + QStringLiteral("/method-page-%1.png").arg(method));
    }
  }

  // The typed or filled-in text of each box lies inside the box, as the line
  // edit places it: its text's bounding box (at least a line) centred in the
  // box. A font that the system maps onto a face with huge glyph boxes (a
  // math font, under Wine) puts it outside: the box looks empty. Run also
  // with the real Windows platform by scripts/check-windows.sh.
  void editTextShowsInsideItsBox() {
    TPage p = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& f = *p.Form;
    f.edtAdminUpn->setText(QStringLiteral("tom.ellery@larkfielddental.com"));
    QCOMPARE(f.cbFrom->currentText(), QStringLiteral("scanner@contoso.com"));
    QCOMPARE(f.edtPublicIP->text(), QStringLiteral("198.51.100.4"));
    for (QLineEdit* e : {f.edtAdminUpn, f.cbFrom->lineEdit(), f.edtPublicIP}) {
      const QFontMetrics fm(e->font());
      const int needed = std::max(fm.boundingRect(e->text()).height(), fm.height());
      const int has = e->contentsRect().height();
      QVERIFY2(needed <= has, qPrintable(QStringLiteral("%1: \"%2\" in %3 needs %4 pixels, has %5")
                                             .arg(e->objectName(), e->text(), QFontInfo(e->font()).family())
                                             .arg(needed)
                                             .arg(has)));
    }
  }

  // Last: destroying a form sets the closing flag for the rest of the run.
  void resultAfterDestructionIsDropped() {
    TPage survivor = NewPage(Net(QStringLiteral("198.51.100.4")));
    TfrmMain& s = *survivor.Form;
    const QString line = s.lblNetwork->text();

    auto netCheck = std::make_shared<TNetStandIn>();
    netCheck->Set(Net(QStringLiteral("192.0.2.77"), p25Blocked, p25Blocked));
    netCheck->Hold();
    FNetChecks.push_back(netCheck);
    TScriptedDialogs dialogs;
    auto doomed = std::make_unique<TfrmMain>(dialogs, netCheck->Func());
    QVERIFY(ShowAndPaint(*doomed));
    QVERIFY(QTest::qWaitFor([&] { return netCheck->Calls() == 1; }, 5000));
    doomed.reset();
    QVERIFY(ClosingFlag());

    // The check ends after the form is gone; its queued result must find the
    // flag and not touch freed memory.
    netCheck->Release();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QCoreApplication::sendPostedEvents();

    // The flag holds for every form: a result handed to a live one is ignored.
    s.NetworkCheckDone(Net(QStringLiteral("192.0.2.77"), p25Blocked, p25Blocked));
    QCOMPARE(s.Net().PublicIP, QStringLiteral("198.51.100.4"));
    QCOMPARE(s.edtPublicIP->text(), QStringLiteral("198.51.100.4"));
    QCOMPARE(s.lblNetwork->text(), line);
  }
};

QTEST_MAIN(MethodPageTest)
#include "MethodPageTest.moc"
