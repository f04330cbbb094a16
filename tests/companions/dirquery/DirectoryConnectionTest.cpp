#include "companions/dirquery/DirectoryConnection.h"

#include "platform/Settings.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <ldap.h>

#include <algorithm>
#include <future>
#include <memory>
#include <thread>

using dirquery::DirectoryConnection;
using dirquery::DirectoryMailbox;
using dirquery::DirectoryServer;
using pelinor::test::SlapdServer;

namespace {

class DirectoryConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new SlapdServer;
    ASSERT_TRUE(server->Start()) << server->Error().toStdString();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    AppSettings().WriteProfileString("Directory", "example.test", server->Url());
  }

  static SlapdServer* server;
};
SlapdServer* DirectoryConnectionTest::server = nullptr;

QStringList Names(const QList<DirectoryMailbox>& mailboxes) {
  QStringList names;
  for (const auto& mailbox : mailboxes) names << mailbox.displayName;
  names.sort();
  return names;
}

TEST(DirectoryFilter, EscapesEverySpecialCharacter) {
  const struct { QString in, out; } cases[] = {
      {"plain", "plain"},
      {"Odd *)( Name", "Odd \\2a\\29\\28 Name"},
      {"back\\slash", "back\\5cslash"},
      {QString("nul") + QChar(0) + "x", "nul\\00x"},
      {"Ödegård", "Ödegård"},
  };
  for (const auto& c : cases) EXPECT_EQ(dirquery::EscapeFilterValue(c.in), c.out) << c.in.toStdString();
}

TEST_F(DirectoryConnectionTest, ListsServersAndEveryMailboxThroughPagedSearches) {
  DirectoryConnection connection;
  QString error;
  // The account name is looked up to its entry; the directory stops plain searches at three
  // entries, so the six mailboxes of MAIL01 (with the archive twin) need paging.
  ASSERT_TRUE(connection.Open("Example.Test", "admin", SlapdServer::kAdminPassword, &error))
      << error.toStdString();
  QList<DirectoryServer> servers;
  ASSERT_TRUE(connection.ListServers(&servers, &error)) << error.toStdString();
  ASSERT_EQ(servers.size(), 2);
  std::sort(servers.begin(), servers.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(servers[0].name, "MAIL01");
  EXPECT_EQ(servers[0].version, "Version 15.1 (Build 2507.6)");
  EXPECT_EQ(servers[0].address, "mail01.example.test");

  QList<DirectoryMailbox> mailboxes;
  ASSERT_TRUE(connection.ListMailboxes(servers[0], &mailboxes, &error)) << error.toStdString();
  EXPECT_EQ(Names(mailboxes),
            QStringList({"(Archive) - John Smith", "Administrator", "John Smith",
                         "Mära Bäuer Ödegård", "Odd *)( Name"}));
  const auto smith = std::find_if(mailboxes.begin(), mailboxes.end(),
                                  [](const auto& m) { return m.displayName == "John Smith"; });
  ASSERT_NE(smith, mailboxes.end());
  EXPECT_EQ(smith->email, "jsmith@example.test");
  EXPECT_EQ(smith->principalName, "jsmith@example.test");
  EXPECT_EQ(smith->accountName, "jsmith");
  EXPECT_EQ(smith->distinguishedName, "uid=jsmith,ou=People,dc=example,dc=test");
  EXPECT_TRUE(smith->exchangeDn.endsWith("/cn=jsmith"));
  EXPECT_TRUE(smith->homeServer.endsWith("/cn=MAIL01"));
  EXPECT_TRUE(smith->archiveName.isEmpty());
  const auto archive = std::find_if(mailboxes.begin(), mailboxes.end(), [](const auto& m) {
    return m.displayName == "(Archive) - John Smith";
  });
  ASSERT_NE(archive, mailboxes.end());
  EXPECT_EQ(archive->archiveName, "Online Archive - John Smith");
  EXPECT_EQ(archive->email, "jsmith@example.test");

  mailboxes.clear();
  ASSERT_TRUE(connection.ListMailboxes(servers[1], &mailboxes, &error));
  EXPECT_EQ(Names(mailboxes), QStringList({"Rina Khan", "Tom Lee"}));
}

TEST_F(DirectoryConnectionTest, RefusalsSayWhy) {
  const struct {
    const char* user;
    const char* password;
    const char* expected;
  } cases[] = {
      {"admin", "wrong", "refused the user name or password"},
      {"admin", "", "refused the user name or password"},
      {"nobody", "admin-secret", "refused the user name or password"},
      {"*)(uid=*", "admin-secret", "refused the user name or password"},
  };
  for (const auto& c : cases) {
    DirectoryConnection connection;
    QString error;
    EXPECT_FALSE(connection.Open("example.test", c.user, c.password, &error)) << c.user;
    EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
    EXPECT_FALSE(error.contains(c.password[0] ? c.password : "\x01")) << "password in the text";
    EXPECT_FALSE(connection.IsOpen());
  }
}

TEST_F(DirectoryConnectionTest, AnUnreachableDirectoryIsReported) {
  AppSettings().WriteProfileString("Directory", "gone.test", "ldap://127.0.0.1:1");
  DirectoryConnection connection;
  QString error;
  EXPECT_FALSE(connection.Open("gone.test", "admin", "admin-secret", &error));
  EXPECT_TRUE(error.startsWith("Cannot connect to the directory of \"gone.test\"")) << error.toStdString();
}

TEST(DirectoryAddress, OnlyLoopbackOrLdapsGoesWithoutStartTls) {
  const struct { const char* url; bool startTls; bool demand; } cases[] = {
      {"ldap://127.0.0.1:389", false, false}, {"ldap://127.8.9.10", false, false},
      {"ldap://localhost", false, false},     {"ldap://[::1]:389", false, false},
      {"ldaps://dc1.example.com", false, true}, {"ldap://dc1.example.com", true, true},
      {"ldap://10.0.0.5", true, true},          {"ldaps://127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dirquery::NeedsStartTls(c.url), c.startTls) << c.url;
    EXPECT_EQ(dirquery::DemandsCertificate(c.url), c.demand) << c.url;
  }
}

// The user's own LDAP settings (what ldaprc or LDAPTLS_REQCERT and TLS_CACERT give), held as
// libldap's process-wide defaults for one test.
class UserLdapSettings {
 public:
  UserLdapSettings(int certificateCheck, const QString& caFile) {
    ldap_get_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &m_check);
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &certificateCheck);
    const QByteArray file = caFile.toUtf8();
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, caFile.isEmpty() ? nullptr : file.constData());
  }
  ~UserLdapSettings() {
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &m_check);
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, nullptr);
  }

 private:
  int m_check = LDAP_OPT_X_TLS_DEMAND;
};

