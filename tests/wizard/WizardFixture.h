#pragma once
// Shared pieces of the wizard tests: a network check stand-in, a private
// temp folder, and the simulated tenant for end-to-end runs.
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestTemp.h"
#include "uMain.h"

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

// The simulated tenant: a copy of ATenantJson in ATemp, its modules first
// on PSModulePath, pwsh on the PATH. The child inherits all of it.
inline std::string UseSimTenant(const TTestTemp& ATemp, const std::string& ATenantJson) {
  const std::string root = TAVOLEN_SOURCE_DIR;
  const std::string tenant = ATemp.Path() + "/tenant.json";
  std::filesystem::copy_file(ATenantJson, tenant, std::filesystem::copy_options::overwrite_existing);
  ::setenv("TAVOLEN_SIM_TENANT", tenant.c_str(), 1);
  const char* old = std::getenv("PSModulePath");
  std::string mp = root + "/sim/Modules";
  if (old && *old) mp += std::string(":") + old;
  ::setenv("PSModulePath", mp.c_str(), 1);
  const char* home = std::getenv("HOME");
  std::string path = std::string(home ? home : "/root") + "/.dotnet/tools:" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  return tenant;
}

inline bool WaitUntil(const std::function<bool()>& APredicate, int ATimeoutMs = 60000) {
  return QTest::qWaitFor(APredicate, ATimeoutMs);
}
