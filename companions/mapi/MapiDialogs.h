#pragma once
// The stand-in's own dialogs, run through the platform's modal-dialog hooks (so tests answer
// them): the profile chooser of a logon without a profile name and the password prompt of a
// mailbox account.

#include <QDialog>
#include <QStringList>
#include <optional>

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

// The profile the user chose; nothing when cancelled or when there is none to choose.
std::optional<QString> ChooseProfile(const QStringList& profiles, const QString& defaultName);
// The password the user gave for the account; nothing when cancelled.
std::optional<QString> AskPassword(const QString& account, const QString& server, bool* remember);

}  // namespace mapi
