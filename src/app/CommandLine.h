#pragma once
// The program's command line: --help, --version, --pwsh, --close-after.
// Qt Core only, and usable before any application object exists, so that
// --help and --version answer without a display.
#include <QString>
#include <QStringList>

#include <string>

enum TCommandAction { caRun, caHelp, caVersion, caError };

struct TCommandLine {
  TCommandAction Action = caRun;
  QString Text;                // help, version or error text to print
  bool UsePowerShell7 = false; // --pwsh
  int CloseAfterSeconds = 0;   // --close-after; 0: stays open
  // An error, but the line names one of Qt's own options (-platform ...),
  // which QApplication takes out before the line is read again.
  bool MayHoldQtOptions = false;
};

// AArgs as main receives them, the program's name first.
TCommandLine ParseCommandLine(const QStringList& AArgs);

// The PowerShell that sessions start for this command line.
std::string PowerShellFor(const TCommandLine& ALine);
