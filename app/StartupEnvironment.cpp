/*
 * Appends --no-sandbox to the flags variable only when running as root and only when it is absent:
 * "--a" becomes "--a --no-sandbox", and unset flags become "--no-sandbox".
 */
#include "app/StartupEnvironment.h"

#include <QByteArray>
#include <QByteArrayList>

#include <cstdlib>

QString DisableWebViewSandboxForRoot(bool runningAsRoot) {
  if (!runningAsRoot) return QString();
  static const char* const kFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
  static const QByteArray kNoSandbox = QByteArrayLiteral("--no-sandbox");
  const QByteArray flags = qgetenv(kFlagsVariable);
  if (!flags.simplified().split(' ').contains(kNoSandbox))
    qputenv(kFlagsVariable, flags.trimmed().isEmpty() ? kNoSandbox : flags.trimmed() + ' ' + kNoSandbox);
  return QStringLiteral("Tarvox Pelinor: running as root, the item preview runs without its sandbox.");
}
