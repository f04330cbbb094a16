// Live mailboxes through the stand-in's objects, called by dispatch identifier as the program
// calls them, against a Dovecot server of the test's own: logons, stores, folders, items,
// contents tables and duplicate queries, other users' mailboxes.

#include "companions/mapi/logon/AccountLogon.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/logon/KerberosTicket.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/RdoAddressBook.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoStores.h"
#include "platform/Folders.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/automation/Recordset.h"
#include "companions/mapi/logon/MapiDialogs.h"
#include "companions/mapi/imap/ImapNames.h"
#include "tests/companions/mapi/MimeSummary.h"
#include "tests/support/DnsServer.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/SecretService.h"
#include "platform/Keyring.h"
#include "companions/o365list/TokenClient.h"
#include "platform/Settings.h"
#include "tests/support/TestCredentials.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/DroppingProxy.h"
#include "tests/support/KdcServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <atomic>
#include <libetpan/libetpan.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <map>
#include <thread>

using namespace mapi;
using pelinor::test::DovecotServer;

namespace {

// GET, PUT and CALL shorten the dispatch invoke kinds that every InvokeHelper and InvokeObject
// call below passes: a property read, a property write, or a method call.
constexpr unsigned short GET = DISPATCH_PROPERTYGET;
constexpr unsigned short PUT = DISPATCH_PROPERTYPUT;
constexpr unsigned short CALL = DISPATCH_METHOD;
// kCommonSet is the property-set GUID passed with the name "TarvoxID" to kGetIDsFromNames to learn
// the marker's tag. The same GUID is spelled out in the byMarker query column further down, so the
// two must stay equal or the duplicate queries find nothing.
const QString kCommonSet = QStringLiteral("{00062008-0000-0000-C000-000000000046}");
// kBob's password is removed from the keyring in StartServer, so a profile for Bob can only log on
// through the password prompt. kAnn and kAdmin keep theirs.
const QString kAnn = QStringLiteral("ann@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kAdmin = QStringLiteral("admin@example.org");

// Runs the call and returns the AutomationException's message, or an empty string when the call
// returns normally. Every case table reads an empty result as success. Exceptions of other types
// are not caught here and end the test.
QString FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AutomationException& e) {
    return e.GetErrorMessage();
  }
  return QString();
}

// Every message of a mailbox as the server holds it, over a login of the test's own.
QList<QByteArray> FetchMessages(const QString& host, std::uint16_t port, const QString& user, const QString& password,
                                const QByteArray& mailbox) {
  // The list is filled only when connect, login and examine all succeed. On any failure the empty
  // list comes back, so a caller cannot tell an empty mailbox from a refused login and must assert
  // on the count.
  QList<QByteArray> messages;
  mailimap* imap = mailimap_new(0, nullptr);
  const int connected = mailimap_socket_connect(imap, host.toUtf8().constData(), port);
  // Both results are successful connects: the server's greeting may or may not already be
  // authenticated, and login is attempted in either case.
  if ((connected == MAILIMAP_NO_ERROR || connected == MAILIMAP_NO_ERROR_NON_AUTHENTICATED) &&
      mailimap_login(imap, user.toUtf8().constData(), password.toUtf8().constData()) == MAILIMAP_NO_ERROR &&
      mailimap_examine(imap, mailbox.constData()) == MAILIMAP_NO_ERROR) {
    // In libetpan an interval whose upper bound is 0 means "*", the last message, so the set 1:*
    // covers every message in the mailbox.
    mailimap_set* all = mailimap_set_new_interval(1, 0);
    mailimap_fetch_type* what = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(what, mailimap_fetch_att_new_rfc822());
    clist* answers = nullptr;
    if (mailimap_fetch(imap, all, what, &answers) == MAILIMAP_NO_ERROR) {
      for (clistiter* m = clist_begin(answers); m; m = clist_next(m)) {
        auto* message = static_cast<mailimap_msg_att*>(clist_content(m));
        for (clistiter* a = clist_begin(message->att_list); a; a = clist_next(a)) {
          auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
          // Only static RFC822 items carry the full message. Any other attribute in the answer is
          // skipped, so each message adds at most one entry.
          if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC && item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_RFC822) {
            const auto& body = item->att_data.att_static->att_data.att_rfc822;
            // The body is copied into a QByteArray of the given length before the answer list is
            // freed, so the returned bytes outlive libetpan's buffers.
            messages << QByteArray(body.att_content, static_cast<qsizetype>(body.att_length));
          }
        }
      }
      // The answer list is freed only inside the branch where fetch succeeded and set it. The set
      // and fetch type are freed on both paths.
      mailimap_fetch_list_free(answers);
    }
    mailimap_fetch_type_free(what);
    mailimap_set_free(all);
    mailimap_logout(imap);
  }
  // mailimap_free runs whether or not the login got through, closing the socket opened by the
  // connect.
  mailimap_free(imap);
  return messages;
}

using pelinor::test::TestCredentials;

// Each test gets a fresh mail server, a fresh credential source seeded with its users' passwords,
// an empty profile registry, and a cleared fault and call log. Subclasses swap the user set by
// overriding SetUp and calling StartServer.
class MapiMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // admin is both an ordinary user and the server's master user. That is what lets the admin
    // profile open other users' mailboxes in OtherUsersMailboxesNeedAdministrativeRights.
    StartServer({{kAnn, QStringLiteral("ann-pw")}, {kBob, QStringLiteral("bob-pw")}, {kAdmin, QStringLiteral("admin-pw")}},
                {kAdmin, QStringLiteral("admin-pw")});
  }
  // otherUsers, quotaMessages and maxUserConnections pass straight into the server options. Zero
  // or false keep the server's defaults, which the base fixture uses. PELINOR_REQUIRE ends the
  // test early when dovecot is missing.
  void StartServer(const std::vector<DovecotServer::User>& users, const DovecotServer::User& master, bool otherUsers = false,
                   int quotaMessages = 0, int maxUserConnections = 0) {
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    DovecotServer::Options options;
    options.users = users;
    options.master = master;
    options.otherUsers = otherUsers;
    options.quotaMessages = quotaMessages;
    options.maxUserConnections = maxUserConnections;
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    // An ASSERT in a void helper only returns from StartServer, leaving the credentials and
    // registry unset. A caller that goes on afterwards must check HasFatalFailure, as
    // MapiDirectoryTest::SetUp does.
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    m_credentials = std::make_shared<TestCredentials>();
    // The keyring is keyed by user name. This matches AddProfile, which sets each profile's
    // secretRef to the address, so ann's and admin's profiles log on without a prompt.
    for (const DovecotServer::User& user : users) m_credentials->passwords[user.name] = user.password;
    m_credentials->passwords.erase(kBob);  // a profile whose password the keyring does not know
    SetCredentialSource(m_credentials);
    // Removing the registry file keeps profiles from one test out of the next. AddProfile and
    // AddAccount then append to an empty list.
    QFile::remove(ProfileRegistry::FilePath());
    MapiStandInControl::Instance().ClearFaults();
    // The call log is cleared here so that the password check at the end of
    // LogonFailuresReadAsTheProgramExpects sees only that test's calls.
    MapiStandInControl::Instance().ClearCalls();
    // Makes the session class creatable by name, as NewSession needs. It runs after the credential
    // source is set.
    RegisterMapiClasses();
  }
  // Detaches the shared credential source so later tests start without it. The server stops when
  // the fixture and its unique_ptr are destroyed.
  void TearDown() override { SetCredentialSource(nullptr); }

  QString Url() const { return QStringLiteral("imap://127.0.0.1:%1").arg(m_server->Port()); }

  // A profile with one account service for the address (and a directory when ldap is given).
  // answerWaitSeconds > 0 sets the profile's wait for the server's answers.
  void AddProfile(const QString& name, const QString& address, const QString& url = {}, const QString& ldap = {},
                  int answerWaitSeconds = 0) {
    // Appends one profile with a single default, configured account service whose uid is "{1}".
    // Names are not checked for duplicates here. The Update callback returns true so the changed
    // list is written back to the registry file.
    QString error;
    ASSERT_TRUE(ProfileRegistry::Update(
        [&](ProfileList& list) {
          ProfileService service;
          service.uid = QStringLiteral("{1}");
          service.service = QString::fromLatin1(kAccountService);
          service.displayName = address;
          service.configured = true;
          service.isDefault = true;
          service.props = QJsonObject{{QStringLiteral("address"), address},
                                      {QStringLiteral("name"), address.section(QLatin1Char('@'), 0, 0)},
                                      {QStringLiteral("imap"), url.isEmpty() ? Url() : url},
                                      {QStringLiteral("login"), address},
                                      {QStringLiteral("secretRef"), address}};
          // Only a non-empty ldap URL adds the directory keys, together with the base DN of the
          // test directory server.
          if (!ldap.isEmpty()) {
            service.props.insert(QStringLiteral("ldap"), ldap);
            service.props.insert(QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn));
          }
          // timeoutSeconds is written only for a positive wait. Zero leaves the profile's default
          // answer wait.
          if (answerWaitSeconds > 0) service.props.insert(QStringLiteral("timeoutSeconds"), answerWaitSeconds);
          list.profiles.push_back(Profile{name, {service}});
          return true;
        },
        &error))
        << qPrintable(error);
  }

  // This uses EXPECT rather than ASSERT because a static helper returning a value cannot hold an
  // ASSERT. A failed creation is recorded and the unusable driver is still returned.
  static DispatchDriver NewSession() {
    DispatchDriver session;
    EXPECT_TRUE(session.CreateDispatch(QStringLiteral("Redemption.RDOSession")));
    return session;
  }
  static void Logon(DispatchDriver& session, const QString& profile) {
    // A failed logon throws an AutomationException straight out of this helper. Callers that
    // expect a failure wrap it in FailureOf, as LogonAsked does.
    session.InvokeHelper(RdoSession::kLogon, CALL, {Variant(profile), Variant(QString()), Variant(1), Variant(1), Variant(0), Variant(1)});
  }
  // The account settings dialog (dispid: add or edit) of the profile's logged-on session, with
  // the fields changed.
  static void EditAccount(const QString& profile, int dispid, const std::map<QString, QString>& fields) {
    // The accounts collection is reached through a logged-on session, so the helper logs on first.
    // The ASSERT stops the helper before any dialog action is queued.
    DispatchDriver session = NewSession();
    Logon(session, profile);
    ASSERT_TRUE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
    // The action is queued before the call because the dialog runs modally inside the invoke. The
    // dynamic_cast throws if a dialog of another type comes up first, which makes the mismatch
    // visible.
    pelinor::test::TestUiHooks().QueueDialogAction([fields](QDialog& dialog) {
      auto& form = dynamic_cast<AccountDialog&>(dialog);
      for (const auto& [field, value] : fields) form.Field(field)->setText(value);
      form.accept();
    });
    // AddAccount passes 0x60020008 and the edit cases pass 0x60020007. The dialog fills the named
    // fields and is accepted, so the change reaches the registry before the next logon.
    session.InvokeObject(RdoSession::kAccounts, GET).InvokeHelper(dispid, CALL, {Variant(0), Variant(1)});
  }
  // A new profile with the account typed in the Add Account dialog.
  static void AddAccount(const QString& profile, const std::map<QString, QString>& fields) {
    // An empty profile is written first so that EditAccount can log on to it. The test relies on a
    // profile with no services still logging on, which the ASSERT in EditAccount checks.
    QString error;
    ASSERT_TRUE(ProfileRegistry::Update(
        [&](ProfileList& list) {
          list.profiles.push_back(Profile{profile, {}});
          return true;
        },
        &error))
        << qPrintable(error);
    // The new account is then typed into the dialog under 0x60020008, including the password,
    // which goes to the keyring only.
    EditAccount(profile, 0x60020008, fields);
  }
  // The call's failure; whether it asked for a password (the prompt is cancelled).
  static QString FailureAsked(const std::function<void()>& call, bool* asked) {
    using pelinor::test::TestUiHooks;
    // Counts the dialogs already shown, so only dialogs that appear during this call are searched
    // for a credential prompt.
    const size_t before = TestUiHooks().Dialogs().size();
    // Any prompt the call shows takes this queued reject, so a call that asks for a password ends
    // in MAPI_E_USER_CANCEL instead of hanging on a modal dialog.
    TestUiHooks().QueueDialogAction([](QDialog& dialog) { dialog.reject(); });
    const QString failure = FailureOf(call);
    const auto shown = TestUiHooks().Dialogs();
    *asked = false;
    // asked turns true as soon as one of the new dialogs is a CredentialDialog. Other dialog
    // classes do not count.
    for (size_t i = before; i < shown.size(); ++i) *asked = *asked || shown[i].className == QLatin1String("mapi::CredentialDialog");
    // When no prompt took the queued reject, Reset drops it so it cannot answer a dialog in a
    // later call.
    if (!*asked) TestUiHooks().Reset();  // the answer no prompt took
    return failure;
  }
  // Logs on to the profile in a fresh session, returning the failure text and, through asked,
  // whether a password prompt appeared.
  static QString LogonAsked(const QString& profile, bool* asked) {
    return FailureAsked(
        [&] {
          DispatchDriver session = NewSession();
          Logon(session, profile);
        },
        asked);
  }
  // An account on the fixture server with the given login and password. It serves both for
  // ImapStore reads that bypass the sessions and, with an empty password, for computing
  // AccountSecretRef keys.
  ImapAccount Direct(const QString& login, const QString& password) const {
    ImapAccount account;
    account.host = m_server->Host();
    account.port = m_server->Port();
    account.login = login;
    account.password = password;
    return account;
  }

  // A source item as the mail library hands it over.
  static DispatchDriver SourceItem(const QString& subject, const QString& messageId) {
    // Builds a fixed note: the body is "Body of " plus the subject, with a fixed submit time,
    // flags and sender. Only the subject and Message-ID vary between calls.
    auto m = std::make_shared<MapiMessage>();
    m->props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
    m->props.Set(PR_SUBJECT, MapiValue::Text(subject));
    m->props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Body of ") + subject));
    m->props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(messageId));
    m->props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(133537176000000000LL, PT_SYSTIME));
    m->props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(1));
    m->props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("carol@example.org")));
    // The message is handed over as const through a shared_ptr, and the driver wraps a new RdoMail
    // that reads from it.
    return DispatchDriver(new RdoMail(std::shared_ptr<const MapiMessage>(m)));
  }

  // The copy with its marker: new item, content copied, marker set, sent and unread, saved.
  static void CopyWithMarker(DispatchDriver& folder, const QString& subject, const QString& messageId, const QString& marker) {
    DispatchDriver source = SourceItem(subject, messageId);
    // Creates a new item in the folder's items with message class "IPM.NOTE". The item is not
    // stored until kSave below.
    DispatchDriver item = folder.InvokeObject(RdoFolder::kItems, GET).InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.NOTE"))});
    // CopyTo fills the new item from the source. The item's dispatch pointer is the target.
    source.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(item.m_lpDispatch)});
    if (!marker.isEmpty()) {
      // The marker's tag is looked up on each new item. Zero means no tag was assigned, and the
      // ASSERT then leaves CopyWithMarker with the item unsaved.
      const int tag = item.InvokeHelper(RdoMail::kGetIDsFromNames, CALL, {Variant(kCommonSet), Variant(QStringLiteral("TarvoxID"))}).ToInt();
      ASSERT_NE(tag, 0);
      // The OR sets the property type in the low word to 0x001F, the same type the contents table
      // reads marker cells with, matching the text value written here. For example, a tag of
      // 0x80010000 becomes 0x8001001F.
      item.InvokeHelper(RdoMail::kFields, PUT, {Variant(tag | 0x001F), Variant(marker)});
    }
    // Sent and UnRead are set before Save so the stored message carries them. An empty marker
    // skips the named-property steps entirely, which is how the "No marker" item is made.
    item.InvokeHelper(RdoMail::kSent, PUT, {Variant(true)});
    item.InvokeHelper(RdoMail::kUnRead, PUT, {Variant(true)});
    item.InvokeHelper(RdoMail::kSave, CALL);
  }

  // A unique_ptr so that each fixture's SetUp can build the server with its own options.
  // m_credentials is shared with the credential source, so tests read back the passwords the code
  // kept.
  std::unique_ptr<DovecotServer> m_server;
  std::shared_ptr<TestCredentials> m_credentials;
};

