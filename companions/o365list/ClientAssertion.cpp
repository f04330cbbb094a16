/*
 * Reads a PEM file holding a private key and its certificate, checks that the key is RSA and
 * belongs to the certificate, then builds and signs an RS256 JSON Web Token that names the
 * certificate by its SHA-1 and SHA-256 thumbprints. Each failure returns an empty token with a
 * message that begins with the file's path, so Ok() is false. The OpenSSL objects are held by
 * unique_ptrs with their matching free functions, so each early return releases them. The PEM
 * bytes and the UTF-8 copy of the passphrase are zeroed as soon as they have been parsed.
 */
#include "companions/o365list/ClientAssertion.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace o365 {

namespace {
// The token's exp is nbf plus this. For example, now at 1000 seconds since the epoch gives nbf
// 1000 and exp 1600.
constexpr int kLifetimeSeconds = 600;

// Lets unique_ptr call an OpenSSL free function as a stateless deleter.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// JWT segments use unpadded base64url: two bytes give three characters, not four ending in '='.
QByteArray Base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Hands OpenSSL the passphrase; without one an encrypted key is refused (never a prompt on the
// terminal).
int GivePassphrase(char* buffer, int size, int, void* data) {
  // data is &secret from SignClientAssertion. Returning -1 when the passphrase is empty or longer
  // than OpenSSL's buffer makes the key read fail instead of truncating the passphrase.
  const QByteArray* passphrase = static_cast<const QByteArray*>(data);
  if (passphrase->isEmpty() || passphrase->size() > size) return -1;
  memcpy(buffer, passphrase->constData(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

QByteArray Thumbprint(X509* certificate, const EVP_MD* digest) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Gives an empty thumbprint when the digest fails, so the header then carries an empty string.
  if (X509_digest(certificate, digest, value, &length) != 1) return {};
  return Base64Url(QByteArray(reinterpret_cast<const char*>(value), static_cast<int>(length)));
}
}  // namespace

ClientAssertion SignClientAssertion(const QString& pemPath, const QString& passphrase, const QString& clientId,
                                    const QString& audience, const QDateTime& now) {
  const QString unusable = QStringLiteral("Cannot use the certificate file \"%1\" of the Office 365 application: ").arg(pemPath);
  QFile file(pemPath);
  if (!file.open(QIODevice::ReadOnly)) return {{}, unusable + file.errorString()};
  QByteArray pem = file.readAll();
  QByteArray secret = passphrase.toUtf8();
  Key key;
  Certificate certificate;
  {
    // Each PEM read consumes its own BIO, so separate BIOs find the key and the certificate
    // whatever their order in the file. BIO_new_mem_buf points into pem, so the block drops the
    // BIOs before pem is wiped.
    Bio keyBio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, GivePassphrase, &secret));
    Bio certificateBio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    certificate.reset(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
  }
  pem.fill('\0');
  secret.fill('\0');
  if (!certificate) return {{}, unusable + QStringLiteral("it holds no certificate.")};
  // A missing key and a wrong or absent passphrase look the same here, so the message names both.
  if (!key)
    return {{}, unusable + (passphrase.isEmpty() ? QStringLiteral("it holds no private key, or its key needs the passphrase.")
                                                 : QStringLiteral("it holds no private key, or the passphrase is wrong."))};
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA)
    return {{}, unusable + QStringLiteral("its key is not an RSA key.")};
  // Compares the certificate's public key with the private key.
  if (X509_check_private_key(certificate.get(), key.get()) != 1)
    return {{}, unusable + QStringLiteral("its private key does not belong to its certificate.")};

  const QJsonObject header{{"alg", "RS256"},
                           {"typ", "JWT"},
                           {"x5t", QString::fromLatin1(Thumbprint(certificate.get(), EVP_sha1()))},
                           {"x5t#S256", QString::fromLatin1(Thumbprint(certificate.get(), EVP_sha256()))}};
  const qint64 start = now.toSecsSinceEpoch();
  const QJsonObject claims{{"aud", audience},
                           {"iss", clientId},
                           {"sub", clientId},
                           {"jti", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"nbf", start},
                           {"exp", start + kLifetimeSeconds}};
  const QByteArray signingInput = Base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                  Base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
  DigestContext context(EVP_MD_CTX_new());
  size_t length = 0;
  // The first EVP_DigestSign, given a null buffer, only sets length to the largest possible
  // signature size.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(signingInput.constData()),
                     signingInput.size()) != 1)
    return {{}, unusable + QStringLiteral("its key cannot sign.")};
  QByteArray signature(static_cast<qsizetype>(length), Qt::Uninitialized);
  // This call writes the signature and sets length to its real size, which the truncate then
  // applies.
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signingInput.constData()), signingInput.size()) != 1)
    return {{}, unusable + QStringLiteral("its key cannot sign.")};
  signature.truncate(static_cast<qsizetype>(length));
  return {signingInput + '.' + Base64Url(signature), {}};
}

}  // namespace o365
