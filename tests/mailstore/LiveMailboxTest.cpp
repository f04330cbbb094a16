// The mailbox session over the MAPI stand-in: logons, target stores and folders as the live
// export uses them.

#include "mailstore/TargetMailboxSession.h"
#include "mailstore/TargetStoreEngine.h"

#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/stores/PstStore.h"
#include "companions/o365list/TokenClient.h"
#include "platform/Folders.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/AccountProfile.h"
#include "tests/support/TestCredentials.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SecretService.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using pelinor::test::DovecotServer;
using pelinor::test::TestUiHooks;

namespace {

const QString kTag = QLatin1String(CTargetStoreEngine::kFolderTag);

class LiveMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    mailstore::test::ResetStandIn();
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

// A profile file with one stray comma once read as no profiles without a word, and the next profile
// added rewrote it with that one alone. It is now set aside as it was, the listing says so, and
// the profiles in it stay in the file set aside.
TEST_F(LiveMailboxTest, ADamagedProfileFileIsKeptAsideAndTheListingSaysSo) {
  PstProfile(QStringLiteral("Alpha"));
  PstProfile(QStringLiteral("Beta"));
  const QString path = mapi::ProfileRegistry::FilePath();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray damaged = file.readAll();
  file.close();
  damaged.insert(damaged.lastIndexOf('}'), ",");
  const auto writeDamaged = [&] {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(damaged);
  };
  const auto setAside = [&] {
    return QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("profiles.json.unusable-*")}, QDir::Files);
  };
  const auto add = [](const QString& name, QString* error) {
    return mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          list.profiles.push_back(mapi::Profile{name, {}});
          return true;
        },
        error);
  };
  const auto readAll = [](const QString& name) {
    QFile in(name);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<missing>");
  };
  writeDamaged();

  // The window that lists the profiles is told, and the file is kept as it was.
  CTargetMailboxSession session;
  QStringList names;
  QString defaultName;
  QString error;
  EXPECT_TRUE(session.ListProfiles(names, defaultName, error));
  EXPECT_TRUE(names.isEmpty());
  EXPECT_TRUE(error.contains(QStringLiteral("cannot be used (it is damaged)"))) << error.toStdString();
  ASSERT_EQ(setAside().size(), 1);
  const QString aside = QFileInfo(path).absolutePath() + QLatin1Char('/') + setAside().first();
  EXPECT_TRUE(error.contains(aside)) << error.toStdString();
  EXPECT_EQ(readAll(aside), damaged);
  EXPECT_FALSE(QFile::exists(path));

  // A change meeting a damaged file writes nothing over it and says why.
  ASSERT_TRUE(QFile::rename(aside, path));
  EXPECT_FALSE(add(QStringLiteral("Gamma"), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("it is damaged"))) << error.toStdString();
  ASSERT_EQ(setAside().size(), 1);
  EXPECT_EQ(readAll(QFileInfo(path).absolutePath() + QLatin1Char('/') + setAside().first()), damaged);

  // The program goes on: a new profile starts a new file, the old profiles stay aside.
  ASSERT_TRUE(add(QStringLiteral("Gamma"), &error)) << error.toStdString();
  names.clear();
  error.clear();
  ASSERT_TRUE(session.ListProfiles(names, defaultName, error)) << error.toStdString();
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(names, QStringList{QStringLiteral("Gamma")});
  EXPECT_EQ(readAll(QFileInfo(path).absolutePath() + QLatin1Char('/') + setAside().first()), damaged);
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

// ---- live mailboxes on a Dovecot server of the test's own ------------------------------------

namespace {

const QString kAnn = QStringLiteral("ann@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kAdmin = QStringLiteral("admin@example.org");

using pelinor::test::TestCredentials;

class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartServer({{kAnn, QStringLiteral("ann-pw")}, {kBob, QStringLiteral("bob-pw")}, {kAdmin, QStringLiteral("admin-pw")}},
                {kAdmin, QStringLiteral("admin-pw")}, QStringLiteral("example.org"));
    if (IsSkipped() || HasFatalFailure()) return;
    AddProfile(QStringLiteral("Ann"), kAnn);
    AddProfile(QStringLiteral("Admin"), kAdmin);
  }

