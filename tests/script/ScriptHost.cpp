#include "ScriptHost.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <rapidjson/pointer.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "PsPlatform.h"
#include "uPsScript.h"

namespace fs = std::filesystem;

std::vector<std::string> Keys(const rapidjson::Value* AObject) {
  std::vector<std::string> keys;
  if (!AObject || !AObject->IsObject()) return keys;
  for (auto m = AObject->MemberBegin(); m != AObject->MemberEnd(); ++m) keys.push_back(m->name.GetString());
  return keys;
}

std::vector<std::string> Texts(const rapidjson::Value* AArray) {
  std::vector<std::string> texts;
  if (!AArray || !AArray->IsArray()) return texts;
  for (const auto& v : AArray->GetArray()) texts.push_back(v.IsString() ? v.GetString() : ToJson(&v));
  return texts;
}

TPsArgs Args(std::initializer_list<std::pair<const char*, std::string>> AFields) {
  auto args = PsArgs();
  for (const auto& [name, text] : AFields) PsAddText(*args, name, text);
  return args;
}

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < AText.size()) {
    std::size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    std::string line = AText.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string CommandOutput(const std::string& ACommand) {
  std::string out;
  if (FILE* p = ::popen(ACommand.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string TScriptHost::PwshHome() {
  static const std::string home =
      CommandOutput("\"" + Pwsh() + "\" -NoLogo -NoProfile -Command '[Console]::Out.Write($PSHOME)'");
  return home;
}

TScriptHost::TScriptHost(const std::string& ATenantJson, TScriptHostOptions AOptions) {
  const std::string root = FTemp.Path();
  WriteFile(TenantFile(), ATenantJson);

  std::vector<std::string> modules = AOptions.ModulePath;
  if (modules.empty()) modules.push_back(SimDir() + "/Modules");
  std::string modulePath;
  for (const auto& m : modules) modulePath += (modulePath.empty() ? "" : ":") + m;

  // Nothing of this machine's user profile: PowerShell's per-user module
  // folder lives under XDG_DATA_HOME.
  for (const char* xdg : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const std::string dir = root + "/" + xdg;
    fs::create_directories(dir);
    SetEnv(xdg, dir);
  }
  SetEnv("PSModulePath", modulePath);
  SetEnv("TAVOLEN_SIM_TENANT", TenantFile());
  SetEnv("TAVOLEN_SIM_INSTALL_DIR", root + "/XDG_DATA_HOME/powershell/Modules");
  SetEnv("POWERSHELL_TELEMETRY_OPTOUT", "1");
  if (!AOptions.Path.empty()) SetEnv("PATH", AOptions.Path);

  TPsSessionOptions o;
  o.PowerShell = Pwsh();
  o.TempFolder = root;
  FSession = std::make_unique<TPsSession>(BuildScriptText(), FHandOver, o);
  FSession->OnLog = [this](const std::string& l) { Logs.push_back(l); };
  FSession->OnRawLine = [this](const std::string& l) { Raw.push_back(l); };
  FSession->OnExit = [this](TPsSession*) { ++Exits; };
}

TScriptHost::~TScriptHost() {
  FSession.reset();  // closes the script's input: it signs out and ends
  for (auto it = FSavedEnv.rbegin(); it != FSavedEnv.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

void TScriptHost::SetEnv(const std::string& AName, const std::string& AValue) {
  const char* old = std::getenv(AName.c_str());
  FSavedEnv.emplace_back(AName, old ? std::make_unique<std::string>(old) : nullptr);
  ::setenv(AName.c_str(), AValue.c_str(), 1);
}

TScriptReply TScriptHost::Call(const std::string& ACommand, TPsArgs AArgs) {
  TScriptReply r;
  const std::size_t mark = Logs.size();
  FSession->Send(ACommand, std::move(AArgs),
                 [&r](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
                   ++r.Calls;
                   r.Ok = AOk;
                   r.Error = AError;
                   r.HasData = AData != nullptr;
                   if (AData) r.Data.CopyFrom(*AData, r.Data.GetAllocator());
                 });
  FHandOver.DrainUntil([&] { return r.Calls > 0; }, std::chrono::seconds(120));
  r.Logs.assign(Logs.begin() + static_cast<std::ptrdiff_t>(mark), Logs.end());
  return r;
}

std::string TScriptHost::TenantFile() const { return FTemp.Path() + "/tenant.json"; }

rapidjson::Document TScriptHost::Tenant() const {
  rapidjson::Document d;
  d.Parse(ReadFile(TenantFile()).c_str());
  if (d.HasParseError()) throw std::runtime_error("the tenant file does not parse");
  return d;
}

void TScriptHost::WriteTenant(const rapidjson::Document& ATenant) {
  rapidjson::StringBuffer b;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(b);
  ATenant.Accept(w);
  WriteFile(TenantFile(), b.GetString());
}

void TScriptHost::SetTenant(const char* APointer, const std::string& AJson) {
  rapidjson::Document tenant = Tenant();
  rapidjson::Document value(&tenant.GetAllocator());
  value.Parse(AJson.c_str());
  if (value.HasParseError()) throw std::runtime_error("bad JSON for " + std::string(APointer));
  rapidjson::Pointer(APointer).Set(tenant, value);
  WriteTenant(tenant);
}

std::vector<std::string> TScriptHost::Cmdlets() const {
  std::vector<std::string> names;
  rapidjson::Document t = Tenant();
  if (!t.HasMember("calls")) return names;
  for (const auto& c : t["calls"].GetArray()) names.push_back(c["cmdlet"].GetString());
  return names;
}

rapidjson::Document TScriptHost::CallParameters(const std::string& ACmdlet, std::size_t AIndex) const {
  rapidjson::Document out;
  rapidjson::Document t = Tenant();
  std::size_t seen = 0;
  for (const auto& c : t["calls"].GetArray()) {
    if (ACmdlet != c["cmdlet"].GetString()) continue;
    if (seen++ == AIndex) {
      out.CopyFrom(c["parameters"], out.GetAllocator());
      return out;
    }
  }
  return out;  // JSON null: no such call
}

TRawRun RunScriptRaw(const std::string& AInput, int AConsoleCodePage) {
  TTestTemp temp;
  const std::string script = temp.Path() + "/Quendra.ps1";
  WriteFile(script, "\xEF\xBB\xBF" + BuildScriptText());

  std::vector<std::string> args{"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script};
  if (AConsoleCodePage != 0) {
    // A console writer set before the script starts stays, whatever the
    // script then sets as the console's encoding: as on 5.1 without a console.
    args = {"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
            "[Console]::SetOut((New-Object System.IO.StreamWriter -ArgumentList @("
            "[Console]::OpenStandardOutput(), [System.Text.Encoding]::GetEncoding(" +
                std::to_string(AConsoleCodePage) + ")))); & '" + script + "'"};
  }
  psplat::TPipe in = psplat::CreatePipe();
  psplat::TPipe out = psplat::CreatePipe();
  auto child = psplat::StartChild(TScriptHost::Pwsh(), args, in.Read, out.Write);
  psplat::CloseHandle(in.Read);
  psplat::CloseHandle(out.Write);
  psplat::WriteAll(in.Write, AInput.data(), AInput.size());
  psplat::CloseHandle(in.Write);

  auto reader = psplat::CreatePipeReader(out.Read, child->Pid());
  TRawRun run;
  char buf[4096];
  long n;
  while ((n = reader->Read(buf, sizeof buf)) > 0) run.Output.append(buf, static_cast<std::size_t>(n));
  run.Ended = child->WaitFor(30000);
  if (!run.Ended) child->Terminate(1);
  psplat::CloseHandle(out.Read);
  return run;
}
