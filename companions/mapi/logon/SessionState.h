#pragma once
// What a session object knows: whether it is logged on, to which profile, and its stores in the
// order the store collection shows them.

#include "companions/mapi/stores/MailboxStore.h"
#include "companions/mapi/stores/MapiDirectory.h"
#include "companions/mapi/stores/PstStore.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mapi {

// Store kinds as the store object reports them.
constexpr int kStorePstAnsi = 1;
constexpr int kStorePstUnicode = 2;

// One store of a session: a PST file or a live mailbox.
struct SessionStore {
  std::shared_ptr<PstStore> pst;
  int kind = kStorePstUnicode;
  bool isDefault = false;
  std::shared_ptr<MailboxStore> mailbox;

  QString DisplayName() const { return mailbox ? mailbox->DisplayName() : pst->DisplayName(); }
  QByteArray EntryId() const;
  bool SameBackend(const SessionStore& other) const { return EntryId() == other.EntryId(); }
};

// The live-mailbox account of a logged-on session; the password lives here for the session only.
struct SessionAccount {
  ImapAccount imap;
  QString address;
  QString name;
  QString archivePrefix = QStringLiteral("Archive/");
  QStringList extraMailboxes;  // other users' mailboxes the profile opens too
  std::vector<ImapNamespace> namespaces;  // as the server answered at logon
  std::shared_ptr<MapiDirectory> directory;  // none for hosted mailboxes
};

class SessionState {
 public:
  bool LoggedOn() const;
  QString ProfileName() const;
  void SetLoggedOn(const QString& profile, std::vector<SessionStore> stores,
                   std::optional<SessionAccount> account = std::nullopt);
  std::optional<SessionAccount> Account() const;
  // The user's Stop of the session's live traffic (StopTraffic): the logged-on account's gate,
  // and that of a logon under way, which has no account yet. A logon that begins while stopped
  // is stopped at once.
  void StopTraffic(bool stopped);
  // The look into a folder of the logged-on account's stores waiting the longest for the server,
  // or a wait for its greeting, also in a logon under way (ImapLogonGate::LongestLook).
  std::optional<ImapLogonGate::LookWait> LongestLook() const;
  // The mail server's alerts met by the logged-on account's connections, or a logon's under way,
  // as (endpoint, text), handed over once (ImapLogonGate::TakeAlerts).
  std::vector<std::pair<QString, QString>> TakeServerAlerts();
  // A logon begins with the account's gate.
  void BeginLogon(const std::shared_ptr<ImapLogonGate>& gate);
  // Forgets the logon and the stores (flushed first).
  void LogOff();

  std::vector<SessionStore> Stores() const;
  // Adds a store unless the same backend is there already; returns its entry.
  SessionStore AddStore(const SessionStore& store);
  void RemoveStore(const SessionStore& store);

 private:
  mutable std::mutex m_mutex;
  bool m_loggedOn = false;
  QString m_profile;
  std::vector<SessionStore> m_stores;
  std::optional<SessionAccount> m_account;
  std::shared_ptr<ImapLogonGate> m_logonGate;  // of the last logon begun
  bool m_trafficStopped = false;
};

}  // namespace mapi
