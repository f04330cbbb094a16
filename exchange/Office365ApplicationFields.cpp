#include "exchange/Office365ApplicationFields.h"

#include "companions/o365list/TokenClient.h"
#include "platform/Settings.h"
#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QString kKept = QStringLiteral("(kept in the keyring)");

}  // namespace

COffice365ApplicationFields::COffice365ApplicationFields(QWidget* parent) : QWidget(parent) {
  m_chkApplication = new QCheckBox(QStringLiteral("Sign in as the tenant's application (client credentials)"), this);
  auto* lblTenant = new QLabel(QStringLiteral("Tenant"), this);
  m_edTenant = new QLineEdit(this);
  m_edTenant->setPlaceholderText(QStringLiteral("<Tenant ID or domain>"));
  auto* lblApplicationId = new QLabel(QStringLiteral("Application (Client) ID"), this);
  m_edApplicationId = new QLineEdit(this);
  m_rdSecret = new QRadioButton(QStringLiteral("Client Secret"), this);
  m_edSecret = new QLineEdit(this);
  m_edSecret->setEchoMode(QLineEdit::Password);
  m_rdCertificate = new QRadioButton(QStringLiteral("Certificate File"), this);
  m_edCertificate = new QLineEdit(this);
  m_btnBrowse = new QPushButton(QStringLiteral("Browse..."), this);
  m_lblPassphrase = new QLabel(QStringLiteral("Certificate Passphrase"), this);
  m_edPassphrase = new QLineEdit(this);
  m_edPassphrase->setEchoMode(QLineEdit::Password);
  m_rdSecret->setChecked(true);

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(m_chkApplication, 0, 0, 1, 3);
  grid->addWidget(lblTenant, 1, 0);
  grid->addWidget(m_edTenant, 1, 1, 1, 2);
  grid->addWidget(lblApplicationId, 2, 0);
  grid->addWidget(m_edApplicationId, 2, 1, 1, 2);
  grid->addWidget(m_rdSecret, 3, 0);
  grid->addWidget(m_edSecret, 3, 1, 1, 2);
  grid->addWidget(m_rdCertificate, 4, 0);
  grid->addWidget(m_edCertificate, 4, 1);
  grid->addWidget(m_btnBrowse, 4, 2);
  grid->addWidget(m_lblPassphrase, 5, 0);
  grid->addWidget(m_edPassphrase, 5, 1, 1, 2);
  m_applicationFields = {lblTenant, m_edTenant,      m_edCertificate, lblApplicationId, m_edApplicationId, m_rdSecret,
                         m_edSecret, m_rdCertificate, m_btnBrowse,     m_lblPassphrase,   m_edPassphrase};

  connect(m_chkApplication, &QCheckBox::toggled, this, [this] {
    EnableFields();
    emit Changed();
  });
  connect(m_rdSecret, &QRadioButton::toggled, this, [this] {
    EnableFields();
    emit Changed();
  });
  for (QLineEdit* edit : {m_edTenant, m_edApplicationId, m_edCertificate})
    connect(edit, &QLineEdit::editingFinished, this, [this] {
      ShowKept();
      emit Changed();
    });
  connect(m_btnBrowse, &QPushButton::clicked, this, [this] { Browse(); });
  EnableFields();
}

bool COffice365ApplicationFields::UsesApplication() const { return m_chkApplication->isChecked(); }

bool COffice365ApplicationFields::UsesCertificate() const { return m_rdCertificate->isChecked(); }

void COffice365ApplicationFields::Load() {
  const AppSettings settings;
  const QString applicationId = settings.GetProfileString("Office365", "AppClientId").trimmed();
  const QString certificate = settings.GetProfileString("Office365", "AppCertificate").trimmed();
  m_edTenant->setText(settings.GetProfileString("Office365", "Tenant").trimmed());
  m_edApplicationId->setText(applicationId);
  m_edCertificate->setText(certificate);
  m_edSecret->clear();
  m_edPassphrase->clear();
  (certificate.isEmpty() ? m_rdSecret : m_rdCertificate)->setChecked(true);
  m_chkApplication->setChecked(!applicationId.isEmpty());
  EnableFields();
}

void COffice365ApplicationFields::EnableFields() {
  const bool application = UsesApplication();
  for (QWidget* field : m_applicationFields) field->setEnabled(application);
  m_edSecret->setEnabled(application && !UsesCertificate());
  for (QWidget* field : {static_cast<QWidget*>(m_edCertificate), static_cast<QWidget*>(m_btnBrowse),
                         static_cast<QWidget*>(m_lblPassphrase), static_cast<QWidget*>(m_edPassphrase)})
    field->setEnabled(application && UsesCertificate());
  ShowKept();
}

