// The Done page proves the setup: the test message to a local SMTP server
// (the simulation points the send there), the SPF check against the
// simulated DNS, print and PDF. Real pwsh against the simulated tenant.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QPrinter>
#include <QTcpServer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include "LocalSmtpServer.h"
#include "SummaryFixture.h"
#include "TestMessageDialog.h"

namespace {

const QString kAdmin = QStringLiteral("tom.ellery@larkfielddental.com");
const char* const kAdvised =
    "v=spf1 ip4:203.0.113.10 include:spf.protection.outlook.com -all";

// The text of a PDF, as pdftotext reads it, with runs of blanks made one.
QString PdfText(const QString& AFile) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), AFile, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return QStringLiteral("<pdftotext failed>");
  return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// Where the start-up code points the simulation's test message: a local server.
TSmtpRedirect To(const TLocalSmtpServer& AServer) {
  TSmtpRedirect r;
  r.Host = "127.0.0.1";
  r.Port = AServer.Port();
  r.CaFile = AServer.CertFile();
  return r;
}

// Answers the print dialog with a printer that cannot print: one that is
// not there, or a file at Target that cannot be written.
class TBadPrinterDialogs : public TScriptedDialogs {
public:
  QString Target;
  bool PrintSetup(QWidget*, QPrinter& APrinter) override {
    Asked.push_back({QStringLiteral("print"), QString(), TAskKind::Confirmation, false, {}});
    if (Target.isEmpty()) {
      APrinter.setOutputFormat(QPrinter::NativeFormat);
      APrinter.setPrinterName(QStringLiteral("Tavolen test printer that is not there"));
    } else {
      APrinter.setOutputFormat(QPrinter::PdfFormat);
      APrinter.setOutputFileName(Target);
    }
    return true;
  }
};

}  // namespace

class DoneChecksTest : public QObject {
  Q_OBJECT

  // Signs in, takes the relay connector for 203.0.113.10, and configures.
  bool ConfigureRelay(TfrmMain& AForm) {
    if (!SignInToMethodPage(AForm)) return false;
    AForm.edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    return ConfigureToDone(AForm, AForm.rbRelay, true, 120000);
  }

  // Sends from ADialog and waits for the verdict.
  bool Send(TTestMessageDialog* ADialog) {
    if (!ADialog) return false;
    QTest::mouseClick(ADialog->btnSend, Qt::LeftButton);
    return WaitUntil([&] { return ADialog->HasResult() && !ADialog->Sending(); }, 60000);
  }
  // Opens the form's dialog, sends, and waits for the verdict.
  TTestMessageDialog* SendTest(TfrmMain& AForm) {
    QTest::mouseClick(AForm.btnTestMessage, Qt::LeftButton);
    TTestMessageDialog* dlg = AForm.TestMessageDialog();
    return Send(dlg) ? dlg : nullptr;
  }
  // The dialog for the form's report sent to AServer, as the form would
  // open it had the start-up code pointed it there.
  std::unique_ptr<TTestMessageDialog> DialogTo(TfrmMain& AForm, const TLocalSmtpServer& AServer) {
    TTestPlanContext c;
    c.Redirect = To(AServer);
    return std::make_unique<TTestMessageDialog>(MakeTestMessagePlan(*AForm.ConfigData(), c),
                                                AForm.ConnectedUser(), &AForm);
  }

private slots:
  void init() { ResetClosingFlagForTests(); }

