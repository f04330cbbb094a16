/*
 * Turns a mailbox's identity into text and back, and builds entry identifiers from that text, so
 * an identifier made in one run names the same store in the next. Folder and item identifiers
 * start with the store's identifier, a zero byte and a one-byte tag. Items then add the UID as 4
 * big-endian bytes (258 gives 00 00 01 02), and each path level follows as a zero byte and its
 * UTF-8. Store objects with the same identifier share one named-property table.
 */
#include "companions/mapi/stores/MailboxStore.h"

#include "companions/mapi/objects/EntryIds.h"

#include <QtEndian>
#include <map>
#include <mutex>

namespace mapi {

namespace {

constexpr char kFolderTag = 'F';
constexpr char kItemTag = 'M';

// Tables are keyed by store entry identifier and never erased, so every store opened with one
// identity uses the same table for the rest of the process.
std::shared_ptr<NamedIdTable> NamedIdsOf(const QByteArray& storeId) {
  static std::mutex mutex;
  static std::map<QByteArray, std::shared_ptr<NamedIdTable>> tables;
  std::lock_guard lock(mutex);
  auto& table = tables[storeId];
  if (!table) table = std::make_shared<NamedIdTable>();
  return table;
}

QByteArray PathBytes(const QStringList& path) {
  QByteArray out;
  for (const QString& level : path) out += '\0' + level.toUtf8();
  return out;
}

}  // namespace

QString MailboxIdentity::Text() const {
  return QStringList{accountKey, QString(QChar::fromLatin1(static_cast<char>(role))), owner.toLower(),
                     admin ? QStringLiteral("1") : QStringLiteral("0")}
      .join(QLatin1Char('\n'));
}

std::optional<MailboxIdentity> MailboxIdentity::FromText(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('\n'));
  // Anything but exactly four lines with a one-letter role among the four known ones is refused;
  // an admin field other than "1" reads as false.
  if (parts.size() != 4 || parts[1].size() != 1 || QStringLiteral("OUAP").indexOf(parts[1]) < 0) return std::nullopt;
  return MailboxIdentity{parts[0], static_cast<MailboxRole>(parts[1][0].toLatin1()), parts[2], parts[3] == QLatin1String("1")};
}

// m_namedIds is initialised after m_identity, which is declared first, because EntryId() reads the
// identity.
MailboxStore::MailboxStore(MailboxIdentity identity, const ImapAccount& account, QByteArray namespacePrefix,
                           QList<QByteArray> hiddenPrefixes)
    : m_identity(std::move(identity)),
      m_imap(account, 8, namespacePrefix, std::move(hiddenPrefixes),
             m_identity.role == MailboxRole::Other && !namespacePrefix.isEmpty()),
      m_namedIds(NamedIdsOf(EntryId())) {}

QString MailboxStore::AccountKey(const ImapAccount& account) {
  return QStringLiteral("imap://%1:%2/%3").arg(account.host.toLower(), QString::number(account.port), account.login);
}

int MailboxStore::Kind() const {
  switch (m_identity.role) {
    case MailboxRole::Own:
      return kStoreOwnMailbox;
    case MailboxRole::Public:
      return kStorePublicFolders;
    default:
      return kStoreOtherMailbox;
  }
}

QString MailboxStore::DisplayName() const {
  switch (m_identity.role) {
    case MailboxRole::Archive:
      return QStringLiteral("Online Archive - ") + m_identity.owner;
    case MailboxRole::Public:
      return QStringLiteral("Public Folders - ") + m_identity.owner;
    default:
      return m_identity.owner;
  }
}

QString MailboxStore::RootName() const {
  return m_identity.role == MailboxRole::Public ? QStringLiteral("All Public Folders") : QStringLiteral("Top of Information Store");
}

QByteArray MailboxStore::EntryId() const { return StoreEntryId(StoreIdKind::Mailbox, m_identity.Text()); }

QByteArray MailboxStore::FolderEntryId(const QStringList& path) const {
  // The empty path, the root, ends right after the tag, and PathOfFolderEntryId reads that back as
  // an empty list; item identifiers carry the other tag and so fail its head check.
  return EntryId() + '\0' + kFolderTag + PathBytes(path);
}

std::optional<QStringList> MailboxStore::PathOfFolderEntryId(const QByteArray& id) const {
  const QByteArray head = EntryId() + '\0' + kFolderTag;
  if (!id.startsWith(head)) return std::nullopt;
  const QByteArray rest = id.mid(head.size());
  if (rest.isEmpty()) return QStringList();
  if (!rest.startsWith('\0')) return std::nullopt;
  QStringList path;
  for (const QByteArray& level : rest.mid(1).split('\0')) path << QString::fromUtf8(level);
  return path;
}

QByteArray MailboxStore::ItemEntryId(const QStringList& path, std::uint32_t uid) const {
  QByteArray id = EntryId() + '\0' + kItemTag;
  char be[4];
  qToBigEndian(uid, be);
  id.append(be, 4);
  return id + PathBytes(path);
}

}  // namespace mapi
