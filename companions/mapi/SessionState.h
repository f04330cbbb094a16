#pragma once
// What a session object knows: whether it is logged on, to which profile, and its stores in the
// order the store collection shows them.

#include "companions/mapi/PstStore.h"

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

namespace mapi {

// Store kinds as the store object reports them.
constexpr int kStorePstAnsi = 1;
constexpr int kStorePstUnicode = 2;

struct SessionStore {
  std::shared_ptr<PstStore> pst;
  int kind = kStorePstUnicode;
  bool isDefault = false;
};

class SessionState {
 public:
  bool LoggedOn() const;
  QString ProfileName() const;
  void SetLoggedOn(const QString& profile, std::vector<SessionStore> stores);
  // Forgets the logon and the stores (flushed first).
  void LogOff();

  std::vector<SessionStore> Stores() const;
  // Adds a store unless the same backend is there already; returns its entry.
  SessionStore AddStore(const SessionStore& store);
  void RemoveStore(const std::shared_ptr<PstStore>& store);

 private:
  mutable std::mutex m_mutex;
  bool m_loggedOn = false;
  QString m_profile;
  std::vector<SessionStore> m_stores;
};

}  // namespace mapi
