#pragma once
// The TLS version a mail server's link agreed on, held to TLS 1.2 at least: TLS 1.0 and 1.1 are
// broken enough that a password is not sent over them.

#include <QString>

struct _mailstream;

namespace mapi {

// Why the link's TLS is too old or could not be told, in a sentence naming the server's version;
// empty when it is TLS 1.2 or later.
QString TlsVersionProblem(_mailstream* stream, const QString& endpoint);

}  // namespace mapi
