#pragma once
// A live mailbox over IMAP: a bounded pool of connections shared by the writer threads, folders
// got or created by their display names, and items appended as MIME with their marker in a
// header. An append whose connection died is looked up before it is reported as failed, so a
// retry never stores a second copy.

#include "companions/mapi/ImapConnection.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace mapi {

constexpr char kMarkerHeader[] = "X-TarvoxID";

struct ImapAppend {
  QByteArray mime;       // the whole message, CRLF line ends
  QString marker;        // may be empty
  QString messageId;     // may be empty
  bool seen = true;
  bool draft = false;
  QDateTime date;
};

class ImapStore {
 public:
  explicit ImapStore(ImapAccount account, int maxConnections = 8);
  ~ImapStore();

  // The hierarchy delimiter and the mailbox name of a folder path of display names (empty:
  // INBOX's level); each level is escaped so a delimiter inside a name never makes a level.
  QByteArray MailboxName(const QStringList& path);
  // Finds or makes each level of the path.
  bool GetOrCreateFolder(const QStringList& path, MapiFailure* failure);
  bool Append(const QStringList& folder, const ImapAppend& item, MapiFailure* failure);
  std::optional<int> Count(const QStringList& folder, MapiFailure* failure);
  // Whether an item with exactly this marker is in the folder.
  std::optional<bool> HasMarker(const QStringList& folder, const QString& marker, MapiFailure* failure);
  // Display names of the folder's children.
  std::optional<QStringList> Children(const QStringList& folder, MapiFailure* failure);

  // Tests: how many appends were found stored after their connection died.
  int RecoveredAppends() const;

 private:
  std::unique_ptr<ImapConnection> Acquire(MapiFailure* failure);
  void Release(std::unique_ptr<ImapConnection> connection);
  QChar Delimiter(MapiFailure* failure);

  ImapAccount m_account;
  const int m_max;
  std::mutex m_mutex;
  std::condition_variable m_available;
  std::deque<std::unique_ptr<ImapConnection>> m_idle;
  int m_open = 0;
  QChar m_delimiter;
  int m_recovered = 0;
};

}  // namespace mapi