  // Accepted by one local server, refused by another; the dialog tells which
  // and shows the conversation; the simulation says where it sent.
  void testMessageAcceptedAndRefused() {
    TLocalSmtpServer accepting(R"({"starttls": true})");
    TSimForm sim(FixedNet(), To(accepting));
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(ConfigureRelay(form));
    QVERIFY(form.btnTestMessage->isEnabled());

    TTestMessageDialog* dlg = SendTest(form);
    QVERIFY(dlg);
    QCOMPARE(dlg->edtRecipient->text(), kAdmin);  // the signed-in administrator
    QVERIFY(dlg->lblSimNote->isVisibleTo(dlg));
    QVERIFY2(dlg->lblSimNote->text().startsWith(
                 QStringLiteral("Simulation: the test message goes to the local test server 127.0.0.1:%1 instead of "
                                "larkfielddental-com.mail.protection.outlook.com:25.")
                     .arg(accepting.Port())),
             qPrintable(dlg->lblSimNote->text()));
    QVERIFY(!dlg->lblWarnings->isVisibleTo(dlg));
    QCOMPARE(dlg->LastResult().Verdict, TSmtpVerdict::Accepted);
    QCOMPARE(dlg->lblVerdict->text(), QStringLiteral("Accepted (queue id 4F2A19C07)"));
    QVERIFY(dlg->memConversation->toPlainText().contains(QStringLiteral("C: STARTTLS")));
    QVERIFY(dlg->memConversation->toPlainText().contains(QStringLiteral("S: 250 2.0.0 Ok: queued as 4F2A19C07")));
    const std::string got = accepting.Received();
    QVERIFY2(got.find(R"("from": "scanner@larkfielddental.com")") != std::string::npos, got.c_str());
    QVERIFY2(got.find(R"("to": ["tom.ellery@larkfielddental.com"])") != std::string::npos, got.c_str());
    QVERIFY(got.find(R"("tls": true)") != std::string::npos);
    QTest::mouseClick(dlg->btnCancel, Qt::LeftButton);  // reads "Close" when idle
    QVERIFY(WaitUntil([&] { return form.TestMessageDialog() == nullptr; }, 5000));

    TLocalSmtpServer refusing(R"({"rcpt_reply": "550 5.7.64 TenantAttribution; Relay Access Denied"})", false);
    const auto refused = DialogTo(form, refusing);
    dlg = refused.get();
    QVERIFY(Send(dlg));
    QCOMPARE(dlg->LastResult().Verdict, TSmtpVerdict::Refused);
    QCOMPARE(dlg->lblVerdict->text(), QStringLiteral("Relay refused: the connector does not know this address"));
    QCOMPARE(dlg->lblReply->text(),
             QStringLiteral("The server answered: 550 5.7.64 TenantAttribution; Relay Access Denied"));
    QVERIFY(!dlg->lblMeaning->text().isEmpty());
    QCOMPARE(refusing.Received(), std::string());

    // A recipient that could start a protocol line is not sent at all.
    dlg->edtRecipient->setText(QStringLiteral("a@b.example\r\nRCPT TO:<x@y.example>"));
    QTest::mouseClick(dlg->btnSend, Qt::LeftButton);
    QVERIFY(!dlg->Sending());
    QCOMPARE(dlg->lblVerdict->text(), QStringLiteral("Enter one e-mail address as the recipient."));
  }

  // High Volume Email: STARTTLS required and the sign-in of the report; the
  // password is never in the dialog. No SPF check for this method.
  void hveSignsInWithTheReportsAccount() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(SignInToMethodPage(form));
    dialogs.Answers = {true, true};  // TLS 1.2: Yes; exclude from the policy: Yes
    QVERIFY(ConfigureToDone(form, form.rbHve));
    QVERIFY(!form.btnCheckSpf->isVisibleTo(&form));

    const std::string user = form.ConfigData()->Username;
    const std::string password = form.ConfigData()->Password;
    QCOMPARE(password.size(), size_t(20));
    const TTestMessagePlan plan = form.TestMessagePlan();
    QCOMPARE(plan.Request.Tls, TSmtpTls::Required);
    QCOMPARE(plan.Request.Username, user);
    QVERIFY(plan.Intro.contains(QStringLiteral("smtp.hve.mx.microsoft on port 587 with STARTTLS required")));
    QVERIFY(!plan.Intro.contains(QString::fromStdString(password)));

