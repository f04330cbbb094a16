// Logons of the target mailbox session: by profile, by Exchange mailbox, by credentials, and the
// profile fallback that lets the user choose a profile when the first attempt found no root.

#include "mailstore/TargetMailboxSession.h"


#include "mailstore/TargetSessionCalls.h"

using namespace target_session;

namespace {

// The ProgID and CLSID that CreateSession hands to CreateComObject for the session object it
// stores in m_session.
const QString kSessionProgId = QStringLiteral("Redemption.RDOSession");
const QString kSessionClsid = QStringLiteral("{29AB7A12-B531-450E-8F7A-EA94C2F3C05F}");

}  // namespace

// The object is made inside ComCallGuard. text is set only when the guard reports a failure or
// creation left a message, so on a clean success the caller's text stays as it was. Only a
// successful creation calls NoteSessionMade, which lets a stop asked for earlier reach the new
// session.
bool CTargetMailboxSession::CreateSession(QString& text) {
  bool created = false;
  QString createText;
  const ComCallOutcome outcome = ComCallGuard(
      [&] { created = CreateComObject(m_session, kSessionProgId, kSessionClsid, &createText); }, &createText);
  if (outcome != ComCallOutcome::Ok || !createText.isEmpty()) text = createText;
  if (outcome == ComCallOutcome::Ok && created) NoteSessionMade();
  return outcome == ComCallOutcome::Ok && created;
}

bool CTargetMailboxSession::PutSessionOption(DISPID dispid, const Variant& value, QString* error) {
  return Put(m_session, dispid, value, error);
}

// Option errors are ignored here. The store name is cached only while none is known, so a name set
// earlier survives later calls.
void CTargetMailboxSession::ApplySessionOptions(HWND parent) {
  if (!m_session) return;
  PutSessionOption(dispid::kOptionA, Variant(false), nullptr);
  PutSessionOption(dispid::kOptionB, Variant(false), nullptr);
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
  if (m_strStoreName.isEmpty()) CacheTargetStoreName();
}

// The arguments are the profile name, an empty second argument, two fixed 1 values, the parent
// window and sixth. The result is Guarded's, and its message goes to text.
bool CTargetMailboxSession::ProfileLogonCall(const QString& profileName, int sixth, HWND parent, QString& text) {
  return Guarded(
      [&] {
        m_session.InvokeHelper(dispid::kLogon, DISPATCH_METHOD,
                               {Variant(profileName), Variant(QString()), Variant(1), Variant(1), WindowArg(parent),
                                Variant(sixth)});
      },
      &text);
}

// This is the common tail of every logon once its logon call has succeeded. heldUntilStore is
// released right after the target store lookup, whether a store was found or not. Callers pass
// error as rootText too, so a root folder message lands in the same string. The current user is
// checked only when checkUser is set.
void CTargetMailboxSession::Resolve(HWND parent, QString& error, QString& rootText, bool checkUser,
                                    DispatchDriver* heldUntilStore) {
  ApplySessionOptions(parent);
  const bool storeFound = ResolveTargetStore(error);
  if (heldUntilStore) Release(*heldUntilStore);
  if (!storeFound) return;
  ForgetProvisionalStoreName();
  ResolveRootFolder(rootText);
  if (checkUser) CheckCurrentUser(error, 0);
}

// The session options cache the default store's name before the target store is known; a public
// folder or archive target is named after its own store instead.
void CTargetMailboxSession::ForgetProvisionalStoreName() {
  // Every mode except the four public folder and archive modes keeps the cached name. For example,
  // kTargetArchive (3) clears it, while kTargetMailbox (1) keeps it.
  const bool ownStore = m_nTargetMode != kTargetPublicFolder && m_nTargetMode != kTargetOffice365PublicFolder &&
                        m_nTargetMode != kTargetArchive && m_nTargetMode != kTargetOffice365Archive;
  if (!ownStore) ClearStoreNames();
}

bool CTargetMailboxSession::AddressMatches(const QString& requested, const QString& address, const QString& name) {
  // Both sides are trimmed and compared without regard to case, and an empty or blank request
  // matches any mailbox.
  const QString want = requested.trimmed();
  if (want.isEmpty()) return true;
  const QString have = address.trimmed();
  if (have.compare(want, Qt::CaseInsensitive) == 0) return true;
  // A mailbox asked for by its alias or name (no "@") may match the user's name or local part.
  if (want.contains(QLatin1Char('@'))) return false;
  // section(0, 0) yields the text before the first '@', or the whole address when it has no '@'.
  return name.trimmed().compare(want, Qt::CaseInsensitive) == 0
      || have.section(QLatin1Char('@'), 0, 0).compare(want, Qt::CaseInsensitive) == 0;
}

