// The mailbox session over the MAPI stand-in: logons, target stores and folders as the live
// export uses them.

#include "mailstore/TargetMailboxSession.h"
#include "mailstore/TargetStoreEngine.h"

#include "companions/mapi/MapiSession.h"
#include "companions/mapi/MapiStandInControl.h"
#include "companions/mapi/ProfileRegistry.h"
#include "companions/mapi/PstStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kTag = QLatin1String(CTargetStoreEngine::kFolderTag);

class LiveMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    mapi::RegisterMapiClasses();
    mapi::MapiStandInControl::Instance().ClearFaults();
    QFile::remove(mapi::ProfileRegistry::FilePath());
  }
  void TearDown() override { mapi::PstStore::CloseAll(); }

  // A profile whose one store is a PST file named storeName.
  QString PstProfile(const QString& storeName) {
    CTargetStoreEngine engine;
    QString name = storeName;
    QString error;
    EXPECT_TRUE(engine.CreatePstProfile(name, m_dir.filePath(storeName + QStringLiteral(".pst")), storeName, 0, error))
        << error.toStdString();
    return name;
  }

  QTemporaryDir m_dir;
};

}  // namespace

TEST_F(LiveMailboxTest, ProfileStoreFoldersAreFoundOrMadeOnce) {
  const QString profile = PstProfile(QStringLiteral("Recovered"));
  CTargetMailboxSession session;
  QString error;
  ASSERT_TRUE(session.LogonProfile(profile, error, HWND(1))) << error.toStdString();
  const QString storeName = session.GetTargetStoreName();
  ASSERT_FALSE(storeName.isEmpty());

  const QString paths[] = {
      QStringLiteral("Posteingang Ä€ 受信") + kTag,
      QStringLiteral("Reports A/B") + kTag + QStringLiteral("2024") + kTag,
      storeName + kTag,  // the store root itself
  };
  for (int round = 0; round < 2; ++round) {
    for (const QString& path : paths) {
      EXPECT_TRUE(session.GetOrCreateTargetFolder(path, QString(), error)) << path.toStdString() << ": " << error.toStdString();
      EXPECT_TRUE(error.isEmpty());
      EXPECT_TRUE(session.Engine().m_targetFolder);
    }
  }
  QStringList names;
  EXPECT_TRUE(session.ListRootSubfolders(error, names));
  EXPECT_EQ(names.count(QStringLiteral("Posteingang Ä€ 受信")), 1) << names.join(u',').toStdString();
  EXPECT_EQ(names.count(QStringLiteral("Reports A/B")), 1);
  EXPECT_FALSE(names.contains(storeName));

  // An empty level names no folder: the call fails rather than handing an upper level.
  EXPECT_FALSE(session.GetOrCreateTargetFolder(QStringLiteral("Reports A/B") + kTag + kTag + QStringLiteral("X") + kTag,
                                               QString(), error));
  EXPECT_TRUE(error.startsWith(QStringLiteral("Error found in getting \"Reports A/B\\\\X\\\" Folder from target Error: ")))
      << error.toStdString();

  // Choosing a subfolder as the root (as for a public folder) puts later paths below it.
  EXPECT_FALSE(session.SelectRootSubfolder(error, QStringLiteral("reports a/b")));
  ASSERT_TRUE(session.SelectRootSubfolder(error, QStringLiteral("Reports A/B")));
  names.clear();
  EXPECT_TRUE(session.ListRootSubfolders(error, names));
  EXPECT_EQ(names, QStringList{QStringLiteral("2024")});
}

TEST_F(LiveMailboxTest, ProfilesAreListedAndTheirStoresBecomeMailboxRecords) {
  const QString first = PstProfile(QStringLiteral("Alpha"));
  const QString second = PstProfile(QStringLiteral("Beta"));
  CTargetMailboxSession session;
  QStringList names;
  QString defaultName;
  QString error;
  ASSERT_TRUE(session.ListProfiles(names, defaultName, error)) << error.toStdString();
  EXPECT_TRUE(names.contains(first) && names.contains(second)) << names.join(u',').toStdString();

  ASSERT_TRUE(session.LogonProfile(second, error, HWND(1))) << error.toStdString();
  ST_EXCHANGE_LIST* groups = nullptr;
  ASSERT_EQ(session.ListProfileStores(error, &groups), 1) << error.toStdString();
  ASSERT_EQ(groups->size(), 1);
  ASSERT_EQ(groups->front()->m_pMailboxes->size(), 1);
  ST_MAILBOX_DETAIL* store = groups->front()->m_pMailboxes->front();
  EXPECT_EQ(store->m_strDisplayName, QStringLiteral("Beta"));
  EXPECT_FALSE(store->m_strProfileStore.isEmpty());
  EXPECT_EQ(session.GetMailboxLookupKind(), kLookupProfileStores);

  // The listed record opens its store again through the entry identifier it keeps.
  EXPECT_EQ(session.SetMailboxDetail(error, HWND(1), store, groups->front()->m_strName), 1) << error.toStdString();
  EXPECT_TRUE(session.HasRootFolder());
  EXPECT_EQ(session.GetTargetStoreName(), QStringLiteral("Beta"));
  session.Close();
  FreeExchangeList(&groups);
}
