#include "exchange/ProfileRefreshText.h"

#include "platform/UiHooks.h"

void TellWhenNoProfileFound(int found, const QString& listingError) {
  if (found > 0) return;
  QString text = QStringLiteral("No mail profile was found on this computer.");
  if (!listingError.trimmed().isEmpty()) text += QStringLiteral("\n\n") + listingError.trimmed();
  KitMessageBox(text, MB_OK | MB_ICONINFORMATION);
}
