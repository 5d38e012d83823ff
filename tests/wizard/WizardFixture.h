#pragma once
// Shared pieces of the wizard tests: a network check stand-in, a private
// temp folder, and the simulated tenant for end-to-end runs.
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>  // CREATE_NO_WINDOW
#endif

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "TestFiles.h"
#include "TestTemp.h"
#include "ReportView.h"
#include "ScriptedDialogs.h"
#include "ShowAndPaint.h"
#include "uMain.h"
#include "uPsRunner.h"
#include "ColourChecks.h"

inline TNetCheckResult SampleNet(TPort25State A25 = p25Open, TPort25State A587 = p25Open) {
  TNetCheckResult r;
  r.PublicIP = QStringLiteral("203.0.113.10");
  r.Provider = QStringLiteral("Ziggo B.V.");
  r.Country = QStringLiteral("NL");
  r.Port25 = A25;
  r.Port587 = A587;
  return r;
}

inline TNetCheckFunc FixedNet(TNetCheckResult AResult = SampleNet()) {
  return [AResult] { return AResult; };
}

// A network check that has not finished until it is released; the holder
// releases it when it goes, so no pool thread outlives the test.
class THeldNet {
public:
  ~THeldNet() { Release(); }
  TNetCheckFunc Func(TNetCheckResult AResult = SampleNet()) const {
    return [flag = FReleased, AResult] {
      while (!flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return AResult;
    };
  }
  void Release() { FReleased->store(true); }

private:
  std::shared_ptr<std::atomic<bool>> FReleased = std::make_shared<std::atomic<bool>>(false);
};
inline void SetEnv(const char* AName, const std::string& AValue) {
#ifdef _WIN32
  ::_putenv_s(AName, AValue.c_str());
#else
  ::setenv(AName, AValue.c_str(), 1);
#endif
}

// The source tree as this system names it. A Windows build made on Linux
// and run under Wine was given a Unix path: made whole with the current
// drive, which Wine maps to the Unix root, so PowerShell reads it too.
inline std::string SourceDir() {
  std::string root = TAVOLEN_SOURCE_DIR;
#ifdef _WIN32
  if (!root.empty() && root[0] == '/') root = std::filesystem::absolute(root).string();
#endif
  return root;
}

// The simulated tenant: a copy of ATenantJson in ATemp, its modules first
// on PSModulePath, pwsh on the PATH (on Windows the PATH that has
// pwsh.exe is the system's). The child inherits all of it.
inline std::string UseSimTenant(const TTestTemp& ATemp, const std::string& ATenantJson) {
  const std::string root = SourceDir();
  const std::string tenant = ATemp.Path() + "/tenant.json";
  std::filesystem::copy_file(ATenantJson, tenant, std::filesystem::copy_options::overwrite_existing);
  SetEnv("TAVOLEN_SIM_TENANT", tenant);
#ifdef _WIN32
  const char* sep = ";";
#else
  const char* sep = ":";
#endif
  const char* old = std::getenv("PSModulePath");
  std::string mp = root + "/sim/Modules";
  if (old && *old) mp += sep + std::string(old);
  SetEnv("PSModulePath", mp);
#ifndef _WIN32
  const char* home = std::getenv("HOME");
  std::string path = std::string(home ? home : "/root") + "/.dotnet/tools:" + std::getenv("PATH");
  SetEnv("PATH", path);
#endif
  return tenant;
}

// PowerShell 7 in a process of the test's own, started as the wizard starts
// it: on Windows without a console window (pwsh needs a console, and one
// made this way is hidden).
inline void StartPwsh(QProcess& AProcess, const QStringList& AArgs) {
#ifdef _WIN32
  AProcess.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* AArgs) { AArgs->flags |= CREATE_NO_WINDOW; });
#endif
  AProcess.start(QStringLiteral("pwsh"), AArgs);
}

