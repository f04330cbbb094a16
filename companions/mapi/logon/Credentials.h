#pragma once
// Where the password of a live-mailbox account comes from: the desktop keyring (the Secret
// Service, through libsecret) under the account's secret reference. Profiles never hold it.
// Tests put a source of their own in place of the keyring.

#include <QString>
#include <memory>
#include <optional>

namespace mapi {

class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  virtual std::optional<QString> Password(const QString& secretRef) = 0;
  virtual bool Store(const QString& secretRef, const QString& password) = 0;
  // Forgets what is kept under secretRef; true also when nothing was.
  virtual bool Clear(const QString& secretRef) = 0;
};

// The keyring, or the source a test put in its place.
CredentialSource& Credentials();
// Tests: a source in place of the keyring; nullptr gives the keyring back.
void SetCredentialSource(std::shared_ptr<CredentialSource> source);

}  // namespace mapi
