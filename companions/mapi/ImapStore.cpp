#include "companions/mapi/ImapStore.h"

#include "companions/mapi/ImapNames.h"

namespace mapi {

ImapStore::ImapStore(ImapAccount account, int maxConnections, QByteArray namespacePrefix, QList<QByteArray> hiddenPrefixes,
                     bool userMailboxRoot)
    : m_account(std::move(account)),
      m_max(std::max(1, maxConnections)),
      m_prefix(std::move(namespacePrefix)),
      m_hidden(std::move(hiddenPrefixes)),
      m_userMailboxRoot(userMailboxRoot),
      m_inboxAtTop(m_prefix.isEmpty() || userMailboxRoot) {}

ImapStore::~ImapStore() {
  for (auto& connection : m_idle) connection->Logout();
}

std::unique_ptr<ImapConnection> ImapStore::Acquire(MapiFailure* failure) {
  {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [&] { return !m_idle.empty() || m_open < m_max; });
    if (!m_idle.empty()) {
      auto connection = std::move(m_idle.front());
      m_idle.pop_front();
      return connection;
    }
    ++m_open;
  }
  auto connection = std::make_unique<ImapConnection>();
  if (connection->Open(m_account, failure)) return connection;
  std::lock_guard lock(m_mutex);
  --m_open;
  m_available.notify_one();
  return nullptr;
}

void ImapStore::Release(std::unique_ptr<ImapConnection> connection) {
  std::lock_guard lock(m_mutex);
  if (connection && connection->Healthy())
    m_idle.push_back(std::move(connection));
  else
    --m_open;  // a dead link is dropped; the next caller opens a fresh one
  m_available.notify_one();
}

QChar ImapStore::Delimiter(MapiFailure* failure) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_delimiter.isNull()) return m_delimiter;
  }
  auto connection = Acquire(failure);
  if (!connection) return {};
  const auto entries = connection->List("", "", failure);
  Release(std::move(connection));
  if (!entries) return {};
  std::lock_guard lock(m_mutex);
  m_delimiter = entries->empty() ? QLatin1Char('.') : entries->front().delimiter;
  return m_delimiter;
}

QByteArray ImapStore::MailboxName(const QStringList& path) {
  const QChar delimiter = Delimiter(nullptr);
  QStringList levels;
  for (const QString& name : path)
    levels << (levels.isEmpty() && m_inboxAtTop && name.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("INBOX")
                   : EscapeFolderName(name, delimiter.isNull() ? QLatin1Char('.') : delimiter));
  if (levels.isEmpty()) return m_prefix.endsWith(delimiter.toLatin1()) ? m_prefix.chopped(1) : m_prefix;
  return m_prefix + EncodeModifiedUtf7(levels.join(delimiter.isNull() ? QLatin1Char('.') : delimiter));
}

bool ImapStore::GetOrCreateFolder(const QStringList& path, MapiFailure* failure) {
  if (Delimiter(failure).isNull()) return false;
  auto connection = Acquire(failure);
  if (!connection) return false;
  bool ok = true;
  for (int depth = 1; depth <= path.size() && ok; ++depth) {
    const QByteArray name = MailboxName(path.mid(0, depth));
    const auto existing = connection->List("", name, failure);
    // "%" and "*" in a name are wildcards to LIST: only the exact name counts.
    if (!existing) {
      ok = false;
    } else if (std::none_of(existing->begin(), existing->end(), [&](const ImapListEntry& e) { return e.name == name; })) {
      MapiFailure created{};
      if (!connection->Create(name, &created) && created.code != MapiCode::Collision) {
        if (failure) *failure = created;
        ok = false;
      }
    }
  }
  Release(std::move(connection));
  return ok;
}

std::optional<bool> ImapStore::HasMarker(const QStringList& folder, const QString& marker, MapiFailure* failure) {
  const auto uid = FindByHeader(folder, kMarkerHeader, marker, failure);
  if (!uid) return std::nullopt;
  return *uid != 0;
}

bool ImapStore::Append(const QStringList& folder, const ImapAppend& item, MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  auto connection = Acquire(failure);
  if (!connection) return false;
  MapiFailure appended{};
  const bool ok = connection->Append(mailbox, item.mime, item.seen, item.draft, item.date, &appended);
  const bool linkDied = !ok && appended.code == MapiCode::NetworkError;
  Release(std::move(connection));
  if (ok) return true;
  if (linkDied && (!item.marker.isEmpty() || !item.messageId.isEmpty())) {
    // The append may have landed before the link died: look before reporting a failure.
    MapiFailure lookup{};
    const auto found = item.marker.isEmpty() ? FindByHeader(folder, "Message-ID", item.messageId, &lookup)
                                             : FindByHeader(folder, kMarkerHeader, item.marker, &lookup);
    if (found && *found) {
      std::lock_guard lock(m_mutex);
      ++m_recovered;
      return true;
    }
  }
  if (failure) *failure = appended;
  return false;
}

std::optional<int> ImapStore::Count(const QStringList& folder, MapiFailure* failure) {
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  const auto count = connection->MessageCount(MailboxName(folder), failure);
  Release(std::move(connection));
  return count;
}