// fallbackText null: the session creation's text is dropped and the other texts go to error;
// otherwise the creation, logon and root texts go to *fallbackText.
void CTargetMailboxSession::ProfileFallback(int sixth, QString& error, QString* fallbackText, HWND parent,
                                            const QString& requestedMailbox) {
  // After the user's stop no profile is offered to choose: the logon ends with its own reason.
  if (TrafficStopped()) return;
  // The user has to be read again for the profile that is chosen now. Reset also drops the old
  // session, its stores and the cached user answer.
  m_bUserRead = 0;
  QString dropped;
  QString& creationText = fallbackText ? *fallbackText : dropped;
  QString& text = fallbackText ? *fallbackText : error;
  // Clearing the buffer first keeps text from an earlier call out of what LogonHostedMailbox
  // appends.
  if (fallbackText) fallbackText->clear();
  Reset();
  ClearStoreNames();
  if (!CreateSession(creationText)) return;
  PutSessionOption(dispid::kOptionD, Variant(true), nullptr);
  // An empty profile name is passed here. sixth is 1 when called from FallBackAfterFailedLogon and
  // 0 when called from LogonHostedMailbox.
  if (!ProfileLogonCall(QString(), sixth, parent, text)) return;
  ApplySessionOptions(parent);
  if (!ResolveTargetStore(error)) return;
  ForgetProvisionalStoreName();
  ResolveRootFolder(text);
  // afterFallback 1 makes a refusal overwrite error with the Exchange Online profile message.
  if (!CheckCurrentUser(error, 1)) return;
  // The chosen profile must reach the mailbox that was asked for, never another one.
  if (m_rootFolder && !AddressMatches(requestedMailbox, m_strUserAddress, m_strUserName)) {
    // Releasing the root folder is what makes the calling logon fail, since every logon returns
    // whether a root folder is held.
    Release(m_rootFolder);
    error = QStringLiteral("The selected Outlook profile does not belong to the mailbox %1. Please select the "
                           "Outlook profile of this mailbox.")
                .arg(requestedMailbox.trimmed());
  }
}

bool CTargetMailboxSession::LogonProfile(const QString& profileName, QString& error, HWND parent, const QString&,
                                         const QString&) {
  // Close drops any earlier session and its stores first. Clearing the store names keeps a name
  // cached for an earlier target from being reused.
  Close();
  ClearStoreNames();
  if (!CreateSession(error)) return false;
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
  // The parent window is set both before and after the logon call. Resolve runs without the user
  // check, and both of its texts go to error.
  if (ProfileLogonCall(profileName, 1, parent, error)) {
    PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
    Resolve(parent, error, error, false);
  }
  return static_cast<bool>(m_rootFolder);
}

bool CTargetMailboxSession::LogonProfileForMailboxList(const QString& profileName, QString& error, HWND parent) {
  // The mode is set before Close; the shown Close does not reset it.
  m_nTargetMode = kTargetProfileMailboxList;
  Close();
  ClearStoreNames();
  if (!CreateSession(error)) return false;
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
  PutSessionOption(dispid::kOptionC, Variant(false), nullptr);
  if (ProfileLogonCall(profileName, 1, parent, error)) {
    PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
    Resolve(parent, error, error, false);
  }
  return static_cast<bool>(m_rootFolder);
}

bool CTargetMailboxSession::LogonExchangeMailbox(const QString& serverName, const QString& mailboxName,
                                                 QString& error, HWND parent) {
  // The user fields are cleared before the argument check, so even a call refused for an empty
  // server or mailbox leaves no user from an earlier logon.
  m_strUserAddress.clear();
  m_strUserName.clear();
  m_bUserRead = 0;
  if (serverName.isEmpty() || mailboxName.isEmpty()) return false;
  Close();
  ClearStoreNames();
  if (!CreateSession(error)) return false;
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
  PutSessionOption(dispid::kOptionC, Variant(false), nullptr);
  const bool loggedOn = Guarded(
      [&] {
        // The mailbox name comes before the server name in this call.
        m_session.InvokeHelper(dispid::kLogonExchangeMailbox, DISPATCH_METHOD,
                               {Variant(mailboxName), Variant(serverName)});
      },
      &error);
  if (loggedOn) {
    PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
    Resolve(parent, error, error, true);
  }
  // Any failure after session creation goes to the profile fallback, including a refused logon, a
  // missing store or a user without an address. A failed creation has already returned above,
  // without a fallback.
  if (!m_rootFolder) FallBackAfterFailedLogon(error, parent, mailboxName);
  return static_cast<bool>(m_rootFolder);
}

