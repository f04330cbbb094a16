#pragma once
// One mail session opened for a live export target: an Exchange mailbox, public folder or
// archive, an Office 365 mailbox, public folder or archive, or the default store of a profile.
// It holds the session, the stores found for the target, the root folder under which target
// folder paths are opened or made, the current mailbox record and the session's current user,
// and does its folder and item work through its own target-store engine.
//
// Operations by subject (one source file each):
//   TargetMailboxSession.cpp   construction, Close, Reset, the current-user check, forwarding
//   TargetStoreResolution.cpp  target store and root folder, store names
//   TargetMailboxLogon.cpp     logons and their profile fallback
//   TargetFolderAccess.cpp     get-or-create of a target folder, public-folder choice
//   MailboxEnumeration.cpp     listings of profile stores, address books and server mailboxes
//   MailboxStoreLookup.cpp     mailbox DN, archive store, store lookups and SetMailboxDetail
//   MailboxProfiles.cpp        profile listing and the account dialogs
//
// A session is used by one thread at a time; it takes no locks.

#include "engine/records/MailboxRecords.h"
#include "platform/Window.h"
#include "platform/automation/DispatchDriver.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CTargetStoreEngine;

// Target modes (m_nTargetMode).
enum TargetMode : int {
  kTargetMailbox = 1,
  kTargetPublicFolder = 2,
  kTargetArchive = 3,
  kTargetOffice365Mailbox = 4,
  kTargetOffice365PublicFolder = 5,
  kTargetOffice365Archive = 6,
  kTargetProfileMailboxList = 7,
};

// Where the mailbox records of the current listing came from (m_nMailboxLookupKind).
enum MailboxLookupKind : int {
  kLookupAddressBook = 0,
  kLookupServerTable = 1,
  kLookupFallbackAddressBook = 3,
  kLookupOnPremises = 4,
  kLookupOffice365 = 5,
  kLookupProfileStores = 6,
};

// Creates an empty group list (freeing one already held); FreeExchangeList frees it.
void NewExchangeList(ST_EXCHANGE_LIST** groups);

class CTargetMailboxSession {
 public:
  CTargetMailboxSession();
  ~CTargetMailboxSession();
  CTargetMailboxSession(const CTargetMailboxSession&) = delete;
  CTargetMailboxSession& operator=(const CTargetMailboxSession&) = delete;

  // --- session, current user, forwarding
  void Close();
  // The user's Stop (or a new job's start): the live connections' waits end at once, nothing
  // more is sent but a short look-up whether an item on its way landed.
  void StopTraffic(bool stopped);
  // A session was made: a stop reaches it from now on (and one asked before, at once).
  void NoteSessionMade();
  // Whether the user's stop holds (StopTraffic(true) not yet taken back).
  bool TrafficStopped();
  // The look into a target folder waiting the longest for the mail server, from any thread:
  // [folder, answer wait in seconds, try, tries, seconds waited]; empty where none waits.
  VariantList LookWait();
  // The alerts the mail server sent for the user to read since they were last taken, as
  // (server, text), each once.
  std::vector<std::pair<QString, QString>> TakeServerAlerts();
  void Reset();
  bool CheckCurrentUser(QString& error, unsigned char afterFallback);
  void SetMailboxLookupKind(int kind) { m_nMailboxLookupKind = kind; }
  int GetMailboxLookupKind() const { return m_nMailboxLookupKind; }
  void SetTargetMode(int mode) { m_nTargetMode = mode; }
  int GetTargetMode() const { return m_nTargetMode; }
  unsigned char IsDuplicateInTarget(const QString& messageId, const QString& markerKey, const QString& tableName);
  unsigned char IsDuplicateInTarget(const QString& contentKey, const QString& olderId, const QString& olderKey,
                                    const QString& tableName);
  QString GetTargetStoreName() const { return m_strStoreName; }
  unsigned char RemoveProfile(const QString& profileName);
  QString GetUserAddress() const { return m_strUserAddress; }
  QString GetUserName() const { return m_strUserName; }
  bool HasRootFolder() const { return static_cast<bool>(m_rootFolder); }
  const ST_MAILBOX_DETAIL* GetCurrentMailbox() const { return m_pMailbox; }
  // The session's engine: its target folder index, run state and duplicate check.
  CTargetStoreEngine& Engine() { return *m_engine; }

