#pragma once
// The second page of the many-mailbox wizard: how the target mailboxes are listed (the stores
// of an Outlook profile, or with credentials: the directory on-premises, the Office 365 lister
// in the cloud), then the logon of the wizard's session. Next runs both in a thread of the page;
// the wizard moves on to the mapping page when the session is logged on, else to the migration
// profile page. The page owns the session and the lists for the whole wizard.

#include "exchange/ADSILibrary.h"
#include "engine/records/MailboxRecords.h"
#include "exchange/Office365MailboxLister.h"
#include "platform/Controls.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "util/RunState.h"

#include <QDialog>
#include <QWidget>
#include <atomic>
#include <memory>

class CExportMultipleMailboxInLiveSheet;
class CStaticDescreption;
class CTargetMailboxSession;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class CMailServerRow;
class COffice365SignInRow;
class COffice365ClientFields;
class COffice365ApplicationFields;
class QPushButton;
class QRadioButton;
class QTextEdit;

// "Office 365 Login Error": why the hosted logon failed and how to go on with a profile instead.
class CDlgOffice365Support : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgOffice365Support(const QString& error, QWidget* parent = nullptr);
  // OK and the close box: OK when "Switch to Outlook Profile Option" is ticked, else Cancel.
  void OnOK();
  QCheckBox* SwitchBox() const { return m_chkSwitch; }
  QTextEdit* Text() const { return m_text; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QTextEdit* m_text;
  QCheckBox* m_chkSwitch;
};

