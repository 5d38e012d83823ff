// The preview's words around the plan's lines. The lines themselves are the
// host's, worded as configure words them in the report.
#include "PreviewText.h"

#include <QStringList>

namespace {

const QString kBullet = QStringLiteral("  -  ");

// Any value other than "DirectSend" or "Hve", "Relay" included, is named the relay connector.
QString MethodName(const QString& AMethod) {
  if (AMethod == QLatin1String("DirectSend")) return QStringLiteral("Direct Send");
  if (AMethod == QLatin1String("Hve")) return QStringLiteral("High Volume Email");
  return QStringLiteral("Relay connector");
}

}  // namespace

QString PreviewTitle(const QString& AMethod) {
  return QStringLiteral("Preview of the changes: ") + MethodName(AMethod);
}

QString PreviewText(const QString& AMethod, const TPlanReply& APlan) {
  QStringList lines;
  // Only Direct Send gets the "changes nothing" opening. APlan.Changes is still listed under it.
  if (AMethod == QLatin1String("DirectSend")) {
    lines << QStringLiteral("Direct Send changes nothing in the tenant. Configure only checks that "
                            "Direct Send is allowed and works out the settings and the SPF record.");
  } else {
    lines << QStringLiteral("Configure will make these changes in Exchange Online (the report "
                            "words them the same way afterwards):");
  }
  // Each change becomes one bullet line, the change text after "  -  ".
  for (const std::string& c : APlan.Changes) lines << kBullet + QString::fromStdString(c);
  // The "Good to know" part, with a blank line before it, appears only when there are notes.
  if (!APlan.Notes.empty()) {
    lines << QString() << QStringLiteral("Good to know:");
    for (const std::string& n : APlan.Notes) lines << kBullet + QString::fromStdString(n);
  }
  lines << QString() << QStringLiteral("Nothing has been changed yet.");
  // The lines are joined with '\n', with no newline after the last one.
  return lines.join(QLatin1Char('\n'));
}
