// The command line: help, version, the PowerShell choice, the self-closing
// start, and what it refuses.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "CommandLine.h"
#include "PsPlatform.h"

namespace {

TCommandLine Parse(std::initializer_list<const char*> AArgs) {
  QStringList args{QStringLiteral("tavolen")};
  for (const char* a : AArgs) args << QString::fromUtf8(a);
  return ParseCommandLine(args);
}

TEST(CommandLine, NoArgumentsRunsWithTheDefaultPowerShell) {
  const TCommandLine line = Parse({});
  EXPECT_EQ(line.Action, caRun);
  EXPECT_FALSE(line.UsePowerShell7);
  EXPECT_EQ(line.CloseAfterSeconds, 0);
  EXPECT_EQ(PowerShellFor(line), psplat::DefaultPowerShell());
}

TEST(CommandLine, PwshChoosesPowerShell7) {
  const TCommandLine line = Parse({"--pwsh"});
  EXPECT_EQ(line.Action, caRun);
  EXPECT_TRUE(line.UsePowerShell7);
  EXPECT_EQ(PowerShellFor(line), psplat::PowerShell7());
}

TEST(CommandLine, HelpAndVersionNeedNoApplicationObject) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  QCoreApplication::setApplicationName(QStringLiteral("Tavolen"));
  QCoreApplication::setApplicationVersion(QStringLiteral("9.8"));
  for (const char* flag : {"--help", "-h", "--help-all"}) {
    SCOPED_TRACE(flag);
    const TCommandLine line = Parse({flag});
    EXPECT_EQ(line.Action, caHelp);
    EXPECT_TRUE(line.Text.startsWith(QStringLiteral("Usage: tavolen [options]"))) << line.Text.toStdString();
    for (const char* option : {"--pwsh", "--close-after <seconds>", "--version", "--help"})
      EXPECT_TRUE(line.Text.contains(QLatin1String(option))) << option;
  }
  for (const char* flag : {"--version", "-v"}) {
    const TCommandLine line = Parse({flag});
    EXPECT_EQ(line.Action, caVersion);
    EXPECT_EQ(line.Text, QStringLiteral("Tavolen 9.8\n"));
  }
}

TEST(CommandLine, CloseAfterTakesWholeSecondsInRange) {
  struct TCase {
    std::vector<const char*> Args;
    TCommandAction Action;
    int Seconds;
  } cases[] = {
      {{"--close-after", "3"}, caRun, 3},
      {{"--close-after=1"}, caRun, 1},
      {{"--close-after", "86400"}, caRun, 86400},
      {{"--close-after", "0"}, caError, 0},
      {{"--close-after", "-5"}, caError, 0},
      {{"--close-after", "86401"}, caError, 0},
      {{"--close-after", "2.5"}, caError, 0},
      {{"--close-after", "soon"}, caError, 0},
      {{"--close-after"}, caError, 0},
  };
  for (const auto& c : cases) {
    QStringList args{QStringLiteral("tavolen")};
    for (const char* a : c.Args) args << QString::fromUtf8(a);
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.Action, c.Action) << line.Text.toStdString();
    EXPECT_EQ(line.CloseAfterSeconds, c.Seconds);
    if (c.Action == caError) {
      EXPECT_FALSE(line.Text.isEmpty());
    }
  }
}

TEST(CommandLine, UnknownOptionsAndStrayArgumentsAreErrors) {
  for (auto args : {std::vector<const char*>{"--no-such-option"}, std::vector<const char*>{"file.txt"},
                    std::vector<const char*>{"--pwsh", "extra"}}) {
    QStringList list{QStringLiteral("tavolen")};
    for (const char* a : args) list << QString::fromUtf8(a);
    SCOPED_TRACE(list.join(' ').toStdString());
    const TCommandLine line = ParseCommandLine(list);
    EXPECT_EQ(line.Action, caError);
    EXPECT_FALSE(line.Text.isEmpty());
    EXPECT_FALSE(line.MayHoldQtOptions) << "refused before any display is needed";
  }
}

// Qt's own options fail the first reading; the program then lets QApplication
// take them out and reads the rest again.
TEST(CommandLine, QtOptionsAreLeftToQApplication) {
  for (auto args : {std::vector<const char*>{"-platform", "offscreen"},
                    std::vector<const char*>{"--pwsh", "-style=fusion"},
                    std::vector<const char*>{"--reverse"}}) {
    QStringList list{QStringLiteral("tavolen")};
    for (const char* a : args) list << QString::fromUtf8(a);
    SCOPED_TRACE(list.join(' ').toStdString());
    const TCommandLine line = ParseCommandLine(list);
    EXPECT_EQ(line.Action, caError);
    EXPECT_TRUE(line.MayHoldQtOptions);
  }
  // What QApplication leaves of "-platform offscreen --pwsh".
  const TCommandLine rest = Parse({"--pwsh"});
  EXPECT_EQ(rest.Action, caRun);
  EXPECT_TRUE(rest.UsePowerShell7);
}

}  // namespace