class CExportMultipleMailboxInLiveTargetPage : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  enum FetchMode { kProfileMode = 0, kCredentialsMode = 1 };

  explicit CExportMultipleMailboxInLiveTargetPage(CExportMultipleMailboxInLiveSheet* sheet, QWidget* parent = nullptr);
  // A page with a directory library of another path (tests).
  CExportMultipleMailboxInLiveTargetPage(CExportMultipleMailboxInLiveSheet* sheet, const QString& directoryLibrary,
                                         QWidget* parent = nullptr);
  ~CExportMultipleMailboxInLiveTargetPage() override;

  void OnInitDialog();
  void OnSetActive();
  void OnWizardBack();
  // Checks the fields and starts the fetch; always stays (the fetch's end moves on).
  bool OnWizardNext();
  void OnModeChanged(int mode);
  void OnAdminProfileClicked();
  // Fills the profile lists; the listing's failure text, empty when it succeeded.
  QString RefreshProfiles();
  void OnFetchFinished();
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // What the sheet and the later pages ask.
  bool IsIdle() const { return m_bIdle.load(); }
  int GetRunState() const { return m_nRunState.Get(); }
  void SetRunState(int state);
  void OnStopConfirmed();
  int GetFetchMode() const { return m_nFetchMode == kCredentialsMode ? 4 : 2; }
  bool IsDirectoryMode() const { return m_nFetchMode == kCredentialsMode && !m_bOffice365; }
  ST_EXCHANGE_LIST** GetMailboxList() { return IsDirectoryMode() ? &m_pDirectoryList : &m_pMailboxList; }
  ST_EXCHANGE* FindSessionServerGroup();
  bool GetTargetKind(int& kind) const;

  // The fetch and the logon (run by the fetch thread).
  bool FetchMailboxes();
  bool FetchFromProfile();
  bool FetchFromDirectory();
  // Every server group of the domain's directory with its mailboxes, read with the page's
  // credentials (the fetch's listing, and the job's look at the directory as it is when it
  // starts); false with *error, *groups left null, where it cannot be had whole. The list is
  // freed with m_DirectoryLibrary.ReleaseList.
  bool ListDirectory(ST_EXCHANGE_LIST** groups, QString* error);
  bool FetchFromOffice365();
  void LogonSession();

  int m_nFetchMode = kCredentialsMode;
  unsigned char m_bOffice365 = 0;
  QString m_strDomain;
  QString m_strUserName;
  QString m_strPassword;
  QString m_strOffice365User;
  QString m_strServerAddress;
  QString m_strMailServer;  // "imap://host:port" of the administrator's mailbox, or empty
  int m_bGrantFullAccess = 0;
  int m_bUseAdminProfile = 0;
  std::unique_ptr<CTargetMailboxSession> m_pSession;
  ST_EXCHANGE_LIST* m_pDirectoryList = nullptr;
  unsigned char m_bDirectoryListFromCache = 0;
  ST_EXCHANGE_LIST* m_pMailboxList = nullptr;
  CADSILibrary m_DirectoryLibrary;
  COffice365MailboxLister m_Office365Lister;
  CRunState m_nRunState{RUN_STATE_STOP};
  std::atomic<bool> m_bStopped{true};
  std::atomic<bool> m_bIdle{true};
  std::atomic<int> m_bFetchSucceeded{0};
  std::atomic<int> m_bLoggedOn{0};
  // The server's refusal of the administrator's logon (fetch thread; read once it ended).
  QString m_strLogonRefusal;
  bool m_bRefillProfiles = true;

  // Controls, for the sheet and the tests.
  QRadioButton* ProfileRadio() const { return m_rdProfile; }
  QRadioButton* CredentialsRadio() const { return m_rdCredentials; }
  QComboBox* ProfileList() const { return m_cbProfile; }
  QComboBox* AdminProfileList() const { return m_cbAdminProfile; }
  QCheckBox* AdminProfileBox() const { return m_chkAdminProfile; }
  QLineEdit* DomainEdit() const { return m_edDomain; }
  QLineEdit* UserNameEdit() const { return m_edUserName; }
  QLineEdit* PasswordEdit() const { return m_edPassword; }
  QLineEdit* Office365UserEdit() const { return m_edOffice365User; }
  QLineEdit* Office365PasswordEdit() const { return m_edOffice365Password; }
  CMailServerRow* MailServerRow() const { return m_mailServer; }
  COffice365SignInRow* SignInRow() const { return m_signIn; }
  COffice365ClientFields* ClientFields() const { return m_clientFields; }
  COffice365ApplicationFields* ApplicationFields() const { return m_appFields; }
  QComboBox* ServerList() const { return m_cbServer; }
  QCheckBox* GrantFullAccessBox() const { return m_chkGrantFullAccess; }
  QLabel* StatusLine() const;

 private:
  void BuildControls();
  void UpdateData();
  void ShowMembers();
  bool CheckFields();
  // The password field only with the password sign-in; the tenant's application with the others.
  void ShowSignInFields();
  void EnablePage(bool enable);
  void FreeDirectoryList();
  void FetchThread();
  void SetStatus(const QString& text);
  // Yes to the cache question for the key: the list loaded into *groups.
  bool OfferCachedList(const QString& key, const QString& question, ST_EXCHANGE_LIST** groups);
  void ResetSession();

  CExportMultipleMailboxInLiveSheet* m_pSheet;
  WorkerThread m_fetchThread;
  StaticText m_statusText;

  QGroupBox* m_frameProfile = nullptr;
  QGroupBox* m_frameCredentials = nullptr;
  QRadioButton* m_rdProfile = nullptr;
  QRadioButton* m_rdCredentials = nullptr;
  QLabel* m_lblProfile = nullptr;
  QComboBox* m_cbProfile = nullptr;
  QPushButton* m_btnRefresh = nullptr;
  QLabel* m_lblNote = nullptr;
  QList<QWidget*> m_directoryFields;
  QList<QWidget*> m_office365Fields;
  QLineEdit* m_edDomain = nullptr;
  QLineEdit* m_edUserName = nullptr;
  QLineEdit* m_edPassword = nullptr;
  QLineEdit* m_edOffice365User = nullptr;
  QLabel* m_lblOffice365Password = nullptr;
  QLineEdit* m_edOffice365Password = nullptr;
  CMailServerRow* m_mailServer = nullptr;
  COffice365SignInRow* m_signIn = nullptr;
  COffice365ClientFields* m_clientFields = nullptr;
  COffice365ApplicationFields* m_appFields = nullptr;
  QComboBox* m_cbServer = nullptr;
  QCheckBox* m_chkGrantFullAccess = nullptr;
  QLabel* m_lnkReadMore = nullptr;
  QCheckBox* m_chkAdminProfile = nullptr;
  QComboBox* m_cbAdminProfile = nullptr;
  CStaticDescreption* m_lblStatus = nullptr;
};
