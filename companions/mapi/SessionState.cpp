/*
 * Keeps a session's logon flag, profile name and store list under one mutex; getters return copies
 * taken under the lock.
 */
#include "companions/mapi/SessionState.h"

namespace mapi {

bool SessionState::LoggedOn() const {
  std::lock_guard lock(m_mutex);
  return m_loggedOn;
}

QString SessionState::ProfileName() const {
  std::lock_guard lock(m_mutex);
  return m_profile;
}

void SessionState::SetLoggedOn(const QString& profile, std::vector<SessionStore> stores) {
  std::lock_guard lock(m_mutex);
  m_loggedOn = true;
  m_profile = profile;
  m_stores = std::move(stores);
}

void SessionState::LogOff() {
  std::vector<SessionStore> stores;
  {
    std::lock_guard lock(m_mutex);
    m_loggedOn = false;
    m_profile.clear();
    stores.swap(m_stores);
  }
  // Flushing runs after the lock is released, so other callers do not wait on the flushes.
  for (const SessionStore& s : stores) s.pst->Flush(nullptr);
}

std::vector<SessionStore> SessionState::Stores() const {
  std::lock_guard lock(m_mutex);
  return m_stores;
}

SessionStore SessionState::AddStore(const SessionStore& store) {
  std::lock_guard lock(m_mutex);
  for (const SessionStore& s : m_stores)
    if (s.pst == store.pst) return s;
  m_stores.push_back(store);
  return store;
}

void SessionState::RemoveStore(const std::shared_ptr<PstStore>& store) {
  std::lock_guard lock(m_mutex);
  // Removes every entry with that backend; an absent store changes nothing.
  std::erase_if(m_stores, [&](const SessionStore& s) { return s.pst == store; });
}

}  // namespace mapi
