/*
 * Finds a help page's address, either from the "Help" setting or as a file in the program folder,
 * and opens it through the shell, telling the user in a message box when the file is missing or
 * the open fails.
 */
#include "platform/HelpPage.h"

#include "platform/Folders.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/UiHooks.h"

#include <QFileInfo>
#include <QUrl>

namespace {
// Only http and https count as web addresses; any other scheme, or none, goes on to be checked as
// a file that must exist.
bool IsWebAddress(const QString& address) {
  const QString scheme = QUrl(address).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
}  // namespace

QString HelpPageAddress(const QString& entry, const QString& fileName) {
  // A setting of only whitespace counts as unset and falls back to the shipped file.
  const QString configured = AppSettings().GetProfileString(QStringLiteral("Help"), entry).trimmed();
  if (!configured.isEmpty()) return configured;
  return ProgramFolder() + QLatin1Char('/') + fileName;
}

void OpenHelpPage(const QString& address) {
  if (!IsWebAddress(address) && !QFileInfo::exists(address)) {
    KitMessageBox(QStringLiteral("Help file not found, please reinstall the software."));
    return;
  }
  QString error;
  if (!ShellOpen(address, &error))
    KitMessageBox(QStringLiteral("The help page could not be opened.\n\n") + error, MB_OK | MB_ICONWARNING);
}