// The sample tenant with changes, written where the simulation reads it.
class TTenantFile {
public:
  explicit TTenantFile(const TTestTemp& ATemp) {
    FPath = UseSimTenant(ATemp, SourceDir() + "/sim/tenants/sample.json");
    FDoc.Parse(Text().c_str());
  }
  rapidjson::Document& Doc() { return FDoc; }
  void Save() {
    rapidjson::StringBuffer b;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(b);
    FDoc.Accept(w);
    WriteFile(FPath, b.GetString());
  }
  // The file as the simulation left it.
  std::string Text() const { return ReadFile(FPath); }
  // How often the simulated service saw a cmdlet. The simulation replaces
  // the file whole, so a file that is not whole JSON is a fault.
  int Calls(const char* ACmdlet) const {
    rapidjson::Document d;
    // On Windows the simulation replaces the file while this may read it:
    // the read then finds nothing for a moment. A few tries before failing.
    std::string text;
    for (int attempt = 0; attempt < 40; ++attempt) {
      text = Text();
      d.Parse(text.c_str());
      if (!d.HasParseError() && d.IsObject()) break;
      QTest::qWait(50);
    }
    if (d.HasParseError() || !d.IsObject())
      throw std::runtime_error("the tenant file is not a whole JSON object: " + text.substr(0, 200));
    int n = 0;
    const auto calls = d.FindMember("calls");
    if (calls != d.MemberEnd() && calls->value.IsArray())
      for (const auto& c : calls->value.GetArray()) {
        if (!c.IsObject()) continue;
        const auto cmdlet = c.FindMember("cmdlet");
        if (cmdlet != c.MemberEnd() && cmdlet->value.IsString() &&
            std::string(cmdlet->value.GetString()) == ACmdlet)
          ++n;
      }
    return n;
  }
  void SetOutcomes(std::initializer_list<const char*> AOutcomes) {
    auto& a = FDoc.GetAllocator();
    rapidjson::Value list(rapidjson::kArrayType);
    for (const char* o : AOutcomes) list.PushBack(rapidjson::Value(o, a), a);
    FDoc["signIn"]["exchange"]["outcomes"] = list;
    Save();
  }
  void AddFault(const char* ACmdlet, int ATimes, const char* AMessage) {
    auto& a = FDoc.GetAllocator();
    if (!FDoc.HasMember("faults")) FDoc.AddMember("faults", rapidjson::Value(rapidjson::kArrayType), a);
    rapidjson::Value f(rapidjson::kObjectType);
    f.AddMember("cmdlet", rapidjson::Value(ACmdlet, a), a);
    f.AddMember("times", ATimes, a);
    f.AddMember("message", rapidjson::Value(AMessage, a), a);
    FDoc["faults"].PushBack(f, a);
    Save();
  }

private:
  std::string FPath;
  rapidjson::Document FDoc;
};

// Sessions whose script file goes to the test's own temp folder; on
// Windows in PowerShell 7, as `tavolen --pwsh` runs it.
inline TSessionFactory SimSessionFactory(const TTestTemp& ATemp) {
  TSessionFactory f;
  f.Options.TempFolder = ATemp.Path();
#ifdef _WIN32
  f.Options.PowerShell = psplat::PowerShell7();
#endif
  return f;
}

// A form on the simulated tenant, with its own temp folder, tenant file and
// scripted dialogs; ANet and ARedirect as the start-up code would pass them.
// The tenant may still be changed until the first sign-in starts PowerShell.
// Tests take the members by name: auto& [temp, tenant, dialogs, form] = sim;
struct TSimForm {
  TTestTemp Temp;
  TTenantFile Tenant{Temp};
  TScriptedDialogs Dialogs;
  TfrmMain Form;
  explicit TSimForm(TNetCheckFunc ANet = FixedNet(), TSmtpRedirect ARedirect = {})
      : Form(Dialogs, std::move(ANet), SimSessionFactory(Temp), std::move(ARedirect)) {}
};

#ifdef FAKEHOST_PATH
// Sessions on the stand-in host, which answers from AScenario.
inline TSessionFactory FakeHostFactory(const TTestTemp& ATemp, const std::string& AScenario) {
  TSessionFactory f;
#ifdef _WIN32
  // Beside the test program: the build machine's path means nothing where
  // the Windows build runs.
  f.Options.PowerShell =
      (QCoreApplication::applicationDirPath() + QStringLiteral("/FakeHost.exe")).toStdString();
#else
  f.Options.PowerShell = FAKEHOST_PATH;
#endif
  f.Options.TempFolder = ATemp.Path();
  f.ScriptText = AScenario;
  return f;
}
#endif