TEST_F(MapiMailboxTest, ProfileLogonOpensMailboxArchiveAndPublicFolders) {
  AddProfile(QStringLiteral("Work"), kAnn);
  DispatchDriver session = NewSession();
  // " work " has surrounding spaces and a lower-case name, yet logs on to the profile "Work".
  // Profile lookup trims and ignores case.
  Logon(session, QStringLiteral(" work "));
  EXPECT_TRUE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
  // Property 0x7 of the current user must equal the profile's address.
  EXPECT_EQ(session.InvokeObject(RdoSession::kCurrentUser, GET).GetProperty(0x7).ToString(), kAnn);
  // The server name is the host part of the profile's IMAP URL.
  EXPECT_EQ(session.GetProperty(RdoSession::kExchangeServerName).ToString(), QStringLiteral("127.0.0.1"));

  DispatchDriver stores = session.InvokeObject(RdoSession::kStores, GET);
  // One account gives three stores in this order: the mailbox, its online archive and its public
  // folders. The expected table lists them.
  ASSERT_EQ(stores.GetProperty(RdoStores::kCount).ToInt(), 3);
  const struct {
    QString name;
    int kind;
    bool archive;
    QString visibleRoot;
  } expected[] = {{kAnn, 3, false, QStringLiteral("Top of Information Store")},
                  {QStringLiteral("Online Archive - ") + kAnn, 4, true, QStringLiteral("Top of Information Store")},
                  {QStringLiteral("Public Folders - ") + kAnn, 5, false, QStringLiteral("All Public Folders")}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // GetStore counts from 1, hence i + 1. The second argument 16 is the one every GetStore call
    // in this file uses.
    DispatchDriver store = stores.InvokeObject(RdoStores::kGetStore, CALL, {Variant(i + 1), Variant(16)});
    EXPECT_EQ(store.GetProperty(RdoStore::kName).ToString(), expected[i].name);
    EXPECT_EQ(store.GetProperty(RdoStore::kStoreKind).ToInt(), expected[i].kind);
    EXPECT_EQ(store.GetProperty(RdoStore::kIsArchive).ToBool(), expected[i].archive);
    DispatchDriver root = store.InvokeObject(RdoStore::kRootFolder, GET);
    // Each store's root has an empty name and exactly one child, the visible top folder. The IPM
    // root is that same folder, and its parent is the unnamed root.
    EXPECT_EQ(root.GetProperty(RdoFolder::kName).ToString(), QString());
    DispatchDriver rootChildren = root.InvokeObject(RdoFolder::kFolders, GET);
    ASSERT_EQ(rootChildren.GetProperty(0x1).ToInt(), 1);
    EXPECT_EQ(rootChildren.InvokeObject(0x9, CALL, {Variant(1)}).GetProperty(RdoFolder::kName).ToString(), expected[i].visibleRoot);
    DispatchDriver top = store.InvokeObject(RdoStore::kIPMRootFolder, GET);
    EXPECT_EQ(top.GetProperty(RdoFolder::kName).ToString(), expected[i].visibleRoot);
    EXPECT_EQ(top.InvokeObject(RdoFolder::kParent, GET).GetProperty(RdoFolder::kName).ToString(), QString());
    // The unnamed root has no parent: asking for one fails with MAPI_E_NOT_FOUND and does not
    // return the root again.
    EXPECT_TRUE(FailureOf([&] { root.InvokeObject(RdoFolder::kParent, GET); }).contains("MAPI_E_NOT_FOUND"));
  }
  // The mailbox's top level shows its own folders, not the roots of the other namespaces.
  DispatchDriver mailbox = stores.InvokeObject(RdoStores::kDefaultStore, GET);
  DispatchDriver top = mailbox.InvokeObject(RdoStore::kIPMRootFolder, GET).InvokeObject(RdoFolder::kFolders, GET);
  // A new mailbox on the server has only INBOX, so the top level counts exactly one folder, named
  // "Inbox". It does not list the archive or public roots beside it.
  ASSERT_EQ(top.GetProperty(0x1).ToInt(), 1);
  EXPECT_EQ(top.InvokeObject(0x9, CALL, {Variant(1)}).GetProperty(RdoFolder::kName).ToString(), QStringLiteral("Inbox"));
  EXPECT_EQ(session.InvokeObject(RdoSession::kGetDefaultFolder, CALL, {Variant(6)}).GetProperty(RdoFolder::kName).ToString(),
            QStringLiteral("Inbox"));
  // The archive is found by its name in lower case, so GetStore matches names without regard to
  // case.
  DispatchDriver archive = stores.InvokeObject(RdoStores::kGetStore, CALL, {Variant(QStringLiteral("online archive - ann@example.org")), Variant(16)});
  // The archive has no default folder 6, unlike the mailbox where 6 gave "Inbox".
  EXPECT_TRUE(FailureOf([&] { archive.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)}); }).contains("MAPI_E_NOT_FOUND"));
  EXPECT_EQ(stores.InvokeObject(RdoStores::kGetPublicFolders, CALL).GetProperty(RdoStore::kStoreKind).ToInt(), 5);
  EXPECT_EQ(session.InvokeObject(RdoSession::kGetArchiveStore, CALL, {Variant(kAnn), Variant(12), Variant(177)})
                .GetProperty(RdoStore::kName).ToString(),
            QStringLiteral("Online Archive - ") + kAnn);
  DispatchDriver publicStore = session.InvokeObject(RdoSession::kGetPublicFoldersStore, CALL, {Variant(kAnn), Variant(14), Variant(177)});
  EXPECT_EQ(publicStore.GetProperty(RdoStore::kName).ToString(), QStringLiteral("Public Folders - ") + kAnn);
  EXPECT_EQ(publicStore.GetProperty(RdoStore::kStoreKind).ToInt(), 5);
  // GetArchiveStore and GetPublicFoldersStore hand back stores without adding them, so the count
  // stays at the 3 of the logon.
  EXPECT_EQ(stores.GetProperty(RdoStores::kCount).ToInt(), 3);  // neither store joins the session's collection

  // The profile's accounts: counted, one added through the dialog (its password to the keyring
  // only), the settings dialog cancelled without a change.
  DispatchDriver accounts = session.InvokeObject(RdoSession::kAccounts, GET);
  // Property 0x3 of the accounts collection is its count: one account service in "Work".
  EXPECT_EQ(accounts.GetProperty(0x3).ToInt(), 1);
  pelinor::test::TestUiHooks().QueueDialogAction([this](QDialog& dialog) {
    auto& form = dynamic_cast<AccountDialog&>(dialog);
    form.Field(QStringLiteral("address"))->setText(kBob);
    form.Field(QStringLiteral("imap"))->setText(Url());
    form.Field(QStringLiteral("password"))->setText(QStringLiteral("bob-pw"));
    form.accept();
  });
  // The queued action above fills address, server and password for Bob and accepts. This adds the
  // profile's second account.
  accounts.InvokeHelper(0x60020008, CALL, {Variant(0)});
  // The settings dialog is answered with IDCANCEL, so 0x60020007 must change nothing. The count
  // check below covers both calls.
  pelinor::test::TestUiHooks().QueueDialogResult(IDCANCEL);
  accounts.InvokeHelper(0x60020007, CALL, {Variant(0), Variant(1)});
  EXPECT_EQ(accounts.GetProperty(0x3).ToInt(), 2);
  const ProfileService added = ProfileRegistry::Read().profiles.front().services.back();
  EXPECT_EQ(added.props.value(QStringLiteral("address")).toString(), kBob);
  // The key is computed from an account with an empty password and still finds "bob-pw". The
  // secret reference therefore depends on server and login, not on the password.
  EXPECT_EQ(m_credentials->passwords[AccountSecretRef(Direct(kBob, QString()))], QStringLiteral("bob-pw"));
  QFile registry(ProfileRegistry::FilePath());
  ASSERT_TRUE(registry.open(QIODevice::ReadOnly));
  // The registry file is read raw, so the typed password must appear in no form at all.
  EXPECT_FALSE(registry.readAll().contains("bob-pw"));
  // A session that never logged on shows no accounts, even though the registry now holds two.
  EXPECT_EQ(NewSession().InvokeObject(RdoSession::kAccounts, GET).GetProperty(0x3).ToInt(), 0);

  // Store identifiers are the same in every session and reopen the store.
  const QString id = mailbox.GetProperty(RdoStore::kEntryID).ToString();
  DispatchDriver other = NewSession();
  Logon(other, QStringLiteral("Work"));  // now with bob's mailbox too
  // Six stores: the profile now has Bob's account too, and each account brings its mailbox,
  // archive and public folders.
  EXPECT_EQ(other.InvokeObject(RdoSession::kStores, GET).GetProperty(RdoStores::kCount).ToInt(), 6);
  EXPECT_EQ(other.InvokeObject(RdoSession::kStores, GET).InvokeObject(RdoStores::kItem, GET, {Variant(1)}).GetProperty(RdoStore::kEntryID).ToString(), id);
  // The entry ID is passed in lower case and still reopens ann's mailbox, so the hex in store IDs
  // is compared without regard to case.
  DispatchDriver reopened = other.InvokeObject(RdoSession::kGetStoreFromID, CALL, {Variant(id.toLower()), Variant(16)});
  EXPECT_EQ(reopened.GetProperty(RdoStore::kName).ToString(), kAnn);
  other.InvokeHelper(RdoSession::kLogoff, CALL);
  EXPECT_FALSE(other.GetProperty(RdoSession::kLoggedOn).ToBool());
  // Logoff clears the session's stores as well as its logged-on state.
  EXPECT_EQ(other.InvokeObject(RdoSession::kStores, GET).GetProperty(RdoStores::kCount).ToInt(), 0);
}

