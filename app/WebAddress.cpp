#include "app/WebAddress.h"

#include <QDesktopServices>
#include <QUrl>

bool OpenWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                         scheme != QLatin1String("mailto")))
    return false;
  return QDesktopServices::openUrl(url);
}
