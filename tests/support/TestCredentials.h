#pragma once
// A credential source of the test's own: the passwords a test gives, by their reference, in
// place of the desktop keyring.

#include "companions/mapi/logon/Credentials.h"

#include <QString>
#include <map>
#include <optional>

namespace pelinor::test {

class TestCredentials : public mapi::CredentialSource {
 public:
  std::optional<QString> Password(const QString& ref) override {
    const auto it = passwords.find(ref);
    return it == passwords.end() ? std::nullopt : std::optional<QString>(it->second);
  }
  bool Store(const QString& ref, const QString& password) override {
    passwords[ref] = password;
    return true;
  }
  bool Clear(const QString& ref) override {
    passwords.erase(ref);
    return true;
  }
  std::map<QString, QString> passwords;
};

}  // namespace pelinor::test
