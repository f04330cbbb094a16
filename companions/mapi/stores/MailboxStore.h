#pragma once
// A live mailbox as a store of the stand-in: the account's own mailbox, another user's, an
// archive or the public folders, each over a namespace of an IMAP login with a connection pool
// of its own. Folders are paths of display names under the namespace root; entry identifiers
// are built from the store's identity so they reopen the same store in every run.

#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/objects/NamedIdTable.h"

#include <memory>

namespace mapi {

enum class MailboxRole : char { Own = 'O', Other = 'U', Archive = 'A', Public = 'P' };

// Store kinds of live mailboxes as the store object reports them.
constexpr int kStoreOwnMailbox = 3;
constexpr int kStoreOtherMailbox = 4;
constexpr int kStorePublicFolders = 5;

struct MailboxIdentity {
  QString accountKey;  // "imap://host:port/login" of the login the session uses
  MailboxRole role = MailboxRole::Own;
  QString owner;       // SMTP address (or login) of the mailbox's owner
  bool admin = false;  // opened through the administrative login

  QString Text() const;
  static std::optional<MailboxIdentity> FromText(const QString& text);
};

class MailboxStore {
 public:
  // account: the session's login (with actFor set for administrative access); namespacePrefix
  // and hiddenPrefixes as for ImapStore.
  MailboxStore(MailboxIdentity identity, const ImapAccount& account, QByteArray namespacePrefix,
               QList<QByteArray> hiddenPrefixes);

  static QString AccountKey(const ImapAccount& account);

  const MailboxIdentity& Identity() const { return m_identity; }
  ImapStore& Imap() { return m_imap; }
  int Kind() const;
  bool IsArchive() const { return m_identity.role == MailboxRole::Archive; }
  QString DisplayName() const;
  // The namespace root's name as the store's visible root shows it.
  QString RootName() const;
  QString Host() const { return m_imap.Host(); }

  QByteArray EntryId() const;
  QByteArray FolderEntryId(const QStringList& path) const;
  // The folder path of an entry identifier of this store, or nothing.
  std::optional<QStringList> PathOfFolderEntryId(const QByteArray& id) const;
  QByteArray ItemEntryId(const QStringList& path, std::uint32_t uid) const;

  // Named-property ids: one table per store identity, kept for the whole process.
  NamedIdTable& NamedIds() { return *m_namedIds; }

 private:
  MailboxIdentity m_identity;
  ImapStore m_imap;
  std::shared_ptr<NamedIdTable> m_namedIds;
};

}  // namespace mapi
