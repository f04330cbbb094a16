// The exports of dirquery.so, looked up by name by the program's directory library client.
// The group list and its records are made here and freed only through ADSIReleasePointer.

#include "companions/dirquery/DirectoryConnection.h"
#include "engine/records/MailboxRecords.h"

#include <QList>
#include <QString>
#include <mutex>

using dirquery::DirectoryConnection;
using dirquery::DirectoryMailbox;
using dirquery::DirectoryServer;

namespace {
std::mutex g_lock;
DirectoryConnection& Connection() {
  static DirectoryConnection connection;
  return connection;
}


// Finds the server a group was made from again by its name, for the mailbox query.
DirectoryServer ServerOfGroup(const ST_EXCHANGE& group) {
  QList<DirectoryServer> servers;
  QString ignored;
  if (Connection().ListServers(&servers, &ignored))
    for (const DirectoryServer& server : servers)
      if (server.name == group.m_strName) return server;
  DirectoryServer server;
  server.name = group.m_strName;
  return server;
}
}  // namespace

extern "C" {

int ADSIGetExchangeName(QString domain, QString userName, QString password,
                        QList<ST_EXCHANGE*>** groups, QString* error) {
  std::lock_guard guard(g_lock);
  if (!groups || !error) return 1;
  if (!Connection().Open(domain, userName, password, error)) return 1;
  QList<DirectoryServer> servers;
  if (!Connection().ListServers(&servers, error)) return 1;
  if (servers.isEmpty()) {
    *error = QStringLiteral("The directory of \"%1\" lists no Exchange server.").arg(domain.trimmed());
    return 1;
  }
  auto* list = new QList<ST_EXCHANGE*>;
  list->reserve(servers.size());
  for (const DirectoryServer& server : servers) {
    auto* group = new ST_EXCHANGE;
    group->m_strName = server.name;
    group->m_strVersion = server.version;
    group->m_strServer = server.address;
    list->append(group);
  }
  *groups = list;
  return 0;
}

int ADSIFillExchangeMailboxsName(ST_EXCHANGE* group, QString* error) {
  std::lock_guard guard(g_lock);
  if (!group || !error) return 1;
  QList<DirectoryMailbox> found;
  if (!Connection().ListMailboxes(ServerOfGroup(*group), &found, error)) return 1;
  group->ClearMailboxes();
  group->m_pMailboxes = new QList<ST_MAILBOX_DETAIL*>;
  for (const DirectoryMailbox& mailbox : found) {
    auto* record = new ST_MAILBOX_DETAIL;
    record->m_strDisplayName = mailbox.displayName;
    record->m_strExchangeDN = mailbox.exchangeDn;
    record->m_strPrincipalName = mailbox.principalName;
    record->m_strEmail = mailbox.email;
    record->m_strDistinguishedName = mailbox.distinguishedName;
    record->m_strHomeServer = mailbox.homeServer;
    record->m_strArchiveName = mailbox.archiveName;
    record->m_strAccountName = mailbox.accountName;
    group->m_pMailboxes->append(record);
  }
  return 0;
}

// Not under the lock: it reaches a search that holds it.
void ADSIRequestStop(int stop) { Connection().RequestStop(stop != 0); }

void ADSICloseConnection() {
  std::lock_guard guard(g_lock);
  Connection().Close();
}

void ADSIReleasePointer(QList<ST_EXCHANGE*>** groups) {
  if (groups) FreeExchangeList(groups);
}

}  // extern "C"
