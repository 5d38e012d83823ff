#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include "PsPlatform.h"

namespace {

// Options that QGuiApplication and QApplication read themselves.
bool IsQtOption(const QString& AArg) {
  static const QStringList names{
      QStringLiteral("platform"), QStringLiteral("platformpluginpath"),
      QStringLiteral("platformtheme"), QStringLiteral("plugin"), QStringLiteral("qwindowgeometry"),
      QStringLiteral("qwindowicon"), QStringLiteral("qwindowtitle"), QStringLiteral("reverse"),
      QStringLiteral("session"), QStringLiteral("display"), QStringLiteral("geometry"),
      QStringLiteral("style"), QStringLiteral("stylesheet"), QStringLiteral("widgetcount"),
      QStringLiteral("title"), QStringLiteral("name"), QStringLiteral("dialogs"),
      QStringLiteral("fontengine"), QStringLiteral("nograb"), QStringLiteral("dograb"),
      QStringLiteral("visual"), QStringLiteral("ncols"), QStringLiteral("cmap"),
      QStringLiteral("qmljsdebugger")};
  if (!AArg.startsWith(QLatin1Char('-'))) return false;
  QString name = AArg.mid(AArg.startsWith(QLatin1String("--")) ? 2 : 1);
  name = name.section(QLatin1Char('='), 0, 0);
  return names.contains(name);
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& AArgs) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Sets up scan-to-email for a Microsoft 365 tenant: Direct Send, a relay connector or "
      "a High Volume Email account."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption pwsh(
      QStringLiteral("pwsh"),
      QStringLiteral("Run PowerShell 7 (pwsh) instead of Windows PowerShell. Elsewhere than on "
                     "Windows PowerShell 7 is always used."));
  const QCommandLineOption closeAfter(
      QStringLiteral("close-after"),
      QStringLiteral("Close the window by itself after <seconds> (for unattended start checks)."),
      QStringLiteral("seconds"));
  parser.addOption(pwsh);
  parser.addOption(closeAfter);

  TCommandLine line;
  if (!parser.parse(AArgs)) {
    line.Action = caError;
    line.Text = parser.errorText();
    for (const QString& a : AArgs.mid(1)) line.MayHoldQtOptions = line.MayHoldQtOptions || IsQtOption(a);
    return line;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    line.Action = caHelp;
    // Without an application object the parser cannot know the program's name.
    line.Text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                          QStringLiteral("tavolen"));
    return line;
  }
  if (parser.isSet(version)) {
    line.Action = caVersion;
    line.Text = QCoreApplication::applicationName() + QLatin1Char(' ') +
                QCoreApplication::applicationVersion() + QLatin1Char('\n');
    return line;
  }
  if (!parser.positionalArguments().isEmpty()) {
    line.Action = caError;
    line.Text = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    return line;
  }
  line.UsePowerShell7 = parser.isSet(pwsh);
  if (parser.isSet(closeAfter)) {
    bool ok = false;
    const int seconds = parser.value(closeAfter).toInt(&ok);
    if (!ok || seconds < 1 || seconds > 86400) {
      line.Action = caError;
      line.Text = QStringLiteral("--close-after needs a whole number of seconds from 1 to 86400.");
      return line;
    }
    line.CloseAfterSeconds = seconds;
  }
  return line;
}

std::string PowerShellFor(const TCommandLine& ALine) {
  return ALine.UsePowerShell7 ? psplat::PowerShell7() : psplat::DefaultPowerShell();
}