  // Starts the mail server with these users (the master user among them); the keyring knows
  // every user's password, and hosted logons of domain find this server.
  void StartServer(const std::vector<DovecotServer::User>& users, const DovecotServer::User& master, const QString& domain,
                   DovecotServer::Options options = {}) {
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    options.users = users;
    options.master = master;
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    auto credentials = std::make_shared<TestCredentials>();
    for (const DovecotServer::User& user : users) credentials->passwords[user.name] = user.password;
    mapi::SetCredentialSource(credentials);
    mailstore::test::ResetStandIn();
    QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
    QFile servers(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(servers.open(QIODevice::WriteOnly | QIODevice::Truncate));
    servers.write(QJsonDocument(QJsonObject{{domain, Url()}}).toJson());
  }
  void TearDown() override { mapi::SetCredentialSource(nullptr); }

  QString Url() const { return QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port()); }

  // How many items Ann's folder holds, read with her password; -1 when it cannot be read.
  int AnnsItems(const QString& folder) const {
    mapi::ImapAccount account;
    account.host = m_server->Host();
    account.port = m_server->PasswordPort();
    account.login = kAnn;
    account.password = QStringLiteral("ann-pw");
    mapi::ImapStore store(account, 1);
    mapi::MapiFailure failure{};
    const auto count = store.Count({folder}, &failure);
    EXPECT_TRUE(count) << qPrintable(failure.detail);
    return count.value_or(-1);
  }

  // Ann's mail server again, checking tokens (by these mechanisms) at the identity stand-in, where
  // hosted logons without a password sign in in the browser.
  // byMailbox: the server asks the stand-in whether the token opens the mailbox it logs on to.
  void StartWithSignIn(const pelinor::test::GraphServer& identity, const QString& mechanisms, bool byMailbox = false) {
    ASSERT_GT(identity.Port(), 0);
    AppSettings settings;
    settings.WriteProfileString("Office365", "LoginUrl", identity.Address());
    settings.WriteProfileString("Office365", "SignIn", "Browser");
    DovecotServer::Options options;
    options.oauth2IntrospectionUrl = identity.Address() + QStringLiteral("/introspect");
    options.oauth2CaFile = identity.CertPath();
    options.oauth2Mechanisms = mechanisms;
    options.oauth2ByMailbox = byMailbox;
    options.refusePasswords = true;  // as Exchange Online
    m_server.reset();
    StartServer({{kAnn, QStringLiteral("ann-pw")}}, {kAdmin, QStringLiteral("admin-pw")}, QStringLiteral("example.org"), options);
  }

  void AddProfile(const QString& name, const QString& address, const QString& ldap = {}) {
    QString error;
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          mapi::Profile profile = pelinor::test::AccountProfile(name, address, Url());
          if (!ldap.isEmpty()) {
            QJsonObject& props = profile.services.front().props;
            props.insert(QStringLiteral("ldap"), ldap);
            props.insert(QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn));
          }
          list.profiles.push_back(profile);
          return true;
        },
        &error))
        << qPrintable(error);
  }

  // The folders at the top of a user's own mailbox (or of a namespace of it), as the server
  // lists them to that user.
  QStringList TopFolders(const QString& login, const QString& password, const QByteArray& prefix = {}) const {
    mapi::ImapAccount account;
    account.host = m_server->Host();
    account.port = m_server->PasswordPort();
    account.login = login;
    account.password = password;
    mapi::ImapStore store(account, 1, prefix);
    mapi::MapiFailure failure{};
    return store.Children({}, &failure).value_or(QStringList{QStringLiteral("<failed>")});
  }

  std::unique_ptr<DovecotServer> m_server;
};

}  // namespace

