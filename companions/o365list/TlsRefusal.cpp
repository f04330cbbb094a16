/*
 * Turns a failed TLS handshake on a QNetworkReply into a sentence for the user. WatchTls has to be
 * connected before the reply finishes, because it records the first certificate problem as a
 * property on the reply. TlsRefusal then reports, in this order, that recorded problem, a match on
 * wording about TLS versions, or the reply's own error text.
 */
#include "companions/o365list/TlsRefusal.h"

#include "companions/o365list/HelperProtocol.h"
#include "platform/Settings.h"

#include <QNetworkReply>
#include <QSslError>

namespace o365 {

namespace {
// Dynamic property name that carries the certificate problem from WatchTls to TlsRefusal.
constexpr char kCertificateProblem[] = "pelinorCertificateProblem";
}  // namespace

void WatchTls(QNetworkReply* reply) {
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
    // Keeps only the first error of the first sslErrors signal; later signals leave it as set.
    if (!errors.isEmpty() && !reply->property(kCertificateProblem).isValid())
      reply->setProperty(kCertificateProblem, errors.first().errorString());
  });
}

QString TlsRefusal(const QNetworkReply& reply, const QString& service) {
  if (reply.error() != QNetworkReply::SslHandshakeFailedError) return {};
  const QString opening = QString::fromLatin1(kTlsRefused) +
                          QStringLiteral("%1 (%2:%3) was not made: ").arg(service, reply.url().host()).arg(reply.url().port(443));
  // Empty where WatchTls was never called or no certificate error was signalled.
  const QString problem = reply.property(kCertificateProblem).toString();
  if (!problem.isEmpty())
    return opening + QStringLiteral("its certificate is not trusted (%1). Nothing was sent. If the service is one you know "
                                    "(your organisation's own authority issued its certificate), name that authority's "
                                    "certificate (a PEM file) in the setting %2 of %3.")
                         .arg(problem, QStringLiteral("Office365/CaFile"), AppSettings().FileName());
  // OpenSSL's words for a peer whose versions and ours have none in common.
  const QString raw = reply.errorString();
  for (const char* oldVersion : {"protocol version", "unsupported protocol", "no protocols available"})
    if (raw.contains(QLatin1String(oldVersion), Qt::CaseInsensitive))
      return opening + QStringLiteral("it offers only a TLS version older than 1.2, and TLS 1.2 at least is needed to "
                                      "protect the sign-in. Nothing was sent. Ask the service's administrator to turn on "
                                      "TLS 1.2 or 1.3.");
  // None of the version wordings matched, so the library's own text follows the opening.
  return opening + raw + QStringLiteral(". Nothing was sent.");
}

}  // namespace o365