TEST_F(MapiMailboxTest, LogonFailuresReadAsTheProgramExpects) {
  AddProfile(QStringLiteral("Work"), kAnn);
  AddProfile(QStringLiteral("Bob"), kBob);
  // Nothing is expected to listen on loopback port 1, so "Down" reaches no server and gives the
  // network-error case below.
  AddProfile(QStringLiteral("Down"), kAnn, QStringLiteral("imap://127.0.0.1:1"));
  // A profile account on Exchange Online whose password the keyring knows.
  AddProfile(QStringLiteral("Online"), kAnn, QStringLiteral("imaps://outlook.office365.com"));
  // The server list maps the domain example.org to the fixture server. Hosted logons for kBob find
  // their server there, and a domain not listed, such as elsewhere.test, finds none.
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  QFile servers(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  ASSERT_TRUE(servers.open(QIODevice::WriteOnly | QIODevice::Truncate));
  servers.write(QJsonDocument(QJsonObject{{QStringLiteral("example.org"), Url()}}).toJson());
  servers.close();
  // Hosted logon arguments: the address twice, then the password.
  const auto hosted = [](const QString& address, const QString& password) {
    return VariantList{Variant(address), Variant(address), Variant(password)};
  };
  using pelinor::test::TestUiHooks;
  // The user's answers to the dialogs of each logon, in order.
  const auto cancel = [] { TestUiHooks().QueueDialogResult(IDCANCEL); };
  const auto choose = [](const QString& profile) {
    TestUiHooks().QueueDialogAction([profile](QDialog& dialog) {
      auto& chooser = dynamic_cast<ProfileChooserDialog&>(dialog);
      chooser.Profiles()->setCurrentText(profile);
      chooser.accept();
    });
  };
  // remember sets the prompt's keep-password box. Only a kept password can serve the later "kept
  // password used" case.
  const auto givePassword = [](const QString& password, bool remember) {
    TestUiHooks().QueueDialogAction([password, remember](QDialog& dialog) {
      auto& prompt = dynamic_cast<CredentialDialog&>(dialog);
      prompt.PasswordEdit()->setText(password);
      prompt.RememberBox()->setChecked(remember);
      prompt.accept();
    });
  };
  // Cases run in order and share the keyring. "password given and kept" stores bob-pw, which lets
  // "kept password used" log on with no answer queued. "wrong password given" keeps nothing
  // because remember is false. An empty failure means a logon with three stores.
  const struct {
    const char* name;
    DISPID dispid;
    VariantList args;
    QString failure;
    std::function<void()> answers;
  } cases[] = {
      {"hosted logon", RdoSession::kLogonHostedExchangeMailbox, hosted(kBob, QStringLiteral("bob-pw")), ""},
      {"profile logon", RdoSession::kLogon, {Variant(QStringLiteral("Work")), Variant(QString())}, ""},
      {"unknown profile", RdoSession::kLogon, {Variant(QStringLiteral("Home")), Variant(QString())}, "Session.Logon: MAPI_E_LOGON_FAILED"},
      {"password prompt cancelled", RdoSession::kLogon, {Variant(QStringLiteral("Bob")), Variant(QString())}, "MAPI_E_USER_CANCEL", cancel},
      {"wrong password given", RdoSession::kLogon, {Variant(QStringLiteral("Bob")), Variant(QString())}, "MAPI_E_LOGON_FAILED",
       [&] { givePassword(QStringLiteral("guess"), false); }},
      {"password given and kept", RdoSession::kLogon, {Variant(QStringLiteral("Bob")), Variant(QString())}, "",
       [&] { givePassword(QStringLiteral("bob-pw"), true); }},
      {"kept password used", RdoSession::kLogon, {Variant(QStringLiteral("Bob")), Variant(QString())}, ""},
      {"profile chosen", RdoSession::kLogon, {Variant(QString()), Variant(QString()), Variant(1)}, "", [&] { choose(QStringLiteral("Work")); }},
      {"chooser cancelled", RdoSession::kLogon, {Variant(QString()), Variant(QString()), Variant(1)}, "Session.Logon: MAPI_E_USER_CANCEL (0x80040113)", cancel},
      {"no name, no dialog", RdoSession::kLogon, {Variant(QString()), Variant(QString()), Variant(0)}, "MAPI_E_LOGON_FAILED"},
      {"server down", RdoSession::kLogon, {Variant(QStringLiteral("Down")), Variant(QString())}, "MAPI_E_NETWORK_ERROR (0x80040115)"},
      {"no server for the domain", RdoSession::kLogonHostedExchangeMailbox, hosted(QStringLiteral("x@elsewhere.test"), QStringLiteral("pw")),
       "MAPI_E_NETWORK_ERROR"},
      {"wrong password", RdoSession::kLogonHostedExchangeMailbox, hosted(kBob, QStringLiteral("not-bobs")), "MAPI_E_LOGON_FAILED"},
      // Exchange Online takes no password: none is sent there (refused before any connection).
      {"password to Exchange Online", RdoSession::kLogonHostedExchangeMailbox,
       {Variant(kBob), Variant(QString()), Variant(QStringLiteral("bob-pw")), Variant(QStringLiteral("imaps://outlook.office365.com:993"))},
       "Exchange Online takes no password"},
      {"profile password to Exchange Online", RdoSession::kLogon, {Variant(QStringLiteral("Online")), Variant(QString())},
       "Exchange Online takes no password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DispatchDriver session = NewSession();
    // Answers are queued before the call so the modal dialogs find them.
    if (c.answers) c.answers();
    const QString failure = FailureOf([&] { session.InvokeHelper(c.dispid, CALL, c.args); });
    if (c.failure.isEmpty()) {
      EXPECT_EQ(failure, QString());
      EXPECT_TRUE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
      EXPECT_EQ(session.InvokeObject(RdoSession::kStores, GET).GetProperty(RdoStores::kCount).ToInt(), 3);
    } else {
      // contains rather than equality, because the message carries the error name and code
      // followed by detail text that varies between cases.
      EXPECT_TRUE(failure.contains(c.failure)) << qPrintable(failure);
      EXPECT_FALSE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
    }
  }
  // Every argument recorded in the call log is searched. The password passed to the hosted logon
  // and the one typed into the prompt must appear in none of them.
  for (const MapiCall& call : MapiStandInControl::Instance().Calls())
    for (const QString& arg : call.args) EXPECT_FALSE(arg.contains(QStringLiteral("bob-pw"))) << "the call log holds a password";
  // Kept in the keyring only when asked, for the server and login that took it.
  EXPECT_EQ(m_credentials->passwords[AccountSecretRef(Direct(kBob, QString()))], QStringLiteral("bob-pw"));
}

TEST_F(MapiMailboxTest, AKeptPasswordGoesOnlyToTheServerAndLoginItWasKeptFor) {
  // A second server with the same users: a password sent there shows in its log.
  DovecotServer::Options options;
  // A second server with no master user. Its log shows a "user=<...>" line for any login attempt,
  // so a password sent there is visible.
  options.users = {{kAnn, QStringLiteral("ann-pw")}, {kBob, QStringLiteral("bob-pw")}};
  DovecotServer other(options);
  QString error;
  ASSERT_TRUE(other.Start(&error)) << qPrintable(error);
  const QString otherUrl = QStringLiteral("imap://127.0.0.1:%1").arg(other.Port());
  // Profiles of an earlier version keep the password under their own reference; an account
  // added through the dialog keeps the one typed there.
  const struct {
    const char* name;
    bool added;
    QString field;
    QString value;
  } cases[] = {
      {"added, server changed", true, QStringLiteral("imap"), otherUrl},
      {"added, login changed", true, QStringLiteral("login"), kAnn},
      {"earlier version, server changed", false, QStringLiteral("imap"), otherUrl},
      {"earlier version, login changed", false, QStringLiteral("login"), kAdmin},
  };
  // Each case gets its own profile, P1 to P4, so a password kept for one case cannot serve the
  // next.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString profile = QStringLiteral("P%1").arg(++n);
    // Added accounts keep bob-pw under the reference computed from server and login when it is
    // typed. Profiles from AddProfile rely on ann's password, seeded under the address in
    // StartServer.
    if (c.added) {
      AddAccount(profile,
                 {{QStringLiteral("address"), kBob}, {QStringLiteral("imap"), Url()}, {QStringLiteral("password"), QStringLiteral("bob-pw")}});
    } else {
      AddProfile(profile, kAnn);
    }
    bool asked = true;
    // Another setting changed: the kept password still serves its own server and login.
    EditAccount(profile, 0x60020007, {{QStringLiteral("name"), QStringLiteral("Renamed")}});
    EXPECT_EQ(LogonAsked(profile, &asked).toStdString(), "");
    EXPECT_FALSE(asked);
    // Another server or login: the password is asked for again, the kept one not sent.
    EditAccount(profile, 0x60020007, {{c.field, c.value}});
    EXPECT_TRUE(LogonAsked(profile, &asked).contains(QStringLiteral("MAPI_E_USER_CANCEL")));
    EXPECT_TRUE(asked);
  }
  // The other server never saw a login by ann or bob, so no kept password was sent there after the
  // server change.
  for (const QString& user : {kAnn, kBob})
    EXPECT_FALSE(other.LogText().contains(QStringLiteral("user=<%1>").arg(user))) << qPrintable(other.LogText());
  // The fixture server logged no failed authentication, so the kept password was never tried for
  // the changed login either.
  EXPECT_FALSE(m_server->LogText().contains(QStringLiteral("auth failed"))) << qPrintable(m_server->LogText());
}

TEST_F(MapiMailboxTest, FoldersItemsContentsTablesAndDuplicateQueries) {
  AddProfile(QStringLiteral("Work"), kAnn);
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Work"));
  DispatchDriver store = session.InvokeObject(RdoSession::kStores, GET).InvokeObject(RdoStores::kDefaultStore, GET);
  DispatchDriver top = store.InvokeObject(RdoStore::kIPMRootFolder, GET);
  DispatchDriver folders = top.InvokeObject(RdoFolder::kFolders, GET);

  // Names with non-ASCII letters and the hierarchy delimiter make one level each.
  const QString recovered = QStringLiteral("Projekte ü.2024/50%");
  DispatchDriver folder = folders.InvokeObject(0x4, CALL, {Variant(recovered), Variant(QStringLiteral("IPF.Note"))});
  folder.InvokeHelper(RdoFolder::kSave, CALL);
  EXPECT_EQ(folder.GetProperty(RdoFolder::kName).ToString(), recovered);
  // Adding the same name again fails with a collision whose message starts with the collection's
  // method name.
  EXPECT_TRUE(FailureOf([&] { folders.InvokeObject(0x4, CALL, {Variant(recovered), Variant(QStringLiteral("IPF.Note"))}); })
                  .startsWith("Folders.Add: MAPI_E_COLLISION (0x80040604)"));
  DispatchDriver listing = top.InvokeObject(RdoFolder::kFolders, GET);
  // Two folders now: Inbox and the new one.
  ASSERT_EQ(listing.GetProperty(0x1).ToInt(), 2);
  DispatchDriver hierarchy = listing.InvokeObject(0xd, GET);
  // Seven columns are set. The checks below read cells 1 to 5: an identifier as bytes, the name,
  // the class, a boolean and an integer.
  hierarchy.SetProperty(0x3, Variant::Array({Variant(0x66700102), Variant(0x0FFF0102), Variant(0x3001001F), Variant(0x3613001F),
                                             Variant(0x360A000B), Variant(0x36020003), Variant(0x10F4000B)}));
  ASSERT_EQ(hierarchy.GetProperty(0x2).ToInt(), 2);
  // 0x8 returns at most the given number of rows. 3486 is larger than any row count here, so one
  // call returns both rows.
  const VariantList rows = hierarchy.InvokeHelper(0x8, CALL, {Variant(3486)}).ToArray();
  ASSERT_EQ(rows.size(), 2u);
  QString folderId;
  for (const Variant& row : rows) {
    const VariantList cells = row.ToArray();
    // &row == &rows[0] tells the first of the two rows from the second, so row k is compared with
    // collection item k. Table and collection must list folders in the same order.
    EXPECT_EQ(listing.InvokeObject(0x9, CALL, {Variant(&row == &rows[0] ? 1 : 2)}).GetProperty(RdoFolder::kName).ToString(),
              cells[2].ToString());  // same order as the collection
    if (cells[2].ToString() == recovered) {
      // The identifier is turned into lower-case hex, and GetFolderFromID below must accept it in
      // that form.
      folderId = QString::fromLatin1(cells[1].ToBytes().toHex());  // as the program prints it: lower case
      EXPECT_EQ(cells[3].ToString(), QStringLiteral("IPF.Note"));
      EXPECT_FALSE(cells[4].ToBool());
      EXPECT_EQ(cells[5].ToInt(), 0);
    }
  }
  ASSERT_FALSE(folderId.isEmpty());
  DispatchDriver byId = store.InvokeObject(RdoStore::kGetFolderFromID, CALL, {Variant(folderId), Variant(16)});
  EXPECT_EQ(byId.GetProperty(RdoFolder::kName).ToString(), recovered);
  // "00ff" is well-formed hex that is not a folder identifier, and it is rejected as an invalid
  // entry ID rather than as not found.
  EXPECT_TRUE(FailureOf([&] { store.InvokeObject(RdoStore::kGetFolderFromID, CALL, {Variant(QStringLiteral("00ff")), Variant(16)}); })
                  .contains("MAPI_E_INVALID_ENTRYID"));

  // Copies with their markers, then the index reads them in blocks and the queries find them.
  for (int i = 0; i < 7; ++i)
    CopyWithMarker(byId, QStringLiteral("Item %1").arg(i), QStringLiteral("<m%1@example.org>").arg(i), QStringLiteral("key-%1 ü").arg(i));
  CopyWithMarker(byId, QStringLiteral("No marker"), QStringLiteral("<plain@example.org>"), QString());
  DispatchDriver items = byId.InvokeObject(RdoFolder::kItems, GET);
  EXPECT_EQ(items.GetProperty(0x1).ToInt(), 8);
  // The probe item exists only to learn the marker's tag. It is deleted without ever being saved,
  // so the count stays 8.
  DispatchDriver probe = items.InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.Post"))});
  const int marker = probe.InvokeHelper(RdoMail::kGetIDsFromNames, CALL, {Variant(kCommonSet), Variant(QStringLiteral("TarvoxID"))}).ToInt();
  probe.InvokeHelper(RdoMail::kDelete, CALL, {Variant(2)});
  DispatchDriver contents = items.InvokeObject(0xd, GET);
  // Three columns: the same Message-ID tag the byMessageId query names, the marker as text, and a
  // column whose cells must be dates.
  contents.SetProperty(0x3, Variant::Array({Variant(0x1035001F), Variant(marker | 0x001F), Variant(0x00390040)}));
  ASSERT_EQ(contents.GetProperty(0x2).ToInt(), 8);
  contents.InvokeHelper(0x4, CALL);
  QStringList markers;
  // With 8 rows read 5 at a time, the blocks are 5, then 3, then 0 once the table is exhausted.
  for (std::size_t block : {5u, 3u, 0u}) {
    const VariantList got = contents.InvokeHelper(0x8, CALL, {Variant(5)}).ToArray();
    ASSERT_EQ(got.size(), block);
    for (const Variant& row : got) {
      const VariantList cells = row.ToArray();
      EXPECT_TRUE(cells[0].ToString().startsWith(QStringLiteral("<")));
      EXPECT_EQ(cells[2].vt(), VT_DATE);
      // The unmarked item's marker cell is not a BSTR, so only the seven markers are collected.
      if (cells[1].vt() == VT_BSTR) markers << cells[1].ToString();
    }
  }
  EXPECT_EQ(markers.size(), 7);
  EXPECT_TRUE(markers.contains(QStringLiteral("key-3 ü")));

  const auto found = [&](const QString& column, const QString& value) {
    QString quoted = value;
    // Single quotes are doubled so the value stays inside the quoted literal. For example, O'Neil
    // becomes 'O''Neil'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    DispatchDriver result = items.InvokeObject(0xd, GET).InvokeObject(
        0x6002000e, CALL,
        {Variant(QStringLiteral("SELECT TOP 1 \"DAV:id\" from Folder where \"%1\" = '%2'").arg(column, quoted))});
    Recordset* recordset = QueryRecordset(result.m_lpDispatch);
    // -1 when the answer is no recordset, so a failed query cannot pass as "not found" (0). TOP 1
    // caps a match at 1.
    return recordset ? static_cast<int>(recordset->RecordCount()) : -1;
  };
  const QString byMarker = QStringLiteral("http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-C000-000000000046}/TarvoxID");
  const QString byMessageId = QStringLiteral("http://schemas.microsoft.com/mapi/proptag/0x1035001F");
  const struct {
    QString column;
    QString value;
    int count;
  } queries[] = {{byMarker, QStringLiteral("key-3 ü"), 1},  {byMarker, QStringLiteral("KEY-3 Ü"), 0},
                 {byMarker, QStringLiteral("key-"), 0},      {byMessageId, QStringLiteral("<plain@example.org>"), 1},
                 {byMessageId, QStringLiteral("plain"), 0}};
  for (const auto& q : queries) EXPECT_EQ(found(q.column, q.value), q.count) << qPrintable(q.value);

  // A saved copy can be taken back; it leaves the folder.
  {
    DispatchDriver source = SourceItem(QStringLiteral("Saved then deleted"), QStringLiteral("<gone@example.org>"));
    DispatchDriver saved = items.InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.NOTE"))});
    source.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(saved.m_lpDispatch)});
    saved.InvokeHelper(RdoMail::kSave, CALL);
    // The save adds a ninth item, and the Delete below must take it back out of the folder, not
    // just out of this object.
    EXPECT_EQ(items.GetProperty(0x1).ToInt(), 9);
    saved.InvokeHelper(RdoMail::kDelete, CALL, {Variant(0)});
  }
  EXPECT_EQ(items.GetProperty(0x1).ToInt(), 8);
  // After the delete, the Message-ID query no longer finds the message either.
  EXPECT_EQ(found(byMessageId, QStringLiteral("<gone@example.org>")), 0);

  // The namespace root holds no items.
  DispatchDriver rootItems = top.InvokeObject(RdoFolder::kItems, GET);
  EXPECT_EQ(rootItems.GetProperty(0x1).ToInt(), 0);
  // The namespace root counts no items and refuses to create one with MAPI_E_NO_SUPPORT.
  EXPECT_TRUE(FailureOf([&] { rootItems.InvokeObject(0x4, CALL, {Variant(QString())}); }).contains("MAPI_E_NO_SUPPORT"));

  // Connections the server cut are replaced and the read goes on.
  DispatchDriver again = items.InvokeObject(0xd, GET);
  again.SetProperty(0x3, Variant::Array({Variant(0x1035001F)}));
  // The server cuts ann's connections between the column setup and the read. The read must
  // reconnect and still return all 8 rows.
  ASSERT_TRUE(m_server->DropConnections(kAnn));
  EXPECT_EQ(again.InvokeHelper(0x8, CALL, {Variant(5285)}).ToArray().size(), 8u);
}

