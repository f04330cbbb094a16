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

class COffice365SignInRow : public QWidget {
  Q_OBJECT

 public:
  // account gives the address the page's field holds now.
  COffice365SignInRow(std::function<QString()> account, QWidget* parent);

  // Shows the sign-in as it is kept now.
  void Refresh();
  void SignOut();

  QLabel* StatusLine() const { return m_lblStatus; }
  QPushButton* SignOutButton() const { return m_btnSignOut; }

 private:
  std::function<QString()> m_account;
  QLabel* m_lblStatus;
  QPushButton* m_btnSignOut;
};
