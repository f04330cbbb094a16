/*
 * Reads the Retry-After header as whole seconds, using fallback for a missing, non-numeric or
 * negative value, then caps the result.
 */
#include "companions/o365list/RetryAfter.h"

#include <QNetworkReply>

#include <algorithm>

namespace o365 {

int RetryAfterSeconds(const QNetworkReply& reply, int fallback, int cap) {
  bool ok = false;
  int wait = QString::fromLatin1(reply.rawHeader("Retry-After")).trimmed().toInt(&ok);
  if (!ok || wait < 0) wait = fallback;
  return std::min(wait, cap);
}

}  // namespace o365