TEST_F(LiveServerTest, OwnMailboxByCredentialsFindsOrMakesFoldersOnce) {
  CTargetMailboxSession session;
  session.SetTargetMode(kTargetOffice365Mailbox);
  QString error;
  ASSERT_TRUE(session.LogonHostedMailbox(kAnn, QStringLiteral("ann-pw"), error, HWND(1))) << qPrintable(error);
  EXPECT_EQ(session.GetUserAddress(), kAnn);
  EXPECT_EQ(session.GetTargetStoreName(), kAnn);
  const QString paths[] = {QStringLiteral("Posteingang Ä€ 受信") + kTag,
                           QStringLiteral("Reports 2024.Q1") + kTag + QStringLiteral("Sub") + kTag};
  for (int round = 0; round < 2; ++round)
    for (const QString& path : paths)
      EXPECT_TRUE(session.GetOrCreateTargetFolder(path, QString(), error)) << qPrintable(path) << ": " << qPrintable(error);
  QStringList names;
  EXPECT_TRUE(session.ListRootSubfolders(error, names));
  EXPECT_EQ(names.count(QStringLiteral("Posteingang Ä€ 受信")), 1) << qPrintable(names.join(u','));
  EXPECT_EQ(names.count(QStringLiteral("Reports 2024.Q1")), 1) << qPrintable(names.join(u','));
  const QStringList onServer = TopFolders(kAnn, QStringLiteral("ann-pw"));
  EXPECT_TRUE(onServer.contains(QStringLiteral("Posteingang Ä€ 受信"))) << qPrintable(onServer.join(u','));
  EXPECT_TRUE(onServer.contains(QStringLiteral("Reports 2024.Q1"))) << qPrintable(onServer.join(u','));
  EXPECT_FALSE(onServer.contains(QStringLiteral("Reports 2024")));

  // In query mode the duplicate check asks the target folder itself.
  QFile settings(CDuplicateRegister::SettingsFilePath());
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
  settings.write("3\n");
  settings.close();
  ASSERT_TRUE(session.GetOrCreateTargetFolder(paths[0], QString(), error)) << qPrintable(error);
  DispatchDriver source = mailstore::test::SourceItem(mailstore::test::SampleMessage(QStringLiteral("Copied"), QStringLiteral("<copied@x>")));
  ASSERT_TRUE(session.Engine().CopyItemToFolder(QStringLiteral("marker-1"), source, session.Engine().m_targetFolder, error))
      << qPrintable(error);
  session.Engine().IndexTargetFolder(HWND());
  EXPECT_EQ(session.IsDuplicateInTarget(QStringLiteral("<copied@x>"), QStringLiteral("marker-1"), QStringLiteral("Log")), 1);
  EXPECT_EQ(session.IsDuplicateInTarget(QStringLiteral("<other@x>"), QStringLiteral("marker-2"), QStringLiteral("Log")), 0);

  // A wrong password: the hosted logon's text and the profile fallback's text, joined.
  CTargetMailboxSession refused;
  QString refusedError;
  TestUiHooks().QueueDialogResult(IDCANCEL);  // the fallback's profile chooser, cancelled
  EXPECT_FALSE(refused.LogonHostedMailbox(kAnn, QStringLiteral("wrong"), refusedError, HWND(1)));
  EXPECT_FALSE(refused.HasRootFolder());
  EXPECT_TRUE(refusedError.contains(QStringLiteral("MAPI_E_LOGON_FAILED"))) << qPrintable(refusedError);
  EXPECT_TRUE(refusedError.contains(QStringLiteral("\n\r"))) << qPrintable(refusedError);
}

