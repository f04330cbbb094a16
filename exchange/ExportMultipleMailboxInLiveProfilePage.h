#pragma once
// The migration profile page of the many-mailbox wizard, shown when the target page could not
// log its session on: an existing Outlook profile checked against one mailbox of the target list
// ("Validate User"), or the credentials of one mailbox. The logon runs in a thread of the page;
// on success the wizard goes on to the mapping page with the new session.

#include "engine/records/MailboxRecords.h"
#include "platform/Controls.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "util/RunState.h"

#include <QWidget>
#include <atomic>

class CExportMultipleMailboxInLiveSheet;
class CMailServerRow;
class COffice365SignInRow;
class COffice365ClientFields;
class CTargetMailboxSession;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CExportMultipleMailboxInLiveProfilePage : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  enum ProfileChoice { kExistingProfile = 0, kNewProfile = 1 };

  explicit CExportMultipleMailboxInLiveProfilePage(CExportMultipleMailboxInLiveSheet* sheet, QWidget* parent = nullptr);
  ~CExportMultipleMailboxInLiveProfilePage() override;

  void OnSetActive();
  void OnWizardBack();
  // Checks the fields and starts the logon; always stays (the logon's end moves on).
  bool OnWizardNext();
  void ShowProfileChoice(int choice);
  // Fills the profile lists; the listing's failure text, empty when it succeeded.
  QString RefreshProfiles();
  void FillMailboxList();
  bool CheckFields();
  void OnLogonFinished();
  // The stop step of the wizard's question.
  void OnStopConfirmed();
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  bool IsLogonIdle() const { return m_bLogonIdle.load(); }

  CRunState m_nLogonState{RUN_STATE_STOP};
  std::atomic<bool> m_bLogonStopped{false};
  std::atomic<bool> m_bLogonIdle{true};
  std::atomic<int> m_nLogonResult{0};
  CTargetMailboxSession* m_pSession = nullptr;  // the target page's
  unsigned char m_bOffice365 = 0;
  int m_nProfileChoice = kNewProfile;
  bool m_bRefreshLists = true;
  ST_EXCHANGE_LIST** m_ppTargetList = nullptr;
  int m_bHostedExchange = 0;
  QString m_strHostedPassword;
  QString m_strOffice365User;

  QComboBox* ProfileList() const { return m_cbProfile; }
  QComboBox* ValidateUserList() const { return m_cbValidateUser; }
  QComboBox* ExchangeNameList() const { return m_cbExchangeName; }
  QComboBox* MailboxList() const { return m_cbMailbox; }
  QComboBox* Office365UserList() const { return m_cbOffice365User; }
  QLineEdit* Office365PasswordEdit() const { return m_edOffice365Password; }
  QCheckBox* HostedExchangeBox() const { return m_chkHosted; }
  QLineEdit* HostedPasswordEdit() const { return m_edHostedPassword; }
  CMailServerRow* MailServerRow() const { return m_mailServer; }
  COffice365SignInRow* SignInRow() const { return m_signIn; }
  COffice365ClientFields* ClientFields() const { return m_clientFields; }
  QRadioButton* ExistingProfileRadio() const { return m_rdExisting; }
  QRadioButton* NewProfileRadio() const { return m_rdNew; }
  QLabel* NoteLine() const { return m_lblNote; }

 private:
  void UpdateData();
  void EnableMailServer();
  void EnablePage(bool enable);
  void LogonThread();
  bool LogonWithValidation();
  bool LogonOnPremises();
  bool LogonOffice365();
  // The first mailbox of the target list whose name or address equals text (trimmed, any case);
  // its group's name in *groupName.
  ST_MAILBOX_DETAIL* FindTargetMailbox(const QString& text, QString* groupName) const;
  // The listed entry itself (null where the target list no longer holds it); its group's name
  // in *groupName.
  ST_MAILBOX_DETAIL* GroupOfMailbox(const ST_MAILBOX_DETAIL* mailbox, QString* groupName) const;
  // Why no logon is made for the entry: another entry of the target list has its address in other
  // letters, and the mail server takes the two for one mailbox (both named); empty otherwise.
  QString SameAddressRefusal(const ST_MAILBOX_DETAIL* mailbox) const;
  // Tells the refusal of the entry of a list item the user chose, if there is one.
  void TellRefusalOfChoice(const QComboBox* list);

  CExportMultipleMailboxInLiveSheet* m_pSheet;
  WorkerThread m_logonThread;
  StaticText m_waitText;
  QString m_strProfile;
  QString m_strValidateUser;
  // The listed entry chosen for m_strValidateUser (two entries may show one name), or null.
  const ST_MAILBOX_DETAIL* m_pValidateMailbox = nullptr;
  QString m_strExchangeName;
  QString m_strMailbox;
  // The listed entry chosen for m_strMailbox (two entries may show one name), or null.
  const ST_MAILBOX_DETAIL* m_pMailbox = nullptr;
  QString m_strMailServer;  // "imap://host:port" for a logon by address and password, or empty

  QRadioButton* m_rdExisting;
  QRadioButton* m_rdNew;
  QComboBox* m_cbProfile;
  QWidget* m_btnRefresh;
  QComboBox* m_cbValidateUser;
  QList<QWidget*> m_profileControls;
  QList<QWidget*> m_onPremisesFields;
  QList<QWidget*> m_office365Fields;
  QComboBox* m_cbExchangeName;
  QComboBox* m_cbMailbox;
  QCheckBox* m_chkHosted;
  QLabel* m_lblHostedPassword;
  QLineEdit* m_edHostedPassword;
  QComboBox* m_cbOffice365User;
  QLabel* m_lblOffice365Password = nullptr;
  QLineEdit* m_edOffice365Password;
  QLabel* m_lblNote;
  QLabel* m_lblWait;
  QLabel* m_lblMailServer;
  CMailServerRow* m_mailServer;
  COffice365SignInRow* m_signIn;
  COffice365ClientFields* m_clientFields;
};
