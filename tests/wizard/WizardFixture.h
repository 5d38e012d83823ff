#pragma once
// Shared pieces of the wizard tests: a network check stand-in, a private
// temp folder, and the simulated tenant for end-to-end runs.
#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "TestFiles.h"
#include "TestTemp.h"
#include "ReportView.h"
#include "uMain.h"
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

inline void SetEnv(const char* AName, const std::string& AValue) {
#ifdef _WIN32
  ::_putenv_s(AName, AValue.c_str());
#else
  ::setenv(AName, AValue.c_str(), 1);
#endif
}

// The simulated tenant: a copy of ATenantJson in ATemp, its modules first
// on PSModulePath, pwsh on the PATH. The child inherits all of it.
inline std::string UseSimTenant(const TTestTemp& ATemp, const std::string& ATenantJson) {
  const std::string root = TAVOLEN_SOURCE_DIR;
  const std::string tenant = ATemp.Path() + "/tenant.json";
  std::filesystem::copy_file(ATenantJson, tenant, std::filesystem::copy_options::overwrite_existing);
  SetEnv("TAVOLEN_SIM_TENANT", tenant);
  const char* old = std::getenv("PSModulePath");
  std::string mp = root + "/sim/Modules";
  if (old && *old) mp += std::string(":") + old;
  SetEnv("PSModulePath", mp);
  const char* home = std::getenv("HOME");
  std::string path = std::string(home ? home : "/root") + "/.dotnet/tools:" + std::getenv("PATH");
  SetEnv("PATH", path);
  return tenant;
}

// The sample tenant with changes, written where the simulation reads it.
class TTenantFile {
public:
  explicit TTenantFile(const TTestTemp& ATemp) {
    FPath = UseSimTenant(ATemp, std::string(TAVOLEN_SOURCE_DIR) + "/sim/tenants/sample.json");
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
    const std::string text = Text();
    d.Parse(text.c_str());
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

// Sessions whose script file goes to the test's own temp folder.
inline TSessionFactory SimSessionFactory(const TTestTemp& ATemp) {
  TSessionFactory f;
  f.Options.TempFolder = ATemp.Path();
  return f;
}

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

// Shows the form, signs in, takes the default domain and stops on the Method
// page; with AWaitForNet, once the network check is in.
inline bool SignInToMethodPage(TfrmMain& AForm, bool AWaitForNet = true) {
  AForm.show();
  QTest::mouseClick(AForm.btnNext, Qt::LeftButton);
  if (!WaitUntil([&] { return AForm.CurrentStep() == 1; }, 120000)) return false;
  QTest::mouseClick(AForm.btnNext, Qt::LeftButton);
  if (AForm.CurrentStep() != 2) return false;
  return !AWaitForNet || WaitUntil([&] { return AForm.NetChecked(); }, 10000);
}