void COffice365ApplicationFields::ShowKept() {
  const QString tenant = m_edTenant->text().trimmed(), applicationId = m_edApplicationId->text().trimmed();
  const bool known = UsesApplication() && !tenant.isEmpty() && !applicationId.isEmpty();
  m_edSecret->setPlaceholderText(
      known && !UsesCertificate() && o365::TokenClient::KeepsClientSecret(tenant, applicationId) ? kKept : QString());
  m_edPassphrase->setPlaceholderText(
      known && UsesCertificate() && o365::TokenClient::KeepsCertificatePassphrase(tenant, applicationId) ? kKept
                                                                                                         : QString());
}

void COffice365ApplicationFields::Browse() {
  const QStringList chosen = AskOpenFiles(QStringLiteral("Certificate File"),
                                          QStringLiteral("Certificate Files (*.pem)|*.pem|All Files (*.*)|*.*||"), false);
  if (chosen.isEmpty()) return;
  m_edCertificate->setText(chosen.first());
  emit Changed();
}

void COffice365ApplicationFields::ApplyTo(o365::SignInSettings& settings) const {
  if (!UsesApplication()) {
    settings.appClientId.clear();
    return;
  }
  if (!m_edTenant->text().trimmed().isEmpty()) settings.tenant = m_edTenant->text().trimmed();
  settings.appClientId = m_edApplicationId->text().trimmed();
  settings.appCertificate = UsesCertificate() ? m_edCertificate->text().trimmed() : QString();
}

QString COffice365ApplicationFields::Missing() const {
  if (!UsesApplication()) return QString();
  const QString tenant = m_edTenant->text().trimmed(), applicationId = m_edApplicationId->text().trimmed();
  if (tenant.isEmpty()) return QStringLiteral("Please Enter the Office 365 Tenant ID or Domain");
  // The application's secret is kept under the tenant as typed: a pasted address is refused, not reduced.
  if (const QString unusable = o365::SignInSettings::UnusableTenant(tenant); !unusable.isEmpty()) return unusable;
  if (applicationId.isEmpty()) return QStringLiteral("Please Enter the Application (Client) ID");
  if (!UsesCertificate() && m_edSecret->text().isEmpty() && !o365::TokenClient::KeepsClientSecret(tenant, applicationId))
    return QStringLiteral("Please Enter the Client Secret");
  if (UsesCertificate() && !QFileInfo(m_edCertificate->text().trimmed()).isFile())
    return QStringLiteral("Please Select the Certificate File");
  return QString();
}

bool COffice365ApplicationFields::Keep(QString* error) {
  AppSettings settings;
  if (!UsesApplication()) return settings.WriteProfileString("Office365", "AppClientId", QString());
  const QString tenant = m_edTenant->text().trimmed(), applicationId = m_edApplicationId->text().trimmed();
  const QString certificate = UsesCertificate() ? m_edCertificate->text().trimmed() : QString();
  // Another secret, certificate or passphrase: a token this run was given with the former ones
  // is not used again, so what the page keeps now is what signs in.
  bool changed = certificate != settings.GetProfileString("Office365", "AppCertificate").trimmed();
  // Secrets are taken as typed: blanks may belong to them.
  QString why;
  if (!UsesCertificate() && !m_edSecret->text().isEmpty()) {
    if (!o365::TokenClient::KeepClientSecret(tenant, applicationId, m_edSecret->text(), &why)) {
      *error = QStringLiteral("Cannot keep the client secret in the keyring: %1").arg(why);
      return false;
    }
    m_edSecret->clear();
    changed = true;
  }
  if (UsesCertificate() && !m_edPassphrase->text().isEmpty()) {
    if (!o365::TokenClient::KeepCertificatePassphrase(tenant, applicationId, m_edPassphrase->text(), &why)) {
      *error = QStringLiteral("Cannot keep the certificate passphrase in the keyring: %1").arg(why);
      return false;
    }
    m_edPassphrase->clear();
    changed = true;
  }
  if (changed) o365::TokenClient::ForgetApplicationTokens(tenant, applicationId);
  ShowKept();
  const bool written = settings.WriteProfileString("Office365", "Tenant", tenant) &&
                       settings.WriteProfileString("Office365", "AppClientId", applicationId) &&
                       settings.WriteProfileString("Office365", "AppCertificate", certificate);
  if (!written) *error = QStringLiteral("Cannot keep the Office 365 application in the settings.");
  return written;
}
