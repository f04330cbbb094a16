#pragma once
// The stand-in's own dialogs, run through the platform's modal-dialog hooks (so tests answer
// them): the profile chooser of a logon without a profile name and the password prompt of a
// mailbox account.

#include <QDialog>
#include <QStringList>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace mapi {

class ProfileChooserDialog : public QDialog {
  Q_OBJECT
 public:
  ProfileChooserDialog(const QStringList& profiles, const QString& defaultName);
  QString Profile() const;
  QComboBox* Profiles() const { return m_profiles; }

 private:
  QComboBox* m_profiles;
};

class CredentialDialog : public QDialog {
  Q_OBJECT
 public:
  CredentialDialog(const QString& account, const QString& server);
  QString Password() const;
  bool Remember() const;
  QLineEdit* PasswordEdit() const { return m_password; }
  QCheckBox* RememberBox() const { return m_remember; }

 private:
  QLineEdit* m_password;
  QCheckBox* m_remember;
};

// The settings of a mailbox account service; the password goes to the keyring, never here.
class AccountDialog : public QDialog {
  Q_OBJECT
 public:
  struct Settings {
    QString address;
    QString name;
    QString imap;  // imap:// or imaps:// address
    QString login;
    QString ldap;
    QString baseDn;
  };
  AccountDialog(const QString& title, const Settings& settings);
  Settings Values() const;
  QString Password() const;
  QLineEdit* Field(const QString& name) const;  // "address", "name", "imap", "login", "ldap", "baseDN", "password"

 private:
  bool Valid() const;
  std::vector<std::pair<QString, QLineEdit*>> m_fields;
};

// The profile the user chose; nothing when cancelled or when there is none to choose.
std::optional<QString> ChooseProfile(const QStringList& profiles, const QString& defaultName);
// The password the user gave for the account; nothing when cancelled.
std::optional<QString> AskPassword(const QString& account, const QString& server, bool* remember);
// The account settings the user confirmed (and the password typed, empty when none); nothing
// when cancelled.
std::optional<std::pair<AccountDialog::Settings, QString>> EditAccount(const QString& title, const AccountDialog::Settings& settings);

}  // namespace mapi