  // --- target store and root folder
  bool ResolveTargetStore(QString& error);
  bool OpenDefaultStore(QString& error);
  bool OpenPublicFoldersStore(QString& error);
  bool OpenArchiveStore(QString& error);
  bool ScanStoresForTarget(QString& error);
  void ResolveRootFolder(QString& error);
  void GetDefaultStoreRoot(QString& error);
  void GetExchangeStoreRoot(QString& error);
  void GetProfileStoreRoot(QString& error);
  void GetPublicStoreRoot(QString& error);
  void GetArchiveStoreRoot(QString& error);
  QString ResolveTargetStoreName();
  void CacheTargetStoreName();

  // --- logons: each succeeds exactly when a root folder is held at its end
  void ApplySessionOptions(HWND parent);
  bool LogonProfile(const QString& profileName, QString& error, HWND parent,
                    const QString& unused1 = QString(), const QString& unused2 = QString());
  bool LogonProfileForMailboxList(const QString& profileName, QString& error, HWND parent);
  bool LogonExchangeMailbox(const QString& serverName, const QString& mailboxName, QString& error, HWND parent);
  // A hosted mailbox by its address and password; imapServer ("imap://host:port") is the mail
  // server the user chose, else the session finds the one of the address's domain.
  bool LogonExchangeByCredentials(const QString& serverName, const QString& smtpAddress, const QString& password,
                                  QString& error, HWND parent, const QString& imapServer = QString());
  bool LogonHostedMailbox(const QString& smtpAddress, const QString& password, QString& error, HWND parent,
                          const QString& imapServer = QString());

  // --- target folders
  // standardFolder (a StandardFolder) says that the path's first level is the source store's
  // folder of that kind: it then lands in the target store's own folder of that kind where the
  // target has one, and only where it has none in a folder of the level's name.
  bool GetOrCreateTargetFolder(const QString& folderPath, const QString& classPath, QString& error,
                               int standardFolder = 0);
  void SelectCurrentStore();
  void ClearCurrentStore();
  // The names of the root folder's sub-folders; true also when there is none, false when they
  // could not be listed.
  bool ListRootSubfolders(QString& error, QStringList& names);
  bool SelectRootSubfolder(QString& error, const QString& name);

  // --- mailbox listings
  QString GetExchangeServerName();
  unsigned char ListAddressBookMailboxes(QString& error, ST_EXCHANGE_LIST** groups, unsigned char fallback);
  unsigned char ListFallbackAddressBookMailboxes(QString& error, ST_EXCHANGE_LIST** groups);
  unsigned char ListProfileStores(QString& error, ST_EXCHANGE_LIST** groups);
  unsigned char ListServerMailboxes(QString& error, ST_EXCHANGE_LIST** groups);

  // --- mailbox records as targets
  // The directory name and home server of the current record's address, from the address book.
  // Where two entries hold that address (letter case aside) neither is taken: *refusal names both.
  unsigned char ResolveMailboxDN(QString& mailboxDN, QString& homeServer, QString& serverName,
                                 QString* refusal = nullptr);
  unsigned char OpenMailboxArchiveStore(QString& error);
  bool GetExchangeStoreHelper(QString& error, HWND parent);
  bool GetProfileMailboxStore(QString& error, HWND parent);
  bool GetDelegateOtherMailboxStore(QString& error, HWND parent);
  bool GetDelegateMailboxStore(QString& error, HWND parent);
  bool GetSharedMailboxStore(QString& error, HWND parent);
  bool GetAddAndDelegateMailboxStore(QString& error, HWND parent);
  bool GetAddAndOtherDelegateMailboxStore(QString& error, HWND parent);
  bool GetProfileSMTPMailboxStore(QString& error, HWND parent, const QString& mailboxDN, const QString& serverName);
  bool GetSMTPMailboxStore(QString& error, HWND parent, const QString& mailboxDN, const QString& serverName);
  bool GetDNMailboxStore(QString& error, HWND parent);
  bool GetProfileStoreByEntryID(QString& error, HWND parent);
  unsigned char SetMailboxDetail(QString& error, HWND parent, ST_MAILBOX_DETAIL* mailbox, QString serverName);
  void ClearStoreNames();

