/*
 * Builds the profile chooser and the password prompt, and the two functions that show them.
 * ChooseProfile and AskPassword each build their dialog inside a call to RunOnGuiThread and show
 * it with RunModal. They read the dialog's fields only when RunModal returns IDOK. The dialogs own
 * their widgets as Qt children, and each accessor reads its widget's current state.
 */
#include "companions/mapi/MapiDialogs.h"

#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace mapi {

namespace {

// The box is parented to the dialog, which deletes it; its OK and Cancel buttons end the modal run
// through accept or reject.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

ProfileChooserDialog::ProfileChooserDialog(const QStringList& profiles, const QString& defaultName)
    : m_profiles(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Choose Profile"));
  m_profiles->addItems(profiles);
  // When defaultName is not in the list, the combo box keeps its first item selected.
  const int at = static_cast<int>(profiles.indexOf(defaultName));
  if (at >= 0) m_profiles->setCurrentIndex(at);
  auto* layout = new QFormLayout(this);
  layout->addRow(QStringLiteral("Profile name:"), m_profiles);
  layout->addRow(OkCancel(this));
}

QString ProfileChooserDialog::Profile() const { return m_profiles->currentText(); }

CredentialDialog::CredentialDialog(const QString& account, const QString& server)
    : m_password(new QLineEdit(this)), m_remember(new QCheckBox(QStringLiteral("Remember my password"), this)) {
  setWindowTitle(QStringLiteral("Mailbox Logon"));
  m_password->setEchoMode(QLineEdit::Password);
  auto* layout = new QFormLayout(this);
  layout->addRow(new QLabel(QStringLiteral("Enter the password of %1 on %2.").arg(account, server), this));
  layout->addRow(QStringLiteral("Password:"), m_password);
  layout->addRow(m_remember);
  layout->addRow(OkCancel(this));
}

QString CredentialDialog::Password() const { return m_password->text(); }
bool CredentialDialog::Remember() const { return m_remember->isChecked(); }

std::optional<QString> ChooseProfile(const QStringList& profiles, const QString& defaultName) {
  // An empty list returns nothing without showing a dialog.
  if (profiles.isEmpty()) return std::nullopt;
  std::optional<QString> chosen;
  RunOnGuiThread([&] {
    ProfileChooserDialog dialog(profiles, defaultName);
    if (RunModal(dialog) == IDOK) chosen = dialog.Profile();
  });
  return chosen;
}

std::optional<QString> AskPassword(const QString& account, const QString& server, bool* remember) {
  std::optional<QString> password;
  RunOnGuiThread([&] {
    CredentialDialog dialog(account, server);
    if (RunModal(dialog) == IDOK) {
      password = dialog.Password();
      // remember may be null, and it is left unchanged when the dialog is cancelled.
      if (remember) *remember = dialog.Remember();
    }
  });
  return password;
}

}  // namespace mapi
