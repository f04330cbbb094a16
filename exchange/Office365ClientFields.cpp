#include "exchange/Office365ClientFields.h"

#include "companions/o365list/TokenClient.h"
#include "platform/HelpPage.h"
#include "platform/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// The clouds as the list shows them, in the order of o365::Cloud::All().
const QStringList kCloudNames{QStringLiteral("Worldwide"), QStringLiteral("US Government (GCC High)"),
                              QStringLiteral("US Government DoD"), QStringLiteral("China (21Vianet)")};
}  // namespace

COffice365ClientFields::COffice365ClientFields(bool withCloud, QWidget* parent) : QWidget(parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  m_edClientId = new QLineEdit(this);
  m_edClientId->setPlaceholderText(QStringLiteral("<the ID of the application your organization registered>"));
  m_edTenant = new QLineEdit(this);
  m_edTenant->setPlaceholderText(QStringLiteral("<Tenant ID or domain>"));
  m_btnHelp = new QPushButton(QStringLiteral("What to register..."), this);
  grid->addWidget(new QLabel(QStringLiteral("Application (Client) ID"), this), 0, 0);
  grid->addWidget(m_edClientId, 0, 1);
  grid->addWidget(m_btnHelp, 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("Tenant"), this), 1, 0);
  grid->addWidget(m_edTenant, 1, 1, 1, 2);
  m_chkMultiTenant = new QCheckBox(QStringLiteral("Registered for several organizations (the tenant may stay empty)"), this);
  grid->addWidget(m_chkMultiTenant, 2, 1, 1, 2);
  connect(m_chkMultiTenant, &QCheckBox::toggled, this, &COffice365ClientFields::Changed);
  if (withCloud) {
    m_cbCloud = new QComboBox(this);
    m_cbCloud->addItems(kCloudNames);
    grid->addWidget(new QLabel(QStringLiteral("Cloud"), this), 3, 0);
    grid->addWidget(m_cbCloud, 3, 1, 1, 2);
    connect(m_cbCloud, &QComboBox::currentIndexChanged, this, &COffice365ClientFields::Changed);
  }
  for (QLineEdit* edit : {m_edClientId, m_edTenant})
    connect(edit, &QLineEdit::editingFinished, this, &COffice365ClientFields::Changed);
  connect(m_btnHelp, &QPushButton::clicked, this, [] {
    OpenHelpPage(HelpPageAddress(QStringLiteral("Office365SignIn"), QString::fromLatin1(o365::kSignInHelpFile)));
  });
  Load();
}

void COffice365ClientFields::Load() {
  const AppSettings settings;
  m_edClientId->setText(settings.GetProfileString("Office365", "ClientId").trimmed());
  const QString tenant = settings.GetProfileString("Office365", "Tenant").trimmed();
  m_edTenant->setText(tenant.compare(QLatin1String("organizations"), Qt::CaseInsensitive) == 0 ? QString() : tenant);
  m_chkMultiTenant->setChecked(settings.GetProfileString("Office365", "MultiTenant").trimmed() == QLatin1String("1"));
  if (m_cbCloud) {
    const QString chosen = o365::Cloud::Chosen().name;
    for (int i = 0; i < o365::Cloud::All().size(); ++i)
      if (o365::Cloud::All()[i].name == chosen) m_cbCloud->setCurrentIndex(i);
  }
}

void COffice365ClientFields::ApplyTo(o365::SignInSettings& settings) const {
  settings.clientId = m_edClientId->text().trimmed();
  const QString tenant = o365::SignInSettings::TenantOf(m_edTenant->text());
  settings.tenant = tenant.isEmpty() ? QStringLiteral("organizations") : tenant;
  settings.multiTenant = m_chkMultiTenant->isChecked();
}

QString COffice365ClientFields::Missing() const {
  if (m_edClientId->text().trimmed().isEmpty())
    return QStringLiteral("Please Enter the Application (Client) ID of the application your organization registered "
                          "for Pelinor's Office 365 sign-in (\"What to register...\" says what to register)");
  o365::SignInSettings settings;
  ApplyTo(settings);
  return settings.MissingTenant();
}

bool COffice365ClientFields::Keep() const {
  AppSettings settings;
  bool written = settings.WriteProfileString("Office365", "ClientId", m_edClientId->text().trimmed());
  // An application registered for several organizations signs in without a tenant to the user's
  // organization, whichever it is.
  o365::SignInSettings typed;
  ApplyTo(typed);
  written = settings.WriteProfileString("Office365", "Tenant", typed.tenant) && written;
  written = settings.WriteProfileString("Office365", "MultiTenant", typed.multiTenant ? "1" : "0") && written;
  if (m_cbCloud && m_cbCloud->currentIndex() >= 0)
    written = settings.WriteProfileString("Office365", "Cloud", o365::Cloud::All()[m_cbCloud->currentIndex()].name) &&
              written;
  return written;
}