TEST_F(MapiMailboxTest, OtherUsersMailboxesNeedAdministrativeRights) {
  AddProfile(QStringLiteral("Admin"), kAdmin);
  AddProfile(QStringLiteral("Ann"), kAnn);
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Admin"));
  DispatchDriver stores = session.InvokeObject(RdoSession::kStores, GET);
  // The admin session opens Bob's mailbox with open flags 9, and it counts as store kind 4, the
  // kind of the archive above.
  DispatchDriver bobs = stores.InvokeObject(RdoStores::kGetSharedMailbox, CALL, {Variant(kBob), Variant(9), Variant(177)});
  EXPECT_EQ(bobs.GetProperty(RdoStore::kName).ToString(), kBob);
  EXPECT_EQ(bobs.GetProperty(RdoStore::kStoreKind).ToInt(), 4);
  DispatchDriver inbox = bobs.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)});
  CopyWithMarker(inbox, QStringLiteral("For Bob"), QStringLiteral("<bob-1@example.org>"), QStringLiteral("bob-1"));
  ImapStore direct(Direct(kBob, QStringLiteral("bob-pw")));
  MapiFailure failure{};
  // Read with Bob's own login, outside any session: exactly the one message written through the
  // admin's view.
  EXPECT_EQ(direct.Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 1);
  EXPECT_EQ(stores.InvokeObject(RdoStores::kGetArchiveMailbox, CALL, {Variant(kBob), Variant(9), Variant(177)})
                .GetProperty(RdoStore::kName).ToString(),
            QStringLiteral("Online Archive - ") + kBob);
  // The administrative store's identifier reopens it through the administrative login.
  DispatchDriver reopened =
      session.InvokeObject(RdoSession::kGetStoreFromID, CALL, {Variant(bobs.GetProperty(RdoStore::kEntryID)), Variant(272)});
  EXPECT_EQ(reopened.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)}).InvokeObject(RdoFolder::kItems, GET).GetProperty(0x1).ToInt(), 1);
  // Bob's public folders through the administrative login acting for him (open flags 11), and
  // over the session's own login (14): the server logs a login as bob for the first only.
  const auto bobLogins = [this] { return m_server->LogText().count(QStringLiteral("Login: user=<%1>").arg(kBob)); };
  // Flags 11 must produce a login as Bob and flags 14 must not. Both must still give a kind-5
  // public store named for Bob.
  for (const auto& [openFlags, asBob] : {std::pair{11, true}, std::pair{14, false}}) {
    SCOPED_TRACE(openFlags);
    const qsizetype before = bobLogins();
    DispatchDriver bobsPublic =
        session.InvokeObject(RdoSession::kGetPublicFoldersStore, CALL, {Variant(kBob), Variant(openFlags), Variant(177)});
    EXPECT_EQ(bobsPublic.GetProperty(RdoStore::kName).ToString(), QStringLiteral("Public Folders - ") + kBob);
    EXPECT_EQ(bobsPublic.GetProperty(RdoStore::kStoreKind).ToInt(), 5);
    // The server's log process writes a login's line a moment after the login itself.
    for (QDeadlineTimer deadline(10000); asBob && bobLogins() == before && !deadline.hasExpired();)
      QThread::msleep(10);
    EXPECT_EQ(bobLogins() > before, asBob);
  }

  DispatchDriver annSession = NewSession();
  Logon(annSession, QStringLiteral("Ann"));
  DispatchDriver annStores = annSession.InvokeObject(RdoSession::kStores, GET);
  // Ann has no administrative rights: both flag values are refused with MAPI_E_NO_ACCESS, and the
  // message starts with the method's name.
  for (int openFlags : {12, 9}) {
    SCOPED_TRACE(openFlags);
    EXPECT_TRUE(FailureOf([&] { annStores.InvokeObject(RdoStores::kGetSharedMailbox, CALL, {Variant(kBob), Variant(openFlags), Variant(177)}); })
                    .startsWith("Stores.GetSharedMailbox: MAPI_E_NO_ACCESS (0x80070005)"));
  }
  EXPECT_TRUE(FailureOf([&] { annSession.InvokeObject(RdoSession::kGetPublicFoldersStore, CALL, {Variant(kBob), Variant(11), Variant(177)}); })
                  .startsWith("Session.GetPublicFoldersStore: MAPI_E_NO_ACCESS (0x80070005)"));
}

TEST_F(MapiMailboxTest, FiftyWritersLoseAndDoubleNothingWhileTheServerDropsConnections) {
  pelinor::test::DroppingProxy::Options cutting;
  cutting.targetPort = m_server->Port();
  // A fixed seed makes the proxy's cuts repeat from run to run. 0.9 is its cutShare option.
  cutting.seed = 21;
  cutting.cutShare = 0.9;
  cutting.maxBytes = 20000;  // in the middle of logins, searches, appends and their answers
  pelinor::test::DroppingProxy proxy(cutting);
  ASSERT_TRUE(proxy.Start());
  // Cutting stays off during logon and folder creation, so only the writers' traffic is cut.
  proxy.SetCutting(false);
  // A body sent on a link that was cut is watched for one answer wait after its sending: a
  // short one (scaled to the machine) keeps the watch for the many cut items short.
  AddProfile(QStringLiteral("Work"), kAnn, QStringLiteral("imap://127.0.0.1:%1").arg(proxy.Port()), {},
             5 * pelinor::test::WaitScale());
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Work"));
  DispatchDriver top = session.InvokeObject(RdoSession::kStores, GET).InvokeObject(RdoStores::kDefaultStore, GET).InvokeObject(RdoStore::kIPMRootFolder, GET);
  DispatchDriver folder = top.InvokeObject(RdoFolder::kFolders, GET).InvokeObject(0x4, CALL, {Variant(QStringLiteral("Bulk")), Variant(QStringLiteral("IPF.Note"))});
  folder.InvokeHelper(RdoFolder::kSave, CALL);

  proxy.SetCutting(true);
  // 50 writers with 20 items each gives 1000 saves, each with its own key used as subject,
  // Message-ID and marker.
  constexpr int kWriters = 50, kEach = 20;
  std::vector<DispatchDriver> handles(kWriters, folder);  // one folder object shared by every writer
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const QString key = QStringLiteral("drop-%1-%2").arg(t).arg(i);
        // Any save that fails is counted. The test requires none, so every cut must be retried.
        if (!FailureOf([&] { CopyWithMarker(handles[t], key, QStringLiteral("<%1@example.org>").arg(key), key); }).isEmpty())
          ++failures;
      }
    });
  for (std::thread& w : writers) w.join();
  // More than 10 cuts shows the proxy actually cut links. Without cuts, the checks below would
  // prove nothing about retries.
  EXPECT_GT(proxy.Cuts(), 10) << proxy.Connections() << " connections";
  EXPECT_EQ(failures.load(), 0);

  // Read directly: each marker exactly once.
  ImapStore direct(Direct(kAnn, QStringLiteral("ann-pw")));
  MapiFailure failure{};
  const auto uids = direct.Uids({QStringLiteral("Bulk")}, &failure);
  ASSERT_TRUE(uids) << qPrintable(failure.detail);
  const auto rows = direct.IndexRows({QStringLiteral("Bulk")}, *uids, &failure);
  ASSERT_TRUE(rows) << qPrintable(failure.detail);
  std::map<QString, int> copies;
  for (const ImapIndexRow& row : *rows) ++copies[DecodeMarkerHeader(row.marker)];
  // 1000 rows with 1000 distinct markers, each counted once, means no save was lost and none was
  // stored twice after a cut.
  EXPECT_EQ(rows->size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(copies.size(), static_cast<std::size_t>(kWriters * kEach));
  for (const auto& [marker, count] : copies) EXPECT_EQ(count, 1) << qPrintable(marker);
}

TEST(HostedServer, FoundByTheDomainsServiceRecordWhenTheListHasNone) {
  // Needs dnsmasq for a resolver of the test's own.
  PELINOR_REQUIRE(pelinor::test::DnsServer::Available(), "dnsmasq is not installed");
  // A resolver of the test's own that knows one service record, and the list that names it.
  pelinor::test::DnsServer resolver({QStringLiteral("_imaps._tcp.example.net,mail.example.net,10993,10,5"),
                                     QStringLiteral("_imaps._tcp.example.net,backup.example.net,993,20,5")});
  ASSERT_TRUE(resolver.Start()) << resolver.Output().toStdString();
  const int port = resolver.Port();
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The "dns" key names the resolver to ask. example.org is also listed directly.
  list.write(QJsonDocument(QJsonObject{{QStringLiteral("dns"), QStringLiteral("127.0.0.1:%1").arg(port)},
                                       {QStringLiteral("example.org"), QStringLiteral("imap://127.0.0.1:10143")}})
                 .toJson());
  list.close();
  const struct {
    const char* address;
    const char* host;  // null: no server
    int port;
    bool tls;
  } cases[] = {{"ann@Example.NET", "mail.example.net", 10993, true},  // the record of the lowest priority
               {"ann@example.org", "127.0.0.1", 10143, false},        // the list first
               {"ann@nowhere.example.net", nullptr, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    MapiFailure failure{};
    const auto server = HostedServer(QString::fromLatin1(c.address), &failure);
    if (!c.host) {
      EXPECT_FALSE(server);
      EXPECT_EQ(failure.code, MapiCode::NetworkError);
      continue;
    }
    ASSERT_TRUE(server) << qPrintable(failure.detail);
    EXPECT_EQ(server->host, QString::fromLatin1(c.host));
    EXPECT_EQ(server->port, c.port);
    EXPECT_EQ(server->implicitTls, c.tls);
  }
}

// An Office 365 mailbox signed in with a token is on Exchange Online of the cloud chosen in the
// settings (port 993, TLS from the start), found without a DNS lookup (the resolver named here
// knows a record, which is not asked for); a domain the server list names still goes there.
TEST(HostedServer, AnOffice365MailboxIsOnTheChosenCloudsServerWithoutADnsLookup) {
  PELINOR_REQUIRE(pelinor::test::DnsServer::Available(), "dnsmasq is not installed");
  // The resolver knows a contoso.test record, so a DNS lookup would give mail.contoso.test. The
  // Office 365 cases must not return that host.
  pelinor::test::DnsServer resolver({QStringLiteral("_imaps._tcp.contoso.test,mail.contoso.test,10993,10,5")});
  ASSERT_TRUE(resolver.Start()) << resolver.Output().toStdString();
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
  list.write(QJsonDocument(QJsonObject{{QStringLiteral("dns"), QStringLiteral("127.0.0.1:%1").arg(resolver.Port())},
                                       {QStringLiteral("example.org"), QStringLiteral("imap://127.0.0.1:10143")}})
                 .toJson());
  list.close();
  const struct {
    const char* cloud;
    const char* address;
    const char* host;
    int port;
  } cases[] = {{"", "ann@contoso.test", "outlook.office365.com", 993},
               {"USGovernment", "ann@contoso.test", "outlook.office365.us", 993},
               {"USDoD", "ann@contoso.test", "outlook-dod.office365.us", 993},
               {"China", "ann@contoso.test", "partner.outlook.cn", 993},
               {"China", "ann@example.org", "127.0.0.1", 10143}};
  // Each case writes the Cloud setting before the lookup. The third argument true selects the
  // Office 365 lookup.
  AppSettings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cloud) + " " + c.address);
    settings.WriteProfileString(QStringLiteral("Office365"), QStringLiteral("Cloud"), QString::fromLatin1(c.cloud));
    MapiFailure failure{};
    const auto server = HostedServer(QString::fromLatin1(c.address), &failure, true);
    ASSERT_TRUE(server) << qPrintable(failure.detail);
    EXPECT_EQ(server->host, QString::fromLatin1(c.host));
    EXPECT_EQ(server->port, c.port);
    // Port 993 goes with TLS from the start in every case but the listed example.org server on
    // 10143.
    EXPECT_EQ(server->implicitTls, c.port == 993);
  }
  // The Cloud setting is cleared so later lookups and tests see the default.
  settings.WriteProfileString(QStringLiteral("Office365"), QStringLiteral("Cloud"), QString());
  // The password logon of other hosted servers still asks the domain's records.
  MapiFailure failure{};
  const auto hosted = HostedServer(QStringLiteral("ann@contoso.test"), &failure);
  ASSERT_TRUE(hosted) << qPrintable(failure.detail);
  // Without the third argument the same address goes through the SRV record to mail.contoso.test.
  EXPECT_EQ(hosted->host, QStringLiteral("mail.contoso.test"));
}

