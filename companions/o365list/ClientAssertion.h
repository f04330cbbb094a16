#pragma once
// The client assertion an application signs in with in place of a client secret: a JSON Web
// Token signed RS256 with the private key of the application's certificate, naming the
// certificate by its thumbprints (RFC 7523, RFC 7515). The key is read from a PEM file that
// holds the private key (encrypted with a passphrase, or not) and the certificate.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace o365 {

struct ClientAssertion {
  QByteArray jwt;
  QString error;  // why there is none
  bool Ok() const { return !jwt.isEmpty(); }
};

// audience: the token endpoint the assertion is sent to; it is valid from now for a few minutes.
ClientAssertion SignClientAssertion(const QString& pemPath, const QString& passphrase, const QString& clientId,
                                    const QString& audience, const QDateTime& now);

}  // namespace o365
