// Where the session writes its script, against other local users: an unsafe
// temporary folder is refused, a taken script folder is passed by, and a
// script swapped in after writing is never started.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PsPlainHandOver.h"
#include "TestFiles.h"
#include "TestTemp.h"
#include "uPsRunner.h"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A second local user, made for one test when we run as root.
class TSecondUser {
public:
  TSecondUser() {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/useradd")) return;
    FName = "tavotest" + std::to_string(::getpid());
    const std::string add = "/usr/sbin/useradd --system --no-create-home --shell /usr/sbin/nologin " +
                            FName + " >/dev/null 2>&1";
    // Another test may hold the user database's lock for a moment.
    for (int attempt = 0; attempt < 20 && !FMade; ++attempt) {
      if (std::system(add.c_str()) == 0) FMade = true;
      else std::this_thread::sleep_for(milliseconds(250));
    }
    if (!FMade) return;
    if (const passwd* pw = ::getpwnam(FName.c_str())) {
      FUid = pw->pw_uid;
      FGid = pw->pw_gid;
    }
  }
  ~TSecondUser() {
    if (!FMade) return;
    const std::string del = "/usr/sbin/userdel " + FName + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && std::system(del.c_str()) != 0; ++attempt)
      std::this_thread::sleep_for(milliseconds(250));
  }
  bool Ready() const { return FMade && FUid != 0; }
  uid_t Uid() const { return FUid; }
  gid_t Gid() const { return FGid; }

  // Runs AAction as that user in a child; true when it returned 0.
  bool Run(const std::function<int()>& AAction) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(FGid) != 0 || ::setuid(FUid) != 0) ::_exit(90);
      ::_exit(AAction());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

private:
  std::string FName;
  bool FMade = false;
  uid_t FUid = 0;
  gid_t FGid = 0;
};

// Echo host: logs each request line, then answers it.
const char* kEcho =
    "---\n"
    "print LOG|{line}\\n\n"
    "print RESULT|{\"id\":{id},\"ok\":true,\"data\":{},\"error\":\"\"}\\n\n";

// What a planted script would do: announce itself.
const char* kPlanted = "print LOG|planted\\n\n---\n";

