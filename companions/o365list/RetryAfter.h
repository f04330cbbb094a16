#pragma once
// How long a busy Microsoft service (the sign-in service, Graph) asks to be left alone before it
// is asked again.

class QNetworkReply;

namespace o365 {

// The whole seconds of the reply's Retry-After header, at most cap; fallback where it names none
// (or gives a date, which these services do not send).
int RetryAfterSeconds(const QNetworkReply& reply, int fallback, int cap);

}  // namespace o365