// Counts the connections made to a loopback address and closes each at once: nothing it is sent
// is read.
class ConnectionCounter {
 public:
  // Binds to port 0, since sin_port stays zero, so the system picks a free port, and getsockname
  // reads it back. If bind, getsockname or listen fails, m_bound stays false and no thread starts.
  explicit ConnectionCounter(const char* address) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    socklen_t len = sizeof addr;
    m_bound = ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && ::listen(m_listener, 8) == 0;
    // Converts from network byte order. When binding failed this holds whatever getsockname left,
    // most likely 0.
    m_port = ntohs(addr.sin_port);
    // Each accepted connection is counted and closed at once, so a client gets no greeting. The
    // loop ends when accept fails, which happens after the destructor shuts the listener down.
    if (m_bound) m_thread = std::thread([this] {
        for (int client; (client = ::accept(m_listener, nullptr, nullptr)) >= 0;) {
          ++m_connections;
          ::close(client);
        }
      });
  }
  // Shutting down the listening socket makes the blocked accept return an error, so the thread can
  // leave its loop and be joined.
  ~ConnectionCounter() {
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    if (m_thread.joinable()) m_thread.join();
  }
  bool Bound() const { return m_bound; }
  std::uint16_t Port() const { return m_port; }
  int Connections() const { return m_connections; }

 private:
  int m_listener = -1;
  bool m_bound = false;
  std::uint16_t m_port = 0;
  // Atomic because the accept thread increments it while the test thread reads it.
  std::atomic<int> m_connections{0};
  std::thread m_thread;
};

// The token of the Office 365 sign-in goes only to Exchange Online of the chosen cloud (here the
// identity stand-in's host, which the settings name as the sign-in service): a mail server typed
// on the page, one the server list names for the domain, or another cloud's Exchange Online is
// refused before any sign-in or connection, in a sentence that names the host.
TEST(HostedLogon, TheSignInsTokenGoesOnlyToTheChosenCloudsMailServer) {
  QString why;
  // The secret service holds the keyring entries used by the token client below.
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << qPrintable(why);
  const QString tenant = QStringLiteral("contoso-tenant"), app = QStringLiteral("app-client-id");
  pelinor::test::GraphServer identity("plain");
  ASSERT_GT(identity.Port(), 0);
  AppSettings settings;
  // Sign-ins go to the local identity server named by LoginUrl. The client-credentials grants
  // counted below are made there.
  settings.WriteProfileString("Office365", "LoginUrl", identity.Address());
  // Kept for the sign-in service the settings name: a secret goes to its own service only.
  ASSERT_TRUE(o365::TokenClient::KeepClientSecret(tenant, app, QStringLiteral("app-s3cret~value"), &why)) << qPrintable(why);
  settings.WriteProfileString("Office365", "Tenant", tenant);
  settings.WriteProfileString("Office365", "AppClientId", app);
  ConnectionCounter elsewhere("127.0.0.2"), standIn("127.0.0.1");
  ASSERT_TRUE(elsewhere.Bound() && standIn.Bound());
  RegisterMapiClasses();
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
  list.write(QJsonDocument(QJsonObject{{QStringLiteral("fabrikam.test"), QStringLiteral("imap://127.0.0.2:%1").arg(elsewhere.Port())}})
                 .toJson());
  list.close();
  const struct {
    const char* name;
    const char* cloud;
    const char* address;
    QString server;    // typed on the page; empty: the server list's or the cloud's
    const char* host;  // named in the refusal; null: the logon goes to the server
  } cases[] = {
      {"typed server", "", "ann@contoso.test", QStringLiteral("imap://127.0.0.2:%1").arg(elsewhere.Port()), "127.0.0.2"},
      {"listed server", "", "ann@fabrikam.test", QString(), "127.0.0.2"},
      {"another cloud's", "USGovernment", "ann@contoso.test", QStringLiteral("imaps://outlook.office365.com:993"),
       "outlook.office365.com"},
      {"the chosen cloud's", "", "ann@contoso.test", QStringLiteral("imap://127.0.0.1:%1").arg(standIn.Port()), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.WriteProfileString("Office365", "Cloud", QString::fromLatin1(c.cloud));
    // Forgetting the application's tokens means any case that did sign in would need a fresh
    // grant, which the grant count would show.
    o365::TokenClient::ForgetApplicationTokens(tenant, app);
    const int grantsBefore = identity.Grants().value("client_credentials").toInt();
    const int reachedBefore = standIn.Connections();
    DispatchDriver session;
    ASSERT_TRUE(session.CreateDispatch(QStringLiteral("Redemption.RDOSession")));
    // Address, an empty second argument and an empty password, with a server URL appended only
    // when the case types one.
    VariantList args{Variant(QString::fromLatin1(c.address)), Variant(QString()), Variant(QString())};
    if (!c.server.isEmpty()) args.push_back(Variant(c.server));
    const QString failure = FailureOf([&] { session.InvokeHelper(RdoSession::kLogonHostedExchangeMailbox, CALL, args); });
    // No case logs on: refused cases stop before connecting, and the one allowed case reaches a
    // counter that closes the connection at once.
    EXPECT_FALSE(session.GetProperty(RdoSession::kLoggedOn).ToBool());
    if (c.host) {
      EXPECT_TRUE(failure.contains(QStringLiteral("MAPI_E_LOGON_FAILED"))) << qPrintable(failure);
      // The refusal must name the host the token was kept from. The unchanged grant count shows
      // the refusal came before any sign-in.
      EXPECT_TRUE(failure.contains(QStringLiteral("its token was not sent to the mail server \"%1\"").arg(QLatin1String(c.host))))
          << qPrintable(failure);
      EXPECT_EQ(identity.Grants().value("client_credentials").toInt(), grantsBefore);
    } else {
      EXPECT_GT(standIn.Connections(), reachedBefore) << qPrintable(failure);
    }
  }
  EXPECT_EQ(elsewhere.Connections(), 0);
  o365::TokenClient::ForgetApplication(tenant, app);  // under the stand-in's authority, before it is unnamed
  // All four Office 365 settings are cleared so later tests start without them.
  for (const char* key : {"LoginUrl", "Tenant", "AppClientId", "Cloud"}) settings.WriteProfileString("Office365", key, QString());
  QFile::remove(list.fileName());
}

TEST_F(MapiMailboxTest, ASaveThatNeverArrivedIsNotTakenForAnotherMessageWithItsMessageId) {
  // The relay forwards to the fixture server until CutNextAppend arms a cut of the next APPEND.
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  AddProfile(QStringLiteral("Work"), kAnn, QStringLiteral("imap://127.0.0.1:%1").arg(proxy.Port()));
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Work"));
  DispatchDriver inbox = session.InvokeObject(RdoSession::kGetDefaultFolder, CALL, {Variant(6)});
  const QString id = QStringLiteral("<same@example.org>");
  // An earlier message with the same Message-ID is already stored, so a duplicate check by
  // Message-ID alone would take it for the later save.
  CopyWithMarker(inbox, QStringLiteral("earlier"), id, QStringLiteral("earlier-copy"));
  ImapStore direct(Direct(kAnn, QStringLiteral("ann-pw")));
  // Each save's link dies before the server gets the message: the earlier message with the same
  // Message-ID is no copy of it. The save stores it again, or fails.
  for (const QString& marker : {QString(), QStringLiteral("later-copy")}) {
    SCOPED_TRACE(marker.isEmpty() ? "without a marker" : "with a marker");
    MapiFailure failure{};
    const int before = direct.Count({QStringLiteral("Inbox")}, &failure).value_or(-1);
    proxy.CutNextAppend();
    const QString error = FailureOf([&] { CopyWithMarker(inbox, QStringLiteral("later"), id, marker); });
    // The direct count rises by one exactly when the save reported success, so a failure never
    // hides a stored copy.
    EXPECT_EQ(direct.Count({QStringLiteral("Inbox")}, &failure).value_or(-1) - before, error.isEmpty() ? 1 : 0) << qPrintable(error);
    EXPECT_EQ(error.isEmpty(), !marker.isEmpty()) << qPrintable(error);
  }
  // Two cuts: one per save, so each save's first APPEND was cut.
  EXPECT_EQ(proxy.Cuts(), 2);
}

TEST_F(MapiMailboxTest, CopiesKeepAttachmentsAndAttachedMessagesInTheMailbox) {
  AddProfile(QStringLiteral("Work"), kAnn);
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Work"));
  DispatchDriver inbox = session.InvokeObject(RdoSession::kGetDefaultFolder, CALL, {Variant(6)});
  auto m = std::make_shared<MapiMessage>();
  m->props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  m->props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("With attachments")));
  m->props.Set(PR_BODY, MapiValue::Text(QStringLiteral("See the files.")));
  m->props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral("<att@example.org>")));
  MapiAttachment file;
  file.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  file.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(QStringLiteral("data ä.bin")));
  // The length is given as 10 because the data holds a NUL byte: 1 + 1 + 7 ("payload") + 1 bytes.
  // Without the length, the array would stop at the first byte.
  file.props.Set(PR_ATTACH_DATA, MapiValue::Binary(QByteArray("\x00\x01payload\xFF", 10)));
  m->attachments.push_back(file);
  MapiAttachment embedded;
  // The second attachment embeds a whole message with its own class, subject and body.
  embedded.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
  embedded.embedded = std::make_shared<MapiMessage>();
  embedded.embedded->props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  embedded.embedded->props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Inner message")));
  embedded.embedded->props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Inner body")));
  m->attachments.push_back(embedded);
  // A copy straight into the folder: the item is saved there.
  DispatchDriver(new RdoMail(std::shared_ptr<const MapiMessage>(m))).InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(inbox.m_lpDispatch)});

  // The stored message is read back with ann's own login, outside any session. Exactly one must be
  // there.
  const QList<QByteArray> stored = FetchMessages(m_server->Host(), m_server->Port(), kAnn, QStringLiteral("ann-pw"), "INBOX");
  ASSERT_EQ(stored.size(), 1);
  // The temporary directory and the written .eml file are removed when dir goes out of scope at
  // the end of the test.
  QTemporaryDir dir;
  QFile eml(dir.filePath(QStringLiteral("stored.eml")));
  ASSERT_TRUE(eml.open(QIODevice::WriteOnly));
  eml.write(stored.front());
  eml.close();
  QString error;
  const QJsonObject summary = pelinor::test::SummarizeMime(eml.fileName(), &error);
  ASSERT_FALSE(summary.isEmpty()) << qPrintable(error);
  EXPECT_EQ(summary[QStringLiteral("subject")].toString(), QStringLiteral("With attachments"));
  bool fileFound = false;
  for (const QJsonValue& part : summary[QStringLiteral("parts")].toArray())
    if (part[QStringLiteral("filename")].toString() == QStringLiteral("data ä.bin"))
      fileFound = part[QStringLiteral("data")].toString().toLatin1() == QByteArray("\x00\x01payload\xFF", 10);
  EXPECT_TRUE(fileFound) << qPrintable(QJsonDocument(summary).toJson());
  // The attached message must come back as exactly one embedded part with its subject and body
  // text.
  const QJsonArray inner = summary[QStringLiteral("embedded")].toArray();
  ASSERT_EQ(inner.size(), 1);
  EXPECT_EQ(inner[0][QStringLiteral("subject")].toString(), QStringLiteral("Inner message"));
  EXPECT_TRUE(inner[0][QStringLiteral("texts")].toArray().first().toString().contains(QStringLiteral("Inner body")));
}

// A server whose users may hold two messages each.
class MapiQuotaMailboxTest : public MapiMailboxTest {
 protected:
  void SetUp() override {
    // No Bob here. The trailing 2 is the quota: two messages per user.
    StartServer({{kAnn, QStringLiteral("ann-pw")}, {kAdmin, QStringLiteral("admin-pw")}}, {kAdmin, QStringLiteral("admin-pw")}, false, 2);
  }
};

TEST_F(MapiQuotaMailboxTest, SavingIntoAFullMailboxReportsTheStoreFullAndStoresNothing) {
  AddProfile(QStringLiteral("Work"), kAnn);
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Work"));
  DispatchDriver inbox = session.InvokeObject(RdoSession::kGetDefaultFolder, CALL, {Variant(6)});
  CopyWithMarker(inbox, QStringLiteral("First"), QStringLiteral("<q1@example.org>"), QStringLiteral("q-1"));
  CopyWithMarker(inbox, QStringLiteral("Second"), QStringLiteral("<q2@example.org>"), QStringLiteral("q-2"));
  // The third save goes over the quota of two.
  const QString full =
      FailureOf([&] { CopyWithMarker(inbox, QStringLiteral("Third"), QStringLiteral("<q3@example.org>"), QStringLiteral("q-3")); });
  // The failure names the store-full error and the IMAP command, and carries the server's own
  // "Quota exceeded" text.
  EXPECT_TRUE(full.startsWith(QStringLiteral("Mail.Save: MAPI_E_STORE_FULL (0x8004060C): APPEND on "))) << qPrintable(full);
  EXPECT_TRUE(full.contains(QStringLiteral("Quota exceeded"))) << qPrintable(full);
  ImapStore direct(Direct(kAnn, QStringLiteral("ann-pw")));
  MapiFailure failure{};
  // The mailbox still holds 2, and q-3 is absent. HasMarker answers false for "not there", which
  // differs from an empty optional.
  EXPECT_EQ(direct.Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 2);
  EXPECT_EQ(direct.HasMarker({QStringLiteral("Inbox")}, QStringLiteral("q-3"), &failure), std::optional<bool>(false));
  EXPECT_EQ(direct.HasMarker({QStringLiteral("Inbox")}, QStringLiteral("q-2"), &failure), std::optional<bool>(true));
}

