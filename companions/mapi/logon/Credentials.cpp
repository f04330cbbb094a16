/*
 * Hands the live-mailbox code its password source: a keyring wrapper by default, or whatever a
 * test set in its place, chosen under a mutex on each call.
 */
#include "companions/mapi/logon/Credentials.h"

#include "platform/Keyring.h"

#include <mutex>

namespace mapi {

namespace {

// Every account secret is looked up, kept and cleared under this one name, so renaming it leaves
// passwords already kept unfound.
constexpr char kAccountSecrets[] = "org.pelinor.mapi.Account";

// The Secret Service of the desktop session; without one, nothing is found or kept.
class Keyring : public CredentialSource {
 public:
  std::optional<QString> Password(const QString& secretRef) override {
    return keyring::Lookup(kAccountSecrets, secretRef);
  }
  bool Store(const QString& secretRef, const QString& password) override {
    // The formatted text is the label shown for the entry in the keyring.
    return keyring::Store(kAccountSecrets, secretRef, QStringLiteral("Pelinor mailbox account %1").arg(secretRef),
                          password);
  }
  bool Clear(const QString& secretRef) override { return keyring::Clear(kAccountSecrets, secretRef); }
};

std::mutex g_mutex;
std::shared_ptr<CredentialSource> g_source;

}  // namespace

CredentialSource& Credentials() {
  static Keyring keyring;
  std::lock_guard lock(g_mutex);
  // Once SetCredentialSource(nullptr) empties g_source, calls fall back to the static keyring.
  return g_source ? *g_source : keyring;
}

void SetCredentialSource(std::shared_ptr<CredentialSource> source) {
  std::lock_guard lock(g_mutex);
  g_source = std::move(source);
}

}  // namespace mapi
