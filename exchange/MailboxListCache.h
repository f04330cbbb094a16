#pragma once
// The mailbox-list cache: after a complete fetch the target page stores the group list in a
// file named after the fetch's inputs ("MBList" in the per-user data folder), and offers it
// again before the next fetch with the same inputs.

#include <QList>
#include <QString>

struct ST_EXCHANGE;
class CDataArchiveReader;
class CDataArchiveWriter;

// Interleaves the longer part (even positions) with the other, repeated (odd positions).
QString BuildMailboxListCacheKey(QString first, QString second);

// A keyed digest of the password (HMAC-SHA256 with a random key of this user, kept beside the
// cache files), as hexadecimal text: file names never show the password nor a plain digest of
// it that could be looked up.
QString MailboxListPasswordDigest(const QString& password);

// The key parts of the three fetch modes.
QString ProfileCacheKey(const QString& profileName);
QString DirectoryCacheKey(const QString& domain, const QString& userName, const QString& password);
// application: the tenant's application that lists the mailboxes ("tenant/client id"), empty
// where the user signs in as himself; the two may be given different lists.
QString Office365CacheKey(const QString& address, const QString& password, const QString& application = QString());

// The cache file of a key (the folder is made when missing); names stay within 255 bytes.
QString MailboxListCachePath(const QString& key);

void SerializeExchangeList(const QList<ST_EXCHANGE*>* groups, CDataArchiveWriter& archive);
// Appends the stored groups to *groups (made when null). A load that fails part-way leaves the
// list as it was (and the pointer null again when the load made the list).
bool SerializeExchangeList(QList<ST_EXCHANGE*>** groups, CDataArchiveReader& archive);

bool SaveMailboxListCache(const QString& path, const QList<ST_EXCHANGE*>* groups);
bool LoadMailboxListCache(const QString& path, QList<ST_EXCHANGE*>** groups);
