/*
 * Builds the Qt dialogs of the logon: a profile chooser, a password prompt and an editor for
 * mailbox account settings, each a form layout ending in OK and Cancel. ChooseProfile, AskPassword
 * and EditAccount each construct a dialog inside RunOnGuiThread and show it through RunModal. The
 * answer is copied, before the dialog is destroyed, into a local optional captured by reference,
 * which the function returns after RunOnGuiThread returns. The account editor keeps its line edits
 * in a list keyed by name, which Field, Values, Valid and Password read back.
 */
#include "companions/mapi/logon/MapiDialogs.h"

#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace mapi {

namespace {

// Used by the chooser and the password prompt, whose OK accepts at once. The account dialog builds
// its own button box because its OK must first pass Valid.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// All widgets are children of the dialog, so Qt deletes them with it. The stored pointers stay
// valid for the dialog's lifetime.
ProfileChooserDialog::ProfileChooserDialog(const QStringList& profiles, const QString& defaultName)
    : m_profiles(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Choose Profile"));
  m_profiles->addItems(profiles);
  // A default name that is not in the list leaves the combo box on its first entry. The match is
  // exact and case-sensitive, unlike ProfileList::Find.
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
  // Account and server are inserted with one arg call, so a percent sequence inside the account
  // text is never taken as the server's placeholder.
  layout->addRow(new QLabel(QStringLiteral("Enter the password of %1 on %2.").arg(account, server), this));
  layout->addRow(QStringLiteral("Password:"), m_password);
  layout->addRow(m_remember);
  layout->addRow(OkCancel(this));
}

QString CredentialDialog::Password() const { return m_password->text(); }
bool CredentialDialog::Remember() const { return m_remember->isChecked(); }

// Builds one row per Settings field plus an empty password row. Each pair gives an edit its lookup
// key and its initial text, and labels must list the rows in the same order.
AccountDialog::AccountDialog(const QString& title, const Settings& settings) {
  setWindowTitle(title);
  auto* layout = new QFormLayout(this);
  const std::pair<const char*, QString> rows[] = {{"address", settings.address}, {"name", settings.name},
                                                  {"imap", settings.imap},       {"login", settings.login},
                                                  {"ldap", settings.ldap},       {"baseDN", settings.baseDn},
                                                  {"password", QString()}};
  const QStringList labels = {QStringLiteral("E-mail address:"), QStringLiteral("Your name:"),
                              QStringLiteral("Mail server (imaps://host:port):"), QStringLiteral("User name:"),
                              QStringLiteral("Directory (ldap://host):"), QStringLiteral("Directory base:"),
                              QStringLiteral("Password:")};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto* edit = new QLineEdit(rows[i].second, this);
    // Only the last row, the password, hides its text, so a row added after it would take the
    // masking.
    if (i + 1 == std::size(rows)) edit->setEchoMode(QLineEdit::Password);
    // These keys are the names that Field, Values, Valid and Password look up, so they must match
    // those names exactly.
    m_fields.emplace_back(QString::fromLatin1(rows[i].first), edit);
    layout->addRow(labels[static_cast<int>(i)], edit);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK passes through Valid, so an invalid form keeps the dialog open without any message, while
  // Cancel rejects at once.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    if (Valid()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
}

// Linear search by exact key. An unknown name gives null.
QLineEdit* AccountDialog::Field(const QString& name) const {
  for (const auto& [key, edit] : m_fields)
    if (key == name) return edit;
  return nullptr;
}

// An account needs its address and its server.
bool AccountDialog::Valid() const {
  return Field(QStringLiteral("address"))->text().contains(QLatin1Char('@')) && !Field(QStringLiteral("imap"))->text().trimmed().isEmpty();
}

// Every setting is trimmed. The result follows the member order of Settings, so the names listed
// below must keep that order.
AccountDialog::Settings AccountDialog::Values() const {
  const auto text = [this](const char* name) { return Field(QString::fromLatin1(name))->text().trimmed(); };
  return {text("address"), text("name"), text("imap"), text("login"), text("ldap"), text("baseDN")};
}

// The password is read untrimmed, since spaces in it count.
QString AccountDialog::Password() const { return Field(QStringLiteral("password"))->text(); }

std::optional<std::pair<AccountDialog::Settings, QString>> EditAccount(const QString& title, const AccountDialog::Settings& settings) {
  std::optional<std::pair<AccountDialog::Settings, QString>> result;
  RunOnGuiThread([&] {
    AccountDialog dialog(title, settings);
    // Values and Password are copied while the dialog still exists inside the lambda. result is
    // set only on IDOK.
    if (RunModal(dialog) == IDOK) result.emplace(dialog.Values(), dialog.Password());
  });
  return result;
}

std::optional<QString> ChooseProfile(const QStringList& profiles, const QString& defaultName) {
  // No dialog is shown for an empty list, so the chooser never opens with nothing to pick.
  if (profiles.isEmpty()) return std::nullopt;
  std::optional<QString> chosen;
  RunOnGuiThread([&] {
    ProfileChooserDialog dialog(profiles, defaultName);
    if (RunModal(dialog) == IDOK) chosen = dialog.Profile();
  });
  return chosen;
}

// remember may be null. It is written only when the user confirms, so on cancel it keeps the
// caller's value.
std::optional<QString> AskPassword(const QString& account, const QString& server, bool* remember) {
  std::optional<QString> password;
  RunOnGuiThread([&] {
    CredentialDialog dialog(account, server);
    if (RunModal(dialog) == IDOK) {
      password = dialog.Password();
      if (remember) *remember = dialog.Remember();
    }
  });
  return password;
}

}  // namespace mapi
