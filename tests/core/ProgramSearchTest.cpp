// A bare program name is looked for in the PATH's absolute folders only: an
// empty entry, "." or a relative one must not make the current folder, where
// anyone could have left a "pwsh", a place to start it from.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "PsPlatform.h"
#include "TestTemp.h"

namespace {

const char* const kName = "tavolen-search-probe";

void WriteScript(const std::string& AFolder, const std::string& ASays, mode_t AMode = 0755) {
  std::filesystem::create_directories(AFolder);
  const std::string file = AFolder + "/" + kName;
  std::ofstream(file) << "#!/bin/sh\necho " << ASays << "\n";
  ::chmod(file.c_str(), AMode);
}

// What the started program printed, or the error code of the refusal.
struct TStarted {
  std::string Output;
  int Error = 0;
};

TStarted Start(const std::string& AProgram) {
  TStarted got;
  psplat::TPipe in = psplat::CreatePipe();
  psplat::TPipe out = psplat::CreatePipe();
  try {
    auto child = psplat::StartChild(AProgram, {}, in.Read, out.Write);
    psplat::CloseHandle(out.Write);
    char buf[256];
    ssize_t n;
    while ((n = ::read(out.Read, buf, sizeof buf)) > 0) got.Output.append(buf, std::size_t(n));
    child->WaitFor(10000);
  } catch (const psplat::TOsError& e) {
    got.Error = e.Code();
  }
  for (auto* h : {&in.Read, &in.Write, &out.Read, &out.Write})
    if (psplat::IsValid(*h)) psplat::CloseHandle(*h);
  return got;
}

class ProgramSearch : public ::testing::Test {
protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    FOldPath = path ? std::optional<std::string>(path) : std::nullopt;
    FOldCwd = std::filesystem::current_path();
    // The current folder holds a planted copy, also in a folder below it.
    WriteScript(Cwd(), "planted");
    WriteScript(Cwd() + "/bin", "planted");
    WriteScript(Absolute(), "found");
    WriteScript(FTemp.Path() + "/not-executable", "not-executable", 0644);
    std::filesystem::create_directories(FTemp.Path() + "/a-folder/" + kName);
    std::filesystem::current_path(Cwd());
  }
  void TearDown() override {
    std::filesystem::current_path(FOldCwd);
    if (FOldPath) ::setenv("PATH", FOldPath->c_str(), 1);
    else ::unsetenv("PATH");
  }
  std::string Cwd() const { return FTemp.Path() + "/cwd"; }
  std::string Absolute() const { return FTemp.Path() + "/abs"; }

  TTestTemp FTemp;
  std::optional<std::string> FOldPath;
  std::filesystem::path FOldCwd;
};

TEST_F(ProgramSearch, OnlyAbsoluteEntriesCount) {
  const std::string abs = Absolute();
  const std::string noexec = FTemp.Path() + "/not-executable";
  const std::string folder = FTemp.Path() + "/a-folder";
  const struct {
    const char* Name;
    std::string Path;
    std::string Output;  // empty: not started
    int Error;
  } cases[] = {
      {"empty PATH", "", "", ENOENT},
      {"one empty entry", ":", "", ENOENT},
      {"dot", ".", "", ENOENT},
      {"dot slash", "./", "", ENOENT},
      {"relative entry", "bin", "", ENOENT},
      {"empty entry before an absolute one", ":" + abs, "found\n", 0},
      {"dot before an absolute one", ".:" + abs, "found\n", 0},
      {"relative entry before an absolute one", "bin:" + abs, "found\n", 0},
      {"empty entry at the end", abs + ":", "found\n", 0},
      {"absolute with a trailing slash", abs + "/", "found\n", 0},
      {"a file that cannot run is passed over", noexec + ":" + abs, "found\n", 0},
      {"a folder of that name is passed over", folder + ":" + abs, "found\n", 0},
      {"only a file that cannot run", noexec, "", EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::setenv("PATH", c.Path.c_str(), 1);
    const TStarted got = Start(kName);
    EXPECT_EQ(got.Output, c.Output);
    EXPECT_EQ(got.Error, c.Error);
  }
}

TEST_F(ProgramSearch, APathIsTakenAsGiven) {
  ::setenv("PATH", "", 1);
  EXPECT_EQ(Start(Absolute() + "/" + kName).Output, "found\n");
  // With a slash the caller named the current folder on purpose.
  EXPECT_EQ(Start(std::string("./") + kName).Output, "planted\n");
}

}  // namespace