// Exchange Online takes no password over IMAP: a hosted logon without one signs the user in
// (the browser, played by the identity stand-in) and logs on with the token (XOAUTH2), which
// the mail server checks at the stand-in; what is copied then lands in the mailbox.
TEST_F(LiveServerTest, AHostedMailboxWithoutAPasswordLogsOnWithTheSignInsToken) {
  pelinor::test::GraphServer identity("plain");
  ASSERT_NO_FATAL_FAILURE(StartWithSignIn(identity, QStringLiteral("xoauth2")));  // as Exchange Online offers
  AppSettings settings;

  pelinor::test::BrowserPlayer browser(identity);
  CTargetMailboxSession session;
  session.SetTargetMode(kTargetOffice365Mailbox);
  QString error;
  ASSERT_TRUE(session.LogonHostedMailbox(kAnn, QString(), error, HWND(1))) << qPrintable(error) << qPrintable(m_server->LogText());
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);
  const QString folder = QStringLiteral("Signed in") + kTag;
  ASSERT_TRUE(session.GetOrCreateTargetFolder(folder, QString(), error)) << qPrintable(error);
  DispatchDriver source = mailstore::test::SourceItem(mailstore::test::SampleMessage(QStringLiteral("By token"), QStringLiteral("<token@x>")));
  ASSERT_TRUE(session.Engine().CopyItemToFolder(QStringLiteral("marker-t"), source, session.Engine().m_targetFolder, error))
      << qPrintable(error);
  EXPECT_TRUE(m_server->LogText().contains(QStringLiteral("method=XOAUTH2"))) << qPrintable(m_server->LogText());
  EXPECT_EQ(AnnsItems(QStringLiteral("Signed in")), 1);
  for (const QString& where : {PrivateTempFolder(), UserDataFolder()})
    EXPECT_FALSE(pelinor::test::AnyFileHolds(where, "token-"));
  // Exchange Online keeps archive mailboxes off IMAP: the archive is refused in one sentence.
  CTargetMailboxSession archive;
  archive.SetTargetMode(kTargetOffice365Archive);
  QString archiveError;
  TestUiHooks().QueueDialogResult(IDCANCEL);  // the fallback's profile chooser, cancelled
  EXPECT_FALSE(archive.LogonHostedMailbox(kAnn, QString(), archiveError, HWND(1)));
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);  // the sign-in holds for this process
  EXPECT_TRUE(archiveError.contains(QStringLiteral("does not open archive mailboxes over IMAP"))) << qPrintable(archiveError);
  settings.WriteProfileString("Office365", "LoginUrl", QString());
}

// Exchange Online refuses a good token with "AUTHENTICATE failed." alone where IMAP is off for the
// mailbox: the user is told what the administrator turns on.
TEST_F(LiveServerTest, AMailboxWithImapOffSaysWhatTheAdministratorTurnsOn) {
  o365::TokenClient(kAnn).SignOut();  // no token of an earlier sign-in
  pelinor::test::GraphServer identity("imap-off");
  ASSERT_NO_FATAL_FAILURE(StartWithSignIn(identity, QStringLiteral("xoauth2"), true));
  pelinor::test::BrowserPlayer browser(identity);
  CTargetMailboxSession session;
  session.SetTargetMode(kTargetOffice365Mailbox);
  QString error;
  TestUiHooks().QueueDialogResult(IDCANCEL);  // the fallback's profile chooser, cancelled
  EXPECT_FALSE(session.LogonHostedMailbox(kAnn, QString(), error, HWND(1)));
  EXPECT_TRUE(error.contains(QStringLiteral("Set-CASMailbox <mailbox> -ImapEnabled $true")))
      << qPrintable(error);
  AppSettings().WriteProfileString("Office365", "LoginUrl", QString());
}

