#pragma once
// Target mailboxes of the many-mailbox export, in groups (one per Exchange server).

#include <QList>
#include <QString>

struct ST_MAILBOX_DETAIL {
  QString m_strDisplayName;
  QString m_strExchangeDN;
  QString m_strPrincipalName;
  QString m_strEmail;
  QString m_strDistinguishedName;
  QString m_strHomeServer;
  QString m_strArchiveName;
  QString m_strAccountName;
  QString m_strProfileStore;
};

struct ST_EXCHANGE {
  QString m_strName;
  QString m_strVersion;
  QString m_strServer;
  QList<ST_MAILBOX_DETAIL*>* m_pMailboxes = nullptr;
};

struct ST_OFFICE365_DATA {
  QString m_strValue;
  QString m_strKey;
};

struct ST_OFFICE365_MAILBOX {
  QList<ST_OFFICE365_DATA*>* m_pData = nullptr;
};