// The stand-in's answer to connect, after "print " or "@N print ": one
// organisation with one default domain.
inline const std::string kFakeConnectResult =
    "RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"user\":\"admin@contoso.com\","
    "\"organization\":\"Contoso\",\"domains\":[{\"name\":\"contoso.com\",\"isDefault\":true}]},"
    "\"error\":\"\"}\\n\n";

inline bool WaitUntil(const std::function<bool()>& APredicate, int ATimeoutMs = 60000) {
  return QTest::qWaitFor(APredicate, ATimeoutMs);
}


// The stand-in's answer to mailboxes: no senders.
inline const std::string kFakeMailboxesResult =
    "RESULT|{\"id\":{id},\"ok\":true,\"data\":{\"senders\":[]},\"error\":\"\"}\\n\n";

// A "print" text for the stand-in: AJson with its backslashes kept.
inline std::string FakeText(const std::string& AJson) {
  std::string out;
  for (char c : AJson) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}
// The stand-in's action for a success with AData, or a failure with AError.
inline std::string FakeSuccess(const std::string& AData) {
  return "print RESULT|{\"id\":{id},\"ok\":true,\"data\":" + FakeText(AData) + ",\"error\":\"\"}\\n\n";
}
inline std::string FakeFailure(const std::string& AError) {
  return "print RESULT|{\"id\":{id},\"ok\":false,\"data\":null,\"error\":\"" + FakeText(AError) +
         "\"}\\n\n";
}

// A scenario whose requests 1 (connect) and 2 (mailboxes) sign in; AAfter
// is the rest, its "@N" counted from the first request after that.
inline std::string AfterSignIn(const std::string& AAfter) {
  std::string out = "@1 print " + kFakeConnectResult + "@2 print " + kFakeMailboxesResult;
  std::string rest = AAfter;
  const std::string sep = "---\n";
  const auto at = rest.find(sep);
  std::string start;
  if (at != std::string::npos) {
    start = rest.substr(0, at);
    rest = rest.substr(at + sep.size());
  }
  static const std::regex numbered("^@([0-9]+) ");
  std::string shifted;
  std::size_t from = 0;
  while (from < rest.size()) {
    std::size_t end = rest.find('\n', from);
    if (end == std::string::npos) end = rest.size() - 1;
    std::string line = rest.substr(from, end - from + 1);
    std::smatch m;
    if (std::regex_search(line, m, numbered))
      line = "@" + std::to_string(std::stoi(m[1].str()) + 2) + " " + m.suffix().str();
    else if (line != "\n")
      // An action for every request: every one after the sign-in's two.
      line = "@3+ " + line;
    shifted += line;
    from = end + 1;
  }
  return start + sep + out + shifted;
}

// Shows the form, signs in with the sign-in page as it is, and waits for the
// Domain page.
inline bool SignIn(TfrmMain& AForm);
// Shows the form, signs in, takes the default domain and stops on the Method
// page; with AWaitForNet, once the network check is in.
inline bool SignInToMethodPage(TfrmMain& AForm, bool AWaitForNet = true);
// On the Method page: checks AMethod, clicks Next and waits for the Done
// page; with AIdle, also for the wizard to be idle there.
inline bool ConfigureToDone(TfrmMain& AForm, QRadioButton* AMethod, bool AIdle = true,
                            int ATimeoutMs = 240000) {
  AMethod->click();
  QTest::mouseClick(AForm.btnNext, Qt::LeftButton);
  return WaitUntil([&] { return AForm.CurrentStep() == int(stDone) && (!AIdle || !AForm.Busy()); },
                   ATimeoutMs);
}

#ifdef FAKEHOST_PATH
// A form signed in on the stand-in host, contoso.com chosen, on the Method
// page with a method checked; the host answers later requests from AAfter.
// Without ANetChecked the network check is still running.
template <class TDialogs = TScriptedDialogs>
struct TSignedInForm {
  TTestTemp Temp;
  TDialogs Dialogs;
  THeldNet Held;
  std::unique_ptr<TfrmMain> Form;
  bool Ready = false;

