#pragma once
// Where the user signs in to Office 365: the application (client) ID and the tenant of the
// application the organization registered for Pelinor's sign-in, the cloud the tenant lives in
// (where the page has no other choice of it), and "What to register...", which opens the help
// page that says what the tenant registers. The tenant is required unless the application is
// registered for several organizations (then the user's own organization is found at sign-in).
// Kept in the settings of group "Office365" ("ClientId", "Tenant", "MultiTenant", "Cloud") once
// the page's checks pass.

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace o365 {
struct SignInSettings;
}

class COffice365ClientFields : public QWidget {
  Q_OBJECT

 public:
  // withCloud: the fields include the choice of the cloud.
  COffice365ClientFields(bool withCloud, QWidget* parent);

  // Shows what the settings keep now.
  void Load();
  // The sign-in the fields describe, in place of the kept one.
  void ApplyTo(o365::SignInSettings& settings) const;
  // What Next has to say about a missing field; empty when the fields are complete.
  QString Missing() const;
  // Keeps the fields in the settings; false when they cannot be written.
  bool Keep() const;

  QLineEdit* ClientIdEdit() const { return m_edClientId; }
  QLineEdit* TenantEdit() const { return m_edTenant; }
  QCheckBox* MultiTenantCheck() const { return m_chkMultiTenant; }
  QComboBox* CloudList() const { return m_cbCloud; }
  QPushButton* HelpButton() const { return m_btnHelp; }

 signals:
  void Changed();

 private:
  QLineEdit* m_edClientId;
  QLineEdit* m_edTenant;
  QCheckBox* m_chkMultiTenant;
  QComboBox* m_cbCloud = nullptr;
  QPushButton* m_btnHelp;
};