// Tokens said to last a minute (the program keeps none of them): after the user's one sign-in, a
// connection opened once the hour has passed on the identity stand-in's clock (the server cut the
// old ones) logs on with a token renewed from the kept refresh token; the browser is not opened
// again and nothing is asked. The stand-in's clock moves, so no token runs out mid-logon.
TEST_F(LiveServerTest, ALaterConnectionLogsOnWithATokenRenewedWithoutAskingAgain) {
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << qPrintable(why);
  o365::TokenClient(kAnn).SignOut();  // no token of an earlier sign-in
  pelinor::test::GraphServer identity("said-a-minute");
  ASSERT_NO_FATAL_FAILURE(StartWithSignIn(identity, QStringLiteral("xoauth2 oauthbearer")));
  AppSettings settings;

  pelinor::test::BrowserPlayer browser(identity);
  CTargetMailboxSession session;
  session.SetTargetMode(kTargetOffice365Mailbox);
  QString error;
  ASSERT_TRUE(session.LogonHostedMailbox(kAnn, QString(), error, HWND(1))) << qPrintable(error) << qPrintable(m_server->LogText());
  const QString folder = QStringLiteral("Renewed") + kTag;
  ASSERT_TRUE(session.GetOrCreateTargetFolder(folder, QString(), error)) << qPrintable(error);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Past the token's life, with every connection cut: the next one logs on afresh.
    ASSERT_TRUE(identity.Advance(3600));
    ASSERT_TRUE(m_server->DropConnections(kAnn));
    DispatchDriver source = mailstore::test::SourceItem(
        mailstore::test::SampleMessage(QStringLiteral("Item %1").arg(i), QStringLiteral("<renewed-%1@x>").arg(i)));
    ASSERT_TRUE(session.Engine().CopyItemToFolder(QStringLiteral("marker-r%1").arg(i), source, session.Engine().m_targetFolder, error))
        << qPrintable(error) << qPrintable(m_server->LogText());
  }
  EXPECT_EQ(TestUiHooks().ShellOpened().size(), 1);
  EXPECT_TRUE(TestUiHooks().MessageTexts().isEmpty()) << qPrintable(TestUiHooks().MessageTexts().join('|'));
  EXPECT_GE(identity.Grants().value("refresh_token").toInt(), 2);
  EXPECT_EQ(AnnsItems(QStringLiteral("Renewed")), 2);
  for (const QString& where : {PrivateTempFolder(), UserDataFolder()}) {
    EXPECT_FALSE(pelinor::test::AnyFileHolds(where, "token-"));
    EXPECT_FALSE(pelinor::test::AnyFileHolds(where, "refresh-"));
  }
  o365::TokenClient(kAnn).SignOut();
  settings.WriteProfileString("Office365", "LoginUrl", QString());
}

TEST_F(LiveServerTest, AnotherUsersMailboxNeedsAdministrativeRights) {
  ST_MAILBOX_DETAIL bob;
  bob.m_strDisplayName = QStringLiteral("Bob");
  bob.m_strEmail = kBob;

  CTargetMailboxSession admin;
  QString error;
  ASSERT_TRUE(admin.LogonProfile(QStringLiteral("Admin"), error, HWND(1))) << qPrintable(error);
  error.clear();
  EXPECT_EQ(admin.SetMailboxDetail(error, HWND(1), &bob, QStringLiteral("mail")), 1) << qPrintable(error);
  EXPECT_EQ(admin.GetTargetStoreName(), kBob);
  EXPECT_TRUE(admin.GetOrCreateTargetFolder(QStringLiteral("Restored") + kTag, QString(), error)) << qPrintable(error);
  EXPECT_TRUE(TopFolders(kBob, QStringLiteral("bob-pw")).contains(QStringLiteral("Restored")));
  EXPECT_FALSE(TopFolders(kAdmin, QStringLiteral("admin-pw")).contains(QStringLiteral("Restored")));

  // A record naming an archive targets that user's archive.
  ST_MAILBOX_DETAIL bobsArchive = bob;
  bobsArchive.m_strArchiveName = QStringLiteral("Online Archive - ") + kBob;
  EXPECT_EQ(admin.SetMailboxDetail(error, HWND(1), &bobsArchive, QStringLiteral("mail")), 1) << qPrintable(error);
  EXPECT_TRUE(admin.GetOrCreateTargetFolder(QStringLiteral("Archived") + kTag, QString(), error)) << qPrintable(error);
  EXPECT_TRUE(TopFolders(kBob, QStringLiteral("bob-pw"), "Archive.").contains(QStringLiteral("Archived")));
  EXPECT_FALSE(TopFolders(kBob, QStringLiteral("bob-pw")).contains(QStringLiteral("Archived")));

  CTargetMailboxSession ann;
  ASSERT_TRUE(ann.LogonProfile(QStringLiteral("Ann"), error, HWND(1))) << qPrintable(error);
  error.clear();
  EXPECT_EQ(ann.SetMailboxDetail(error, HWND(1), &bob, QStringLiteral("mail")), 0);
  EXPECT_TRUE(error.contains(QStringLiteral("MAPI_E_NO_ACCESS"))) << qPrintable(error);
  EXPECT_FALSE(ann.HasRootFolder());
  EXPECT_EQ(ann.GetCurrentMailbox(), nullptr);
  QString folderError;
  EXPECT_FALSE(ann.GetOrCreateTargetFolder(QStringLiteral("Restored") + kTag, QString(), folderError));
  EXPECT_EQ(folderError, QStringLiteral("Root Folder Pointer is Empty"));
}

