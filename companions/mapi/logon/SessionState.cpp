/*
 * Guards one session's logon state behind a single mutex: the profile name, the stores, the
 * account and the gate of the logon last begun. Every accessor copies the state under the lock and
 * returns the copy. Methods that call into an ImapLogonGate or a PstStore take the shared pointers
 * under the lock and make the calls after releasing it, so those calls never run with m_mutex
 * held. StopTraffic's flag is remembered so that a later BeginLogon applies it.
 */
#include "companions/mapi/logon/SessionState.h"

#include "companions/mapi/objects/EntryIds.h"

namespace mapi {

// A mailbox store reports its own identifier, while a PST store's identifier is built from its
// path, so two entries for the same path compare equal in SameBackend. When mailbox is unset, pst
// must be set.
QByteArray SessionStore::EntryId() const {
  return mailbox ? mailbox->EntryId() : StoreEntryId(StoreIdKind::PstFile, pst->Path());
}

bool SessionState::LoggedOn() const {
  std::lock_guard lock(m_mutex);
  return m_loggedOn;
}

QString SessionState::ProfileName() const {
  std::lock_guard lock(m_mutex);
  return m_profile;
}

void SessionState::SetLoggedOn(const QString& profile, std::vector<SessionStore> stores,
                               std::optional<SessionAccount> account) {
  std::lock_guard lock(m_mutex);
  m_loggedOn = true;
  m_profile = profile;
  m_stores = std::move(stores);
  m_account = std::move(account);
}

std::optional<SessionAccount> SessionState::Account() const {
  std::lock_guard lock(m_mutex);
  return m_account;
}

// Both gates receive the flag: the account's for live traffic, and the last logon's in case a
// logon is still running. The flag itself is kept so that BeginLogon can apply it.
void SessionState::StopTraffic(bool stopped) {
  std::shared_ptr<ImapLogonGate> gates[2];
  {
    std::lock_guard lock(m_mutex);
    m_trafficStopped = stopped;
    gates[0] = m_account ? m_account->imap.logonGate : nullptr;
    gates[1] = m_logonGate;
  }
  for (const auto& gate : gates)
    if (gate) gate->Stop(stopped);
}

// Prefers the logged-on account's gate and falls back to the logon gate only when no account is
// set.
std::optional<ImapLogonGate::LookWait> SessionState::LongestLook() const {
  std::shared_ptr<ImapLogonGate> gate;
  {
    std::lock_guard lock(m_mutex);
    // While the logon runs its gate tells the waits for the server's greeting.
    gate = m_account ? m_account->imap.logonGate : m_logonGate;
  }
  return gate ? gate->LongestLook() : std::nullopt;
}

// Chooses the gate the same way LongestLook does.
std::vector<std::pair<QString, QString>> SessionState::TakeServerAlerts() {
  std::shared_ptr<ImapLogonGate> gate;
  {
    std::lock_guard lock(m_mutex);
    gate = m_account ? m_account->imap.logonGate : m_logonGate;
  }
  return gate ? gate->TakeAlerts() : std::vector<std::pair<QString, QString>>();
}

void SessionState::BeginLogon(const std::shared_ptr<ImapLogonGate>& gate) {
  bool stopped = false;
  {
    std::lock_guard lock(m_mutex);
    m_logonGate = gate;
    stopped = m_trafficStopped;
  }
  // Stop is called outside the lock. A null gate clears the remembered logon gate.
  if (gate && stopped) gate->Stop(true);
}

// m_logonGate and the stop flag are left as they are, so a stop outlasts a log off.
void SessionState::LogOff() {
  std::vector<SessionStore> stores;
  {
    std::lock_guard lock(m_mutex);
    m_loggedOn = false;
    m_profile.clear();
    m_account.reset();
    // The stores are moved out under the lock and flushed after it is released, so PST writes do
    // not block other callers of this object.
    stores.swap(m_stores);
  }
  for (const SessionStore& s : stores)
    if (s.pst) s.pst->Flush(nullptr);
}

std::vector<SessionStore> SessionState::Stores() const {
  std::lock_guard lock(m_mutex);
  return m_stores;
}

// Matching is by entry identifier. On a match, the existing entry is returned with its own kind
// and isDefault, not the caller's.
SessionStore SessionState::AddStore(const SessionStore& store) {
  std::lock_guard lock(m_mutex);
  for (const SessionStore& s : m_stores)
    if (s.SameBackend(store)) return s;
  m_stores.push_back(store);
  return store;
}

void SessionState::RemoveStore(const SessionStore& store) {
  std::lock_guard lock(m_mutex);
  // Removes every entry with the same backend, not just the first.
  std::erase_if(m_stores, [&](const SessionStore& s) { return s.SameBackend(store); });
}

}  // namespace mapi