// A server that shows its users each other's mailboxes where its access lists allow.
class MapiSharedMailboxTest : public MapiMailboxTest {
 protected:
  void SetUp() override { StartCarlAndDora(0); }
  // carl and dora have no domain part. admin is the master user, otherUsers shows users each
  // other's mailboxes, and the quota stays off.
  void StartCarlAndDora(int maxUserConnections) {
    StartServer({{QStringLiteral("carl"), QStringLiteral("carl-pw")}, {QStringLiteral("dora"), QStringLiteral("dora-pw")}},
                {QStringLiteral("admin"), QStringLiteral("admin-pw")}, true, 0, maxUserConnections);
  }
  // Dora lets Carl read and write her Inbox.
  void DoraLetsCarlIntoHerInbox() const {
    // Logs in as dora with libetpan, outside any session, and grants carl "lrswi" on her INBOX:
    // lookup, read, keep seen, write flags and insert in IMAP ACL terms.
    mailimap* imap = mailimap_new(0, nullptr);
    ASSERT_GE(mailimap_socket_connect(imap, "127.0.0.1", m_server->Port()), 0);
    // An ASSERT here only leaves the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test.
    ASSERT_EQ(mailimap_login(imap, "dora", "dora-pw"), MAILIMAP_NO_ERROR);
    ASSERT_EQ(mailimap_acl_setacl(imap, "INBOX", "carl", "lrswi"), MAILIMAP_NO_ERROR);
    mailimap_logout(imap);
    mailimap_free(imap);
  }
};

TEST_F(MapiSharedMailboxTest, OwnRightsAndAProfilesFurtherMailboxesFollowTheAccessLists) {
  // A profile address without '@' gives the whole address as its name and login.
  AddProfile(QStringLiteral("Carl"), QStringLiteral("carl"));
  AddProfile(QStringLiteral("Dora"), QStringLiteral("dora"));
  // Carl gives Dora nothing.
  ASSERT_NO_FATAL_FAILURE(DoraLetsCarlIntoHerInbox());
  DispatchDriver carl = NewSession();
  Logon(carl, QStringLiteral("Carl"));
  // Carl opens Dora's mailbox with open flags 12. The server's access list, not a master login, is
  // what lets him in.
  DispatchDriver doras = carl.InvokeObject(RdoSession::kStores, GET)
                             .InvokeObject(RdoStores::kGetSharedMailbox, CALL, {Variant(QStringLiteral("dora")), Variant(12), Variant(177)});
  EXPECT_EQ(doras.GetProperty(RdoStore::kName).ToString(), QStringLiteral("dora"));
  EXPECT_EQ(doras.GetProperty(RdoStore::kStoreKind).ToInt(), 4);
  DispatchDriver inbox = doras.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)});
  CopyWithMarker(inbox, QStringLiteral("For Dora"), QStringLiteral("<dora-1@example.org>"), QStringLiteral("dora-1"));
  MapiFailure failure{};
  // Dora's own login sees the one message Carl wrote into her Inbox.
  EXPECT_EQ(ImapStore(Direct(QStringLiteral("dora"), QStringLiteral("dora-pw"))).Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 1);

  // Dora was given no rights in Carl's mailbox.
  DispatchDriver dora = NewSession();
  Logon(dora, QStringLiteral("Dora"));
  // The access list is one-way: Carl granted Dora nothing, so her open is refused with
  // MAPI_E_NO_ACCESS.
  EXPECT_TRUE(FailureOf([&] {
                dora.InvokeObject(RdoSession::kStores, GET)
                    .InvokeObject(RdoStores::kGetSharedMailbox, CALL, {Variant(QStringLiteral("carl")), Variant(12), Variant(177)});
              }).startsWith("Stores.GetSharedMailbox: MAPI_E_NO_ACCESS (0x80070005)"));

  // A profile's further mailboxes join its stores where the server lets the user open them.
  QString error;
  ASSERT_TRUE(ProfileRegistry::Update(
      [](ProfileList& list) {
        // Every profile's first service gets the same three further mailboxes: dora, carl and
        // nobody.
        for (Profile& profile : list.profiles)
          profile.services.front().props.insert(QStringLiteral("extraMailboxes"),
                                                QJsonArray{QStringLiteral("dora"), QStringLiteral("carl"), QStringLiteral("nobody")});
        return true;
      },
      &error))
      << qPrintable(error);
  // Carl's stores are his own three, then dora. Dora's are her own three only. A mailbox the
  // server refuses, a mailbox that does not exist, and the user's own mailbox are not added again.
  const struct {
    QString profile;
    QStringList stores;
  } profiles[] = {{QStringLiteral("Carl"), {QStringLiteral("carl"), QStringLiteral("Online Archive - carl"), QStringLiteral("Public Folders - carl"), QStringLiteral("dora")}},
                  {QStringLiteral("Dora"), {QStringLiteral("dora"), QStringLiteral("Online Archive - dora"), QStringLiteral("Public Folders - dora")}}};
  for (const auto& p : profiles) {
    SCOPED_TRACE(qPrintable(p.profile));
    DispatchDriver session = NewSession();
    Logon(session, p.profile);
    DispatchDriver stores = session.InvokeObject(RdoSession::kStores, GET);
    QStringList names;
    for (int i = 1; i <= stores.GetProperty(RdoStores::kCount).ToInt(); ++i)
      names << stores.InvokeObject(RdoStores::kItem, GET, {Variant(i)}).GetProperty(RdoStore::kName).ToString();
    EXPECT_EQ(names, p.stores);
    // The default store is the profile's own mailbox, whose name is the profile name in lower
    // case.
    EXPECT_EQ(stores.InvokeObject(RdoStores::kDefaultStore, GET).GetProperty(RdoStore::kName).ToString(), p.profile.toLower());
  }
  DispatchDriver again = NewSession();
  Logon(again, QStringLiteral("Carl"));
  // Store 4 is Dora's mailbox added from the profile. It counts as kind 4, and its Inbox holds the
  // item written earlier.
  DispatchDriver extra = again.InvokeObject(RdoSession::kStores, GET).InvokeObject(RdoStores::kItem, GET, {Variant(4)});
  EXPECT_EQ(extra.GetProperty(RdoStore::kStoreKind).ToInt(), 4);
  EXPECT_EQ(extra.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)}).InvokeObject(RdoFolder::kItems, GET).GetProperty(0x1).ToInt(), 1);
}

// As above, on a server that lets each user one connection at a time.
class MapiSharedMailboxOneConnectionTest : public MapiSharedMailboxTest {
 protected:
  // The server allows each user one connection at a time.
  void SetUp() override { StartCarlAndDora(1); }
  // Whether the user's own mail program logs on now.
  bool LogsOn(const char* user, const char* password) const {
    mailimap* imap = mailimap_new(0, nullptr);
    const bool connected = mailimap_socket_connect(imap, "127.0.0.1", m_server->Port()) >= 0;
    const bool loggedOn = connected && mailimap_login(imap, user, password) == MAILIMAP_NO_ERROR;
    if (connected) mailimap_logout(imap);
    mailimap_free(imap);
    return loggedOn;
  }
};

// Another user's mailbox opened by name with the user's own rights holds none of the user's
// connections while it waits to be used (as a wizard keeps it open): the user's mail program logs
// on, and the store then writes into the mailbox.
TEST_F(MapiSharedMailboxOneConnectionTest, AnotherUsersMailboxHoldsNoConnectionUntilItIsUsed) {
  AddProfile(QStringLiteral("Carl"), QStringLiteral("carl"));
  ASSERT_NO_FATAL_FAILURE(DoraLetsCarlIntoHerInbox());
  DispatchDriver carl = NewSession();
  Logon(carl, QStringLiteral("Carl"));
  DispatchDriver doras = carl.InvokeObject(RdoSession::kStores, GET)
                             .InvokeObject(RdoStores::kGetSharedMailbox, CALL, {Variant(QStringLiteral("dora")), Variant(12), Variant(177)});
  // Carl's own login succeeds while Dora's store is open, so the store holds none of Carl's one
  // allowed connection.
  EXPECT_TRUE(LogsOn("carl", "carl-pw"));
  DispatchDriver inbox = doras.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)});
  // The first use of the store must then connect and write into Dora's Inbox.
  CopyWithMarker(inbox, QStringLiteral("For Dora"), QStringLiteral("<dora-1@example.org>"), QStringLiteral("dora-1"));
  MapiFailure failure{};
  EXPECT_EQ(ImapStore(Direct(QStringLiteral("dora"), QStringLiteral("dora-pw")), 1).Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 1)
      << qPrintable(failure.detail);
}

// A company account: the mailbox server and its directory.
class MapiDirectoryTest : public MapiMailboxTest {
 protected:
  void SetUp() override {
    const QString admin = QStringLiteral("admin@example.test");
    // All users are in the example.test domain, and admin is also the master user.
    StartServer({{admin, QStringLiteral("admin-secret")}, {QStringLiteral("jsmith@example.test"), QStringLiteral("js-pw")},
                 {QStringLiteral("tlee@example.test"), QStringLiteral("tl-pw")}},
                {admin, QStringLiteral("admin-secret")});
    // StartServer may have skipped the test or failed an ASSERT, which only returned from
    // StartServer. Returning here keeps the directory from starting.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(m_directory.Start()) << qPrintable(m_directory.Error());
    // The Corp profile logs on as admin with the directory's URL, so names, servers and archives
    // come from the directory.
    AddProfile(QStringLiteral("Corp"), admin, {}, m_directory.Url());
  }
  pelinor::test::SlapdServer m_directory;
};

TEST_F(MapiDirectoryTest, DirectoryNamesMailboxesArchivesAndServers) {
  const QString mtaOfMail01 = QStringLiteral("/o=Example/ou=Exchange Administrative Group/cn=Configuration/cn=Servers/cn=MAIL01");
  const QString jsmithDn = QStringLiteral("/o=Example/ou=Exchange Administrative Group/cn=Recipients/cn=jsmith");
  DispatchDriver session = NewSession();
  Logon(session, QStringLiteral("Corp"));
  DispatchDriver user = session.InvokeObject(RdoSession::kCurrentUser, GET);
  // The current user's display name and the server name MAIL01 come from the directory, not from
  // the address or the URL host.
  EXPECT_EQ(user.GetProperty(0x0).ToString(), QStringLiteral("Administrator"));
  EXPECT_EQ(user.GetProperty(0x7).ToString(), QStringLiteral("admin@example.test"));
  EXPECT_EQ(session.GetProperty(RdoSession::kExchangeServerName).ToString(), QStringLiteral("MAIL01"));
  DispatchDriver stores = session.InvokeObject(RdoSession::kStores, GET);
  EXPECT_EQ(stores.GetProperty(RdoStores::kCount).ToInt(), 2);  // the directory gives the administrator no archive
  DispatchDriver own = stores.InvokeObject(RdoStores::kDefaultStore, GET);
  // The store's server DN and name are read from the directory as well.
  EXPECT_EQ(own.GetProperty(RdoStore::kServerDN).ToString(), mtaOfMail01);
  EXPECT_EQ(own.GetProperty(RdoStore::kServerName).ToString(), QStringLiteral("MAIL01"));

  // Resolution: by proxy address, nothing for unknown or filter-breaking names.
  DispatchDriver book = session.InvokeObject(RdoSession::kAddressBook, GET);
  const struct {
    QString address;
    int count;
  } resolutions[] = {{QStringLiteral("john.smith@example.test"), 1}, {QStringLiteral("nobody@example.test"), 0},
                     {QStringLiteral("*)(mail=*"), 0}};
  for (const auto& r : resolutions) EXPECT_EQ(book.InvokeObject(0x6003000b, CALL, {Variant(r.address)}).GetProperty(0x1).ToInt(), r.count);
  // The first resolved entry is asked for two properties under both text types, 0x001F and 0x001E.
  // Each pair must give the same text: the recipient DN and the MAIL01 MTA path.
  DispatchDriver smith = book.InvokeObject(0x6003000b, CALL, {Variant(QStringLiteral("john.smith@example.test"))}).InvokeObject(0x5, CALL);
  for (int type : {0x001F, 0x001E}) {
    EXPECT_EQ(smith.InvokeHelper(0x3, GET, {Variant(static_cast<int>(0x803C0000u | type))}).ToString(), jsmithDn);
    EXPECT_EQ(smith.InvokeHelper(0x3, GET, {Variant(static_cast<int>(0x80070000u | type))}).ToString(), mtaOfMail01 + QStringLiteral("/cn=Microsoft MTA"));
  }
  // The lists are read in pages past the server's limit of three entries.
  for (DISPID list : {RdoAddressBook::kAllUsers, RdoAddressBook::kGAL}) {
    DispatchDriver entries = book.InvokeObject(list, GET).InvokeObject(0x8, GET);
    ASSERT_EQ(entries.GetProperty(0x1).ToInt(), 6);
    QStringList names;
    for (int i = 1; i <= 6; ++i) names << entries.InvokeObject(0x9, CALL, {Variant(i)}).GetProperty(0x0).ToString();
    EXPECT_TRUE(names.contains(QStringLiteral("Mära Bäuer Ödegård")));
  }

  // Other users' mailboxes by any of their names, archives where the directory has one.
  const struct {
    DISPID dispid;
    QString name;
    QString result;  // store name, or the failure
  } opens[] = {
      {RdoStores::kGetSharedMailbox, QStringLiteral("John Smith"), QStringLiteral("jsmith@example.test")},
      {RdoStores::kGetSharedMailbox, jsmithDn, QStringLiteral("jsmith@example.test")},
      {RdoStores::kGetSharedMailbox, QStringLiteral("Nobody Here"), QStringLiteral("MAPI_E_NOT_FOUND")},
      {RdoStores::kGetArchiveMailbox, QStringLiteral("jsmith@example.test"), QStringLiteral("Online Archive - jsmith@example.test")},
      {RdoStores::kGetArchiveMailbox, QStringLiteral("tlee@example.test"), QStringLiteral("MAPI_E_NOT_FOUND")},
      // By name: a display name resolves through the directory, opened with the user's own rights.
      {RdoStores::kGetStoreByName, QStringLiteral("John Smith"), QStringLiteral("MAPI_E_NO_ACCESS")},
      {RdoStores::kGetStoreByName, QStringLiteral("Nobody Here"), QStringLiteral("MAPI_E_NOT_FOUND")},
      {RdoStores::kGetStoreByName, QStringLiteral("admin@example.test"), QStringLiteral("admin@example.test")},
  };
  // A case passes when the failure or the store name contains the expected text. So a display
  // name, a DN and an address all open jsmith, archives open only where the directory has one, and
  // opening by name uses the user's own rights.
  for (const auto& o : opens) {
    SCOPED_TRACE(qPrintable(o.name));
    QString got;
    const QString failure = FailureOf([&] {
      got = stores.InvokeObject(o.dispid, CALL, {Variant(o.name), Variant(9), Variant(177)}).GetProperty(RdoStore::kName).ToString();
    });
    EXPECT_TRUE((failure.isEmpty() ? got : failure).contains(o.result)) << qPrintable(failure + got);
  }

  // The helper builds store identifiers from directory names that the session opens.
  DispatchDriver helper = own.InvokeObject(RdoStore::kExchangeStore, GET);
  // The MDB DN uses upper-case "CN=" while the directory's names use "cn=". The ID built for
  // MAIL01 still reopens jsmith, so the parts are matched without regard to case.
  const QString privateMdb = QStringLiteral("/o=Example/ou=Exchange Administrative Group/CN=Configuration/CN=Servers/CN=%1/CN=Microsoft Private MDB");
  const QString id = helper.InvokeHelper(0x60020000, CALL, {Variant(privateMdb.arg("MAIL01")), Variant(jsmithDn), Variant(9)}).ToString();
  EXPECT_EQ(session.InvokeObject(RdoSession::kGetStoreFromID, CALL, {Variant(id), Variant(16)}).GetProperty(RdoStore::kName).ToString(),
            QStringLiteral("jsmith@example.test"));
  // MAIL09 is in neither the directory nor the list, so no identifier is built and the call fails
  // with MAPI_E_NOT_FOUND.
  EXPECT_TRUE(FailureOf([&] { helper.InvokeHelper(0x60020000, CALL, {Variant(privateMdb.arg("MAIL09")), Variant(jsmithDn), Variant(12)}); })
                  .contains("MAPI_E_NOT_FOUND"));
  // Server mailbox tables: the home server first, then a server by name.
  const QString query = QStringLiteral(
      "SELECT \"http://schemas.microsoft.com/mapi/proptag/0x3001001E\" , \"http://schemas.microsoft.com/mapi/proptag/0x3003001E\" from Table");
  const struct {
    QString server;
    long count;
  } servers[] = {{QString(), 4}, {QStringLiteral("/CN=Configuration/CN=Servers/CN=MAIL02"), 2}};
  // An empty server name means the home server, with 4 mailbox rows. MAIL02 named by DN has 2
  // rows. Column 1 must hold a DN under "/o=Example".
  for (const auto& s : servers) {
    DispatchDriver answer = helper.InvokeObject(0x60020002, CALL, {Variant(s.server), Variant(0)}).InvokeObject(0x6002000e, CALL, {Variant(query)});
    Recordset* rows = QueryRecordset(answer.m_lpDispatch);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->RecordCount(), s.count);
    rows->MoveFirst();
    EXPECT_FALSE(rows->FieldValue(Variant::Short(0)).ToString().isEmpty());
    EXPECT_TRUE(rows->FieldValue(Variant::Short(1)).ToString().startsWith(QStringLiteral("/o=Example")));
  }
  // An unknown server DN fails with MAPI_E_NOT_FOUND, so it does not come back as an empty table.
  EXPECT_TRUE(FailureOf([&] { helper.InvokeObject(0x60020002, CALL, {Variant(QStringLiteral("/CN=Configuration/CN=Servers/CN=NONE")), Variant(0)}); })
                  .contains("MAPI_E_NOT_FOUND"));
}