  explicit TSignedInForm(const std::string& AAfter, const QString& AMethod = QStringLiteral("Relay"),
                         bool ANetChecked = true, const TNetCheckResult& ANet = SampleNet()) {
    // A form closed before this one must not stop this one's check landing.
    ResetClosingFlagForTests();
    Form = std::make_unique<TfrmMain>(Dialogs, ANetChecked ? FixedNet(ANet) : Held.Func(ANet),
                                      FakeHostFactory(Temp, AfterSignIn(AAfter)));
    Ready = SignInToMethodPage(*Form, ANetChecked);
    if (AMethod == QStringLiteral("DirectSend")) Form->rbDirectSend->setChecked(true);
    else if (AMethod == QStringLiteral("Hve")) Form->rbHve->setChecked(true);
    else Form->rbRelay->setChecked(true);
  }
  TfrmMain& operator*() { return *Form; }
  TfrmMain* operator->() { return Form.get(); }

  // Configures with the checked method, saying Yes to every question first,
  // and waits for the Done page.
  bool ConfigureToDone() {
    for (int i = 0; i < 4; ++i) Dialogs.Answers.push_back(true);
    QTest::mouseClick(Form->btnNext, Qt::LeftButton);
    return WaitUntil([&] { return Form->CurrentStep() == int(stDone) && !Form->Busy(); }, 30000);
  }
};

// The High Volume Email dialogue's check: nothing blocks the account.
inline const std::string kFakeNothingBlocks =
    R"({"userId":"u-1","securityDefaults":false,"policies":[],"error":"","securityDefaultsError":""})";

// One configure on the way to the Done page: its reply's data, the method
// checked for it and, for High Volume Email, the Conditional Access check.
struct TDoneRun {
  std::string Reply;
  QString Method = QStringLiteral("Relay");
  std::string CaCheck = kFakeNothingBlocks;
};

// A form on the Done page with the report of the first run, reached through
// its widgets; Next() configures again with the next run.
struct TDoneForm : TSignedInForm<> {
  explicit TDoneForm(const std::vector<TDoneRun>& ARuns, const TNetCheckResult& ANet = SampleNet())
      : TSignedInForm<>(Scenario(ARuns), ARuns.front().Method, true, ANet), FRuns(ARuns) {
    Form->cbFrom->setEditText(QStringLiteral("scanner@contoso.com"));
    Ready = Ready && ConfigureToDone();
    Clear();
  }
  explicit TDoneForm(const std::string& AReply, const QString& AMethod = QStringLiteral("Relay"))
      : TDoneForm(std::vector<TDoneRun>{{AReply, AMethod}}) {}

  bool Next() {
    if (++FAt >= FRuns.size()) return false;
    QTest::mouseClick(Form->btnBack, Qt::LeftButton);
    const QString m = FRuns[FAt].Method;
    (m == QStringLiteral("Hve") ? Form->rbHve : m == QStringLiteral("DirectSend") ? Form->rbDirectSend
                                                                                   : Form->rbRelay)
        ->setChecked(true);
    Form->edtPublicIP->setText(QStringLiteral("203.0.113.10"));
    const bool ok = ConfigureToDone();
    Clear();
    return ok;
  }
  const TReport& Report() const { return Form->SummaryReport(); }

private:
  // The questions on the way are not the test's.
  void Clear() {
    Dialogs.Asked.clear();
    Dialogs.Answers.clear();
  }
  static std::string Scenario(const std::vector<TDoneRun>& ARuns) {
    std::string s = "---\n";
    int n = 1;
    for (const TDoneRun& r : ARuns) {
      s += "@" + std::to_string(n++) + " " + FakeSuccess(r.Reply);
      if (r.Method == QStringLiteral("Hve")) s += "@" + std::to_string(n++) + " " + FakeSuccess(r.CaCheck);
    }
    return s;
  }
  std::vector<TDoneRun> FRuns;
  std::size_t FAt = 0;
};
#endif
inline bool SignIn(TfrmMain& AForm) {
  if (!ShowAndPaint(AForm)) return false;
  QTest::mouseClick(AForm.btnNext, Qt::LeftButton);
  return WaitUntil([&] { return AForm.CurrentStep() == 1; }, 120000);
}
// The tenant as its administrator sees it: no call log, no bookkeeping
// stamps, a list the sim wrote as [] because it looked in it is none, and
// members in name order (Graph objects come back in any order).
inline void DropBookkeeping(rapidjson::Value& AValue, rapidjson::Document::AllocatorType& AAlloc) {
  if (AValue.IsArray())
    for (auto& v : AValue.GetArray()) DropBookkeeping(v, AAlloc);
  if (!AValue.IsObject()) return;
  // Time stamps, and the Graph option that lives on the administrator's PC
  // (the host puts it back when it ends), are no tenant state to undo.
  for (const char* k : {"calls", "WhenChanged", "PasswordLastSet", "modifiedDateTime", "STSRefreshTokensValidFrom",
                        "graphOptions"})
    AValue.RemoveMember(k);
  for (auto m = AValue.MemberBegin(); m != AValue.MemberEnd();) {
    DropBookkeeping(m->value, AAlloc);
    m = m->value.IsArray() && m->value.Empty() ? AValue.RemoveMember(m) : m + 1;
  }
  std::vector<std::string> names;
  for (auto m = AValue.MemberBegin(); m != AValue.MemberEnd(); ++m) names.emplace_back(m->name.GetString());
  std::sort(names.begin(), names.end());
  rapidjson::Value sorted(rapidjson::kObjectType);
  for (const std::string& n : names)
    sorted.AddMember(rapidjson::Value(n.c_str(), AAlloc), AValue[n.c_str()], AAlloc);
  AValue = sorted;
}
inline std::string TenantState(const std::string& ATenantText) {
  rapidjson::Document d;
  d.Parse(ATenantText.c_str());
  if (d.HasParseError()) return "(not JSON)";
  DropBookkeeping(d, d.GetAllocator());
  return ToJson(&d);
}

