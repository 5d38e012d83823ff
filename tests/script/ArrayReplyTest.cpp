// Windows PowerShell 5.1 has an extended Count property on System.Array, and
// its ConvertTo-Json writes an array that came through the pipeline as
// {"value":[...],"Count":N}. PowerShell 7 does the same once it is given that
// type data, so the host script's reply writer is run here with it: every
// list in a reply must still be a plain JSON array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PsPlatform.h"
#include "ScriptHost.h"
#include "uPsScript.h"

namespace {

// What PowerShell wrote for ACommand, with its input closed at once.
std::string RunPwsh(const std::string& ACommand) {
  psplat::TPipe in = psplat::CreatePipe();
  psplat::TPipe out = psplat::CreatePipe();
  auto child = psplat::StartChild(TScriptHost::Pwsh(),
                                  {"-NoLogo", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", ACommand},
                                  in.Read, out.Write);
  psplat::CloseHandle(in.Read);
  psplat::CloseHandle(out.Write);
  psplat::CloseHandle(in.Write);
  auto reader = psplat::CreatePipeReader(out.Read, child->Pid());
  std::string output;
  char buf[4096];
  long n;
  while ((n = reader->Read(buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
  if (!child->WaitFor(60000)) child->Terminate(1);
  psplat::CloseHandle(out.Read);
  return output;
}

TEST(ArrayReplies, PlainArraysWithTheTypeDataOfWindowsPowerShell51) {
  const struct {
    const char* Name;
    const char* Data;  // PowerShell; $two and $one are arrays as the pipeline hands them on
    const char* Json;
  } cases[] = {
      {"a list of texts", "[ordered]@{ domains = $two }", R"({"domains":["a","b"]})"},
      {"a list of one", "[ordered]@{ mailboxes = $one }", R"({"mailboxes":["a"]})"},
      {"an empty list", "[ordered]@{ notes = (Write-Output @() -NoEnumerate) }", R"({"notes":[]})"},
      {"a list of objects",
       "[ordered]@{ policies = (Write-Output @([ordered]@{ id = 'p1' }, [ordered]@{ id = 'p2' }) -NoEnumerate) }",
       R"({"policies":[{"id":"p1"},{"id":"p2"}]})"},
      {"a list deeper down", "[ordered]@{ result = [ordered]@{ changes = $two } }",
       R"({"result":{"changes":["a","b"]}})"},
      {"the data itself a list", "$two", R"(["a","b"])"},
  };
  TTestTemp temp;
  const std::string script = temp.Path() + "/Quendra.ps1";
  WriteFile(script, "\xEF\xBB\xBF" + BuildScriptText());

  std::string command =
      "Update-TypeData -TypeName System.Array -MemberType ScriptProperty -MemberName Count "
      "-Value { $this.Length } -Force; "
      "$two = Write-Output @('a', 'b') -NoEnumerate; $one = Write-Output @('a') -NoEnumerate; "
      // The emulation holds: plain ConvertTo-Json wraps such an array here.
      "[Console]::Out.WriteLine('CONTROL|' + (ConvertTo-Json -InputObject ([ordered]@{ l = $two }) -Compress)); "
      // Its input is closed: the script sets itself up and leaves its loop at once.
      ". '" + script + "'; ";
  int id = 1;
  for (const auto& c : cases) command += "Send-Reply " + std::to_string(id++) + " $true (" + c.Data + ") ''; ";

  const std::vector<std::string> lines = Lines(RunPwsh(command));
  auto find = [&](const std::string& APrefix) {
    for (const auto& l : lines)
      if (l.rfind(APrefix, 0) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(find("CONTROL|"), R"(CONTROL|{"l":{"value":["a","b"],"Count":2}})")
      << "PowerShell 7 no longer shows 5.1's wrapping this way";
  id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string want = "RESULT|{\"id\":" + std::to_string(id) + ",\"ok\":true,\"data\":" + c.Json + ",\"error\":\"\"}";
    EXPECT_EQ(find("RESULT|{\"id\":" + std::to_string(id) + ","), want);
    ++id;
  }
}

}  // namespace