// The profile fallback after a logon that failed: where it fails too, the first logon's reason
// (a refused password, an unknown server) stays first, the fallback's follows.
void CTargetMailboxSession::FallBackAfterFailedLogon(QString& error, HWND parent, const QString& requestedMailbox) {
  // For example, if the first logon left "unknown server" and the fallback left "no profile",
  // error ends as the first with the second appended. If the fallback finds a root folder, or the
  // first logon left no text, error holds only the fallback's text.
  const QString first = error.trimmed();
  error.clear();
  ProfileFallback(1, error, nullptr, parent, requestedMailbox);
  if (m_rootFolder || first.isEmpty()) return;
  const QString fallback = error;
  error = first;
  if (!fallback.isEmpty()) AppendMessage(error, fallback);
}

bool CTargetMailboxSession::HostedLogonCall(const QString& smtpAddress, const QString& password, const QString& imapServer,
                                            QString& error) {
  // The address is passed twice, followed by the password. The chosen server becomes a fourth
  // argument only when it is given.
  VariantList args{Variant(smtpAddress), Variant(smtpAddress), Variant(password)};
  if (!imapServer.isEmpty()) args.push_back(Variant(imapServer));
  return Guarded([&] { m_session.InvokeHelper(dispid::kLogonHostedExchangeMailbox, DISPATCH_METHOD, args); },
      &error);
}

bool CTargetMailboxSession::LogonExchangeByCredentials(const QString& serverName, const QString& smtpAddress,
                                                       const QString& password, QString& error, HWND parent,
                                                       const QString& imapServer) {
  m_strUserAddress.clear();
  m_strUserName.clear();
  m_bUserRead = 0;
  if (serverName.isEmpty() || smtpAddress.isEmpty() || password.isEmpty()) return false;
  Close();
  ClearStoreNames();
  if (!CreateSession(error)) return false;
  // Errors from these two options are written to error and then cleared, so they never reach the
  // caller.
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), &error);
  PutSessionOption(dispid::kOptionC, Variant(false), &error);
  error.clear();
  PutSessionOption(dispid::kOptionD, Variant(true), nullptr);
  if (HostedLogonCall(smtpAddress, password, imapServer, error)) {
    PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
    // The default inbox is fetched and its name is read, with errors ignored, before the store
    // lookup. Resolve releases it once ResolveTargetStore has returned.
    DispatchDriver inbox =
        Object(m_session, dispid::kGetDefaultFolder, DISPATCH_METHOD, {Variant(kInboxFolder)}, nullptr);
    if (inbox) GetText(inbox, dispid::kFolderName, nullptr);
    Resolve(parent, error, error, true, &inbox);
    Release(inbox);
  }
  if (!m_rootFolder) FallBackAfterFailedLogon(error, parent, smtpAddress);
  return static_cast<bool>(m_rootFolder);
}

bool CTargetMailboxSession::LogonHostedMailbox(const QString& smtpAddress, const QString& password, QString& error,
                                               HWND parent, const QString& imapServer) {
  m_strUserAddress.clear();
  m_strUserName.clear();
  m_bUserRead = 0;
  // Without a password the stand-in signs in to Exchange Online with OAuth 2.
  if (smtpAddress.isEmpty()) return false;
  Close();
  ClearStoreNames();
  if (!CreateSession(error)) return false;
  // Errors from these options stay in error here; they are not cleared as they are in
  // LogonExchangeByCredentials.
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), &error);
  PutSessionOption(dispid::kOptionC, Variant(false), &error);
  PutSessionOption(dispid::kOptionD, Variant(true), nullptr);
  if (HostedLogonCall(smtpAddress, password, imapServer, error)) {
    PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
    Resolve(parent, error, error, true);
  }
  QString fallbackText;
  // The fallback runs with sixth 0 and its own text buffer, so error keeps the hosted logon's
  // texts. The fallback's creation, logon and root texts are appended only when it also finds no
  // root folder.
  if (!m_rootFolder) ProfileFallback(0, error, &fallbackText, parent, smtpAddress);
  if (!m_rootFolder && !fallbackText.isEmpty()) AppendMessage(error, fallbackText);
  return static_cast<bool>(m_rootFolder);
}
