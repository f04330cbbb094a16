#include "companions/mapi/Credentials.h"

#include <mutex>

// glib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace mapi {

namespace {

const SecretSchema* AccountSchema() {
  static const SecretSchema schema = {"org.pelinor.mapi.Account",
                                      SECRET_SCHEMA_NONE,
                                      {{"ref", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The Secret Service of the desktop session; without one, nothing is found or kept.
class Keyring : public CredentialSource {
 public:
  std::optional<QString> Password(const QString& secretRef) override {
    GError* error = nullptr;
    const QByteArray ref = secretRef.toUtf8();
    gchar* secret = secret_password_lookup_sync(AccountSchema(), nullptr, &error, "ref", ref.constData(), nullptr);
    if (error) g_error_free(error);
    if (!secret) return std::nullopt;
    QString password = QString::fromUtf8(secret);
    secret_password_free(secret);
    return password;
  }
  bool Store(const QString& secretRef, const QString& password) override {
    GError* error = nullptr;
    const QByteArray ref = secretRef.toUtf8();
    const QByteArray label = QStringLiteral("Pelinor mailbox account %1").arg(secretRef).toUtf8();
    QByteArray secret = password.toUtf8();
    const gboolean ok = secret_password_store_sync(AccountSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   secret.constData(), nullptr, &error, "ref", ref.constData(), nullptr);
    secret.fill('\0');
    if (error) g_error_free(error);
    return ok;
  }
};

std::mutex g_mutex;
std::shared_ptr<CredentialSource> g_source;

}  // namespace

CredentialSource& Credentials() {
  static Keyring keyring;
  std::lock_guard lock(g_mutex);
  return g_source ? *g_source : keyring;
}

void SetCredentialSource(std::shared_ptr<CredentialSource> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

}  // namespace mapi
