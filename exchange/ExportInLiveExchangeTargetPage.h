#pragma once
// The target page of the single-target live export: the Outlook profile or the credentials of
// the mailbox to write into, and the kind of target ("Export In"). Next checks the fields, then
// logs a new session on in a thread of its own; the wizard moves on to the filter page only
// once that logon succeeded (and, for a public-folder target, a public folder was chosen).
// A mailbox logged on by its address and password is reached on a mail server the page finds
// from the server name or the address typed, shows, and lets the user change.

#include "platform/Controls.h"
#include "platform/Thread.h"
#include "platform/Window.h"

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <memory>

class CJobSheetHost;
class CTargetMailboxSession;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class CMailServerRow;
class COffice365SignInRow;
class COffice365ClientFields;

class CExportInLiveExchangeSheet;

class CExportInLiveExchangeTargetPage : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  enum TargetChoice { kProfileChoice = 0, kCredentialsChoice = 1 };
  enum TargetType { kOnPremises = 0, kOffice365 = 1 };
  static constexpr int kPublicFolderIndex = 1;

  CExportInLiveExchangeTargetPage(CExportInLiveExchangeSheet* sheet, QWidget* parent = nullptr);
  ~CExportInLiveExchangeTargetPage() override;

  void OnInitDialog(int targetKind);
  void OnSetActive();
  void OnWizardBack();
  // Starts the logon; always stays on the page (the logon's end moves on).
  bool OnWizardNext();

  void ShowTargetChoice(int choice);
  void OnHostedExchange();
  // Fills the profile lists; the listing's failure text, empty when it succeeded.
  QString RefreshProfiles();
  // The logon fields of the last run (settings), never its passwords.
  void RestoreLogonFields();
  void SaveLogonFields() const;
  bool PrepareSession();
  void OnLogonFinished();
  // The stop step of the wizard's question: the logon under way ends at once.
  void OnStopConfirmed();
  // The profile's name for the report title: 1 with the profile choice, else 0.
  int GetProfileForReport(QString& profile) const;

  // The target mode for the session from the choice, the target type and the "Export In" index.
  static int TargetModeFor(int choice, int targetType, int exportInIndex);

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  CTargetMailboxSession* Session() const { return m_pSession.get(); }
  int TargetType() const;
  bool IsLogonIdle() const { return m_bLogonIdle.load(); }

  // Controls, for the sheet and the tests.
  QRadioButton* ProfileRadio() const { return m_rdProfile; }
  QRadioButton* CredentialsRadio() const { return m_rdCredentials; }
  QComboBox* ProfileList() const { return m_cbProfiles; }
  QPushButton* RefreshButton() const { return m_btnRefresh; }
  QLineEdit* ExchangeNameEdit() const { return m_edExchangeName; }
  QLineEdit* MailboxNameEdit() const { return m_edMailboxName; }
  QLabel* MailboxNameLabel() const { return m_lblMailboxName; }
  QCheckBox* HostedExchangeBox() const { return m_chkHosted; }
  QLineEdit* HostedPasswordEdit() const { return m_edHostedPassword; }
  QLineEdit* UserNameEdit() const { return m_edUserName; }
  QLineEdit* UserPasswordEdit() const { return m_edUserPassword; }
  QComboBox* ExportInList() const { return m_cbExportIn; }
  QComboBox* TargetTypeList() const { return m_cbTargetType; }
  QLabel* WaitLine() const { return m_lblWait; }
  CMailServerRow* MailServerRow() const { return m_mailServer; }
  COffice365SignInRow* SignInRow() const { return m_signIn; }
  COffice365ClientFields* ClientFields() const { return m_clientFields; }

  // Logon-thread state.
  std::atomic<int> m_nLogonState{1};
  std::atomic<bool> m_bLogonStopped{false};
  std::atomic<bool> m_bLogonIdle{true};
  std::atomic<int> m_nLogonResult{0};
  bool m_bRefreshProfiles = true;
  int m_nTargetChoice = kProfileChoice;
  QString m_strUserName;
  QString m_strExchangeName;
  QString m_strMailboxName;
  int m_bHostedExchange = 0;
  QString m_strHostedPassword;
  QString m_strProfile;
  int m_nExportIn = 0;
  int m_nTargetType = kOnPremises;  // read with the other fields, for the logon thread
  QString m_strMailServer;           // "imap://host:port", or empty

 private:
  void UpdateData();
  void EnablePage(bool enable);
  void LogonThread();
  bool LogonWithProfile();
  bool LogonOnPremises();
  bool LogonOffice365();
  bool ChoosePublicFolder();
  bool UsesMailServer() const;

  CExportInLiveExchangeSheet* m_pSheet;
  std::unique_ptr<CTargetMailboxSession> m_pSession;
  WorkerThread m_logonThread;
  StaticText m_waitLine;

  QGroupBox* m_frameProfile;
  QGroupBox* m_frameCredentials;
  QRadioButton* m_rdProfile;
  QRadioButton* m_rdCredentials;
  QLabel* m_lblProfile;
  QComboBox* m_cbProfiles;
  QPushButton* m_btnRefresh;
  QLabel* m_lblExchangeName;
  QLineEdit* m_edExchangeName;
  QLabel* m_lblMailboxName;
  QLineEdit* m_edMailboxName;
  QCheckBox* m_chkHosted;
  QLabel* m_lblHostedPassword;
  QLineEdit* m_edHostedPassword;
  QLabel* m_lblUserName;
  QLineEdit* m_edUserName;
  QLabel* m_lblUserPassword;
  QLineEdit* m_edUserPassword;
  QLabel* m_lblTargetType;
  QComboBox* m_cbTargetType;
  QComboBox* m_cbExportIn;
  QLabel* m_lblWait;
  QLabel* m_lblMailServer;
  CMailServerRow* m_mailServer;
  COffice365SignInRow* m_signIn;
  COffice365ClientFields* m_clientFields;
};