TEST(DirectoryTls, BeyondLoopbackTheCertificateIsCheckedWhateverTheUserSettingsSay) {
  SlapdServer server;
  server.UseTls();
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  // "127.1" reaches this machine without a name lookup, yet it is no loopback address in the
  // forms the directory's policy knows: it stands for a directory elsewhere, and no traffic
  // leaves the machine.
  const QString remote = QStringLiteral("ldap://127.1:%1").arg(server.Port());
  ASSERT_TRUE(dirquery::DemandsCertificate(remote));
  const struct {
    QString url;
    bool trustCertificate;
    bool opens;
  } cases[] = {
      {remote, false, false},      // the user's "never" must not let an unknown server in
      {remote, true, true},        // a certificate the user's settings trust is accepted
      {server.Url(), false, true}, // loopback keeps what it has (no StartTLS there)
  };
  for (const auto& c : cases) {
    const UserLdapSettings user(LDAP_OPT_X_TLS_NEVER, c.trustCertificate ? server.CertificateFile() : QString());
    DirectoryConnection connection;
    QString error;
    const bool opened = connection.Open(dirquery::DirectoryLocation{c.url, SlapdServer::kBaseDn}, "example.test",
                                        "admin", SlapdServer::kAdminPassword, &error);
    EXPECT_EQ(opened, c.opens) << c.url.toStdString() << ": " << error.toStdString();
    if (!c.opens)
      EXPECT_TRUE(error.contains("certificate is not trusted") && error.contains("password was not sent"))
          << error.toStdString();
  }
}

