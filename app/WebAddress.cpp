#include "app/WebAddress.h"

#include "platform/Shell.h"
#include "platform/UiHooks.h"

#include <QUrl>

bool OpenWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                         scheme != QLatin1String("mailto")))
    return false;
  QString error;
  if (ShellOpen(address, &error)) return true;
  KitMessageBox(QStringLiteral("\"%1\" could not be opened.\n\n%2").arg(address, error), MB_OK | MB_ICONWARNING);
  return false;
}
