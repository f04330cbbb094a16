#include "exchange/Office365SignInRow.h"

#include "companions/o365list/TokenClient.h"
#include "platform/UiHooks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

COffice365SignInRow::COffice365SignInRow(std::function<QString()> account, QWidget* parent)
    : QWidget(parent), m_account(std::move(account)) {
  m_lblStatus = new QLabel(this);
  m_lblStatus->setWordWrap(true);
  m_lblStatus->setTextFormat(Qt::PlainText);  // shows names from outside
  m_btnSignOut = new QPushButton(QStringLiteral("Sign out"), this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_lblStatus, 1);
  layout->addWidget(m_btnSignOut);
  connect(m_btnSignOut, &QPushButton::clicked, this, [this] { SignOut(); });
  Refresh();
}

o365::SignInSettings COffice365SignInRow::Settings() const {
  o365::SignInSettings settings = o365::SignInSettings::Load();
  if (m_applyApplication) m_applyApplication(settings);
  return settings;
}

void COffice365SignInRow::Refresh() {
  const o365::SignInSettings settings = Settings();
  m_lblStatus->setVisible(!settings.UsesPassword());
  m_btnSignOut->setVisible(!settings.UsesPassword());
  if (settings.UsesPassword()) return;
  if (!settings.appClientId.isEmpty()) {
    m_lblStatus->setText(settings.appCertificate.isEmpty()
                             ? QStringLiteral("Office 365 application %1 of tenant %2 signs in with its client secret.")
                                   .arg(settings.appClientId, settings.tenant)
                             : QStringLiteral("Office 365 application %1 of tenant %2 signs in with the certificate %3.")
                                   .arg(settings.appClientId, settings.tenant, settings.appCertificate));
    m_btnSignOut->setEnabled(true);
    return;
  }
  const QString account = m_account().trimmed();
  const bool signedIn = !account.isEmpty() && o365::TokenClient(account).IsSignedIn();
  const bool deviceCode = settings.method.compare(QLatin1String("DeviceCode"), Qt::CaseInsensitive) == 0;
  m_lblStatus->setText(signedIn     ? QStringLiteral("Signed in to Office 365 as %1.").arg(account)
                       : deviceCode ? QStringLiteral("Not signed in to Office 365: Next signs in with a code shown here.")
                                    : QStringLiteral("Not signed in to Office 365: Next signs in in the web browser."));
  m_btnSignOut->setEnabled(signedIn);
}

void COffice365SignInRow::SignOut() {
  const o365::SignInSettings settings = Settings();
  QString error;
  bool forgotten = true;
  if (!settings.appClientId.isEmpty()) {
    if (KitMessageBox(QStringLiteral("Forget the client secret and the certificate passphrase kept for the Office 365 "
                                     "application %1? They have to be kept in the keyring again before the next export.")
                          .arg(settings.appClientId),
                      MB_YESNO, QStringLiteral("Confirmation")) != IDYES)
      return;
    forgotten = o365::TokenClient::ForgetApplication(settings.tenant, settings.appClientId, &error);
  } else {
    forgotten = o365::TokenClient(m_account().trimmed()).SignOut(&error);
  }
  if (!forgotten) KitMessageBox(QStringLiteral("Cannot sign out of Office 365: %1").arg(error));
  Refresh();
}
