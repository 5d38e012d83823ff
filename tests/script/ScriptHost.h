#pragma once
// The embedded host script in real PowerShell, through the real bridge,
// against a simulated tenant kept in a private temporary folder.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "PsPlainHandOver.h"
#include "TestFiles.h"
#include "TestTemp.h"
#include "uPsRunner.h"

// A reply as its callback saw it, kept after the callback returned.
struct TScriptReply {
  int Calls = 0;
  bool Ok = false;
  std::string Error;
  bool HasData = false;
  rapidjson::Document Data;        // the reply's data (JSON null when it was null)
  std::vector<std::string> Logs;   // the progress lines of this request
  const rapidjson::Value* D() const { return HasData ? &Data : nullptr; }
};

struct TScriptHostOptions {
  // Module folders in search order; empty: the simulated modules.
  std::vector<std::string> ModulePath;
  // Replaces PATH for the script when set.
  std::string Path;
};

class TScriptHost {
public:
  explicit TScriptHost(const std::string& ATenantJson, TScriptHostOptions AOptions = {});
  ~TScriptHost();
  TScriptHost(const TScriptHost&) = delete;
  TScriptHost& operator=(const TScriptHost&) = delete;

  // Closes the script's input and waits for it to end, as the wizard does.
  void Close() { FSession.reset(); }
  // Sends one request and waits for its reply.
  TScriptReply Call(const std::string& ACommand, TPsArgs AArgs = nullptr);

  const std::string& Folder() const { return FTemp.Path(); }
  std::string TenantFile() const;
  rapidjson::Document Tenant() const;
  void WriteTenant(const rapidjson::Document& ATenant);
  // Sets the value at a JSON pointer in the tenant file to the given JSON.
  void SetTenant(const char* APointer, const std::string& AJson);
  // The names of the cmdlets the tenant saw, in order.
  std::vector<std::string> Cmdlets() const;
  // The logged parameters of the AIndex-th call (from 0) of a cmdlet.
  rapidjson::Document CallParameters(const std::string& ACmdlet, std::size_t AIndex = 0) const;

  std::vector<std::string> Logs;
  std::vector<std::string> Raw;
  int Exits = 0;

  static std::string SimDir() { return TAVOLEN_SIM_DIR; }
  static std::string Pwsh() { return TAVOLEN_PWSH; }
  // $PSHOME of that PowerShell, asked once.
  static std::string PwshHome();

private:
  TTestTemp FTemp;
  TPlainHandOver FHandOver;
  std::vector<std::pair<std::string, std::unique_ptr<std::string>>> FSavedEnv;
  std::unique_ptr<TPsSession> FSession;
  void SetEnv(const std::string& AName, const std::string& AValue);
};

// Runs the embedded script with -File on the given standard input, which is
// then closed; gives all it wrote (standard output and error) and whether it
// ended by itself within 30 s.
struct TRawRun {
  std::string Output;
  bool Ended = false;
};
// AConsoleCodePage other than 0 first gives the console's output writer that
// code page, as Windows PowerShell 5.1 has it when its output is redirected.
TRawRun RunScriptRaw(const std::string& AInput, int AConsoleCodePage = 0);

TPsArgs Args(std::initializer_list<std::pair<const char*, std::string>> AFields);
std::vector<std::string> Keys(const rapidjson::Value* AObject);
std::vector<std::string> Texts(const rapidjson::Value* AArray);
// The text cut at line feeds, carriage returns at line ends dropped.
std::vector<std::string> Lines(const std::string& AText);
// What a shell command wrote on its standard output.
std::string CommandOutput(const std::string& ACommand);
