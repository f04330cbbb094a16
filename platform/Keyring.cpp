#include "platform/Keyring.h"

// glib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace keyring {

namespace {

// Every kind has one attribute, "ref"; the kind's name is kept with the item and matched too.
SecretSchema Schema(const char* kind) {
  SecretSchema schema{};
  schema.name = kind;
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"ref", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Takes the error: true when there was one, with its text in *error.
bool Failed(GError* failure, QString* error) {
  if (!failure) return false;
  if (error) *error = QString::fromUtf8(failure->message);
  g_error_free(failure);
  return true;
}

}  // namespace

std::optional<QString> Lookup(const char* kind, const QString& ref, QString* error) {
  const SecretSchema schema = Schema(kind);
  const QByteArray key = ref.toUtf8();
  GError* failure = nullptr;
  gchar* secret = secret_password_lookup_sync(&schema, nullptr, &failure, "ref", key.constData(), nullptr);
  if (Failed(failure, error) || !secret) {
    if (secret) secret_password_free(secret);
    return std::nullopt;
  }
  QString value = QString::fromUtf8(secret);
  secret_password_free(secret);  // wipes the copy
  return value;
}

bool Store(const char* kind, const QString& ref, const QString& label, const QString& secret, QString* error) {
  const SecretSchema schema = Schema(kind);
  const QByteArray key = ref.toUtf8(), title = label.toUtf8();
  QByteArray bytes = secret.toUtf8();
  GError* failure = nullptr;
  const gboolean kept = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, title.constData(),
                                                   bytes.constData(), nullptr, &failure, "ref", key.constData(),
                                                   nullptr);
  bytes.fill('\0');
  if (Failed(failure, error)) return false;
  if (!kept && error) *error = QStringLiteral("the keyring did not keep the secret");
  return kept;
}

bool Clear(const char* kind, const QString& ref, QString* error) {
  const SecretSchema schema = Schema(kind);
  const QByteArray key = ref.toUtf8();
  GError* failure = nullptr;
  secret_password_clear_sync(&schema, nullptr, &failure, "ref", key.constData(), nullptr);
  return !Failed(failure, error);
}

}  // namespace keyring