  // --- profiles and account dialogs
  // False when no session could be made. A listing may still set error to a notice for the user
  // (a profile file set aside as damaged, listing no profile).
  bool ListProfiles(QStringList& names, QString& defaultName, QString& error);
  bool EditProfile(const QString& profileName, QString& error, HWND parent);
  bool NewProfile(QString& profileName, QString& error, HWND parent);

 private:
  enum class NamePassOrder { DisplayNameFirst, EmailFirst };

  bool CreateSession(QString& text);
  bool ProfileLogonCall(const QString& profileName, int sixth, HWND parent, QString& text);
  void Resolve(HWND parent, QString& error, QString& rootText, bool checkUser,
               DispatchDriver* heldUntilStore = nullptr);
  void ProfileFallback(int sixth, QString& error, QString* fallbackText, HWND parent,
                       const QString& requestedMailbox);
  void FallBackAfterFailedLogon(QString& error, HWND parent, const QString& requestedMailbox);
  void ForgetProvisionalStoreName();
  bool HostedLogonCall(const QString& smtpAddress, const QString& password, const QString& imapServer, QString& error);
  bool PutSessionOption(DISPID dispid, const Variant& value, QString* error);
  bool FetchStores(QString* error);
  DispatchDriver OpenStoreAt(int position, int openFlags, QString* error);
  void ReadRootFolder(DispatchDriver& store, bool fallbackOnEmptyName, bool inboxStep, bool finalCheck,
                      QString& error);
  bool NameMatchesArchive(const QString& storeName) const;
  bool FinishStore(DispatchDriver& slot, QString& error);
  bool NamePasses(DispatchDriver& slot, NamePassOrder order, QString& error);
  bool OpenOtherUserStore(DispatchDriver& slot, QString& error);
  bool StoreByHelperEntryID(DispatchDriver& slot, const QString& dn, const QString& serverName, QString& error,
                            HWND parent);
  int ListAddressBookContainer(DISPID container, QString& error, ST_EXCHANGE_LIST** groups, bool& added);
  void ApplyStoreKindRule(DispatchDriver& slot, QString& error);
  bool ProfileSessionPreamble(QString& error);
  static bool SameMailbox(const ST_MAILBOX_DETAIL& a, const ST_MAILBOX_DETAIL& b);
  static bool AddressMatches(const QString& requested, const QString& address, const QString& name);
  void Release(DispatchDriver& driver);

  QString m_strUserAddress;
  QString m_strUserName;
  unsigned char m_bUserRead = 0;
  bool m_bUserOk = false;  // the answer of the last current-user read, repeated while m_bUserRead is 1
  QString m_strMailboxDN;
  unsigned char m_bMailboxSet = 0;
  QString m_strStoreServerText;
  std::unique_ptr<CTargetStoreEngine> m_engine;
  QString m_strExchangeServerName;
  QString m_strGivenServerName;
  int m_nMailboxLookupKind = kLookupOnPremises;
  unsigned char m_bStoreFound = 0;
  ST_MAILBOX_DETAIL* m_pMailbox = nullptr;
  ST_MAILBOX_DETAIL m_currentMailboxCopy;  // the fields of m_pMailbox when it was made current
  QString m_strTargetStoreNameCache;
  DispatchDriver m_session;
  // StopTraffic comes from the window's thread while a logon on another makes or drops the
  // session: the session it reaches is kept apart, under its own lock, with the stop, which a
  // session made later meets too.
  std::mutex m_trafficMutex;
  DispatchDriver m_trafficSession;
  bool m_trafficStopped = false;
  DispatchDriver m_exchangeStoreHelper;
  DispatchDriver m_stores;
  int m_nTargetMode = kTargetMailbox;
  DispatchDriver m_defaultStore;
  DispatchDriver m_profileMailboxStore;
  DispatchDriver m_exchangeMailboxStore;
  DispatchDriver m_publicStore;
  DispatchDriver m_archiveStore;
  DispatchDriver m_rootFolder;
  QString m_strStoreName;
  QString m_strOutlookVersion;
};
