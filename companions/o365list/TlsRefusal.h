#pragma once
// What a failed TLS handshake with the Office 365 sign-in service or Microsoft Graph means to the
// user, told as a mail server's is: a service that offers only a TLS version older than 1.2, or a
// certificate that is not trusted (with the setting that names an authority), never the TLS
// library's own words alone.

#include <QString>

class QNetworkReply;

namespace o365 {

// Keeps on the reply the certificate problems its handshake meets, for TlsRefusal.
void WatchTls(QNetworkReply* reply);

// The sentence for a reply whose TLS handshake failed (service: "the Office 365 sign-in service",
// "Microsoft Graph"); empty where the reply failed otherwise. It begins with kTlsRefused.
QString TlsRefusal(const QNetworkReply& reply, const QString& service);

}  // namespace o365