// Where two texts first differ, with some text around it on both sides.
inline std::string FirstDifference(const std::string& A, const std::string& B) {
  std::size_t i = 0;
  while (i < A.size() && i < B.size() && A[i] == B[i]) ++i;
  if (i == A.size() && i == B.size()) return "";
  const std::size_t from = i > 120 ? i - 120 : 0;
  return "now:    ..." + A.substr(from, 240) + "\nbefore: ..." + B.substr(from, 240);
}

// The report's lines as text, top to bottom.
inline QStringList ReportLines(const TReport& AReport) {
  QStringList l;
  for (const auto& line : AReport.Lines()) l << QString::fromStdString(line.Text);
  return l;
}

// The report's undo guide, as the administrator would run it: its sign-in
// lines and every entry's commands, in order, in one PowerShell on the
// simulated tenant. Each line must stand in the report as it runs here.
// Gives what PowerShell wrote, and "" with AOk set when it ended well.
inline std::string RunUndoGuide(const TfrmMain& AForm, const TTestTemp& ATemp, bool& AOk) {
  AOk = false;
  if (!AForm.ConfigData()) return "no configure data";
  const TUndoGuide guide = AForm.Run().UndoGuide();
  QStringList lines;
  for (const auto& l : AForm.SummaryReport().Lines()) lines << QString::fromStdString(l.Text);
  QStringList script = {QStringLiteral("$ErrorActionPreference = 'Stop'")};
  QStringList commands = guide.SignIn;
  for (const TUndoEntry& e : guide.Entries) commands << e.Commands;
  for (const QString& c : commands) {
    if (!lines.contains(QStringLiteral("    ") + c)) return "not in the report: " + c.toStdString();
    script << c;
  }
  const std::string file = ATemp.Path() + "/undo.ps1";
  WriteFile(file, script.join(QLatin1Char('\n')).toStdString() + "\n");
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  StartPwsh(p, {QStringLiteral("-NoLogo"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                QStringLiteral("-File"), QString::fromStdString(file)});
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return "PowerShell did not end";
  }
  const std::string out = p.readAll().toStdString();
  AOk = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return AOk ? std::string() : script.join(QLatin1Char('\n')).toStdString() + "\n---\n" + out;
}

inline bool SignInToMethodPage(TfrmMain& AForm, bool AWaitForNet) {
  if (!SignIn(AForm)) return false;
  QTest::mouseClick(AForm.btnNext, Qt::LeftButton);
  if (AForm.CurrentStep() != 2) return false;
  return !AWaitForNet || WaitUntil([&] { return AForm.NetChecked(); }, 10000);
}