TEST_F(MapiDirectoryTest, ExchangeLogonFindsMailboxAndServerInTheDirectory) {
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  // The server list names the directory and, where given, the desktop user's login.
  const auto writeList = [this](const QString& login) {
    QJsonObject directory{{QStringLiteral("ldap"), m_directory.Url()},
                          {QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn)}};
    if (!login.isEmpty()) directory.insert(QStringLiteral("login"), login);
    QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write(QJsonDocument(QJsonObject{{QStringLiteral("directory"), directory},
                                         {QStringLiteral("servers"), QJsonObject{{QStringLiteral("MAIL01"), Url()}}}})
                   .toJson());
  };
  using pelinor::test::TestUiHooks;
  const struct {
    QString login;  // the desktop user's; empty: the mailbox's own
    QString mailbox;
    QString password;
    QString server;
    QString failure;  // empty: logged on to the mailbox's store
  } cases[] = {{{}, QStringLiteral("admin"), QStringLiteral("admin-secret"), QStringLiteral("mail01"), {}},
               {{}, QStringLiteral("nomail"), QStringLiteral("nomail-secret"), QStringLiteral("MAIL01"), QStringLiteral("MAPI_E_NOT_FOUND")},
               {{}, QStringLiteral("admin"), QStringLiteral("guess"), QStringLiteral("MAIL01"), QStringLiteral("MAPI_E_LOGON_FAILED")},
               {{}, QStringLiteral("admin"), QStringLiteral("admin-secret"), QStringLiteral("MAIL09"), QStringLiteral("MAPI_E_NETWORK_ERROR")},
               // Another user's mailbox: through the administrative login, refused without the rights.
               {QStringLiteral("admin"), QStringLiteral("jsmith"), QStringLiteral("admin-secret"), QStringLiteral("MAIL01"), {}},
               {QStringLiteral("tlee"), QStringLiteral("jsmith"), QStringLiteral("tl-pw"), QStringLiteral("MAIL01"), QStringLiteral("MAPI_E_NO_ACCESS")},
               {QStringLiteral("admin"), QStringLiteral("nobody"), QStringLiteral("admin-secret"), QStringLiteral("MAIL01"), QStringLiteral("MAPI_E_NOT_FOUND")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(qPrintable(c.login + QLatin1Char('>') + c.mailbox + QLatin1Char('@') + c.server));
    writeList(c.login);
    // The user who types the password is the desktop login when given, otherwise the mailbox
    // itself.
    const QString user = c.login.isEmpty() ? c.mailbox : c.login;
    // The kept password is erased before each case so that every logon must ask, and the queued
    // answer is taken each time.
    m_credentials->passwords.erase(QStringLiteral("exchange:") + user);  // the prompt answers each time
    // Each case's password is typed into the prompt: the right secret, a wrong guess, or tlee's
    // own password for jsmith's mailbox.
    TestUiHooks().QueueDialogAction([password = c.password](QDialog& dialog) {
      dynamic_cast<CredentialDialog&>(dialog).PasswordEdit()->setText(password);
      dialog.accept();
    });
    DispatchDriver session = NewSession();
    const QString failure =
        FailureOf([&] { session.InvokeHelper(RdoSession::kLogonExchangeMailbox, CALL, {Variant(c.mailbox), Variant(c.server)}); });
    if (c.failure.isEmpty()) {
      ASSERT_EQ(failure, QString());
      const QString address = c.mailbox + QStringLiteral("@example.test");
      EXPECT_EQ(session.InvokeObject(RdoSession::kCurrentUser, GET).GetProperty(0x7).ToString(), address);
      DispatchDriver store = session.InvokeObject(RdoSession::kStores, GET).InvokeObject(RdoStores::kDefaultStore, GET);
      EXPECT_EQ(store.GetProperty(RdoStore::kName).ToString(), address);
      DispatchDriver inbox = store.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)});
      // A successful logon must also write: an item whose marker is the user is saved into the
      // mailbox's Inbox.
      CopyWithMarker(inbox, QStringLiteral("Logon ") + user, QStringLiteral("<logon-%1@example.test>").arg(user), user);
      // The marker is checked with the mailbox's own password. Only admin and jsmith succeed in
      // the table, so these two passwords cover every successful case.
      EXPECT_EQ(ImapStore(Direct(address, c.mailbox == QLatin1String("admin") ? QStringLiteral("admin-secret") : QStringLiteral("js-pw")))
                    .HasMarker({QStringLiteral("Inbox")}, user, nullptr),
                std::optional<bool>(true));
    } else {
      // Failures must start with the method's name followed by the expected error.
      EXPECT_TRUE(failure.startsWith(QStringLiteral("Session.LogonExchangeMailbox: ") + c.failure)) << qPrintable(failure);
    }
  }
}

TEST_F(MapiDirectoryTest, AKeptPasswordGoesOnlyToTheDirectoryAndServerItWasKeptFor) {
  // A second directory and server with the same people: a logon through them without asking
  // would have given them the kept password.
  const QString admin = QStringLiteral("admin@example.test");
  // A second directory and server with the same admin. A logon through them without asking would
  // have sent them the kept password.
  pelinor::test::SlapdServer otherDirectory;
  ASSERT_TRUE(otherDirectory.Start()) << qPrintable(otherDirectory.Error());
  DovecotServer::Options options;
  options.users = {{admin, QStringLiteral("admin-secret")}};
  DovecotServer otherServer(options);
  QString error;
  ASSERT_TRUE(otherServer.Start(&error)) << qPrintable(error);
  const QString otherUrl = QStringLiteral("imap://127.0.0.1:%1").arg(otherServer.Port());
  // Profiles of an earlier version keep the password under their own reference; an account
  // added through the dialog keeps the one typed there. A change by hand in the profile file
  // comes after a logon that read the password.
  const struct {
    const char* name;
    bool added;
    bool byHand;
    QString field;
    QString value;
  } cases[] = {
      {"earlier version, directory changed", false, false, QStringLiteral("ldap"), otherDirectory.Url()},
      {"added, directory changed", true, false, QStringLiteral("ldap"), otherDirectory.Url()},
      {"earlier version, directory changed by hand", false, true, QStringLiteral("ldap"), otherDirectory.Url()},
      {"earlier version, server changed by hand", false, true, QStringLiteral("imap"), otherUrl},
      {"added, directory changed by hand", true, true, QStringLiteral("ldap"), otherDirectory.Url()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own profile, D1 to D5, so nothing kept for one case serves the next.
    const QString profile = QStringLiteral("D%1").arg(++n);
    if (c.added) {
      AddAccount(profile,
                 {{QStringLiteral("address"), admin}, {QStringLiteral("imap"), Url()}, {QStringLiteral("ldap"), m_directory.Url()},
                  {QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn)},
                  {QStringLiteral("password"), QStringLiteral("admin-secret")}});
    } else {
      AddProfile(profile, admin, {}, m_directory.Url());
    }
    bool asked = true;
    // The first logon uses the kept password with no prompt. In the "by hand" cases, this is also
    // the read that comes before the file is edited.
    EXPECT_EQ(LogonAsked(profile, &asked).toStdString(), "");
    EXPECT_FALSE(asked);
    if (c.byHand) {
      ASSERT_TRUE(ProfileRegistry::Update(
          [&](ProfileList& list) {
            // Find gives the profile's index in the list, and the first service's props get the
            // changed field written straight into the registry.
            list.profiles[static_cast<std::size_t>(list.Find(profile))].services.front().props.insert(c.field, c.value);
            return true;
          },
          &error));
    } else {
      EditAccount(profile, 0x60020007, {{c.field, c.value}});
    }
    // Whether changed through the dialog or in the file, the new directory or server must bring
    // the prompt back. The rejected prompt ends the logon with MAPI_E_USER_CANCEL.
    EXPECT_TRUE(LogonAsked(profile, &asked).contains(QStringLiteral("MAPI_E_USER_CANCEL")));
    EXPECT_TRUE(asked);
  }
  // The other server never logged a login by admin, so the kept password never reached it.
  EXPECT_FALSE(otherServer.LogText().contains(QStringLiteral("user=<%1>").arg(admin))) << qPrintable(otherServer.LogText());
}

TEST_F(MapiDirectoryTest, AnExchangePasswordGoesOnlyToTheDirectoryAndServerItWasKeptFor) {
  const QString admin = QStringLiteral("admin@example.test");
  pelinor::test::SlapdServer otherDirectory;
  ASSERT_TRUE(otherDirectory.Start()) << qPrintable(otherDirectory.Error());
  DovecotServer::Options options;
  options.users = {{admin, QStringLiteral("admin-secret")}};
  DovecotServer mail02(options);
  QString error;
  ASSERT_TRUE(mail02.Start(&error)) << qPrintable(error);
  QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
  // Writes the list with the given directory. MAIL01 maps to the fixture server and MAIL02 to the
  // second one.
  const auto writeList = [&](const QString& ldap) {
    QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QJsonObject directory{{QStringLiteral("ldap"), ldap},
                                {QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn)}};
    const QJsonObject servers{{QStringLiteral("MAIL01"), Url()},
                              {QStringLiteral("MAIL02"), QStringLiteral("imap://127.0.0.1:%1").arg(mail02.Port())}};
    list.write(QJsonDocument(QJsonObject{{QStringLiteral("directory"), directory}, {QStringLiteral("servers"), servers}}).toJson());
  };
  // Every logon is for the mailbox "admin", so only the typed server and the listed directory
  // change between calls.
  const auto logon = [](const QString& server, bool* asked) {
    return FailureAsked(
        [&] {
          DispatchDriver session = NewSession();
          session.InvokeHelper(RdoSession::kLogonExchangeMailbox, CALL, {Variant(QStringLiteral("admin")), Variant(server)});
        },
        asked);
  };
  // An earlier version kept the password for the user alone: its first read binds it to the
  // directory and the server of that logon.
  m_credentials->passwords[QStringLiteral("exchange:admin")] = QStringLiteral("admin-secret");
  writeList(m_directory.Url());
  bool asked = true;
  EXPECT_EQ(logon(QStringLiteral("MAIL01"), &asked).toStdString(), "");
  EXPECT_FALSE(asked);
  // "mail01" gives the same server as "MAIL01", so server names are matched without regard to case
  // and no prompt comes.
  EXPECT_EQ(logon(QStringLiteral("mail01"), &asked).toStdString(), "");
  EXPECT_FALSE(asked);
  // Another server typed, or another directory in the list: the password is asked for again.
  EXPECT_TRUE(logon(QStringLiteral("MAIL02"), &asked).contains(QStringLiteral("MAPI_E_USER_CANCEL")));
  EXPECT_TRUE(asked);
  writeList(otherDirectory.Url());
  EXPECT_TRUE(logon(QStringLiteral("MAIL01"), &asked).contains(QStringLiteral("MAPI_E_USER_CANCEL")));
  EXPECT_TRUE(asked);
  // The second server never saw admin's login, so the kept password was not sent while the prompt
  // was cancelled.
  EXPECT_FALSE(mail02.LogText().contains(QStringLiteral("user=<%1>").arg(admin))) << qPrintable(mail02.LogText());
  // The one kept for the first directory and server still serves them.
  writeList(m_directory.Url());
  EXPECT_EQ(logon(QStringLiteral("MAIL01"), &asked).toStdString(), "");
  EXPECT_FALSE(asked);
}