unsigned Mode(const std::string& APath) {
  struct stat st {};
  if (::lstat(APath.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

class ScriptFolder : public ::testing::Test {
protected:
  std::unique_ptr<TPsSession> Make(const std::string& ABase, const std::string& AScenario = kEcho) {
    TPsSessionOptions o;
    o.PowerShell = FAKEHOST_PATH;
    o.TempFolder = ABase;
    auto s = std::make_unique<TPsSession>(AScenario, FHandOver, o);
    s->OnLog = [this](const std::string& l) { FLogs.push_back(l); };
    return s;
  }
  // Make, or null with the refusal in AError.
  std::unique_ptr<TPsSession> TryMake(const std::string& ABase, std::string& AError) {
    try {
      return Make(ABase);
    } catch (const std::exception& e) {
      AError = e.what();
      return nullptr;
    }
  }
  // Sends one request; true when its reply came, false when it failed.
  bool Roundtrip(TPsSession& ASession, std::string* AError = nullptr) {
    int calls = 0;
    bool ok = false;
    ASession.Send("x", nullptr, [&](bool AOk, const rapidjson::Value*, const std::string& AText) {
      ++calls;
      ok = AOk;
      if (AError) *AError = AText;
    });
    EXPECT_TRUE(FHandOver.DrainUntil([&] { return calls == 1; }, seconds(20)));
    return ok;
  }
  bool Logged(const std::string& ALine) const {
    return std::find(FLogs.begin(), FLogs.end(), ALine) != FLogs.end();
  }
  std::string Usual(const std::string& ABase) const {
    return ABase + "/" + psplat::ScriptFolderName();
  }

  TTestTemp FTemp;
  TPlainHandOver FHandOver;
  std::vector<std::string> FLogs;
};

struct TParentCase {
  const char* Name;
  const char* Sub;      // the base, below the test's folder
  const char* Opened;   // the folder whose mode is set, below the test's folder
  fs::perms Mode;
  bool Refused;
};

void PrintTo(const TParentCase& c, std::ostream* os) { *os << c.Name; }

class UnsafeParent : public ScriptFolder, public ::testing::WithParamInterface<TParentCase> {};

// A temporary folder that others may change lets them swap the script
// between writing and starting: refused before anything is written.
TEST_P(UnsafeParent, IsRefusedBeforeWriting) {
  const auto& c = GetParam();
  const std::string base = FTemp.Path() + c.Sub;
  fs::create_directories(base);
  fs::permissions(FTemp.Path() + c.Opened, c.Mode);
  std::string error;
  std::unique_ptr<TPsSession> s = TryMake(base, error);
  fs::permissions(FTemp.Path() + c.Opened, fs::perms::owner_all);
  if (c.Refused) {
    EXPECT_EQ(s, nullptr);
    EXPECT_NE(error.find("refusing to use it"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(Usual(base)));
  } else {
    ASSERT_NE(s, nullptr) << error;
    EXPECT_TRUE(Roundtrip(*s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsafeParent,
    ::testing::Values(
        TParentCase{"open_to_all", "/t", "/t", fs::perms::all, true},
        TParentCase{"open_to_the_group", "/t", "/t", fs::perms::owner_all | fs::perms::group_all, true},
        TParentCase{"open_folder_higher_up", "/open/t", "/open", fs::perms::all, true},
        TParentCase{"sticky_and_ours", "/t", "/t", fs::perms::all | fs::perms::sticky_bit, false},
        TParentCase{"private", "/t", "/t", fs::perms::owner_all, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The attack itself: another user owns the temporary folder, moves the
// script folder aside and puts their own script in its place.
TEST_F(ScriptFolder, PlantedScriptOfAnotherUserNeverRuns) {
  TSecondUser other;
  if (!other.Ready()) GTEST_SKIP() << "needs root to make a second user";
  const std::string base = FTemp.Path() + "/shared";
  fs::create_directory(base);
  ASSERT_EQ(::chown(base.c_str(), other.Uid(), other.Gid()), 0);
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(FTemp.Path().c_str(), 0711), 0);  // the other user may pass through

  std::string error;
  std::unique_ptr<TPsSession> s = TryMake(base, error);
  if (s) {
    const std::string usual = Usual(base);
    const bool swapped = other.Run([&] {
      if (::rename(usual.c_str(), (usual + ".moved").c_str()) != 0) return 1;
      if (::mkdir(usual.c_str(), 0755) != 0) return 2;
      const std::string file = usual + "/Quendra.ps1";
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return 3;
      const std::string text = kPlanted;
      const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return ok ? 0 : 4;
    });
    EXPECT_TRUE(swapped) << "the other user could not even swap the folder";
    Roundtrip(*s);
    s.reset();
  }
  EXPECT_FALSE(Logged("planted")) << "the other user's script ran";
  EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

struct TBlockCase {
  const char* Name;
  std::function<void(const std::string& AUsual, const std::string& AElsewhere)> Block;
  bool NeedsRoot;
};

void PrintTo(const TBlockCase& c, std::ostream* os) { *os << c.Name; }

class BlockedFolder : public ScriptFolder, public ::testing::WithParamInterface<TBlockCase> {};

// Whoever takes the predictable name first cannot keep the program from
// running: a fresh folder with a name nobody can guess is used, and the
// first progress line says so.
TEST_P(BlockedFolder, FallsBackToAFreshFolder) {
  const auto& c = GetParam();
  TSecondUser other;
  if (c.NeedsRoot && !other.Ready()) GTEST_SKIP() << "needs root to make a second user";
  const std::string base = FTemp.Path();
  const std::string usual = Usual(base);
  const std::string elsewhere = base + "/elsewhere";
  fs::create_directory(elsewhere);
  c.Block(usual, elsewhere);
  if (c.NeedsRoot) {
    ASSERT_EQ(::chown(usual.c_str(), other.Uid(), other.Gid()), 0);
  }

  auto s = Make(base);
  const std::string folder = fs::path(s->ScriptFile()).parent_path();
  EXPECT_NE(folder, usual);
  EXPECT_EQ(folder.rfind(usual + "-", 0), 0u) << folder;
  EXPECT_EQ(folder.size(), usual.size() + 7);
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_NE(s->FolderNotice().find(usual), std::string::npos) << s->FolderNotice();
  EXPECT_NE(s->FolderNotice().find(folder + " instead."), std::string::npos) << s->FolderNotice();

  EXPECT_TRUE(Roundtrip(*s));
  ASSERT_FALSE(FLogs.empty());
  EXPECT_EQ(FLogs.front(), s->FolderNotice()) << "the notice comes first";
  EXPECT_FALSE(fs::exists(elsewhere + "/Quendra.ps1")) << "nothing written through the blocker";

  // A second session passes by the same way, in a folder of its own.
  auto s2 = Make(base);
  EXPECT_NE(fs::path(s2->ScriptFile()).parent_path(), folder);
  s2.reset();
  s.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the fresh folder goes with its session";
  EXPECT_TRUE(fs::exists(fs::symlink_status(usual))) << "the blocker is left alone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockedFolder,
    ::testing::Values(
        TBlockCase{"link",
                   [](const std::string& AUsual, const std::string& AElsewhere) {
                     fs::create_directory_symlink(AElsewhere, AUsual);
                   },
                   false},
        TBlockCase{"file",
                   [](const std::string& AUsual, const std::string&) {
                     std::ofstream(AUsual) << "not a folder";
                   },
                   false},
        TBlockCase{"open_to_others",
                   [](const std::string& AUsual, const std::string&) {
                     fs::create_directory(AUsual);
                     fs::permissions(AUsual, fs::perms::all);
                   },
                   false},
        TBlockCase{"another_users",
                   [](const std::string& AUsual, const std::string&) {
                     fs::create_directory(AUsual);
                     fs::permissions(AUsual, fs::perms::owner_all);
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.Name); });

// The program takes progress lines in runs; the notice comes that way too.
TEST_F(ScriptFolder, NoticeReachesAListenerOfRuns) {
  const std::string base = FTemp.Path();
  fs::create_directory(base + "/elsewhere");
  fs::create_directory_symlink(base + "/elsewhere", Usual(base));
  auto s = Make(base);
  std::vector<std::string> runs;
  s->OnLogLines = [&](std::vector<std::string>&& ALines) {
    runs.insert(runs.end(), ALines.begin(), ALines.end());
  };
  ASSERT_FALSE(s->FolderNotice().empty());
  EXPECT_TRUE(Roundtrip(*s));
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs.front(), s->FolderNotice());
  EXPECT_FALSE(Logged(s->FolderNotice())) << "once, through the runs only";
  s.reset();
}

// Whatever happened to the script after it was written, the session starts
// nothing that is not that file in that private folder.
TEST_F(ScriptFolder, ChangedScriptIsNotStarted) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& AFile)> Change;
  };
  const std::vector<TCase> cases = {
      {"replaced",
       [](const std::string& AFile) {
         WriteFile(AFile + ".new", kPlanted);
         fs::rename(AFile + ".new", AFile);
       }},
      {"linked_to_another_file",
       [](const std::string& AFile) {
         WriteFile(AFile + ".other", kPlanted);
         fs::remove(AFile);
         fs::create_symlink(AFile + ".other", AFile);
       }},
      {"folder_opened",
       [](const std::string& AFile) {
         fs::permissions(fs::path(AFile).parent_path(), fs::perms::all);
       }},
      {"file_opened",
       [](const std::string& AFile) { fs::permissions(AFile, fs::perms::all); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestTemp temp;
    auto s = Make(temp.Path());
    c.Change(s->ScriptFile());
    std::string error;
    EXPECT_FALSE(Roundtrip(*s, &error));
    EXPECT_EQ(error.rfind("Could not start PowerShell: ", 0), 0u) << error;
    EXPECT_EQ(s->ProcessId(), 0) << "nothing was started";
    EXPECT_FALSE(s->Running());
    fs::permissions(fs::path(s->ScriptFile()).parent_path(), fs::perms::owner_all);
  }
  EXPECT_FALSE(Logged("planted"));
}

TEST(ScriptFolderPlace, RuntimeFolderIsPreferredWhenPrivate) {
  TTestTemp temp;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  const std::string run = temp.Path() + "/run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (run + "/").c_str(), 1);
  EXPECT_EQ(psplat::TempFolder(), run);
  fs::permissions(run, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_NE(psplat::TempFolder(), run) << "a runtime folder open to others is passed by";
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_NE(psplat::TempFolder(), "relative/run");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