TEST_F(LiveServerTest, ArchiveAndPublicFolderTargets) {
  CTargetMailboxSession archive;
  archive.SetTargetMode(kTargetArchive);
  QString error;
  ASSERT_TRUE(archive.LogonProfile(QStringLiteral("Ann"), error, HWND(1))) << qPrintable(error);
  EXPECT_TRUE(archive.GetOrCreateTargetFolder(QStringLiteral("Old Mail") + kTag, QString(), error)) << qPrintable(error);
  EXPECT_EQ(archive.ResolveTargetStoreName(), QStringLiteral("Online Archive - ") + kAnn);
  QStringList archived;
  EXPECT_TRUE(archive.ListRootSubfolders(error, archived));
  EXPECT_TRUE(archived.contains(QStringLiteral("Old Mail"))) << qPrintable(archived.join(u','));
  EXPECT_FALSE(TopFolders(kAnn, QStringLiteral("ann-pw")).contains(QStringLiteral("Old Mail")));

  CTargetMailboxSession pub;
  pub.SetTargetMode(kTargetPublicFolder);
  ASSERT_TRUE(pub.LogonProfile(QStringLiteral("Admin"), error, HWND(1))) << qPrintable(error);
  ASSERT_TRUE(pub.GetOrCreateTargetFolder(QStringLiteral("Team") + kTag, QString(), error)) << qPrintable(error);
  ASSERT_TRUE(pub.SelectRootSubfolder(error, QStringLiteral("Team"))) << qPrintable(error);
  EXPECT_TRUE(pub.GetOrCreateTargetFolder(QStringLiteral("Recovered") + kTag, QString(), error)) << qPrintable(error);
  QStringList inTeam;
  EXPECT_TRUE(pub.ListRootSubfolders(error, inTeam));
  EXPECT_EQ(inTeam, QStringList{QStringLiteral("Recovered")});
}

namespace {

const QString kCorpAdmin = QStringLiteral("admin@example.test");
const QString kSmith = QStringLiteral("jsmith@example.test");
const QString kLee = QStringLiteral("tlee@example.test");

// A company account: the mail server and its directory.
class CorpDirectoryTest : public LiveServerTest {
 protected:
  void SetUp() override {
    StartServer({{kCorpAdmin, QStringLiteral("admin-secret")}, {kSmith, QStringLiteral("js-pw")}, {kLee, QStringLiteral("tl-pw")}},
                {kCorpAdmin, QStringLiteral("admin-secret")}, QStringLiteral("example.test"));
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(m_directory.Start()) << qPrintable(m_directory.Error());
    AddProfile(QStringLiteral("Corp"), kCorpAdmin, m_directory.Url());
  }
  pelinor::test::SlapdServer m_directory;
};

const ST_MAILBOX_DETAIL* FindRecord(const ST_EXCHANGE& group, const QString& name) {
  for (const ST_MAILBOX_DETAIL* m : *group.m_pMailboxes)
    if (m->m_strDisplayName == name) return m;
  return nullptr;
}

}  // namespace

