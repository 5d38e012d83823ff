// The bridge against real PowerShell: command line, encodings and pipes.
#include <gtest/gtest.h>

#include "PsPlainHandOver.h"
#include "TestTemp.h"
#include "uPsRunner.h"

namespace {

const char* kEchoScript = R"PS(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
[Console]::InputEncoding = New-Object System.Text.UTF8Encoding $false
$out = [Console]::Out
while ($null -ne ($line = [Console]::In.ReadLine())) {
    $req = ConvertFrom-Json -InputObject $line
    $out.WriteLine('LOG|working on ' + $req.cmd)
    $reply = [ordered]@{ id = $req.id; ok = $true; data = [ordered]@{ echo = $req.args.Name; cmd = $req.cmd }; error = '' }
    $out.WriteLine('RESULT|' + (ConvertTo-Json -InputObject $reply -Compress))
    $out.Flush()
}
)PS";

TEST(PwshSession, RealPowerShellAnswersAndRoundTripsText) {
  TTestTemp temp;
  TPlainHandOver handOver;
  TPsSessionOptions o;
  o.TempFolder = temp.Path();
  TPsSession s(kEchoScript, handOver, o);
  std::vector<std::string> logs;
  s.OnLog = [&](const std::string& l) { logs.push_back(l); };
  std::vector<std::string> raw;
  s.OnRawLine = [&](const std::string& l) { raw.push_back(l); };

  const std::string name = "Ren\xC3\xA9" "e \"quoted\" \xE2\x82\xAC \xF0\x9F\x98\x80 back\\slash";
  struct {
    int Calls = 0;
    bool Ok = false;
    std::string Echo, Cmd, Error;
  } r1, r2;
  auto args = PsArgs();
  PsAddText(*args, "Name", name);
  s.Send("connect", std::move(args), [&](bool AOk, const rapidjson::Value* AData, const std::string& AError) {
    ++r1.Calls;
    r1.Ok = AOk;
    r1.Echo = FieldText(AData, "echo");
    r1.Cmd = FieldText(AData, "cmd");
    r1.Error = AError;
  });
  s.Send("second", nullptr, [&](bool AOk, const rapidjson::Value* AData, const std::string&) {
    ++r2.Calls;
    r2.Ok = AOk;
    r2.Cmd = FieldText(AData, "cmd");
  });
  ASSERT_TRUE(handOver.DrainUntil([&] { return r2.Calls == 1; }, std::chrono::seconds(60)))
      << "raw output: " << (raw.empty() ? "" : raw.front());
  EXPECT_TRUE(r1.Ok) << r1.Error;
  EXPECT_EQ(r1.Echo, name);
  EXPECT_EQ(r1.Cmd, "connect");
  EXPECT_EQ(r2.Cmd, "second");
  EXPECT_EQ(logs, (std::vector<std::string>{"working on connect", "working on second"}));
  EXPECT_TRUE(raw.empty()) << raw.front();
}

}  // namespace