    TLocalSmtpServer server(R"({"starttls": true, "require_tls": true, "user": ")" + user +
                            R"(", "password": ")" + password + R"("})");
    const auto dialog = DialogTo(form, server);
    TTestMessageDialog* dlg = dialog.get();
    QVERIFY(Send(dlg));
    QCOMPARE(dlg->LastResult().Verdict, TSmtpVerdict::Accepted);
    QVERIFY(server.Received().find(R"("auth": true)") != std::string::npos);
    const QString conversation = dlg->memConversation->toPlainText();
    QVERIFY(conversation.contains(QStringLiteral("C: AUTH ")));
    QVERIFY(conversation.contains(QStringLiteral("C: ****")));
    for (QLabel* l : dlg->findChildren<QLabel*>())
      QVERIFY(!l->text().contains(QString::fromStdString(password)));
    QVERIFY(!conversation.contains(QString::fromStdString(password)));
  }

  // The SPF check reads the simulated DNS again and the report says what
  // it found: the old record, then the advised one live, then several.
  void spfCheckReportsTheLiveRecord() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(ConfigureRelay(form));
    QVERIFY(form.btnCheckSpf->isVisibleTo(&form));
    QVERIFY(!ReportLines(form.SummaryReport()).join('\n').contains(QStringLiteral("Checked at")));

    struct TCase {
      const char* Name;
      QStringList Txt;
      QString Line;       // the line after "Checked at HH:MM: "
      QString Follows;    // a line that comes after it
    } cases[] = {
        {"old", {QStringLiteral("v=spf1 include:spf.protection.outlook.com -all")},
         QStringLiteral("the domain still has the old SPF record."),
         QStringLiteral("DNS changes can take up to an hour to show. Check again later.")},
        {"live", {QString::fromLatin1(kAdvised), QStringLiteral("MS=ms73920415")},
         QStringLiteral("the advised SPF record is live."), QString()},
        {"missing", {QStringLiteral("MS=ms73920415")}, QStringLiteral("the domain has no SPF record yet."),
         QStringLiteral("DNS changes can take up to an hour to show. Check again later.")},
        {"several", {QString::fromLatin1(kAdvised), QStringLiteral("v=spf1 mx -all")},
         QStringLiteral("the domain has 2 SPF records. Receivers then reject the check; keep only the advised one."),
         QStringLiteral("  -  v=spf1 mx -all")},
    };
    for (const auto& c : cases) {
      auto& doc = tenant.Doc();
      rapidjson::Document fresh;
      fresh.Parse(tenant.Text().c_str());
      doc.CopyFrom(fresh, doc.GetAllocator());
      auto& a = doc.GetAllocator();
      rapidjson::Value list(rapidjson::kArrayType);
      for (const QString& t : c.Txt) list.PushBack(rapidjson::Value(t.toStdString().c_str(), a), a);
      doc["dns"]["larkfielddental.com"]["TXT"] = list;
      tenant.Save();

      QTest::mouseClick(form.btnCheckSpf, Qt::LeftButton);
      QVERIFY2(WaitUntil([&] { return !form.Busy() && form.btnCheckSpf->isEnabled(); }, 60000), c.Name);
      const QStringList lines = ReportLines(form.SummaryReport());
      qsizetype at = -1;
      for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("Checked at ")) && lines[i].endsWith(c.Line)) at = i;
      QVERIFY2(at > 0, qPrintable(QString::fromLatin1(c.Name) + ": " + lines.join('\n')));
      // In the DNS section, before the scanner's settings.
      QVERIFY(at < lines.indexOf(QStringLiteral("3. Enter this in the scanner")));
      if (!c.Follows.isEmpty()) QVERIFY2(lines.mid(at + 1, 4).contains(c.Follows), c.Name);
      QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Checked at "))).size(), qsizetype(1));
      QCOMPARE(form.CurrentStep(), int(stDone));
    }
  }

  // Print and PDF hold the report's lines; cancelled dialogs write nothing.
  void printAndPdfHoldTheReport() {
    TSimForm sim;
    auto& [temp, tenant, dialogs, form] = sim;
    QVERIFY(ConfigureRelay(form));
    const QString dir = QString::fromStdString(temp.Path());

    QTest::mouseClick(form.btnSavePdf, Qt::LeftButton);  // cancelled
    QCOMPARE(dialogs.Asked.back().Save.ProposedName, QStringLiteral("Scan to E-mail larkfielddental.com.pdf"));
    QCOMPARE(dialogs.Asked.back().Save.DefaultSuffix, QStringLiteral("pdf"));
    QTest::mouseClick(form.btnPrint, Qt::LeftButton);    // cancelled
    QVERIFY(QDir(dir).entryList({QStringLiteral("*.pdf")}).isEmpty());

    dialogs.SaveNames = {dir + QStringLiteral("/saved.pdf")};
    dialogs.PrintFiles = {dir + QStringLiteral("/printed.pdf")};
    QTest::mouseClick(form.btnSavePdf, Qt::LeftButton);
    QTest::mouseClick(form.btnPrint, Qt::LeftButton);
    for (const QString& name : {QStringLiteral("saved.pdf"), QStringLiteral("printed.pdf")}) {
      QFile f(dir + QLatin1Char('/') + name);
      QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
      QVERIFY(f.read(5) == "%PDF-");
      QVERIFY(f.size() > 1000);
      const QString text = PdfText(f.fileName());
      for (const QString& line : ReportLines(form.SummaryReport())) {
        const QString want = line.simplified();
        if (want.isEmpty()) continue;
        // pdftotext breaks long lines where the page wraps them: every word
        // is there, in order.
        QString rest = text;
        for (const QString& word : want.split(QLatin1Char(' '))) {
          const qsizetype at = rest.indexOf(word);
          QVERIFY2(at >= 0, qPrintable(name + ": missing \"" + word + "\" of: " + want));
          rest = rest.mid(at + word.size());
        }
      }
    }


    // A folder that does not exist: an error, and no file.
    dialogs.SaveNames = {dir + QStringLiteral("/no/such/folder/x.pdf")};
    QTest::mouseClick(form.btnSavePdf, Qt::LeftButton);
    QCOMPARE(dialogs.Asked.back().Kind, QStringLiteral("error"));
    QVERIFY(dialogs.Asked.back().Text.startsWith(QStringLiteral("The file \"")));
  }

  // The SPF check needs no sign-in: without a PowerShell, and after one has
  // ended, it starts a fresh one and reads the record, instead of asking for
  // a restart. The stand-in answers every request with the live record and
  // then ends.
  void spfCheckAfterPowerShellEnded() {
    TTestTemp temp;
    TScriptedDialogs dialogs;
    const std::string spf = std::string("\"") + kSpfValue + "\"";
    const std::string live = "\"ok\":true,\"data\":{\"domain\":\"contoso.com\",\"state\":\"live\",\"current\":" +
                             spf + ",\"value\":" + spf + ",\"records\":[" + spf + "]},\"error\":\"\"";
    TfrmMain form(dialogs, FixedNet(),
                  FakeHostFactory(temp, "---\nprint RESULT|{\"id\":{id}," + live + "}\\n\nexit 0\n"));
    form.show();
    form.EnsurePages();  // the host is not started early: the check below starts it
    form.rbRelay->setChecked(true);
    form.ConfigureDone({true, SetupOf(RelayReply()), ""});
    QCOMPARE(form.CurrentStep(), int(stDone));
    QVERIFY(!form.Host().HasSession());

    long first = 0;
    for (int round = 0; round < 2; ++round) {
      QVERIFY(form.btnCheckSpf->isVisible() && form.btnCheckSpf->isEnabled());
      QTest::mouseClick(form.btnCheckSpf, Qt::LeftButton);
      QVERIFY(form.Session());
      QVERIFY(WaitUntil([&] { return !form.Busy(); }, 20000));
      const long pid = form.Session()->ProcessId();
      QVERIFY(pid > 0);
      const QStringList lines = ReportLines(form.SummaryReport());
      const QString joined = lines.join(QLatin1Char('\n'));
      QVERIFY2(joined.contains(QStringLiteral(": the advised SPF record is live.")), qPrintable(joined));
      QVERIFY2(!joined.contains(QStringLiteral("Close and restart")), qPrintable(joined));
      // The stand-in ends after its answer: the next round finds it gone.
      QVERIFY(WaitUntil([&] { return !form.Session()->Running(); }, 20000));
      if (round == 0) first = pid;
      else QVERIFY(pid != first);
    }
  }

  // Printing that does not happen says so: no printer, or a file that
  // cannot be written.
  void printFailuresAreReported_data() {
    QTest::addColumn<QString>("target");  // empty: a printer that is not there
    QTest::addColumn<QString>("said");
    QTest::newRow("no printer") << QString() << "The report was not printed: no printer is available.";
    QTest::newRow("file that cannot be written") << "/no/such/folder/printed.pdf"
                                                  << "The report was not printed: the file \"%1\" could not be written.";
  }
  void printFailuresAreReported() {
    QFETCH(QString, target);
    QFETCH(QString, said);
    TTestTemp temp;
    TBadPrinterDialogs dialogs;
    dialogs.Target = target.isEmpty() ? QString() : QString::fromStdString(temp.Path()) + target;
    TfrmMain form(dialogs, FixedNet());
    form.EnsurePages();
    form.rbRelay->setChecked(true);
    form.ConfigureDone({true, SetupOf(RelayReply()), ""});
    QCOMPARE(form.CurrentStep(), int(stDone));
    QTest::mouseClick(form.btnPrint, Qt::LeftButton);
    QCOMPARE(dialogs.Asked.size(), std::size_t(2));
    QCOMPARE(dialogs.Asked.back().Kind, QStringLiteral("error"));
    QCOMPARE(dialogs.Asked.back().Text, target.isEmpty() ? said : said.arg(dialogs.Target));
  }

  // Closing the test message dialog, or the form, during a send to a server
  // that accepts and never speaks: it returns at once, and no result
  // reaches the closed dialog later.
  void closingDuringASilentSend_data() {
    QTest::addColumn<bool>("formToo");
    QTest::newRow("the dialog") << false;
    QTest::newRow("the form") << true;
  }
  void closingDuringASilentSend() {
    QFETCH(bool, formToo);
    QTcpServer silent;  // the system accepts for it; it never reads or writes
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    TSmtpRedirect redirect;  // as the start-up code points the simulation
    redirect.Host = "127.0.0.1";
    redirect.Port = silent.serverPort();
    TScriptedDialogs dialogs;
    auto* form = new TfrmMain(dialogs, FixedNet(), {}, redirect);
    QVERIFY(ShowAndPaint(*form));
    form->rbRelay->setChecked(true);
    form->ConfigureDone({true, SetupOf(RelayReply()), ""});
    QTest::mouseClick(form->btnTestMessage, Qt::LeftButton);
    QPointer<TTestMessageDialog> dlg = form->TestMessageDialog();
    QVERIFY(dlg);
    dlg->setAttribute(Qt::WA_DeleteOnClose, false);  // kept, to see what reaches it
    dlg->edtRecipient->setText(QStringLiteral("admin@contoso.com"));
    QTest::mouseClick(dlg->btnSend, Qt::LeftButton);
    QVERIFY(dlg->Sending());
    QTest::qWait(500);  // connected, waiting for the greeting
    QVERIFY(dlg->Sending());

    QElapsedTimer took;
    took.start();
    if (formToo) {
      dlg->setAttribute(Qt::WA_DeleteOnClose, true);
      delete form;
      QVERIFY2(took.elapsed() < 300, qPrintable(QString::number(took.elapsed())));
      QVERIFY(!dlg);
    } else {
      dlg->close();
      QVERIFY2(took.elapsed() < 300, qPrintable(QString::number(took.elapsed())));
      QVERIFY(!dlg->isVisible());
      QTest::qWait(2500);  // long enough for a cancelled send to end
      QVERIFY(!dlg->HasResult());
      QCOMPARE(dlg->lblVerdict->text(), QStringLiteral("Sending..."));
      delete form;
    }
  }
};

QTEST_MAIN(DoneChecksTest)
#include "DoneChecksTest.moc"