// A directory that offers only TLS 1.0 or 1.1 (its certificate trusted) is not given the
// password, over StartTLS or ldaps, and the user is told the version it offers.
TEST(DirectoryTls, ADirectoryOfferingOnlyTls11OrOlderIsNotGivenThePassword) {
  SlapdServer server;
  server.UseTls();
  server.LimitTls(QStringLiteral("NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.0"));
  ASSERT_TRUE(server.Start()) << server.Error().toStdString();
  const UserLdapSettings user(LDAP_OPT_X_TLS_DEMAND, server.CertificateFile());
  for (const QString& url :
       {QStringLiteral("ldap://127.1:%1").arg(server.Port()), QStringLiteral("ldaps://127.1:%1").arg(server.TlsPort())}) {
    DirectoryConnection connection;
    QString error;
    EXPECT_FALSE(connection.Open(dirquery::DirectoryLocation{url, SlapdServer::kBaseDn}, "example.test", "admin",
                                 SlapdServer::kAdminPassword, &error))
        << url.toStdString();
    EXPECT_TRUE(error.contains("offers only TLS1.1") && error.contains("the password was not sent")) << error.toStdString();
  }
}

// A directory server that accepts the connection and never answers (the kernel takes the
// connection; nobody ever reads it): over ldaps the logon waits in the TLS handshake, with
// StartTLS ("127.1" is no loopback address to the policy) for the StartTLS answer, in plain
// text for the search of the user's entry. Each logon is given up once the directory's timeout
// has passed, saying what happened, with the password not sent and no second connection tried.
// The domain is named as typed, even where it holds "%3".
TEST(DirectorySilence, AServerThatAcceptsAndNeverAnswersIsGivenUpAfterTheTimeout) {
  struct Case {
    QString scheme;
    QString host;
    QString domain;
    std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>();
    std::future<QString> logon;
    QString url() const { return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(server->serverPort()); }
  };
  Case cases[] = {{"ldaps", "127.0.0.1", "silent.test"}, {"ldap", "127.1", "silent%3.test"}, {"ldap", "127.0.0.1", "silent.test"}};
  for (Case& c : cases) {
    ASSERT_TRUE(c.server->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    // The three wait side by side.
    c.logon = std::async(std::launch::async, [url = c.url(), domain = c.domain] {
      DirectoryConnection connection;
      QString error;
      if (connection.Open(dirquery::DirectoryLocation{url, SlapdServer::kBaseDn}, domain, "admin", "secret", &error))
        return QStringLiteral("opened");
      return error;
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(DirectoryConnection::kTimeoutSeconds) +
                     std::chrono::milliseconds(pelinor::test::ScaledMs(30000));
  for (Case& c : cases) {
    const bool ended = c.logon.wait_until(until) == std::future_status::ready;
    EXPECT_TRUE(ended) << c.url().toStdString() << ": the logon still waits";
    // A logon still waiting ends when the listener goes: the connection is reset.
    if (!ended) c.server->close();
  }
  for (Case& c : cases) {
    const QString error = c.logon.get();
    EXPECT_EQ(error, QStringLiteral("The directory server at %1 (the directory of \"%2\") accepted the connection "
                                    "but did not answer within 30 seconds. The password was not sent.")
                         .arg(c.url(), c.domain))
        << error.toStdString();
    int connections = 0;
    while (c.server->isListening() && c.server->waitForNewConnection(0) && c.server->hasPendingConnections())
      while (QTcpSocket* socket = c.server->nextPendingConnection()) {
        ++connections;
        delete socket;
      }
    if (c.server->isListening()) EXPECT_EQ(connections, 1) << c.url().toStdString();
  }
}

// A stop from another thread ends a logon waiting for a silent server at once, whichever wait
// it is in, and nothing after it is tried.
TEST(DirectorySilence, AStopEndsALogonWaitingForASilentServer) {
  for (const char* scheme : {"ldaps", "ldap"}) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const QString url = QStringLiteral("%1://127.1:%2").arg(scheme).arg(server.serverPort());
    DirectoryConnection connection;
    auto logon = std::async(std::launch::async, [&] {
      QString error;
      return connection.Open(dirquery::DirectoryLocation{url, SlapdServer::kBaseDn}, "silent.test", "admin", "secret", &error)
                 ? QStringLiteral("opened")
                 : error;
    });
    // The logon is under way once its connection is made.
    ASSERT_TRUE(server.waitForNewConnection(pelinor::test::ScaledMs(30000))) << url.toStdString();
    connection.RequestStop(true);
    // Well inside the directory's timeout: only the stop can end the wait in time.
    const bool ended = logon.wait_for(std::chrono::seconds(DirectoryConnection::kTimeoutSeconds / 2)) ==
                       std::future_status::ready;
    EXPECT_TRUE(ended) << url.toStdString() << ": the logon still waits after the stop";
    if (!ended) server.close();
    EXPECT_EQ(logon.get(), QStringLiteral("The directory logon of \"silent.test\" (%1) was stopped by the user. The "
                                          "password was not sent.")
                               .arg(url));
    EXPECT_FALSE(connection.IsOpen());
    if (server.isListening()) {
      while (QTcpSocket* socket = server.nextPendingConnection()) delete socket;
      EXPECT_FALSE(server.waitForNewConnection(0) && server.hasPendingConnections()) << "a second connection";
    }
  }
}

}  // namespace

namespace {

// A directory whose paged searches never end: each page comes with the cookie it was asked
// with ("same") or with a new one ("fresh").
class PagingDirectory {
 public:
  explicit PagingDirectory(const QString& mode) {
    m_process.start(pelinor::test::Python(),
                    {QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/paging_ldap.py"), mode});
    // The port comes as one whole line; a first read may hold only part of it.
    while (!m_process.canReadLine())
      if (!m_process.waitForReadyRead(pelinor::test::ScaledMs(30000))) return;
    m_port = m_process.readLine().trimmed().toInt();
  }
  ~PagingDirectory() { pelinor::test::StopServerProcess(m_process); }
  int Port() const { return m_port; }
  // "held": waits until the directory has answered a search, then lets it answer the next.
  bool WaitForFirstPage() {
    while (!m_process.canReadLine())
      if (!m_process.waitForReadyRead(pelinor::test::ScaledMs(30000))) return false;
    return m_process.readLine().startsWith("searched 1");
  }
  void Release() {
    m_process.write("go\n");
    m_process.waitForBytesWritten(pelinor::test::ScaledMs(30000));
  }

 private:
  QProcess m_process;
  int m_port = 0;
};

TEST(DirectoryPaging, ASearchThatWouldNeverEndIsEndedAndSaysWhy) {
  const struct {
    const char* mode;
    bool stop;
    const char* error;
  } cases[] = {
      {"same", false,
       "The directory search of \"example.test\" was ended: the directory answered page 2 with the same position "
       "it was asked from, so the list would never end."},
      {"fresh", false,
       "The directory search of \"example.test\" was ended after 10000 pages of results: the directory kept "
       "offering more."},
      {"fresh", true, "The directory search of \"example.test\" was stopped by the user."},
  };
  for (const auto& c : cases) {
    PagingDirectory directory(c.mode);
    ASSERT_NE(directory.Port(), 0);
    DirectoryConnection connection;
    QString error;
    ASSERT_TRUE(connection.Open(dirquery::DirectoryLocation{QStringLiteral("ldap://127.0.0.1:%1").arg(directory.Port()),
                                                            "dc=example,dc=test"},
                                "example.test", "cn=admin,dc=example,dc=test", "secret", &error))
        << error.toStdString();
    connection.RequestStop(c.stop);
    QList<DirectoryServer> servers;
    EXPECT_FALSE(connection.ListServers(&servers, &error)) << c.mode;
    EXPECT_EQ(error, c.error);
  }
}

// The user's Stop reaches a search running on the listing's thread between two pages.
TEST(DirectoryPaging, AStopBetweenTwoPagesEndsTheSearch) {
  PagingDirectory directory(QStringLiteral("held"));
  ASSERT_NE(directory.Port(), 0);
  DirectoryConnection connection;
  QString error;
  ASSERT_TRUE(connection.Open(dirquery::DirectoryLocation{QStringLiteral("ldap://127.0.0.1:%1").arg(directory.Port()),
                                                          "dc=example,dc=test"},
                              "example.test", "cn=admin,dc=example,dc=test", "secret", &error))
      << error.toStdString();
  bool listed = true;
  std::thread listing([&] {
    QList<DirectoryServer> servers;
    listed = connection.ListServers(&servers, &error);
  });
  const bool paged = directory.WaitForFirstPage();
  connection.RequestStop(true);
  directory.Release();
  listing.join();
  ASSERT_TRUE(paged);
  EXPECT_FALSE(listed);
  EXPECT_EQ(error, "The directory search of \"example.test\" was stopped by the user.");
}

}  // namespace