TEST_F(CorpDirectoryTest, DirectoryListsMailboxesThatBecomeTargets) {
  const QString smithDn = QStringLiteral("/o=Example/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith");
  CTargetMailboxSession session;
  QString error;
  ASSERT_TRUE(session.LogonProfileForMailboxList(QStringLiteral("Corp"), error, HWND(1))) << qPrintable(error);
  EXPECT_EQ(session.GetExchangeServerName(), QStringLiteral("MAIL01"));

  ST_EXCHANGE_LIST* groups = nullptr;
  ASSERT_EQ(session.ListAddressBookMailboxes(error, &groups, 1), 1) << qPrintable(error);
  EXPECT_EQ(session.GetMailboxLookupKind(), kLookupAddressBook);
  ASSERT_EQ(session.ListServerMailboxes(error, &groups), 1) << qPrintable(error);
  EXPECT_EQ(session.GetMailboxLookupKind(), kLookupServerTable);
  ASSERT_EQ(groups->size(), 2);
  const ST_EXCHANGE& book = *groups->at(0);
  EXPECT_EQ(book.m_strName, QStringLiteral("MAIL01"));
  const ST_MAILBOX_DETAIL* smith = FindRecord(book, QStringLiteral("John Smith"));
  ASSERT_TRUE(smith);
  EXPECT_EQ(smith->m_strExchangeDN, smithDn);
  EXPECT_EQ(smith->m_strEmail, kSmith);
  EXPECT_TRUE(FindRecord(book, QStringLiteral("Odd *)( Name")));
  EXPECT_TRUE(FindRecord(book, QStringLiteral("Mära Bäuer Ödegård")));
  EXPECT_EQ(groups->at(1)->m_pMailboxes->size(), 4);  // the mailboxes homed on MAIL01
  ASSERT_TRUE(FindRecord(*groups->at(1), QStringLiteral("John Smith")));

  // A listed record becomes the target: its store through the administrative login.
  ST_MAILBOX_DETAIL target = *smith;
  session.SetMailboxLookupKind(kLookupAddressBook);
  EXPECT_EQ(session.SetMailboxDetail(error, HWND(1), &target, book.m_strName), 1) << qPrintable(error);
  EXPECT_EQ(session.GetTargetStoreName(), kSmith);
  QString dn, home, server;
  EXPECT_EQ(session.ResolveMailboxDN(dn, home, server), 1);
  EXPECT_EQ(dn, smithDn);
  EXPECT_EQ(home, QStringLiteral("MAIL01"));
  EXPECT_EQ(server, QStringLiteral("MAIL01"));
  EXPECT_TRUE(session.GetOrCreateTargetFolder(QStringLiteral("Restored") + kTag, QString(), error)) << qPrintable(error);
  EXPECT_TRUE(TopFolders(kSmith, QStringLiteral("js-pw")).contains(QStringLiteral("Restored")));

  // Its archive, where the directory names one.
  ST_MAILBOX_DETAIL archive = *smith;
  archive.m_strArchiveName = QStringLiteral("Online Archive - John Smith");
  EXPECT_EQ(session.SetMailboxDetail(error, HWND(1), &archive, book.m_strName), 1) << qPrintable(error);
  EXPECT_EQ(session.GetTargetStoreName(), QStringLiteral("Online Archive - ") + kSmith);
  FreeExchangeList(&groups);

  // An on-premises mailbox entered by its address, homed on another server.
  CTargetMailboxSession onPremises;
  ASSERT_TRUE(onPremises.LogonProfile(QStringLiteral("Corp"), error, HWND(1))) << qPrintable(error);
  ST_MAILBOX_DETAIL lee;
  lee.m_strDisplayName = QStringLiteral("Tom Lee");
  lee.m_strEmail = kLee;
  EXPECT_EQ(onPremises.SetMailboxDetail(error, HWND(1), &lee, QStringLiteral("MAIL02")), 1) << qPrintable(error);
  EXPECT_EQ(onPremises.GetTargetStoreName(), kLee);
}
