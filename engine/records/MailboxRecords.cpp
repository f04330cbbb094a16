#include "engine/records/MailboxRecords.h"

namespace {
QString Key(const QString& text) { return text.trimmed().toLower(); }
}  // namespace

QString ST_MAILBOX_DETAIL::LogonAddress() const {
  const QString email = m_strEmail.trimmed();
  if (!email.isEmpty()) return email;
  const QString principal = m_strPrincipalName.trimmed();
  return principal.contains(QLatin1Char('@')) ? principal : QString();
}

void ST_EXCHANGE::ClearMailboxes() {
  if (!m_pMailboxes) return;
  qDeleteAll(*m_pMailboxes);
  delete m_pMailboxes;
  m_pMailboxes = nullptr;
}

bool ST_EXCHANGE::HasMailboxOfUser(const QString& user) const {
  const ST_MAILBOX_DETAIL* mailbox = FindMailboxOfLogon(user);
  return mailbox && !mailbox->m_strEmail.isEmpty();
}

ST_MAILBOX_DETAIL* ST_EXCHANGE::FindMailboxOfLogon(const QString& logon) const {
  const QString wanted = Key(logon);
  if (!m_pMailboxes || wanted.isEmpty()) return nullptr;
  for (const auto& field : {&ST_MAILBOX_DETAIL::m_strEmail, &ST_MAILBOX_DETAIL::m_strPrincipalName,
                            &ST_MAILBOX_DETAIL::m_strAccountName}) {
    for (ST_MAILBOX_DETAIL* mailbox : *m_pMailboxes)
      if (mailbox->m_strArchiveName.isEmpty() && Key(mailbox->*field) == wanted) return mailbox;
  }
  return nullptr;
}

int ST_EXCHANGE::GetVersionNumber() const {
  QString text = m_strVersion.toLower();
  text.remove(QStringLiteral("version"));
  text = text.trimmed().left(2);
  text.remove(QLatin1Char('.'));
  text = text.trimmed();
  int number = 0;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
    number = number * 10 + (c.unicode() - '0');
  }
  return number;
}

ST_MAILBOX_DETAIL* ST_EXCHANGE::FindMailboxByEmail(const QString& address) const {
  if (!m_pMailboxes) return nullptr;
  const QString wanted = Key(address);
  for (ST_MAILBOX_DETAIL* mailbox : *m_pMailboxes) {
    if (Key(mailbox->m_strEmail) == wanted) return mailbox;
  }
  return nullptr;
}

ST_MAILBOX_DETAIL* ST_EXCHANGE::FindMailbox(const QString& name, const QString& distinguishedName) const {
  if (!m_pMailboxes) return nullptr;
  const QString wanted = Key(name);
  const QString wantedDn = Key(distinguishedName);
  for (ST_MAILBOX_DETAIL* mailbox : *m_pMailboxes) {
    const bool named = Key(mailbox->m_strDisplayName) == wanted || Key(mailbox->m_strEmail) == wanted;
    if (named && (wantedDn.isEmpty() || Key(mailbox->m_strDistinguishedName) == wantedDn)) return mailbox;
  }
  return nullptr;
}

namespace {
ST_MAILBOX_LIST MailboxesWhere(const ST_MAILBOX_LIST* mailboxes, QString ST_MAILBOX_DETAIL::*field, const QString& text) {
  ST_MAILBOX_LIST found;
  const QString wanted = Key(text);
  if (!mailboxes || wanted.isEmpty()) return found;
  for (ST_MAILBOX_DETAIL* mailbox : *mailboxes)
    if (Key(mailbox->*field) == wanted) found << mailbox;
  return found;
}
}  // namespace

ST_MAILBOX_LIST ST_EXCHANGE::MailboxesByEmail(const QString& text) const {
  return MailboxesWhere(m_pMailboxes, &ST_MAILBOX_DETAIL::m_strEmail, text);
}

ST_MAILBOX_LIST ST_EXCHANGE::MailboxesByName(const QString& text) const {
  return MailboxesWhere(m_pMailboxes, &ST_MAILBOX_DETAIL::m_strDisplayName, text);
}

ST_MAILBOX_DETAIL* ST_EXCHANGE::OtherWithSameAddress(const ST_MAILBOX_DETAIL* mailbox) const {
  if (!mailbox) return nullptr;
  for (ST_MAILBOX_DETAIL* other : MailboxesByEmail(mailbox->m_strEmail))
    if (other != mailbox && other->m_strArchiveName.isEmpty() == mailbox->m_strArchiveName.isEmpty()) return other;
  return nullptr;
}

ST_OFFICE365_MAILBOX::~ST_OFFICE365_MAILBOX() {
  if (!m_pData) return;
  qDeleteAll(*m_pData);
  delete m_pData;
}

ST_EXCHANGE* FindGroupByName(const ST_EXCHANGE_LIST* groups, const QString& name) {
  if (!groups || groups->isEmpty()) return nullptr;
  const QString wanted = Key(name);
  for (ST_EXCHANGE* group : *groups) {
    if (Key(group->m_strName) == wanted) return group;
  }
  return groups->last();
}

ST_EXCHANGE* FindGroupOfUser(const ST_EXCHANGE_LIST* groups, const QString& user) {
  if (!groups) return nullptr;
  for (ST_EXCHANGE* group : *groups) {
    if (group->HasMailboxOfUser(user)) return group;
  }
  return nullptr;
}

void FreeExchangeList(ST_EXCHANGE_LIST** groups) {
  if (!groups || !*groups) return;
  for (ST_EXCHANGE* group : **groups) {
    group->ClearMailboxes();
    delete group;
  }
  delete *groups;
  *groups = nullptr;
}
