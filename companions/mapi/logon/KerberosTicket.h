#pragma once
// The desktop user's Kerberos ticket: a logon that carries no password authenticates with it
// (SASL GSSAPI) where the credential cache (KRB5CCNAME, else the default) holds one.

#include <QDateTime>
#include <QString>
#include <optional>

namespace mapi {

struct KerberosTicket {
  QString principal;  // "user@REALM"
  QDateTime expires;
  bool Expired() const { return expires <= QDateTime::currentDateTimeUtc(); }
};

// The ticket-granting ticket of the user's credential cache (the newest when it holds several);
// nothing when there is no cache or it holds none.
std::optional<KerberosTicket> CurrentKerberosTicket();

// Why no security context for "<service>@<host>" can be set up with the user's ticket, in the
// Kerberos library's words; empty when one can.
QString KerberosContextError(const QString& service, const QString& host);

}  // namespace mapi
