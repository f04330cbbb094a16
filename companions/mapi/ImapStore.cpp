#include "companions/mapi/ImapStore.h"

#include "companions/mapi/ImapNames.h"

namespace mapi {

ImapStore::ImapStore(ImapAccount account, int maxConnections)
    : m_account(std::move(account)), m_max(std::max(1, maxConnections)) {}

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
    levels << (levels.isEmpty() && name.compare(QLatin1String("Inbox"), Qt::CaseInsensitive) == 0
                   ? QStringLiteral("INBOX")
                   : EscapeFolderName(name, delimiter.isNull() ? QLatin1Char('.') : delimiter));
  return EncodeModifiedUtf7(levels.join(delimiter.isNull() ? QLatin1Char('.') : delimiter));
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
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  const QByteArray encoded = EncodeMarkerHeader(marker);
  const auto hits = connection->SearchHeader(MailboxName(folder), kMarkerHeader, encoded, failure);
  Release(std::move(connection));
  if (!hits) return std::nullopt;
  // The server's header search matches substrings in any letter case: compare exactly.
  for (const auto& [uid, value] : *hits)
    if (DecodeMarkerHeader(value) == marker) return true;
  return false;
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
  if (linkDied && !item.marker.isEmpty()) {
    // The append may have landed before the link died: look before reporting a failure.
    MapiFailure lookup{};
    if (const auto found = HasMarker(folder, item.marker, &lookup); found && *found) {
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
  const QChar delimiter = Delimiter(failure);
  if (delimiter.isNull()) return std::nullopt;
  auto connection = Acquire(failure);
  if (!connection) return std::nullopt;
  const QByteArray parent = MailboxName(folder);
  const QByteArray pattern = parent.isEmpty() ? QByteArray("%") : parent + delimiter.toLatin1() + '%';
  const auto entries = connection->List("", pattern, failure);
  Release(std::move(connection));
  if (!entries) return std::nullopt;
  QStringList names;
  for (const ImapListEntry& entry : *entries) {
    const QByteArray prefix = parent.isEmpty() ? QByteArray() : parent + delimiter.toLatin1();
    if (!entry.name.startsWith(prefix) || entry.name.mid(prefix.size()).contains(delimiter.toLatin1())) continue;
    const QString wire = DecodeModifiedUtf7(entry.name);
    QString last = wire.section(delimiter, -1);
    names << (last == QLatin1String("INBOX") && folder.isEmpty() ? QStringLiteral("Inbox") : UnescapeFolderName(last));
  }
  return names;
}

int ImapStore::RecoveredAppends() const {
  std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  return m_recovered;
}

}  // namespace mapi
