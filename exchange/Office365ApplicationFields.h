#pragma once
// The administrator's way, on the many-mailbox wizard's Office 365 page, to sign in as the
// tenant's application (client credentials) rather than with the user's own sign-in: the tenant,
// the application (client) ID, and either its client secret or its certificate file with the
// file's passphrase. Tenant, application and certificate file are kept in the settings of group
// "Office365"; the secret and the passphrase only in the keyring: kept when the listing starts,
// never shown again (the field says one is kept; left empty, the kept one stays).

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace o365 {
struct SignInSettings;
}

class COffice365ApplicationFields : public QWidget {
  Q_OBJECT

 public:
  explicit COffice365ApplicationFields(QWidget* parent);

  // Shows what the settings and the keyring keep now.
  void Load();
  // The sign-in the fields describe, in place of the kept one (no application: the user's own).
  void ApplyTo(o365::SignInSettings& settings) const;
  // What Next has to say about a missing field; empty when the fields are complete.
  QString Missing() const;
  // Keeps the fields: a typed secret or passphrase in the keyring (the field is emptied), then
  // the settings. False with the reason when the keyring refuses.
  bool Keep(QString* error);
  // The secret and passphrase fields say whether the keyring keeps one for the application.
  void ShowKept();

  QCheckBox* ApplicationBox() const { return m_chkApplication; }
  QLineEdit* TenantEdit() const { return m_edTenant; }
  QLineEdit* ApplicationIdEdit() const { return m_edApplicationId; }
  QRadioButton* SecretRadio() const { return m_rdSecret; }
  QRadioButton* CertificateRadio() const { return m_rdCertificate; }
  QLineEdit* SecretEdit() const { return m_edSecret; }
  QLineEdit* CertificateEdit() const { return m_edCertificate; }
  QPushButton* BrowseButton() const { return m_btnBrowse; }
  QLineEdit* PassphraseEdit() const { return m_edPassphrase; }

 signals:
  // The application, its tenant or the way it signs in changed.
  void Changed();

 private:
  bool UsesApplication() const;
  bool UsesCertificate() const;
  void EnableFields();
  void Browse();

  QCheckBox* m_chkApplication;
  QLineEdit* m_edTenant;
  QLineEdit* m_edApplicationId;
  QRadioButton* m_rdSecret;
  QRadioButton* m_rdCertificate;
  QLineEdit* m_edSecret;
  QLineEdit* m_edCertificate;
  QPushButton* m_btnBrowse;
  QLabel* m_lblPassphrase;
  QLineEdit* m_edPassphrase;
  QList<QWidget*> m_applicationFields;
};
