#include "exchange/MailboxListCache.h"

#include "engine/records/MailboxRecords.h"
#include "jobs/DataArchive.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

TEST(MailboxListCacheKey, InterleavesTheLongerPartWithTheOther) {
  const struct { const char* first; const char* second; const char* key; } cases[] = {
      {"abc", "xy", "axbycx"},
      {"xy", "abc", "axbycx"},
      {"ab", "xy", "axby"},
      {"xy", "ab", "xayb"},
      {"", "", "TTaarrvvooxxTTeemmppTTaagg"},
      {"", "q", "TqaqrqvqoqxqTqeqmqpqTqaqgq"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildMailboxListCacheKey(c.first, c.second), QString(c.key)) << c.first << "|" << c.second;
}

TEST(MailboxListCacheKey, PasswordsNeverShowAndDifferentPasswordsGiveDifferentFiles) {
  const QString one = MailboxListCachePath(DirectoryCacheKey("example.test", "admin", "s3cret!"));
  const QString two = MailboxListCachePath(DirectoryCacheKey("example.test", "admin", "other"));
  EXPECT_NE(one, two);
  EXPECT_EQ(one, MailboxListCachePath(DirectoryCacheKey("example.test", "admin", "s3cret!")));
  EXPECT_FALSE(QFileInfo(one).fileName().contains("s3cret"));
  const QString longName = MailboxListCachePath(
      Office365CacheKey(QString(300, QChar(0x00E9)) + "@x.test", "pw"));
  EXPECT_LE(QFileInfo(longName).fileName().toUtf8().size(), 255);
  EXPECT_FALSE(QFileInfo(MailboxListCachePath("../../etc/x")).fileName().contains('/'));
}

QList<ST_EXCHANGE*>* SampleList() {
  auto* list = new QList<ST_EXCHANGE*>;
  auto* first = new ST_EXCHANGE;
  first->m_strName = "MAIL01";
  first->m_strVersion = "Version 15.1";
  first->m_strServer = "mail01.example.test";
  first->m_pMailboxes = new QList<ST_MAILBOX_DETAIL*>;
  for (int i = 0; i < 2; ++i) {
    auto* mailbox = new ST_MAILBOX_DETAIL;
    mailbox->m_strDisplayName = QString("Mära %1").arg(i);
    mailbox->m_strEmail = QString("m%1@example.test").arg(i);
    mailbox->m_strProfileStore = "store";
    first->m_pMailboxes->append(mailbox);
  }
  list->append(first);
  auto* second = new ST_EXCHANGE;  // no mailbox list yet
  second->m_strName = "Office 365";
  list->append(second);
  return list;
}

void Free(QList<ST_EXCHANGE*>*& list) { FreeExchangeList(&list); }

TEST(MailboxListCache, RoundTripsAndAFileCutShortLoadsNothing) {
  QList<ST_EXCHANGE*>* saved = SampleList();
  const QString path = MailboxListCachePath(ProfileCacheKey("Outlook"));
  ASSERT_TRUE(SaveMailboxListCache(path, saved));
  Free(saved);

  QList<ST_EXCHANGE*>* loaded = nullptr;
  ASSERT_TRUE(LoadMailboxListCache(path, &loaded));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->size(), 2);
  EXPECT_EQ(loaded->at(0)->m_strServer, "mail01.example.test");
  ASSERT_EQ(loaded->at(0)->m_pMailboxes->size(), 2);
  EXPECT_EQ(loaded->at(0)->m_pMailboxes->at(1)->m_strDisplayName, "Mära 1");
  EXPECT_EQ(loaded->at(0)->m_pMailboxes->at(1)->m_strProfileStore, "store");
  ASSERT_NE(loaded->at(1)->m_pMailboxes, nullptr);
  EXPECT_TRUE(loaded->at(1)->m_pMailboxes->isEmpty());

  // Every shorter copy of the file fails and leaves the holder's list as it was.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  file.close();
  for (int size = 0; size < whole.size(); ++size) {
    CDataArchiveReader cut(whole.left(size));
    QList<ST_EXCHANGE*>* none = nullptr;
    EXPECT_FALSE(SerializeExchangeList(&none, cut)) << size;
    EXPECT_EQ(none, nullptr);
    CDataArchiveReader again(whole.left(size));
    EXPECT_FALSE(SerializeExchangeList(&loaded, again));
    EXPECT_EQ(loaded->size(), 2);
  }
  Free(loaded);
}

TEST(MailboxListCache, AnEmptyListIsACountOfZero) {
  CDataArchiveWriter writer;
  QList<ST_EXCHANGE*> empty;
  SerializeExchangeList(&empty, writer);
  EXPECT_EQ(writer.Bytes(), QByteArray(4, '\0'));
  CDataArchiveReader reader(writer.Bytes());
  QList<ST_EXCHANGE*>* loaded = nullptr;
  ASSERT_TRUE(SerializeExchangeList(&loaded, reader));
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->isEmpty());
  Free(loaded);
}

}  // namespace
