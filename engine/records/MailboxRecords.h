#pragma once
// Target mailboxes of the many-mailbox export, in groups: a list of ST_EXCHANGE groups, each
// owning its list of ST_MAILBOX_DETAIL records; and the raw records of the Office 365 lister's
// output. Lists hold owned pointers; FreeExchangeList frees a group list the program made.

#include <QList>
#include <QString>

struct ST_MAILBOX_DETAIL {
  QString m_strDisplayName;         // "(Archive) - " + owner for an archive entry
  QString m_strExchangeDN;          // legacy Exchange distinguished name
  QString m_strPrincipalName;       // user principal name
  QString m_strEmail;               // SMTP address
  QString m_strDistinguishedName;   // directory distinguished name
  QString m_strHomeServer;          // home server; Office 365: mailbox GUID + "@" + domain
  QString m_strArchiveName;         // non-empty: the entry is an archive target
  QString m_strAccountName;         // logon name
  QString m_strProfileStore;        // non-empty: opened as this store of the profile

  // The address a logon by credentials uses: the SMTP address, else a user principal name in
  // the form of an address; empty when the directory gives neither.
  QString LogonAddress() const;
};

using ST_MAILBOX_LIST = QList<ST_MAILBOX_DETAIL*>;

struct ST_EXCHANGE {
  QString m_strName;     // group name (Exchange server, "Office 365", or a name of the mapping page)
  QString m_strVersion;  // directory groups: the Exchange version text
  QString m_strServer;   // directory groups: the library's server text
  ST_MAILBOX_LIST* m_pMailboxes = nullptr;  // owned with its records; null until made

  // Deleting a group frees its texts only: its owner clears the mailboxes first.
  ~ST_EXCHANGE() = default;

  // Deletes every mailbox and the list; the pointer becomes null.
  void ClearMailboxes();
  // Whether the mailbox of the logon user (FindMailboxOfLogon) has an address.
  bool HasMailboxOfUser(const QString& user) const;
  // The first mailbox (not an archive) whose address, user principal name or logon name equals
  // logon (trimmed, without regard to case), or null. Never by display name: anyone's display
  // name may read like another person's address.
  ST_MAILBOX_DETAIL* FindMailboxOfLogon(const QString& logon) const;
  // The major version number in m_strVersion ("Version 14.3 (Build 123.4)" gives 14), 0 when
  // there is none.
  int GetVersionNumber() const;
  // The first mailbox whose address equals address (trimmed, without regard to case), or null.
  ST_MAILBOX_DETAIL* FindMailboxByEmail(const QString& address) const;
  // The first mailbox whose display name or address equals name and, when distinguishedName is
  // not empty, whose directory name equals it too (all trimmed, without regard to case), or null.
  ST_MAILBOX_DETAIL* FindMailbox(const QString& name, const QString& distinguishedName) const;
  // Every mailbox whose address equals text (trimmed, without regard to case), in list order.
  ST_MAILBOX_LIST MailboxesByEmail(const QString& text) const;
  // Every mailbox whose display name equals text (trimmed, without regard to case), in list order.
  ST_MAILBOX_LIST MailboxesByName(const QString& text) const;
  // The first other mailbox of the same kind (a mailbox, or an archive) whose address equals
  // mailbox's without regard to case, or null: the two would be one mailbox on the server.
  ST_MAILBOX_DETAIL* OtherWithSameAddress(const ST_MAILBOX_DETAIL* mailbox) const;
};

using ST_EXCHANGE_LIST = QList<ST_EXCHANGE*>;

struct ST_OFFICE365_DATA {
  QString m_strValue;
  QString m_strKey;
};

using ST_OFFICE365_DATA_LIST = QList<ST_OFFICE365_DATA*>;

struct ST_OFFICE365_MAILBOX {
  ST_OFFICE365_DATA_LIST* m_pData = nullptr;  // owned with its pairs, in the order of the lines

  ST_OFFICE365_MAILBOX() = default;
  ST_OFFICE365_MAILBOX(const ST_OFFICE365_MAILBOX&) = delete;
  ST_OFFICE365_MAILBOX& operator=(const ST_OFFICE365_MAILBOX&) = delete;
  ~ST_OFFICE365_MAILBOX();
};

// The group whose name equals name (trimmed, without regard to case), else the last group of the
// list; null for a missing or empty list.
ST_EXCHANGE* FindGroupByName(const ST_EXCHANGE_LIST* groups, const QString& name);
// The first group in which HasMailboxOfUser(user) holds; null when none does.
ST_EXCHANGE* FindGroupOfUser(const ST_EXCHANGE_LIST* groups, const QString& user);
// Deletes every mailbox of every group, each group's list, each group and the list, and sets the
// pointer to null. Never for a list the directory library made.
void FreeExchangeList(ST_EXCHANGE_LIST** groups);
