/*
 * Manages the lifetime of the target session. Each session gets its own store engine, and the
 * destructor closes the session. Close releases every store and folder object, logs off, and drops
 * the session. Stop requests from another thread pass through m_trafficMutex and m_trafficSession:
 * NoteSessionMade sets that second reference and Close releases it under the lock, so StopTraffic,
 * LookWait and TakeServerAlerts either reach a live session or skip the call. The current-user
 * answer is cached for each logon attempt. Duplicate checks and profile removal are forwarded to
 * the engine.
 */
#include "mailstore/TargetMailboxSession.h"

#include "mailstore/TargetSessionCalls.h"
#include "mailstore/TargetStoreEngine.h"

using namespace target_session;

CTargetMailboxSession::CTargetMailboxSession() : m_engine(std::make_unique<CTargetStoreEngine>()) {}

CTargetMailboxSession::~CTargetMailboxSession() { Close(); }

void CTargetMailboxSession::Release(DispatchDriver& driver) { CTargetStoreEngine::SafeReleaseDispatch(driver); }

void CTargetMailboxSession::Close() {
  m_pMailbox = nullptr;
  m_bMailboxSet = 0;
  m_engine->ResetTarget();
  for (DispatchDriver* slot : {&m_rootFolder, &m_exchangeStoreHelper, &m_exchangeMailboxStore, &m_publicStore,
                               &m_archiveStore, &m_profileMailboxStore, &m_defaultStore, &m_stores})
    Release(*slot);
  // Logoff is tried only when a session exists, and its failure is ignored. The traffic reference
  // is released under the lock before the session itself, so StopTraffic never calls into a
  // dropped session.
  if (m_session) {
    Guarded([&] { m_session.InvokeHelper(dispid::kLogoff, DISPATCH_METHOD); }, nullptr);
    {
      std::lock_guard lock(m_trafficMutex);
      Release(m_trafficSession);
    }
    Release(m_session);
  }
}

void CTargetMailboxSession::StopTraffic(bool stopped) {
  std::lock_guard lock(m_trafficMutex);
  // The stop is recorded even when no session exists, and NoteSessionMade passes it on to the next
  // session made.
  m_trafficStopped = stopped;
  if (m_trafficSession)
    Guarded([&] { m_trafficSession.InvokeHelper(dispid::kStopTraffic, DISPATCH_METHOD, {Variant(stopped)}); }, nullptr);
}

bool CTargetMailboxSession::TrafficStopped() {
  std::lock_guard lock(m_trafficMutex);
  return m_trafficStopped;
}

VariantList CTargetMailboxSession::LookWait() {
  std::lock_guard lock(m_trafficMutex);
  Variant look;
  // The property is read under the lock, so Close cannot release the session in the middle of the
  // read.
  if (m_trafficSession)
    Guarded([&] { look = m_trafficSession.GetProperty(dispid::kLookWait); }, nullptr);
  return look.ToArray();
}

std::vector<std::pair<QString, QString>> CTargetMailboxSession::TakeServerAlerts() {
  std::lock_guard lock(m_trafficMutex);
  Variant alerts;
  if (m_trafficSession)
    Guarded([&] { alerts = m_trafficSession.GetProperty(dispid::kServerAlerts); }, nullptr);
  std::vector<std::pair<QString, QString>> taken;
  for (const Variant& alert : alerts.ToArray()) {
    const VariantList& fields = alert.ToArray();
    // Entries with fewer than two fields are skipped. Of every other entry, only the first two
    // fields are kept, as server and text.
    if (fields.size() >= 2) taken.emplace_back(fields[0].ToString(), fields[1].ToString());
  }
  return taken;
}

void CTargetMailboxSession::NoteSessionMade() {
  std::lock_guard lock(m_trafficMutex);
  // m_trafficSession is set from m_session. A stop asked for before the session existed is sent to
  // it at once.
  m_trafficSession = m_session;
  if (m_trafficStopped && m_trafficSession)
    Guarded([&] { m_trafficSession.InvokeHelper(dispid::kStopTraffic, DISPATCH_METHOD, {Variant(true)}); }, nullptr);
}

void CTargetMailboxSession::Reset() {
  m_strUserAddress.clear();
  m_strUserName.clear();
  m_bUserRead = 0;
  // Clearing the cached answer makes the next CheckCurrentUser read the user again.
  m_bUserOk = false;
  Close();
}

bool CTargetMailboxSession::CheckCurrentUser(QString& error, unsigned char afterFallback) {
  // With afterFallback 1 the message always replaces error; otherwise an existing error is kept,
  // and only an empty one gets the creation message. In both cases the root folder is released,
  // which fails the logon.
  const auto refuse = [&] {
    if (afterFallback == 1)
      error = QStringLiteral("Please select exchange online outlook profile");
    else if (error.isEmpty())
      error = QStringLiteral("Outlook profile Creation Failed");
    Release(m_rootFolder);
    return false;
  };
  // The user is read once per logon attempt; a repeated check gives the first check's answer
  // (a user found without an address stays refused).
  if (m_bUserRead == 1) return m_bUserOk ? true : (m_session ? refuse() : false);
  m_bUserRead = 1;
  m_bUserOk = false;
  if (!m_session) {
    m_strUserAddress.clear();
    m_strUserName.clear();
    return false;
  }
  DispatchDriver user = GetObject(m_session, dispid::kCurrentUser, &error);
  m_strUserAddress.clear();
  m_strUserName.clear();
  if (user) {
    m_strUserAddress = GetText(user, dispid::kEntryAddress, &error);
    if (user) m_strUserName = GetText(user, dispid::kEntryName, &error);
  }
  Release(user);
  // An empty or unreadable address refuses the user, even when a name was read.
  if (m_strUserAddress.isEmpty()) return refuse();
  m_bUserOk = true;
  return true;
}

unsigned char CTargetMailboxSession::IsDuplicateInTarget(const QString& messageId, const QString& markerKey,
                                                         const QString& tableName) {
  // The items are copied through engines of the writer threads, so this engine fetches the
  // target folder's Items itself; a register in query mode asks them.
  m_engine->GetTargetItems();
  return m_engine->CheckDuplicate(messageId, markerKey, tableName) ? 1 : 0;
}

unsigned char CTargetMailboxSession::IsDuplicateInTarget(const QString& contentKey, const QString& olderId,
                                                         const QString& olderKey, const QString& tableName) {
  m_engine->GetTargetItems();
  return m_engine->CheckDuplicate(contentKey, olderId, olderKey, tableName) ? 1 : 0;
}

unsigned char CTargetMailboxSession::RemoveProfile(const QString& profileName) {
  return m_engine->RemoveProfileByName(profileName) ? 1 : 0;
}

void NewExchangeList(ST_EXCHANGE_LIST** groups) {
  // A null pointer-to-pointer is ignored, and a list already held is freed before a new empty list
  // replaces it.
  if (!groups) return;
  if (*groups) FreeExchangeList(groups);
  *groups = new ST_EXCHANGE_LIST;
}
