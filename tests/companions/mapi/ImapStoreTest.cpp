// Live mailboxes over IMAP against a Dovecot server of the test's own: folder names, the
// marker header, administrative logins, quota, and many writer threads on one folder.

#include "companions/mapi/ImapMime.h"
#include "companions/mapi/ImapNames.h"
#include "companions/mapi/ImapStore.h"
#include "tests/support/DovecotServer.h"

#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace mapi;
using pelinor::test::DovecotServer;

namespace {

TEST(ImapNames, ModifiedUtf7EscapesAndMarkerHeaderRoundTrip) {
  const struct {
    QString text;
    QByteArray wire;
  } names[] = {{QStringLiteral("Entwürfe"), "Entw&APw-rfe"},
               {QStringLiteral("a&b"), "a&-b"},
               {QStringLiteral("日本語"), "&ZeVnLIqe-"},
               {QStringLiteral("plain"), "plain"}};
  for (const auto& n : names) {
    EXPECT_EQ(EncodeModifiedUtf7(n.text), n.wire);
    EXPECT_EQ(DecodeModifiedUtf7(n.wire), n.text);
  }
  EXPECT_EQ(EscapeFolderName(QStringLiteral("a.b%c"), QLatin1Char('.')), QStringLiteral("a%2Eb%25c"));
  EXPECT_EQ(UnescapeFolderName(QStringLiteral("a%2Eb%25c")), QStringLiteral("a.b%c"));

  const struct {
    QString value;
    QByteArray header;
  } markers[] = {{QStringLiteral("abc-1"), "abc-1"},
                 {QStringLiteral(" x 50% "), "%20x 50%25%20"},
                 {QStringLiteral("ü"), "%C3%BC"}};
  for (const auto& m : markers) {
    EXPECT_EQ(EncodeMarkerHeader(m.value), m.header);
    EXPECT_EQ(DecodeMarkerHeader(m.header), m.value);
  }
}

class ImapStoreTest : public ::testing::Test {
 protected:
  void Start(DovecotServer::Options options = {}) {
    if (!DovecotServer::Available()) GTEST_SKIP() << "dovecot is not installed";
    m_server = std::make_unique<DovecotServer>(std::move(options));
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
  }
  ImapAccount Account(const QString& login, const QString& password, const QString& actFor = {}) const {
    ImapAccount account;
    account.host = m_server->Host();
    account.port = m_server->Port();
    account.login = login;
    account.password = password;
    account.actFor = actFor;
    account.timeoutSeconds = 10;
    return account;
  }
  static ImapAppend Item(const QString& subject, const QString& marker) {
    MapiMessage m;
    m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
    m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Body ü")));
    m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral("<%1@example.org>").arg(marker)));
    m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("alice@example.org")));
    ImapAppend item;
    item.mime = BuildImapMime(m, marker);
    item.marker = marker;
    return item;
  }

  std::unique_ptr<DovecotServer> m_server;
};

