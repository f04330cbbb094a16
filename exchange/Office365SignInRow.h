#pragma once
// Who is signed in to Office 365 on a page where the user signs in, and the "Sign out" button:
// for the user's own sign-in it forgets the kept refresh token and this run's access tokens, so
// the next use signs in again; where the tenant's application signs in (setting
// "Office365/AppClientId") it forgets what the keyring keeps for the application (its client
// secret, its certificate's passphrase) once the user agrees.
// Nothing is shown with the password sign-in.

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace o365 {
struct SignInSettings;
}

class COffice365SignInRow : public QWidget {
  Q_OBJECT

 public:
  // account gives the address the page's field holds now.
  COffice365SignInRow(std::function<QString()> account, QWidget* parent);

  // Where the page has fields for the tenant's application: they stand in for the kept settings.
  void SetApplication(std::function<void(o365::SignInSettings&)> apply) { m_applyApplication = std::move(apply); }
  // Shows the sign-in as it is kept now (as the page's fields have it).
  void Refresh();
  void SignOut();

  QLabel* StatusLine() const { return m_lblStatus; }
  QPushButton* SignOutButton() const { return m_btnSignOut; }

 private:
  o365::SignInSettings Settings() const;

  std::function<QString()> m_account;
  std::function<void(o365::SignInSettings&)> m_applyApplication;
  QLabel* m_lblStatus;
  QPushButton* m_btnSignOut;
};
