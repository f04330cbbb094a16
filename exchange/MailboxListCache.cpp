#include "exchange/MailboxListCache.h"

#include "engine/records/MailboxRecords.h"
#include "jobs/DataArchive.h"
#include "platform/Folders.h"
#include "util/FileHelpers.h"
#include "util/TextHelpers.h"
#include "util/UserKeys.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

namespace {
const QString kEmptyPart = QStringLiteral("TarvoxTempTag");
constexpr int kMaxNameBytes = 255;

QString CacheFolder() { return MakeSubFolder(UserDataFolder(), "MBList"); }

QByteArray DigestKey() { return UserSecretKey(QStringLiteral("mailbox-list")); }

QList<QString*> Fields(ST_MAILBOX_DETAIL& m) {
  return {&m.m_strDisplayName, &m.m_strExchangeDN,        &m.m_strPrincipalName,
          &m.m_strEmail,       &m.m_strDistinguishedName, &m.m_strHomeServer,
          &m.m_strArchiveName, &m.m_strAccountName,       &m.m_strProfileStore};
}

void FreeGroup(ST_EXCHANGE* group) {
  group->ClearMailboxes();
  delete group;
}
}  // namespace

QString BuildMailboxListCacheKey(QString first, QString second) {
  if (first.isEmpty()) first = kEmptyPart;
  if (second.isEmpty()) second = kEmptyPart;
  const QString& longer = second.size() > first.size() ? second : first;
  const QString& other = second.size() > first.size() ? first : second;
  QString key;
  key.reserve(longer.size() * 2);
  for (int i = 0; i < longer.size(); ++i) {
    key += longer[i];
    key += other[i % other.size()];
  }
  return key;
}

QString MailboxListPasswordDigest(const QString& password) {
  return QString::fromLatin1(QMessageAuthenticationCode::hash(password.toUtf8(), DigestKey(),
                                                              QCryptographicHash::Sha256)
                                 .toHex());
}

QString ProfileCacheKey(const QString& profileName) {
  return BuildMailboxListCacheKey(profileName, "OutlookProfile");
}

QString DirectoryCacheKey(const QString& domain, const QString& userName,
                          const QString& password) {
  return BuildMailboxListCacheKey(domain + "AD", userName + MailboxListPasswordDigest(password));
}

QString Office365CacheKey(const QString& address, const QString& password, const QString& application) {
  const QString kind = application.isEmpty() ? QStringLiteral("Office365") : QStringLiteral("Office365App ") + application;
  return BuildMailboxListCacheKey(address, MailboxListPasswordDigest(password) + kind);
}

QString MailboxListCachePath(const QString& key) {
  QString name = ReplaceInvalidPathChars(key);
  if (name.startsWith('.')) name[0] = '_';
  // A key of long inputs is named by its digest instead.
  if (name.toUtf8().size() + 4 > kMaxNameBytes)
    name = QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
  return CacheFolder() + "/" + name + ".dat";
}

void SerializeExchangeList(const QList<ST_EXCHANGE*>* groups, CDataArchiveWriter& archive) {
  archive.WriteCount(groups ? static_cast<qint32>(groups->size()) : 0);
  if (!groups) return;
  for (ST_EXCHANGE* group : *groups) {
    archive.WriteText(group->m_strName);
    archive.WriteText(group->m_strVersion);
    archive.WriteText(group->m_strServer);
    if (!group->m_pMailboxes) group->m_pMailboxes = new QList<ST_MAILBOX_DETAIL*>;
    archive.WriteCount(static_cast<qint32>(group->m_pMailboxes->size()));
    for (ST_MAILBOX_DETAIL* mailbox : *group->m_pMailboxes)
      for (QString* field : Fields(*mailbox)) archive.WriteText(*field);
  }
}

bool SerializeExchangeList(QList<ST_EXCHANGE*>** groups, CDataArchiveReader& archive) {
  const bool madeList = *groups == nullptr;
  if (madeList) *groups = new QList<ST_EXCHANGE*>;
  const qsizetype before = (*groups)->size();
  const auto fail = [&] {
    while ((*groups)->size() > before) FreeGroup((*groups)->takeLast());
    if (madeList) FreeExchangeList(groups);
    return false;
  };
  qint32 count = 0;
  if (!archive.ReadCount(count) || count < 0) return fail();
  for (qint32 g = 0; g < count; ++g) {
    auto* group = new ST_EXCHANGE;
    group->m_pMailboxes = new QList<ST_MAILBOX_DETAIL*>;
    (*groups)->append(group);
    qint32 mailboxes = 0;
    if (!archive.ReadText(group->m_strName) || !archive.ReadText(group->m_strVersion) ||
        !archive.ReadText(group->m_strServer) || !archive.ReadCount(mailboxes) || mailboxes < 0)
      return fail();
    for (qint32 m = 0; m < mailboxes; ++m) {
      auto* mailbox = new ST_MAILBOX_DETAIL;
      group->m_pMailboxes->append(mailbox);
      for (QString* field : Fields(*mailbox))
        if (!archive.ReadText(*field)) return fail();
    }
  }
  return true;
}

bool SaveMailboxListCache(const QString& path, const QList<ST_EXCHANGE*>* groups) {
  CDataArchiveWriter archive;
  SerializeExchangeList(groups, archive);
  return SaveDataFile(path, archive.Bytes());
}

bool LoadMailboxListCache(const QString& path, QList<ST_EXCHANGE*>** groups) {
  QByteArray bytes;
  if (!LoadDataFile(path, bytes)) return false;
  CDataArchiveReader archive(bytes);
  return SerializeExchangeList(groups, archive);
}