TEST_F(ImapStoreTest, FoldersWithNonAsciiNamesAndDelimitersStayOneLevel) {
  Start();
  ImapStore store(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  MapiFailure failure{};
  ASSERT_TRUE(store.GetOrCreateFolder({QStringLiteral("Posteingang ü"), QStringLiteral("a.b 50%")}, &failure))
      << qPrintable(failure.detail);
  ASSERT_TRUE(store.GetOrCreateFolder({QStringLiteral("Posteingang ü"), QStringLiteral("a.b 50%")}, &failure));  // found again
  const auto top = store.Children({}, &failure);
  ASSERT_TRUE(top);
  EXPECT_TRUE(top->contains(QStringLiteral("Posteingang ü")));
  EXPECT_TRUE(top->contains(QStringLiteral("Inbox")));
  const auto inner = store.Children({QStringLiteral("Posteingang ü")}, &failure);
  ASSERT_TRUE(inner);
  EXPECT_EQ(*inner, QStringList{QStringLiteral("a.b 50%")});
  const auto deeper = store.Children({QStringLiteral("Posteingang ü"), QStringLiteral("a")}, &failure);
  ASSERT_TRUE(deeper);
  EXPECT_TRUE(deeper->isEmpty());
}

TEST_F(ImapStoreTest, AdministrativeLoginsNeedTheMasterUser) {
  Start();
  // What the administrator appends lands in bob's mailbox.
  ImapStore asAdmin(Account(QStringLiteral("admin"), QStringLiteral("admin-pw"), QStringLiteral("bob")));
  MapiFailure failure{};
  ASSERT_TRUE(asAdmin.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("for bob"), QStringLiteral("bob-1")), &failure))
      << qPrintable(failure.detail);
  ImapStore bob(Account(QStringLiteral("bob"), QStringLiteral("bob-pw")));
  EXPECT_EQ(bob.Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 1);
  struct Case {
    const char* name;
    ImapAccount account;
    bool ok;
  } cases[] = {
      {"admin for bob", Account(QStringLiteral("admin"), QStringLiteral("admin-pw"), QStringLiteral("bob")), true},
      {"wrong admin password", Account(QStringLiteral("admin"), QStringLiteral("nope"), QStringLiteral("bob")), false},
      {"ann is no admin", Account(QStringLiteral("ann"), QStringLiteral("ann-pw"), QStringLiteral("bob")), false},
  };
  // Each refusal makes the server slower to answer the next logins: refusals come last.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImapConnection connection;
    MapiFailure failure{};
    EXPECT_EQ(connection.Open(c.account, &failure), c.ok) << qPrintable(failure.detail);
    if (!c.ok) {
      EXPECT_EQ(failure.code, MapiCode::LogonFailed);
      EXPECT_FALSE(failure.detail.contains(c.account.password));
    }
  }
  ImapAccount unreachable = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  unreachable.port = 1;
  ImapConnection dead;
  EXPECT_FALSE(dead.Open(unreachable, &failure));
  EXPECT_EQ(failure.code, MapiCode::NetworkError);
}

TEST_F(ImapStoreTest, QuotaReportsTheStoreFull) {
  DovecotServer::Options options;
  options.quotaMessages = 2;
  Start(options);
  ImapStore store(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  MapiFailure failure{};
  ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("1"), QStringLiteral("q1")), &failure));
  ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("2"), QStringLiteral("q2")), &failure));
  EXPECT_FALSE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("3"), QStringLiteral("q3")), &failure));
  EXPECT_EQ(failure.code, MapiCode::StoreFull) << qPrintable(failure.detail);
  EXPECT_TRUE(MapiErrorText("Mail", "Save", failure.code).contains(QStringLiteral("0x8004060C")));
}

TEST_F(ImapStoreTest, FiftyWritersAppendAThousandItemsWithoutLossOrDuplicate) {
  Start();
  ImapStore store(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")), 8);
  MapiFailure failure{};
  const QStringList folder{QStringLiteral("Bulk ✓")};
  ASSERT_TRUE(store.GetOrCreateFolder(folder, &failure)) << qPrintable(failure.detail);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 50; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        MapiFailure f{};
        if (!store.Append(folder, Item(QStringLiteral("Item %1/%2").arg(t).arg(i), QStringLiteral("m-%1-%2").arg(t).arg(i)), &f))
          ++failures;
      }
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store.Count(folder, &failure).value_or(-1), 1000);
  // Found by marker exactly: a marker that is only a substring of others is not there.
  EXPECT_TRUE(store.HasMarker(folder, QStringLiteral("m-7-13"), &failure).value_or(false));
  EXPECT_TRUE(store.HasMarker(folder, QStringLiteral("m-49-19"), &failure).value_or(false));
  EXPECT_FALSE(store.HasMarker(folder, QStringLiteral("m-7-"), &failure).value_or(true));
  EXPECT_FALSE(store.HasMarker(folder, QStringLiteral("M-7-13"), &failure).value_or(true));
}

}  // namespace