std::optional<QStringList> ImapStore::Children(const QStringList& folder, MapiFailure* failure) {
  const auto entries = ChildEntries(folder, failure);
  if (!entries) return std::nullopt;
  QStringList names;
  for (const ImapFolderEntry& entry : *entries) names << entry.name;
  return names;
}

std::optional<std::vector<ImapFolderEntry>> ImapStore::ChildEntries(const QStringList& folder, MapiFailure* failure) {
  const QChar delimiter = Delimiter(failure);
  if (delimiter.isNull()) return std::nullopt;
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  const QByteArray parent = folder.isEmpty() ? m_prefix : MailboxName(folder) + delimiter.toLatin1();
  const auto entries = connection->List("", parent + '%', failure);
  Release(std::move(connection));
  if (!entries) return std::nullopt;
  std::vector<ImapFolderEntry> children;
  for (const ImapListEntry& entry : *entries) {
    if (!entry.name.startsWith(parent) || entry.name.mid(parent.size()).contains(delimiter.toLatin1())) continue;
    if (entry.name == parent.chopped(parent.isEmpty() ? 0 : 1)) continue;
    if (folder.isEmpty() && m_hidden.contains(entry.name + delimiter.toLatin1())) continue;  // another namespace
    const QString last = DecodeModifiedUtf7(entry.name.mid(parent.size()));
    const bool inbox = folder.isEmpty() && m_inboxAtTop && last == QLatin1String("INBOX");
    children.push_back({inbox ? QStringLiteral("Inbox") : UnescapeFolderName(last), entry.hasChildren, entry.noSelect});
  }
  return children;
}

std::optional<bool> ImapStore::Exists(const QStringList& folder, MapiFailure* failure) {
  if (Delimiter(failure).isNull()) return std::nullopt;
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  const QByteArray name = MailboxName(folder);
  const auto entries = connection->List("", name, failure);
  Release(std::move(connection));
  if (!entries) return std::nullopt;
  if (std::any_of(entries->begin(), entries->end(), [&](const ImapListEntry& e) { return e.name == name; })) return true;
  // Another user's INBOX may be listed as the mailbox root only (Dovecot's other-users namespace
  // over maildir++) while its own name opens it: the server's answer to STATUS decides.
  if (!m_userMailboxRoot || folder.size() != 1 || name != m_prefix + "INBOX") return false;
  MapiFailure status{};
  if (Count(folder, &status)) return true;
  if (status.code != MapiCode::NetworkError) return false;
  if (failure) *failure = status;
  return std::nullopt;
}

bool ImapStore::CreateNew(const QStringList& folder, MapiFailure* failure) {
  const auto exists = Exists(folder, failure);
  if (!exists) return false;
  if (*exists) {
    if (failure) *failure = {MapiCode::Collision, QStringLiteral("a folder named \"%1\" exists").arg(folder.value(folder.size() - 1))};
    return false;
  }
  auto connection = Acquire(failure);
  if (!connection) return false;
  const bool ok = connection->Create(MailboxName(folder), failure);
  Release(std::move(connection));
  return ok;
}

std::optional<std::vector<std::uint32_t>> ImapStore::Uids(const QStringList& folder, MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  auto uids = connection->Uids(mailbox, failure);
  Release(std::move(connection));
  return uids;
}

std::optional<std::vector<ImapIndexRow>> ImapStore::IndexRows(const QStringList& folder, const std::vector<std::uint32_t>& uids,
                                                              MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  std::optional<std::vector<ImapIndexRow>> rows;
  if (connection->Uids(mailbox, failure)) rows = connection->FetchIndexRows(uids, failure);  // examines the mailbox
  Release(std::move(connection));
  return rows;
}

std::optional<std::uint32_t> ImapStore::FindByHeader(const QStringList& folder, const QByteArray& header, const QString& value,
                                                     MapiFailure* failure) {
  const bool marker = header.compare(kMarkerHeader, Qt::CaseInsensitive) == 0;
  const QByteArray wire = marker ? EncodeMarkerHeader(value) : value.toUtf8();
  const QByteArray mailbox = MailboxName(folder);
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  const auto hits = connection->SearchHeader(mailbox, header, wire, failure);
  Release(std::move(connection));
  if (!hits) return std::nullopt;
  // The server's header search matches substrings in any letter case: compare exactly.
  for (const auto& [uid, text] : *hits)
    if ((marker ? DecodeMarkerHeader(text) : QString::fromUtf8(text)) == value) return uid;
  return 0u;
}

bool ImapStore::Delete(const QStringList& folder, std::uint32_t uid, MapiFailure* failure) {
  const QByteArray mailbox = MailboxName(folder);
  auto connection = Acquire(failure);
  if (!connection) return false;
  const bool ok = connection->DeleteMessage(mailbox, uid, failure);
  Release(std::move(connection));
  return ok;
}

std::optional<std::vector<ImapNamespace>> ImapStore::Namespaces(MapiFailure* failure) {
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  auto spaces = connection->Namespaces(failure);
  Release(std::move(connection));
  return spaces;
}

bool ImapStore::Reachable(MapiFailure* failure) {
  auto connection = Acquire(failure);
  if (!connection) return false;
  Release(std::move(connection));
  return true;
}

int ImapStore::RecoveredAppends() const {
  std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  return m_recovered;
}

}  // namespace mapi