// The Exchange mailbox logon with the desktop user's Kerberos ticket: a KDC of the test's own,
// the mail server and the directory taking GSSAPI logons for imap/localhost and ldap/localhost.
class MapiKerberosTest : public MapiMailboxTest {
 protected:
  void SetUp() override {
    using pelinor::test::KdcServer;
    // The test is skipped unless the KDC tools, the mail server's GSSAPI module and a SASL GSSAPI
    // module are all installed.
    PELINOR_REQUIRE(KdcServer::Available(),
                    "the MIT Kerberos KDC and client tools (krb5-kdc, krb5-admin-server, krb5-user) are not installed");
    PELINOR_REQUIRE(QFile::exists(QStringLiteral("/usr/lib/dovecot/modules/auth/libmech_gssapi.so")),
                    "the mail server has no GSSAPI module (dovecot-gssapi is not installed)");
    // SASL modules are searched in /usr/lib/sasl2 and in the sasl2 folder of every directory
    // directly under /usr/lib.
    QStringList saslFolders{QStringLiteral("/usr/lib/sasl2")};
    for (const QString& arch : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      saslFolders << QStringLiteral("/usr/lib/%1/sasl2").arg(arch);
    PELINOR_REQUIRE(std::any_of(saslFolders.begin(), saslFolders.end(),
                                [](const QString& folder) { return QFile::exists(folder + QStringLiteral("/libgssapiv2.so.2")); }),
                    "SASL has no GSSAPI module (libsasl2-modules-gssapi-mit is not installed)");
    QString error;
    ASSERT_TRUE(m_kdc.Start(&error)) << qPrintable(error);
    const QString imapKeytab = m_kdc.Folder() + QStringLiteral("/imap.keytab");
    const QString ldapKeytab = m_kdc.Folder() + QStringLiteral("/ldap.keytab");
    // Service principals for the mail server and the directory, each with its own keytab. jsmith's
    // Kerberos password differs from his IMAP password js-pw.
    ASSERT_TRUE(m_kdc.AddService(QStringLiteral("imap/localhost"), imapKeytab, &error)) << qPrintable(error);
    ASSERT_TRUE(m_kdc.AddService(QStringLiteral("ldap/localhost"), ldapKeytab, &error)) << qPrintable(error);
    ASSERT_TRUE(m_kdc.AddUser(QStringLiteral("jsmith"), QStringLiteral("js-kerberos"), &error)) << qPrintable(error);
    // Points this process's Kerberos library at the test KDC's configuration.
    qputenv("KRB5_CONFIG", QFile::encodeName(m_kdc.ConfigPath()));
    // The "none" cache file holds no ticket, so no ticket exists until a test fetches one.
    SetCache(QStringLiteral("none"));

    DovecotServer::Options options;
    options.users = {{QStringLiteral("jsmith@example.test"), QStringLiteral("js-pw")}, {QStringLiteral("tlee@example.test"), QStringLiteral("tl-pw")}};
    options.master = {QStringLiteral("admin@example.test"), QStringLiteral("admin-secret")};
    // The mail server reads its GSSAPI key from the imap keytab and uses the same configuration as
    // the KDC.
    options.gssapiKeytab = imapKeytab;
    options.krb5Config = m_kdc.ConfigPath();
    m_server = std::make_unique<DovecotServer>(options);
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    // The keyring starts empty, so any password must come from a prompt. Unlike StartServer, this
    // SetUp neither removes the profile file nor clears the call log.
    m_credentials = std::make_shared<TestCredentials>();
    SetCredentialSource(m_credentials);
    MapiStandInControl::Instance().ClearFaults();
    RegisterMapiClasses();
    // The directory is started after the server and takes GSSAPI logons with its own keytab and
    // realm.
    m_directory.UseKerberos(ldapKeytab, m_kdc.ConfigPath(), m_kdc.Realm());
    ASSERT_TRUE(m_directory.Start()) << qPrintable(m_directory.Error());

    QDir().mkpath(UserDataFolder() + QStringLiteral("/mapi"));
    QFile list(UserDataFolder() + QStringLiteral("/mapi/servers.json"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The list names the directory by its Kerberos URL. MAIL01 uses the host "localhost", which
    // matches the service principal imap/localhost.
    list.write(QJsonDocument(QJsonObject{{QStringLiteral("directory"),
                                          QJsonObject{{QStringLiteral("ldap"), m_directory.KerberosUrl()},
                                                      {QStringLiteral("baseDN"), QString::fromLatin1(pelinor::test::SlapdServer::kBaseDn)}}},
                                         {QStringLiteral("servers"),
                                          QJsonObject{{QStringLiteral("MAIL01"), QStringLiteral("imap://localhost:%1").arg(m_server->Port())}}}})
                   .toJson());
  }
  void TearDown() override {
    // Restores the ticket cache name captured when the fixture was built, then drops the test
    // configuration.
    qputenv("KRB5CCNAME", m_noTicket);
    qunsetenv("KRB5_CONFIG");
    MapiMailboxTest::TearDown();
  }
  void SetCache(const QString& name) {
    // For example, "valid" gives "FILE:<KDC folder>/cc-valid", so each cache gets its own file.
    m_cache = QStringLiteral("FILE:") + m_kdc.Folder() + QStringLiteral("/cc-") + name;
    qputenv("KRB5CCNAME", m_cache.toUtf8());
  }
  // The logon to the mailbox; once logged on, an item saved into its Inbox with the cache's name
  // as its marker.
  QString LogonFailure(const QString& mailbox = QStringLiteral("jsmith")) {
    DispatchDriver session = NewSession();
    const QString failure = FailureOf(
        [&] { session.InvokeHelper(RdoSession::kLogonExchangeMailbox, CALL, {Variant(mailbox), Variant(QStringLiteral("MAIL01"))}); });
    if (failure.isEmpty()) {
      DispatchDriver store = session.InvokeObject(RdoSession::kStores, GET).InvokeObject(RdoStores::kDefaultStore, GET);
      EXPECT_EQ(store.GetProperty(RdoStore::kName).ToString(), mailbox + QStringLiteral("@example.test"));
      DispatchDriver inbox = store.InvokeObject(RdoStore::kGetDefaultFolder, CALL, {Variant(6)});
      CopyWithMarker(inbox, QStringLiteral("Kerberos"), QStringLiteral("<kerberos@example.test>"), QStringLiteral("krb-") + m_cache);
    }
    return failure;
  }
  // GSSAPI logins in the server's log, of the user whose login starts with user when given.
  int GssapiLogins(const QString& user = QString()) const {
    int logins = 0;
    for (const QString& line : m_server->LogText().split(QLatin1Char('\n')))
      logins += line.contains(QStringLiteral("method=GSSAPI")) && line.contains(QStringLiteral("user=<") + user);
    return logins;
  }

  // Captured when the fixture is constructed, before SetUp changes KRB5CCNAME, so TearDown can
  // restore it.
  const QByteArray m_noTicket = qgetenv("KRB5CCNAME");
  pelinor::test::KdcServer m_kdc{QStringLiteral("EXAMPLE.TEST")};
  pelinor::test::SlapdServer m_directory;
  QString m_cache;
};

TEST_F(MapiKerberosTest, ATicketLogsOnWithoutPasswordAndItsFailuresAreLogonFailures) {
  using pelinor::test::TestUiHooks;
  QString error;
  // With a ticket: no prompt, nothing asked of the keyring, the mailbox reached over GSSAPI.
  SetCache(QStringLiteral("valid"));
  ASSERT_TRUE(m_kdc.GetTicket(QStringLiteral("jsmith"), QStringLiteral("js-kerberos"), m_cache, &error)) << qPrintable(error);
  const auto ticket = CurrentKerberosTicket();
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->principal, QStringLiteral("jsmith@EXAMPLE.TEST"));
  TestUiHooks().Reset();
  // From here any dialog with no queued answer fails the test, so the ticket logon must not
  // prompt.
  TestUiHooks().SetFailOnUnscripted(true);
  const QString withTicket = LogonFailure();
  EXPECT_EQ(withTicket, QString()) << qPrintable(withTicket);
  EXPECT_TRUE(TestUiHooks().Dialogs().empty());
  // Nothing was kept in the keyring, which is still empty after the logon.
  EXPECT_TRUE(m_credentials->passwords.empty());
  // The server's log process writes a login's line a moment after the login itself.
  for (QDeadlineTimer deadline(10000); GssapiLogins() == 0 && !deadline.hasExpired();) QThread::msleep(10);
  EXPECT_GT(GssapiLogins(), 0);
  // The marker is read back with jsmith's IMAP password, showing the ticket logon wrote into his
  // own mailbox.
  EXPECT_EQ(ImapStore(Direct(QStringLiteral("jsmith@example.test"), QStringLiteral("js-pw"))).HasMarker({QStringLiteral("Inbox")}, QStringLiteral("krb-") + m_cache, nullptr),
            std::optional<bool>(true));

  // Without a ticket the password is asked for, as before.
  SetCache(QStringLiteral("missing"));
  EXPECT_FALSE(CurrentKerberosTicket());
  TestUiHooks().Reset();
  TestUiHooks().QueueDialogAction([](QDialog& dialog) {
    dynamic_cast<CredentialDialog&>(dialog).PasswordEdit()->setText(QStringLiteral("tl-pw"));
    dialog.accept();
  });
  const QString withoutTicket = LogonFailure(QStringLiteral("tlee"));
  EXPECT_EQ(withoutTicket, QString()) << qPrintable(withoutTicket);
  // Exactly one dialog, the prompt, and no GSSAPI login for tlee.
  EXPECT_EQ(TestUiHooks().Dialogs().size(), 1u);
  EXPECT_EQ(GssapiLogins(QStringLiteral("tlee")), 0);

  // An expired ticket and one of another realm: the logon fails with the Kerberos library's
  // words, and nothing is asked.
  SetCache(QStringLiteral("expired"));
  // A ticket with a one-second lifetime. The loop below waits up to 15 seconds for it to read as
  // expired.
  ASSERT_TRUE(m_kdc.GetTicket(QStringLiteral("jsmith"), QStringLiteral("js-kerberos"), m_cache, &error, QStringLiteral("1s")))
      << qPrintable(error);
  const QDeadlineTimer deadline(15000);
  while (CurrentKerberosTicket() && !CurrentKerberosTicket()->Expired() && !deadline.hasExpired()) QThread::msleep(50);
  // A second KDC for another realm, with its own jsmith.
  pelinor::test::KdcServer other(QStringLiteral("OTHER.TEST"));
  ASSERT_TRUE(other.Start(&error)) << qPrintable(error);
  ASSERT_TRUE(other.AddUser(QStringLiteral("jsmith"), QStringLiteral("other-pw"), &error)) << qPrintable(error);
  TestUiHooks().Reset();
  TestUiHooks().SetFailOnUnscripted(true);
  // The expired ticket is refused before any prompt, with the ticket's principal named in the
  // message.
  EXPECT_TRUE(LogonFailure().startsWith(QStringLiteral("Session.LogonExchangeMailbox: MAPI_E_LOGON_FAILED (0x80040111): the Kerberos ticket of \"jsmith@EXAMPLE.TEST\" expired")));
  SetCache(QStringLiteral("other"));
  // MIT Kerberos reads a colon-separated list of configuration files, so both realms are known
  // while the OTHER.TEST ticket is fetched.
  qputenv("KRB5_CONFIG", QFile::encodeName(m_kdc.ConfigPath() + QLatin1Char(':') + other.ConfigPath()));
  ASSERT_TRUE(other.GetTicket(QStringLiteral("jsmith@OTHER.TEST"), QStringLiteral("other-pw"), m_cache, &error)) << qPrintable(error);
  const QString foreign = LogonFailure();
  EXPECT_TRUE(foreign.startsWith(QStringLiteral("Session.LogonExchangeMailbox: MAPI_E_LOGON_FAILED (0x80040111): "))) << qPrintable(foreign);
  // A ticket of another realm cannot reach EXAMPLE.TEST. The failure carries the library's words,
  // which name the missing cross-realm principal.
  EXPECT_TRUE(foreign.contains(QStringLiteral("krbtgt/EXAMPLE.TEST@OTHER.TEST"))) << qPrintable(foreign);
  // A mail server that cannot read the ticket (its key is stale): the server's refusal.
  qputenv("KRB5_CONFIG", QFile::encodeName(m_kdc.ConfigPath()));
  SetCache(QStringLiteral("rekeyed"));
  // The service's key is changed after the mail server was given its keytab. The new ticket is
  // then made for a key the server does not hold.
  ASSERT_TRUE(m_kdc.ChangeKey(QStringLiteral("imap/localhost"), &error)) << qPrintable(error);
  ASSERT_TRUE(m_kdc.GetTicket(QStringLiteral("jsmith"), QStringLiteral("js-kerberos"), m_cache, &error)) << qPrintable(error);
  const QString stale = LogonFailure();
  // The refusal comes from the server's answer to AUTHENTICATE GSSAPI, not from the client
  // library.
  EXPECT_TRUE(stale.startsWith(QStringLiteral("Session.LogonExchangeMailbox: MAPI_E_LOGON_FAILED (0x80040111): AUTHENTICATE GSSAPI on localhost:")))
      << qPrintable(stale);
  // None of the three failures opened a dialog. The fail-on-unscripted mode is switched off again
  // before the test ends.
  EXPECT_TRUE(TestUiHooks().Dialogs().empty());
  TestUiHooks().SetFailOnUnscripted(false);
}

}  // namespace
