// Live mailboxes over IMAP against a Dovecot server of the test's own: folder names, the
// marker header, administrative logins, quota, and many writer threads on one folder.

#include "companions/mapi/logon/AccountLogon.h"
#include "companions/mapi/imap/ImapMime.h"
#include "companions/mapi/imap/ImapNames.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/stores/MapiDirectory.h"
#include "companions/o365list/TokenClient.h"
#include "platform/Settings.h"
#include "tests/exchange/GraphTestServer.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/DroppingProxy.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/SecretService.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace mapi;
using pelinor::test::DovecotServer;
using pelinor::test::TestUiHooks;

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
  EXPECT_EQ(EscapeFolderName(QStringLiteral("2024/25"), QLatin1Char('.')), QStringLiteral("2024%2F25"));
  // What servers refuse in a name goes escaped and comes back.
  for (const QString& name : {QStringLiteral("x\r\ny"), QStringLiteral("lone") + QChar(0xD800), QStringLiteral("~user"),
                              QStringLiteral("a~b"), QStringLiteral("del\x7f"), QStringLiteral("pair \U0001F600")}) {
    const QString escaped = EscapeFolderName(name, QLatin1Char('.'));
    EXPECT_EQ(UnescapeFolderName(escaped), name) << qPrintable(escaped);
    EXPECT_FALSE(escaped.startsWith(QLatin1Char('~'))) << qPrintable(escaped);
    for (QChar c : escaped) EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7F) << qPrintable(escaped);
    EXPECT_EQ(DecodeModifiedUtf7(EncodeModifiedUtf7(escaped)), escaped);
  }
  EXPECT_EQ(EscapeFolderName(QStringLiteral("a~b"), QLatin1Char('.')), QStringLiteral("a~b"));
  // A long name is cut to what a server takes, and two that share their start stay apart.
  const QString start(300, QChar(0xE9));
  const QString one = EscapeFolderName(start + QLatin1Char('1'), QLatin1Char('.'));
  const QString two = EscapeFolderName(start + QLatin1Char('2'), QLatin1Char('.'));
  EXPECT_LE(EncodeModifiedUtf7(one).size(), kMaxFolderLevelBytes);
  EXPECT_NE(one, two);
  EXPECT_TRUE(one.startsWith(start.left(20))) << qPrintable(one);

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

// The marker is read back from the server's copy of the header, folds and all: a long one (a
// long subject) and one holding runs of blanks must come back as they went, or the look-up after
// a lost answer takes the stored copy for another item's and sends the item again.
TEST(ImapNames, AMarkerFoldedIntoTheMessageReadsBackAsWritten) {
  const QString markers[] = {
      QStringLiteral("Quarterly planning notes for the regional office B54 item 07%1F{F2F0A1B2-0000-4000-8000-123456789ABC}"),
      QStringLiteral("Re:  x   B54 item 00 with a subject long enough to be folded at least once, and twice over too")};
  for (const QString& marker : markers) {
    MapiMessage m;
    m.props.Set(PR_SUBJECT, MapiValue::Text(marker));
    const QByteArray mime = BuildImapMime(m, marker);
    const qsizetype at = mime.indexOf(QByteArray(kMarkerHeader) + ":");
    ASSERT_GE(at, 0);
    qsizetype end = mime.indexOf("\r\n", at);
    while (end >= 0 && end + 2 < mime.size() && (mime[end + 2] == ' ' || mime[end + 2] == '\t')) end = mime.indexOf("\r\n", end + 2);
    const QByteArray raw = mime.mid(at + qstrlen(kMarkerHeader) + 1, end - at - qstrlen(kMarkerHeader) - 1);
    for (const QByteArray& line : mime.left(end).mid(at).split('\n')) EXPECT_LE(line.size(), 80);
    EXPECT_EQ(DecodeMarkerHeader(raw.mid(1)), marker) << raw.constData();  // after the colon's blank
  }
}

// A loopback relay to the server that cuts every n-th connection right after the server has
// confirmed an APPEND, before the answer reaches the client: the message is stored, the client
// sees its link die.
class CuttingRelay {
 public:
  CuttingRelay(std::uint16_t serverPort, int cutEvery) : m_serverPort(serverPort), m_cutEvery(cutEvery) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    ::listen(m_listener, 64);
    m_acceptor = std::thread([this] { Accept(); });
  }
  ~CuttingRelay() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_acceptor.join();
    for (std::thread& t : m_relays) t.join();
  }
  std::uint16_t Port() const { return m_port; }
  int Cuts() const { return m_cuts; }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }
  void Accept() {
    while (!m_stop) {
      const int client = ::accept(m_listener, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr = Loopback(m_serverPort);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      m_relays.emplace_back([this, client, server] { Relay(client, server); });
    }
  }
  void Relay(int client, int server) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[65536];
    while (!m_stop && ::poll(fds, 2, 200) >= 0) {
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0 || ::write(server, buffer, static_cast<size_t>(n)) != n) break;
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0) break;
        if (QByteArray::fromRawData(buffer, static_cast<int>(n)).contains("Append completed") &&
            ++m_appends % m_cutEvery == 0) {
          ++m_cuts;
          break;
        }
        if (::write(client, buffer, static_cast<size_t>(n)) != n) break;
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t m_serverPort;
  int m_cutEvery;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_appends{0};
  std::atomic<int> m_cuts{0};
  std::thread m_acceptor;
  std::vector<std::thread> m_relays;  // touched by the acceptor thread only until it is joined
};

ImapAppend Item(const QString& subject, const QString& marker) {
  MapiMessage m;
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Body ü")));
  m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral("<%1@example.org>").arg(marker)));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("alice@example.org")));
  ImapAppend item;
  item.mime = BuildImapMime(m, marker);
  item.marker = marker;
  item.subject = subject;
  return item;
}

class ImapStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed"); }
  // Call through ASSERT_NO_FATAL_FAILURE: a server that did not start ends the test.
  void Start(DovecotServer::Options options = {}) {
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
    account.timeoutSeconds = 10 * pelinor::test::WaitScale();  // a TLS handshake alone takes longer on a busy machine
    return account;
  }
  // ann's account, reaching the server through the proxy.
  ImapAccount AnnThrough(const pelinor::test::DroppingProxy& proxy, const QString& password) const {
    ImapAccount account = Account(QStringLiteral("ann"), password);
    account.port = proxy.Port();
    return account;
  }
  // What the server holds in ann's folder, counted straight from it (past any proxy).
  int CountOnServer(const QStringList& folder) const {
    MapiFailure failure{};
    ImapStore direct(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    return direct.Count(folder, &failure).value_or(-1);
  }

  std::unique_ptr<DovecotServer> m_server;
};

TEST_F(ImapStoreTest, FoldersWithNonAsciiNamesAndDelimitersStayOneLevel) {
  ASSERT_NO_FATAL_FAILURE(Start());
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

// A folder level without a name is refused in words: it would otherwise go out as the parent's
// name with a trailing delimiter, and the store report a folder it never made.
TEST_F(ImapStoreTest, AFolderWithoutANameIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ImapStore store(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  for (const QStringList& path : {QStringList{QStringLiteral("N"), QString()}, QStringList{QString()},
                                  QStringList{QString(), QStringLiteral("x")}}) {
    SCOPED_TRACE(path.join('/').toStdString());
    MapiFailure created{}, made{};
    EXPECT_FALSE(store.CreateNew(path, &created));
    EXPECT_EQ(created.code, MapiCode::InvalidParameter);
    EXPECT_EQ(created.detail, QStringLiteral("A folder needs a name."));
    EXPECT_FALSE(store.GetOrCreateFolder(path, &made));
    EXPECT_EQ(made.detail, QStringLiteral("A folder needs a name."));
  }
  MapiFailure failure{};
  const auto top = store.Children({}, &failure);
  ASSERT_TRUE(top) << qPrintable(failure.detail);
  EXPECT_FALSE(top->contains(QStringLiteral("N")));
}

TEST_F(ImapStoreTest, AdministrativeLoginsNeedTheMasterUser) {
  ASSERT_NO_FATAL_FAILURE(Start());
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

TEST_F(ImapStoreTest, TlsRefusesAServerWhoseCertificateIsNotTrusted) {
  DovecotServer::Options options;
  options.tls = true;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ImapAccount account = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  account.port = m_server->TlsPort();
  account.implicitTls = true;
  ImapConnection connection;
  MapiFailure failure{};
  EXPECT_FALSE(connection.Open(account, &failure));
  EXPECT_EQ(failure.code, MapiCode::NetworkError);
  EXPECT_TRUE(failure.detail.contains(QStringLiteral("not trusted"))) << qPrintable(failure.detail);
  EXPECT_FALSE(m_server->LogText().contains(QStringLiteral("user=<ann>")));  // no password was sent
}

// Certificates made for the test: an authority the settings name, and server certificates it
// issued (valid, expired, for another name), one a stranger issued and a self-signed one.
class TlsCertificates {
 public:
  explicit TlsCertificates(const QStringList& names) {
    QProcess python;
    python.start(pelinor::test::Python(),
                 QStringList{QStringLiteral(PELINOR_SOURCE_DIR "/tests/support/tls_certificates.py"), m_dir.path()} + names);
    m_made = python.waitForFinished(120000) && python.exitCode() == 0;
    m_error = QString::fromUtf8(python.readAllStandardError());
  }
  bool Made() const { return m_made; }
  QString Error() const { return m_error; }
  QString File(const QString& name) const { return m_dir.filePath(name); }

 private:
  QTemporaryDir m_dir;
  bool m_made = false;
  QString m_error;
};

// The setting that names an authority to trust, for one test.
struct TrustedAuthority {
  explicit TrustedAuthority(const QString& file) {
    AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile"), file);
  }
  ~TrustedAuthority() { AppSettings().WriteProfileString(QStringLiteral("MailServer"), QStringLiteral("CaFile"), QString()); }
};

// A certificate refused says why and what the user can do about it, before any password is sent.
TEST_F(ImapStoreTest, ARefusedCertificateIsExplainedAndTheAuthorityTheSettingNamesIsTrusted) {
  PELINOR_REQUIRE(QProcess::execute(pelinor::test::Python(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0,
                  "python3 cryptography is not installed");
  const TlsCertificates certificates({QStringLiteral("127.0.0.1")});
  ASSERT_TRUE(certificates.Made()) << qPrintable(certificates.Error());
  const TrustedAuthority trusted(certificates.File(QStringLiteral("ca.pem")));
  const struct {
    const char* certificate;
    QString why;  // empty: the logon goes through
  } cases[] = {
      {"good", {}},
      {"expired", QStringLiteral("it expired on 2020-01-02")},
      {"wrongname", QStringLiteral("it was issued for other.example, not 127.0.0.1")},
      {"untrusted", QStringLiteral("its issuer \"CN=Stranger CA\" is not a trusted authority")},
      {"selfsigned", QStringLiteral("it is self-signed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate);
    DovecotServer::Options options;
    options.tls = true;
    options.tlsCertificate = certificates.File(QString::fromLatin1(c.certificate) + QStringLiteral(".pem"));
    options.tlsKey = certificates.File(QString::fromLatin1(c.certificate) + QStringLiteral(".key"));
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ImapAccount account = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    account.port = m_server->TlsPort();
    account.implicitTls = true;
    ImapConnection connection;
    MapiFailure failure{};
    EXPECT_EQ(connection.Open(account, &failure), c.why.isEmpty()) << qPrintable(failure.detail);
    if (c.why.isEmpty()) continue;
    EXPECT_TRUE(failure.detail.contains(c.why)) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("MailServer/CaFile"))) << qPrintable(failure.detail);
    EXPECT_FALSE(m_server->LogText().contains(QStringLiteral("user=<ann>")));  // no password was sent
  }
}

// imap:// to a host that is not this machine turns to TLS with STARTTLS before the password, and
// a server that offers no STARTTLS is not logged on to. "127.1" reaches this machine without a
// name lookup, yet it is no loopback name in the forms the program knows: it stands for a server
// elsewhere, and no traffic leaves the machine.
TEST_F(ImapStoreTest, ImapBeyondLoopbackUsesStartTlsAndRefusesAServerWithoutIt) {
  PELINOR_REQUIRE(QProcess::execute(pelinor::test::Python(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0,
                  "python3 cryptography is not installed");
  const TlsCertificates certificates({QStringLiteral("127.1"), QStringLiteral("127.0.0.1")});
  ASSERT_TRUE(certificates.Made()) << qPrintable(certificates.Error());
  const TrustedAuthority trusted(certificates.File(QStringLiteral("ca.pem")));
  for (const bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "STARTTLS offered" : "no STARTTLS");
    DovecotServer::Options options;
    options.tls = offered;
    options.tlsCertificate = certificates.File(QStringLiteral("good.pem"));
    options.tlsKey = certificates.File(QStringLiteral("good.key"));
    ASSERT_NO_FATAL_FAILURE(Start(options));
    // As an imap:// server (QUrl would write the address out in full, a loopback one).
    ImapAccount account;
    account.host = QStringLiteral("127.1");
    account.port = m_server->Port();
    account.implicitTls = false;
    ASSERT_FALSE(account.IsLoopback());
    account.login = QStringLiteral("ann");
    account.password = QStringLiteral("ann-pw");
    account.timeoutSeconds = 30;
    ImapStore store(account, 1);
    MapiFailure failure{};
    EXPECT_EQ(store.Reachable(&failure), offered) << qPrintable(failure.detail);
    if (offered) {
      ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("Over STARTTLS"), QStringLiteral("tls-1")), &failure))
          << qPrintable(failure.detail);
      continue;
    }
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("does not offer STARTTLS"))) << qPrintable(failure.detail);
    EXPECT_FALSE(m_server->LogText().contains(QStringLiteral("user=<ann>")));  // no password was sent
  }
  // imaps:// stays the default of a server named without its kind.
  EXPECT_TRUE(ServerOfUrl(QStringLiteral("imaps://mail.example.org"))->implicitTls);
  EXPECT_EQ(ServerOfUrl(QStringLiteral("imaps://mail.example.org"))->port, 993);
}

// A server that offers only TLS 1.0 or 1.1 (its certificate trusted) is not given the password,
// over TLS from the start or STARTTLS, and the user is told the version it offers.
TEST_F(ImapStoreTest, AServerOfferingOnlyTls11OrOlderIsNotGivenThePassword) {
  PELINOR_REQUIRE(QProcess::execute(pelinor::test::Python(), {QStringLiteral("-c"), QStringLiteral("import cryptography")}) == 0,
                  "python3 cryptography is not installed");
  const TlsCertificates certificates({QStringLiteral("127.1"), QStringLiteral("127.0.0.1")});
  ASSERT_TRUE(certificates.Made()) << qPrintable(certificates.Error());
  const TrustedAuthority trusted(certificates.File(QStringLiteral("ca.pem")));
  // Dovecot sets no highest version of its own: OpenSSL's configuration caps it, and lets the
  // old versions' ciphers through.
  QTemporaryDir openssl;
  ASSERT_TRUE(openssl.isValid());
  QFile::setPermissions(openssl.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
  const QString config = openssl.filePath(QStringLiteral("openssl.cnf"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = old\n"
             "[old]\nMinProtocol = TLSv1\nMaxProtocol = TLSv1.1\nCipherString = DEFAULT:@SECLEVEL=0\n");
  file.close();
  QFile::setPermissions(config, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
  for (const bool implicitTls : {true, false}) {
    SCOPED_TRACE(implicitTls ? "imaps" : "STARTTLS");
    DovecotServer::Options options;
    options.tls = true;
    options.tlsCertificate = certificates.File(QStringLiteral("good.pem"));
    options.tlsKey = certificates.File(QStringLiteral("good.key"));
    options.extraSettings = QStringLiteral("ssl_min_protocol = TLSv1\nssl_cipher_list = DEFAULT:@SECLEVEL=0\n"
                                           "import_environment = TZ OPENSSL_CONF=%1\n")
                                .arg(config);
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ImapAccount account = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
    if (implicitTls) {
      account.port = m_server->TlsPort();
      account.implicitTls = true;
    } else {
      account.host = QStringLiteral("127.1");  // beyond loopback to the program: STARTTLS
      ASSERT_FALSE(account.IsLoopback());
    }
    ImapConnection connection;
    MapiFailure failure{};
    EXPECT_FALSE(connection.Open(account, &failure));
    EXPECT_EQ(failure.code, MapiCode::NetworkError);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("offers only TLS1.1"))) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("TLS 1.2 at least"))) << qPrintable(failure.detail);
    EXPECT_FALSE(m_server->LogText().contains(QStringLiteral("user=<ann>")));  // no password was sent
  }
}

// Values from recovered items and folder names reach the server as one argument each, whatever
// bytes they hold: nothing in them becomes a command of its own.
struct Hostile {
  const char* name;
  QByteArray bytes;
};

// Each would, written into a command line as it is, end the line and start a command of its own
// (CR, LF), end the quoted string early (a quote, a backslash), announce a literal ({5}), match
// other names (*, %), or be more than a line takes.
std::vector<Hostile> HostileValues() {
  return {
      {"CR LF and a command", "<a1@example.org>\r\nZ1 DELETE Victim\r\n"},
      {"LF and a command", "<a2@example.org>\nZ2 CREATE Made2\n"},
      {"CR and a command", "<a3@example.org>\rZ3 CREATE Made3\r"},
      {"a quote before CR LF", "<a4\"@example.org>\r\nZ4 CREATE Made4\r\n"},
      {"an escaped quote and a literal before CR LF", "<a5\\\" {5}\r\nZ5 CREATE Made5\r\n"},
      {"NUL", QByteArray("<a6@example.org>\0\r\nZ6 DELETE Victim\r\n", 37)},
      {"quotes", "<\"a7\"@example.org>"},
      {"backslash", "<a8\\x@example.org>"},
      {"star", "<a9*@example.org>"},
      {"percent", "<a10%@example.org>"},
      {"literal announced", "<a11{5}@example.org>"},
      {"8-bit", "<\xC3\xA4" "12@ex\xC3\xA4mple.org>"},
      {"1,000 characters", "<" + QByteArray(985, 'x') + "@example.org>"},
  };
}

bool HoldsLineBreakOrNul(const QByteArray& value) {
  return value.contains('\r') || value.contains('\n') || value.contains('\0');
}

QByteArray HostileMessage(const QByteArray& messageId, const QString& marker) {
  return "From: alice@example.org\r\nTo: ann@example.org\r\nSubject: hostile\r\n"
         "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: " +
         messageId + "\r\n" + kMarkerHeader + ": " + EncodeMarkerHeader(marker) + "\r\n\r\nbody\r\n";
}

ImapAppend HostileItem(const QByteArray& messageId, const QString& marker) {
  ImapAppend item;
  item.mime = HostileMessage(messageId, marker);
  item.marker = marker;
  item.subject = QStringLiteral("hostile");
  return item;
}

// Every mailbox of the account, as the server names them, with the count of each.
std::map<QByteArray, int> Mailboxes(const ImapAccount& account) {
  std::map<QByteArray, int> counts;
  ImapConnection connection;
  MapiFailure failure{};
  EXPECT_TRUE(connection.Open(account, &failure)) << qPrintable(failure.detail);
  const auto entries = connection.List("", "*", &failure);
  EXPECT_TRUE(entries) << qPrintable(failure.detail);
  for (const ImapListEntry& entry : entries.value_or(std::vector<ImapListEntry>{}))
    counts[entry.name] = entry.noSelect ? -1 : connection.MessageCount(entry.name, &failure).value_or(-2);
  return counts;
}

// The duplicate look-up, the marker look-up and the item delete path with hostile Message-IDs,
// and every folder command with hostile folder names, on a server that takes LITERAL+ and on
// one that wants each literal announced and waits for its go-ahead.
TEST_F(ImapStoreTest, HostileValuesStayOneArgumentOfEveryCommandTheStoreSends) {
  for (const bool literalPlus : {true, false}) {
    SCOPED_TRACE(literalPlus ? "LITERAL+" : "synchronizing literals");
    DovecotServer::Options options;
    if (!literalPlus) options.extraSettings = QStringLiteral("imap_capability = IMAP4rev1 SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS SPECIAL-USE\n");
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ImapStore store(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    MapiFailure failure{};
    ASSERT_TRUE(store.GetOrCreateFolder({QStringLiteral("Victim")}, &failure)) << qPrintable(failure.detail);
    ASSERT_TRUE(store.Append({QStringLiteral("Victim")}, HostileItem("<victim@example.org>", QStringLiteral("victim")), &failure));
    // An item for every value a header can hold, to be found by it.
    std::map<QByteArray, std::uint32_t> stored;
    int number = 0;
    for (const Hostile& value : HostileValues()) {
      if (HoldsLineBreakOrNul(value.bytes)) continue;
      ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, HostileItem(value.bytes, QStringLiteral("m%1").arg(++number)), &failure))
          << value.name << ": " << qPrintable(failure.detail);
      const auto uid = store.FindByHeader({QStringLiteral("Inbox")}, kMarkerHeader, QStringLiteral("m%1").arg(number), &failure);
      ASSERT_TRUE(uid && *uid) << value.name;
      stored[value.bytes] = *uid;
    }
    const auto before = Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));

    for (const Hostile& value : HostileValues()) {
      SCOPED_TRACE(value.name);
      const QString text = QString::fromUtf8(value.bytes);
      // The duplicate look-up: found where an item holds it, else none; a NUL is refused in words.
      MapiFailure lookup{};
      const auto uid = store.FindByHeader({QStringLiteral("Inbox")}, "Message-ID", text, &lookup);
      if (value.bytes.contains('\0')) {
        EXPECT_FALSE(uid);
        EXPECT_EQ(lookup.code, MapiCode::InvalidParameter);
        EXPECT_TRUE(lookup.detail.contains(QStringLiteral("NUL character, which no IMAP command can carry")))
            << qPrintable(lookup.detail);
      } else {
        ASSERT_TRUE(uid) << qPrintable(lookup.detail);
        EXPECT_EQ(*uid, stored.count(value.bytes) ? stored[value.bytes] : 0u);
      }
      // The marker look-up.
      const auto marked = store.HasMarker({QStringLiteral("Inbox")}, text, &lookup);
      ASSERT_TRUE(marked) << qPrintable(lookup.detail);
      EXPECT_FALSE(*marked);
    }
    EXPECT_EQ(Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw"))), before) << "a look-up changed the mailbox";

    // Folder names: LIST and CREATE as the folder is made, STATUS, APPEND, EXAMINE and SEARCH,
    // then SELECT and STORE as the item is deleted again.
    QSet<QString> made;
    for (const Hostile& value : HostileValues()) {
      SCOPED_TRACE(value.name);
      QString name = QString::fromUtf8(value.bytes);
      if (value.bytes.size() > 200) name.truncate(200);  // a level of a maildir is a file name
      const QStringList folder{QStringLiteral("Hostile"), name};
      MapiFailure creating{};
      if (!store.GetOrCreateFolder(folder, &creating)) {
        // The server takes no control characters in a folder name, and says so.
        EXPECT_TRUE(HoldsLineBreakOrNul(value.bytes)) << qPrintable(creating.detail);
        EXPECT_NE(creating.code, MapiCode::NetworkError) << qPrintable(creating.detail);
        EXPECT_TRUE(creating.detail.contains(QStringLiteral("CREATE"))) << qPrintable(creating.detail);
        continue;
      }
      // A name longer than a level takes is cut, and listed so.
      made << UnescapeFolderName(EscapeFolderName(name, QLatin1Char('.')));
      const auto exists = store.Exists(folder, &failure);
      ASSERT_TRUE(exists) << qPrintable(failure.detail);
      EXPECT_TRUE(*exists);
      ASSERT_TRUE(store.Append(folder, HostileItem("<in-hostile-folder@example.org>", QStringLiteral("f")), &failure))
          << qPrintable(failure.detail);
      EXPECT_EQ(store.Count(folder, &failure).value_or(-1), 1);
      const auto uid = store.FindByHeader(folder, "Message-ID", QStringLiteral("<in-hostile-folder@example.org>"), &failure);
      ASSERT_TRUE(uid && *uid) << qPrintable(failure.detail);
      EXPECT_EQ(store.HasMarker(folder, QStringLiteral("f"), &failure), std::optional<bool>(true));
      ASSERT_TRUE(store.Delete(folder, *uid, &failure)) << qPrintable(failure.detail);
      EXPECT_EQ(store.Count(folder, &failure).value_or(-1), 0);
    }
    const auto children = store.Children({QStringLiteral("Hostile")}, &failure);
    ASSERT_TRUE(children) << qPrintable(failure.detail);
    EXPECT_EQ(QSet<QString>(children->begin(), children->end()), made);
    // Nothing beside the folders made: the victim and the items are as they were.
    auto after = Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
    std::erase_if(after, [](const auto& entry) { return entry.first.startsWith("Hostile"); });
    EXPECT_EQ(after, before);
  }
}

// The administrative logon of the many-mailbox export acts for each mailbox as
// "<mailbox>*<administrator>": a mailbox name (from the directory, a mapping file or the user)
// that would act for another mailbox, or put a command of its own on the line, is refused
// before anything is sent, and named.
TEST_F(ImapStoreTest, AnAdministrativeLogonRefusesANameThatWouldChangeWhomItActsFor) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SessionAccount account;
  account.imap = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  account.imap.login = QStringLiteral("admin");
  account.imap.password = QStringLiteral("admin-pw");
  account.address = QStringLiteral("admin");
  const auto before = Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  const struct {
    const char* name;
    QString owner;
  } cases[] = {
      {"master-user separator", QStringLiteral("bob*admin")},
      {"NUL", QString::fromUtf8("ann\0x", 5)},
      {"CR LF and a command", QStringLiteral("bob\r\nA3 DELETE INBOX")},
      {"LF and a command", QStringLiteral("bob\nA3 DELETE INBOX")},
      {"tab", QStringLiteral("bob\tx")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapiFailure failure{};
    EXPECT_FALSE(OpenUserMailbox(account, c.owner, false, true, &failure));
    EXPECT_EQ(failure.code, MapiCode::InvalidParameter) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("the mailbox to act for \"bob")) ||
                failure.detail.contains(QStringLiteral("the mailbox to act for \"ann")))
        << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("it was not sent to the server"))) << qPrintable(failure.detail);
  }
  // The login name itself is held to the same rule.
  SessionAccount named = account;
  named.imap.login = QStringLiteral("bob*admin");
  MapiFailure failure{};
  EXPECT_FALSE(OpenUserMailbox(named, QStringLiteral("bob*admin"), false, false, &failure));
  EXPECT_EQ(failure.code, MapiCode::InvalidParameter) << qPrintable(failure.detail);
  EXPECT_TRUE(failure.detail.contains(QStringLiteral("the login name \"bob*admin\" holds \"*\""))) << qPrintable(failure.detail);
  EXPECT_EQ(Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw"))), before);
  // A fit name still acts for its mailbox.
  EXPECT_TRUE(OpenUserMailbox(account, QStringLiteral("bob"), false, true, &failure)) << qPrintable(failure.detail);
}

// A password is one argument of LOGIN whatever it holds: line breaks carry no command of their
// own (here a logon of the server's own and a DELETE), 8-bit text logs on, and NUL is refused
// without the password shown.
TEST_F(ImapStoreTest, APasswordIsOneArgumentOfTheLogin) {
  DovecotServer::Options options;
  options.users.push_back({QStringLiteral("eve"), QStringLiteral("p\u00E4ss w\u00F6rd \"\\")});
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ImapStore ann(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  MapiFailure failure{};
  ASSERT_TRUE(ann.GetOrCreateFolder({QStringLiteral("Victim")}, &failure)) << qPrintable(failure.detail);
  const auto before = Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  const struct {
    const char* name;
    QString password;
    MapiCode code;  // LogonFailed, InvalidParameter, or NotFound for "logs on"
  } cases[] = {
      {"8-bit, blank, quote and backslash", QStringLiteral("p\u00E4ss w\u00F6rd \"\\"), MapiCode::NotFound},
      {"CR LF and commands", QStringLiteral("x\r\nA3 LOGIN ann ann-pw\r\nA4 DELETE Victim"), MapiCode::LogonFailed},
      {"LF and commands", QStringLiteral("x\nA3 LOGIN ann ann-pw\nA4 DELETE Victim"), MapiCode::LogonFailed},
      {"NUL", QString::fromUtf8("secret\0\r\nA4 DELETE Victim", 26), MapiCode::InvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImapConnection connection;
    MapiFailure logon{};
    const bool opened = connection.Open(Account(QStringLiteral("eve"), c.password), &logon);
    EXPECT_EQ(opened, c.code == MapiCode::NotFound) << qPrintable(logon.detail);
    if (opened) continue;
    EXPECT_EQ(logon.code, c.code) << qPrintable(logon.detail);
    EXPECT_FALSE(logon.detail.contains(QStringLiteral("secret"))) << qPrintable(logon.detail);
  }
  EXPECT_EQ(Mailboxes(Account(QStringLiteral("ann"), QStringLiteral("ann-pw"))), before);
}

// The same logon through the directory: an entry whose mail address would act for another
// mailbox, or carry a command of its own, is refused with the entry named, before any logon.
TEST_F(ImapStoreTest, ADirectoryEntryWhoseAddressWouldActForAnotherMailboxIsRefusedAndNamed) {
  using pelinor::test::SlapdServer;
  SlapdServer directory;
  const char* person =
      "dn: uid=%1,ou=People,dc=example,dc=test\nobjectClass: inetOrgPerson\nobjectClass: pelinorMailbox\nuid: %1\n"
      "cn: %2\nsn: %2\ndisplayName: %2\nlegacyExchangeDN: /o=Example/ou=Exchange Administrative Group/cn=Recipients/cn=%1\n%3\n\n";
  directory.AddEntries(QString::fromLatin1(person).arg(QStringLiteral("star"), QStringLiteral("Star Entry"),
                                                       QStringLiteral("mail: jsmith@example.test*admin@example.test")));
  directory.AddEntries(QString::fromLatin1(person).arg(QStringLiteral("crlf"), QStringLiteral("Line Entry"),
                                                       QStringLiteral("mail:: anNtaXRoQGV4YW1wbGUudGVzdA0KQTMgREVMRVRFIElOQk9Y")));
  ASSERT_TRUE(directory.Start()) << directory.Error().toStdString();
  DovecotServer::Options options;
  options.users = {{QStringLiteral("admin@example.test"), QStringLiteral("admin-pw")},
                   {QStringLiteral("jsmith@example.test"), QStringLiteral("john-pw")}};
  options.master = {QStringLiteral("admin@example.test"), QStringLiteral("admin-pw")};
  ASSERT_NO_FATAL_FAILURE(Start(options));
  SessionAccount account;
  account.imap = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  account.imap.login = QStringLiteral("admin@example.test");
  account.imap.password = QStringLiteral("admin-pw");
  account.address = QStringLiteral("admin@example.test");
  account.directory = std::make_shared<MapiDirectory>(dirquery::DirectoryLocation{directory.Url(), SlapdServer::kBaseDn},
                                                      QString::fromLatin1(SlapdServer::kAdminUser),
                                                      QString::fromLatin1(SlapdServer::kAdminPassword));
  for (const auto& [name, dn, why] :
       {std::tuple{"Star Entry", "uid=star,ou=People,dc=example,dc=test", "holds \"*\", the separator of administrative logins"},
        std::tuple{"Line Entry", "uid=crlf,ou=People,dc=example,dc=test", "holds a line break"}}) {
    SCOPED_TRACE(name);
    MapiFailure failure{};
    EXPECT_FALSE(OpenUserMailbox(account, QString::fromLatin1(name), false, true, &failure));
    EXPECT_EQ(failure.code, MapiCode::InvalidParameter) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QString::fromLatin1(dn))) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QString::fromLatin1(why))) << qPrintable(failure.detail);
  }
  // The entries beside them still serve.
  MapiFailure failure{};
  EXPECT_TRUE(OpenUserMailbox(account, QStringLiteral("John Smith"), false, true, &failure)) << qPrintable(failure.detail);
}

// A socket listening on 127.0.0.1 at a port the kernel picks.
int ListenOnLoopback(int backlog, std::uint16_t* port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  ::listen(listener, backlog);
  return listener;
}

// A server that offers STARTTLS and answers it with its answer; after an OK it begins no TLS (it
// closes the link), as a broken server or one behind a meddling middlebox does.
class StartTlsServer {
 public:
  explicit StartTlsServer(QByteArray answer) : m_answer(std::move(answer)) {
    m_listener = ListenOnLoopback(8, &m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~StartTlsServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  std::uint16_t Port() const { return m_port; }
  bool LoginSeen() const { return m_login; }

 private:
  void Serve() {
    const int client = ::accept(m_listener, nullptr, nullptr);
    if (client < 0) return;
    const auto say = [&](const QByteArray& text) { ::send(client, text.constData(), text.size(), MSG_NOSIGNAL); };
    say("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] ready\r\n");
    QByteArray pending;
    char buffer[4096];
    for (bool open = true; open;) {
      pollfd fd{client, POLLIN, 0};
      if (::poll(&fd, 1, 30000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, int(n));
      for (int end = pending.indexOf("\r\n"); open && end >= 0; end = pending.indexOf("\r\n")) {
        const QByteArray line = pending.left(end).toUpper();
        pending.remove(0, end + 2);
        const QByteArray tag = line.left(line.indexOf(' '));
        if (line.contains(" LOGIN ") || line.contains(" AUTHENTICATE ")) m_login = true;
        if (line.contains(" CAPABILITY")) say("* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\n" + tag + " OK done\r\n");
        if (line.contains(" STARTTLS")) {
          say(tag + ' ' + m_answer + "\r\n");
          open = !m_answer.startsWith("OK");
        }
      }
    }
    ::close(client);
  }

  const QByteArray m_answer;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_login{false};
  std::thread m_thread;
};

// STARTTLS that the server answers but no TLS follows, or that it refuses: the failure says what
// happened and what to do, with the server's own words where it refused, never its bare "OK"
// text; no password is sent.
TEST(ImapStartTls, AStartTlsThatBeginsNoTlsOrIsRefusedIsExplained) {
  const struct {
    const char* answer;
    const char* said;
  } cases[] = {
      {"OK Begin TLS negotiation now.", "did not begin TLS (STARTTLS): the connection broke off or the secure handshake failed"},
      {"NO TLS is not set up here.", "refused to begin TLS (STARTTLS) (TLS is not set up here.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    StartTlsServer server(c.answer);
    ImapAccount account;
    account.host = QStringLiteral("127.1");  // no loopback name to the program: a server elsewhere
    account.port = server.Port();
    account.implicitTls = false;
    account.login = QStringLiteral("ann");
    account.password = QStringLiteral("ann-pw");
    account.timeoutSeconds = 30;
    MapiFailure failure{};
    EXPECT_FALSE(ImapStore(account, 1).Reachable(&failure));
    EXPECT_TRUE(failure.detail.contains(QString::fromLatin1(c.said), Qt::CaseInsensitive)) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("The password was not sent"))) << qPrintable(failure.detail);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("imaps://127.1"))) << qPrintable(failure.detail);
    EXPECT_FALSE(failure.detail.contains(QStringLiteral("Begin TLS negotiation"), Qt::CaseInsensitive)) << qPrintable(failure.detail);
    EXPECT_FALSE(server.LoginSeen());
  }
}

// A server with words for the user: an [ALERT] in its greeting and in its tagged answer to the
// logon; every other command is answered OK.
class AlertingServer {
 public:
  AlertingServer() {
    m_listener = ListenOnLoopback(8, &m_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~AlertingServer() {
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
  }
  std::uint16_t Port() const { return m_port; }

 private:
  void Serve() {
    const int client = ::accept(m_listener, nullptr, nullptr);
    if (client < 0) return;
    const auto say = [&](const QByteArray& text) { ::send(client, text.constData(), text.size(), MSG_NOSIGNAL); };
    say("* OK [ALERT] Greeting words %1\r\n");
    QByteArray pending;
    char buffer[4096];
    for (bool open = true; open;) {
      pollfd fd{client, POLLIN, 0};
      if (::poll(&fd, 1, 30000) <= 0) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, int(n));
      for (int end = pending.indexOf("\r\n"); open && end >= 0; end = pending.indexOf("\r\n")) {
        const QByteArray line = pending.left(end).toUpper();
        pending.remove(0, end + 2);
        const QByteArray tag = line.left(line.indexOf(' '));
        if (line.contains(" LOGIN ")) {
          say(tag + " OK [ALERT] Tagged words <b>x</b>\r\n");
        } else if (line.contains(" LOGOUT")) {
          say("* BYE bye\r\n" + tag + " OK done\r\n");
          open = false;
        } else {
          say(tag + " OK done\r\n");
        }
      }
    }
    ::close(client);
  }

  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

// The server's [ALERT]s are kept on the logon's gate for the user as the server wrote them, the
// greeting's too: each text once per server, at most kAlertsKept of a server, each cut at a word.
TEST(ImapAlerts, TheServersAlertsAreKeptOnceEachAndBounded) {
  using Alerts = std::vector<std::pair<QString, QString>>;
  AlertingServer server;
  ImapAccount account;
  account.host = QStringLiteral("127.0.0.1");
  account.port = server.Port();
  account.login = QStringLiteral("ann");
  account.password = QStringLiteral("ann-pw");
  account.timeoutSeconds = 10;
  {
    MapiFailure failure{};
    ImapStore store(account, 1);
    ASSERT_TRUE(store.Reachable(&failure)) << qPrintable(failure.detail);
  }
  ImapLogonGate& gate = *account.logonGate;
  const QString endpoint = account.Endpoint();
  EXPECT_EQ(gate.TakeAlerts(), (Alerts{{endpoint, QStringLiteral("Greeting words %1")},
                                       {endpoint, QStringLiteral("Tagged words <b>x</b>")}}));
  EXPECT_TRUE(gate.TakeAlerts().empty());

  const QByteArray longWords = QByteArray("Maintenance ").repeated(40) + "tonight";
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i <= ImapLogonGate::kAlertsKept + 2; ++i) gate.NoteAlert(QStringLiteral("a:1"), "Alert " + QByteArray::number(i));
    gate.NoteAlert(QStringLiteral("b:2"), longWords);
  }
  const Alerts kept = gate.TakeAlerts();
  ASSERT_EQ(kept.size(), std::size_t(ImapLogonGate::kAlertsKept + 1));
  for (int i = 0; i < ImapLogonGate::kAlertsKept; ++i)
    EXPECT_EQ(kept[i], std::make_pair(QStringLiteral("a:1"), QStringLiteral("Alert %1").arg(i + 1)));
  EXPECT_EQ(kept.back().first, QStringLiteral("b:2"));
  const QString cut = kept.back().second;
  EXPECT_LE(cut.size(), ImapLogonGate::kAlertChars);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("Maintenance") + QChar(0x2026))) << qPrintable(cut);
}

// A token of the account's own sign-in in the browser at the identity stand-in (the test plays the
// browser); the stand-in refuses the password grant, as the service does.
o365::AccessToken SignedInWithBrowser(const pelinor::test::GraphServer& identity, const QString& account) {
  TestUiHooks().QueueShellOpen(true);
  pelinor::test::BrowserPlayer browser(identity);
  return o365::TokenClient(account).SignInWithBrowser(o365::SignInSettings::Load().imapScopes);
}

// Dovecot checks bearer tokens at the identity stand-in's introspection endpoint: a token of
// the mailbox's user logs on with XOAUTH2 and its items land; a token of another user, one the
// service never gave and an expired one (the stand-in forgot it) are refused.
TEST_F(ImapStoreTest, AnAccessTokenLogsOnWithXoauth2) {
  pelinor::test::GraphServer identity("plain");
  ASSERT_GT(identity.Port(), 0);
  AppSettings().WriteProfileString("Office365", "LoginUrl", identity.Address());
  DovecotServer::Options options;
  options.oauth2IntrospectionUrl = identity.Address() + QStringLiteral("/introspect");
  options.oauth2CaFile = identity.CertPath();
  options.oauth2Mechanisms = QStringLiteral("xoauth2");  // as Exchange Online offers
  Start(options);
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << qPrintable(why);
  const o365::AccessToken ann = SignedInWithBrowser(identity, QStringLiteral("ann"));
  const o365::AccessToken bob = SignedInWithBrowser(identity, QStringLiteral("bob"));
  ASSERT_TRUE(ann.Ok() && bob.Ok()) << qPrintable(ann.error);

  ImapAccount account = Account(QStringLiteral("ann"), QString());
  account.accessToken = ann.token;
  ImapStore store(account);
  MapiFailure failure{};
  ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("by token"), QStringLiteral("tok-1")), &failure))
      << qPrintable(failure.detail) << qPrintable(m_server->LogText());
  EXPECT_EQ(store.Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 1);
  EXPECT_FALSE(m_server->LogText().contains(QString::fromLatin1(ann.token)));

  const struct {
    const char* name;
    QByteArray token;
  } refused[] = {{"another user's token", bob.token}, {"a token never given", "token-999"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    account.accessToken = c.token;
    ImapConnection connection;
    EXPECT_FALSE(connection.Open(account, &failure));
    EXPECT_EQ(failure.code, MapiCode::LogonFailed);
    EXPECT_FALSE(failure.detail.contains(QString::fromLatin1(c.token)));
  }
}

// Where the server offers OAUTHBEARER the token goes by it, else by XOAUTH2: a good token logs on
// and its item lands, a token the service never gave is refused as a logon failure (the server's
// error challenge answered, not waited on).
TEST_F(ImapStoreTest, ATokenLogsOnByOauthBearerWhereTheServerOffersItElseByXoauth2) {
  pelinor::test::GraphServer identity("plain");
  ASSERT_GT(identity.Port(), 0);
  AppSettings().WriteProfileString("Office365", "LoginUrl", identity.Address());
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << qPrintable(why);
  const o365::AccessToken ann = SignedInWithBrowser(identity, QStringLiteral("ann"));
  ASSERT_TRUE(ann.Ok()) << qPrintable(ann.error);
  const struct {
    const char* offered;
    const char* method;
  } cases[] = {{"xoauth2 oauthbearer", "OAUTHBEARER"}, {"xoauth2", "XOAUTH2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    DovecotServer::Options options;
    options.oauth2IntrospectionUrl = identity.Address() + QStringLiteral("/introspect");
    options.oauth2CaFile = identity.CertPath();
    options.oauth2Mechanisms = QString::fromLatin1(c.offered);
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ImapAccount account = Account(QStringLiteral("ann"), QString());
    account.accessToken = ann.token;
    ImapStore store(account, 1);
    MapiFailure failure{};
    EXPECT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("by token"), QStringLiteral("tok-1")), &failure))
        << qPrintable(failure.detail) << qPrintable(m_server->LogText());
    EXPECT_EQ(store.Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 1);
    EXPECT_TRUE(m_server->LogText().contains(QStringLiteral("method=%1").arg(QString::fromLatin1(c.method))))
        << qPrintable(m_server->LogText());

    account.accessToken = "token-999";
    ImapConnection refused;
    EXPECT_FALSE(refused.Open(account, &failure));
    EXPECT_EQ(failure.code, MapiCode::LogonFailed);
    EXPECT_TRUE(failure.detail.contains(QStringLiteral("refused the sign-in's token for the mailbox \"ann\"")))
        << qPrintable(failure.detail);
    EXPECT_FALSE(m_server->LogText().contains(QString::fromLatin1(ann.token)));
  }
}

// The stand-ins refuse what Exchange Online and its sign-in refuse, so that no test of the
// program passes where the service would not: a password logon to the mail server that stands for
// Exchange Online (the master user's too) is refused while the sign-in's token logs on, and an
// authorization code is redeemed only by the application it was given to.
TEST_F(ImapStoreTest, TheStandInsRefuseWhatExchangeOnlineRefuses) {
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << qPrintable(why);
  pelinor::test::GraphServer identity("plain");
  ASSERT_GT(identity.Port(), 0);
  AppSettings().WriteProfileString("Office365", "LoginUrl", identity.Address());
  DovecotServer::Options options;
  options.oauth2IntrospectionUrl = identity.Address() + QStringLiteral("/introspect");
  options.oauth2CaFile = identity.CertPath();
  options.refusePasswords = true;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  TestUiHooks().QueueShellOpen(true);
  o365::AccessToken token;
  {
    pelinor::test::BrowserPlayer browser(identity);
    token = o365::TokenClient(QStringLiteral("ann")).ForUser(o365::SignInSettings::Load().imapScopes);
  }
  ASSERT_TRUE(token.Ok()) << qPrintable(token.error);
  ImapAccount byToken = Account(QStringLiteral("ann"), QString());
  byToken.accessToken = token.token;
  ImapAccount checks = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  checks.port = m_server->PasswordPort();
  const struct {
    const char* name;
    ImapAccount account;
    bool accepted;
  } logons[] = {{"password", Account(QStringLiteral("ann"), QStringLiteral("ann-pw")), false},
                {"master user", Account(QStringLiteral("admin"), QStringLiteral("admin-pw"), QStringLiteral("ann")), false},
                {"token", byToken, true},
                {"password at the test's own port", checks, true}};
  for (const auto& c : logons) {
    SCOPED_TRACE(c.name);
    ImapConnection connection;
    MapiFailure failure{};
    EXPECT_EQ(connection.Open(c.account, &failure), c.accepted) << qPrintable(failure.detail);
  }

  // A code the browser sign-in gave the public client, redeemed by the public client and by the
  // tenant's other registered application.
  const auto redeem = [&](const QString& client) {
    const QByteArray verifier = "verifier-of-the-test-that-is-long-enough-for-pkce-0123456789";
    const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString redirect = QStringLiteral("http://127.0.0.1:9");
    QUrlQuery query;
    query.setQueryItems({{"client_id", pelinor::test::kPublicClientId}, {"response_type", "code"}, {"redirect_uri", redirect},
                         {"scope", o365::SignInSettings::Load().imapScopes}, {"state", "s"},
                         {"code_challenge", QString::fromLatin1(challenge)}, {"code_challenge_method", "S256"}});
    QProcess authorize;
    authorize.start("curl", {"-s", "-o", "/dev/null", "-w", "%{redirect_url}", "--cacert", identity.CertPath(),
                             identity.Address() + "/" + pelinor::test::kPublicClientTenant + "/oauth2/v2.0/authorize?" + query.toString(QUrl::FullyEncoded)});
    authorize.waitForFinished(30000);
    const QString code = QUrlQuery(QUrl(QString::fromUtf8(authorize.readAllStandardOutput())).query()).queryItemValue("code");
    QProcess token;
    token.start("curl", {"-s", "--cacert", identity.CertPath(), "--data-urlencode", "client_id=" + client, "--data-urlencode",
                         "grant_type=authorization_code", "--data-urlencode", "code=" + code, "--data-urlencode",
                         "redirect_uri=" + redirect, "--data-urlencode", "code_verifier=" + QString::fromLatin1(verifier),
                         "--data-urlencode", "scope=" + o365::SignInSettings::Load().imapScopes,
                         identity.Address() + "/" + pelinor::test::kPublicClientTenant + "/oauth2/v2.0/token"});
    token.waitForFinished(30000);
    return QJsonDocument::fromJson(token.readAllStandardOutput()).object();
  };
  EXPECT_TRUE(redeem(pelinor::test::kPublicClientId).contains("access_token"));
  const QJsonObject refused = redeem(QStringLiteral("app-client-id"));
  EXPECT_FALSE(refused.contains("access_token"));
  EXPECT_TRUE(refused.value("error_description").toString().contains("issued to another application"))
      << qPrintable(QJsonDocument(refused).toJson());
  o365::TokenClient(QStringLiteral("ann")).SignOut();
  AppSettings().WriteProfileString("Office365", "LoginUrl", QString());
}

// Tokens the program keeps none of (said to last a minute, within its margin of renewal; the
// stand-in honours them for the hour, so none runs out while a busy machine logs on), renewed
// from the kept refresh token (which the service takes back once used): connections opened
// together each log on with a renewed token, none left with a spent refresh token.
TEST_F(ImapStoreTest, ConnectionsOpenedTogetherEachLogOnWithARenewedToken) {
  QString why;
  ASSERT_TRUE(pelinor::test::StartSecretService(&why)) << qPrintable(why);
  pelinor::test::GraphServer identity("said-a-minute");
  ASSERT_GT(identity.Port(), 0);
  AppSettings().WriteProfileString("Office365", "LoginUrl", identity.Address());
  DovecotServer::Options options;
  options.oauth2IntrospectionUrl = identity.Address() + QStringLiteral("/introspect");
  options.oauth2CaFile = identity.CertPath();
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ASSERT_TRUE(SignedInWithBrowser(identity, QStringLiteral("ann")).Ok());
  ImapAccount account = Account(QStringLiteral("ann"), QString());
  account.accessTokenSource = Office365TokenSource(QStringLiteral("ann"), QString());
  ImapStore store(account, 4);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      MapiFailure f{};
      if (!store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("Item %1").arg(t), QStringLiteral("r-%1").arg(t)), &f)) {
        ++failures;
        ADD_FAILURE() << qPrintable(f.detail);
      }
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  MapiFailure failure{};
  EXPECT_EQ(store.Count({QStringLiteral("Inbox")}, &failure).value_or(-1), 8) << qPrintable(failure.detail);
  EXPECT_GE(identity.Grants().value("refresh_token").toInt(), 4);
  o365::TokenClient(QStringLiteral("ann")).SignOut();
}

TEST_F(ImapStoreTest, QuotaReportsTheStoreFull) {
  DovecotServer::Options options;
  options.quotaMessages = 2;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  ImapStore store(Account(QStringLiteral("ann"), QStringLiteral("ann-pw")));
  MapiFailure failure{};
  ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("1"), QStringLiteral("q1")), &failure));
  ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("2"), QStringLiteral("q2")), &failure));
  EXPECT_FALSE(store.Append({QStringLiteral("Inbox")}, Item(QStringLiteral("3"), QStringLiteral("q3")), &failure));
  EXPECT_EQ(failure.code, MapiCode::StoreFull) << qPrintable(failure.detail);
  EXPECT_TRUE(MapiErrorText("Mail", "Save", failure.code).contains(QStringLiteral("0x8004060C")));
}

TEST_F(ImapStoreTest, FiftyWritersAppendAThousandItemsWithoutLossOrDuplicate) {
  ASSERT_NO_FATAL_FAILURE(Start());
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

// Stores of one logon that open one account's mailbox (its own and a namespace of it, say) hold
// no more connections together than the account's bound: their writers never meet the server's
// limit of ten a user.
TEST_F(ImapStoreTest, TheStoresOfOneAccountKeepToOneBoundOfConnectionsTogether) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const ImapAccount account = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));  // one gate for both
  ImapStore first(account, 8);
  ImapStore second(account, 8);
  const QStringList folder{QStringLiteral("Bound")};
  MapiFailure failure{};
  ASSERT_TRUE(first.GetOrCreateFolder(folder, &failure)) << qPrintable(failure.detail);
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 16; ++t)
    writers.emplace_back([&, t] {
      ImapStore& store = t % 2 ? second : first;
      for (int i = 0; i < 10; ++i) {
        MapiFailure f{};
        if (!store.Append(folder, Item(QStringLiteral("Bound %1/%2").arg(t).arg(i), QStringLiteral("b-%1-%2").arg(t).arg(i)), &f))
          ++failures;
      }
    });
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountOnServer(folder), 160);
  EXPECT_FALSE(m_server->LogText().contains(QStringLiteral("Maximum number of connections")));
}

// A LIMIT met while the account held no connection of this job's says the user's other clients
// hold the server's places: it is waited out, and once they let go the job may open several
// again, not one for the rest of the job. Met while the job held some, the bound is those.
TEST(ImapAccountBound, ALimitMetHoldingNoConnectionDoesNotBindTheJobToOne) {
  ImapLogonGate gate;
  ImapAccount account;
  account.host = QStringLiteral("127.0.0.1");
  account.port = 143;
  account.login = QStringLiteral("ann");
  EXPECT_FALSE(gate.LowerBound(account));
  EXPECT_TRUE(gate.TakePlace(account));
  EXPECT_TRUE(gate.TakePlace(account));
  EXPECT_TRUE(gate.LowerBound(account));
  EXPECT_FALSE(gate.TakePlace(account));
  gate.FreePlace(ImapLogonGate::AccountKey(account));
  EXPECT_TRUE(gate.TakePlace(account));
}

// A bound lowered at a LIMIT while the account held connections rises by one connection at a
// time once a while passed without a LIMIT (the user's other clients may have let their places go),
// never past the account's; a LIMIT met on such a try lowers it again.
TEST(ImapAccountBound, ALoweredBoundTriesOneConnectionMoreAfterAWhile) {
  ImapLogonGate::SetBoundRiseAfter(std::chrono::milliseconds(100));
  const auto restore = qScopeGuard([] { ImapLogonGate::SetBoundRiseAfter(std::chrono::milliseconds(0)); });
  ImapLogonGate gate;
  ImapAccount account;
  account.host = QStringLiteral("127.0.0.1");
  account.port = 143;
  account.login = QStringLiteral("ann");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(gate.TakePlace(account));
  EXPECT_TRUE(gate.LowerBound(account));  // the account may hold the two it has
  EXPECT_FALSE(gate.TakePlace(account));
  EXPECT_EVENTUALLY(gate.TakePlace(account), 10000);  // three now
  EXPECT_FALSE(gate.TakePlace(account));
  // The third one's logon met the limit: its place is given back, and the bound is two again.
  gate.FreePlace(ImapLogonGate::AccountKey(account));
  EXPECT_TRUE(gate.LowerBound(account));
  EXPECT_FALSE(gate.TakePlace(account));
  EXPECT_EVENTUALLY(gate.TakePlace(account), 10000);
  EXPECT_FALSE(gate.TakePlace(account));
  // Up to the account's own bound, one try at a time.
  int held = 3;
  while (held < ImapLogonGate::kAccountConnections) {
    EXPECT_EVENTUALLY(gate.TakePlace(account), 10000);
    if (HasFailure()) return;
    ++held;
  }
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 300) EXPECT_FALSE(gate.TakePlace(account));
}

// The server lets the user hold one connection and another store of the logon holds it, idle:
// a store that needs one takes it over (that store's goodbye said) rather than being turned away
// until it gives up.
TEST_F(ImapStoreTest, AStorePastTheAccountsLimitTakesOverAnotherStoresIdleConnection) {
  DovecotServer::Options options;
  options.maxUserConnections = 1;
  ASSERT_NO_FATAL_FAILURE(Start(options));
  const ImapAccount account = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  ImapStore holding(account, 8);
  ImapStore needing(account, 8);
  MapiFailure failure{};
  ASSERT_TRUE(holding.Reachable(&failure)) << qPrintable(failure.detail);
  const QStringList folder{QStringLiteral("Inbox")};
  for (int i = 0; i < 3; ++i) {
    // Each store in turn takes the one connection back from the other.
    ImapStore& store = i % 2 ? holding : needing;
    EXPECT_TRUE(store.Append(folder, Item(QStringLiteral("Taken %1").arg(i), QStringLiteral("t-%1").arg(i)), &failure))
        << qPrintable(failure.detail);
  }
  EXPECT_TRUE(holding.Reachable(&failure)) << qPrintable(failure.detail);
  EXPECT_EQ(needing.Count(folder, &failure).value_or(-1), 3) << qPrintable(failure.detail);
}

TEST_F(ImapStoreTest, AnAppendWhoseLinkDiedIsFoundInsteadOfStoredTwice) {
  ASSERT_NO_FATAL_FAILURE(Start());
  CuttingRelay relay(m_server->Port(), 7);
  ImapAccount account = Account(QStringLiteral("ann"), QStringLiteral("ann-pw"));
  account.port = relay.Port();
  ImapStore store(account, 4);
  const QStringList folder{QStringLiteral("Inbox")};
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // The writer retries a failed save as the program does; a stored item must not fail.
        MapiFailure f{};
        if (!store.Append(folder, Item(QStringLiteral("Cut %1/%2").arg(t).arg(i), QStringLiteral("cut-%1-%2").arg(t).arg(i)), &f))
          ++failures;
      }
    });
  for (std::thread& w : writers) w.join();
  EXPECT_GT(relay.Cuts(), 0);
  EXPECT_EQ(store.RecoveredAppends(), relay.Cuts());
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountOnServer(folder), 80);
}

// A body the client gave up waiting for reaches the server only after a check of its folder
// looked for the item (and found one copy): the check looks again, within one more answer wait,
// until the copy sent comes, and removes it. The server holds the item once when the check ends.
TEST_F(ImapStoreTest, ACheckWaitsForABodyStillOnItsWayAndRemovesTheSecondCopy) {
  ASSERT_NO_FATAL_FAILURE(Start());
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  // Looked for before it is sent again, after, and by the check: then the held bytes go.
  proxy.HoldNextAppendTail(10, 3);
  ImapAccount account = AnnThrough(proxy, QStringLiteral("ann-pw"));
  ImapStore store(account, 2);
  const QStringList folder{QStringLiteral("Inbox")};
  MapiFailure failure{};
  ASSERT_TRUE(store.Append(folder, Item(QStringLiteral("Late"), QStringLiteral("late-1")), &failure)) << qPrintable(failure.detail);
  std::vector<LateCopyNote> kept;
  EXPECT_EQ(store.CheckLateCopies(folder, &kept), 0);
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(pelinor::test::PumpUntil([&] { return proxy.LateAppendDelivered(); }, 120000));
  EXPECT_EQ(CountOnServer(folder), 1);
}

// A box between client and server cuts an APPEND's link once its body went out, before any
// answer, and still delivers the body's held end a little later: the item was looked for, not
// found and sent again long before. The check of its folder looks again until that copy comes
// (within one answer wait of its sending), removes it and has nothing to tell.
TEST_F(ImapStoreTest, ABodyDeliveredAfterItsLinkWasCutIsWaitedForAndItsSecondCopyRemoved) {
  ASSERT_NO_FATAL_FAILURE(Start());
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  proxy.CutNextAppendDeliveringItsTailAfter(10, std::chrono::milliseconds(pelinor::test::ScaledMs(1500)));
  ImapAccount account = AnnThrough(proxy, QStringLiteral("ann-pw"));
  ImapStore store(account, 2);
  const QStringList folder{QStringLiteral("Inbox")};
  MapiFailure failure{};
  ASSERT_TRUE(store.Append(folder, Item(QStringLiteral("Cut"), QStringLiteral("cut-1")), &failure)) << qPrintable(failure.detail);
  EXPECT_EQ(proxy.Cuts(), 1);
  std::vector<LateCopyNote> kept;
  EXPECT_EQ(store.CheckLateCopies(folder, &kept), 0);
  EXPECT_TRUE(kept.empty());
  ASSERT_EVENTUALLY(proxy.LateAppendDelivered(), 120000);
  EXPECT_EQ(CountOnServer(folder), 1);
}

// A body the client gave up on comes only after the checks' wait for it ended: each check that
// ends without it says that a second copy of the item may still arrive, naming the item and the
// folder; once the copy came, the next check removes it and says nothing more.
TEST_F(ImapStoreTest, ACheckThatEndsBeforeABodyGivenUpOnArrivesSaysASecondCopyMayStillArrive) {
  ASSERT_NO_FATAL_FAILURE(Start());
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  proxy.HoldNextAppendTailUntilReleased(10);
  ImapAccount account = AnnThrough(proxy, QStringLiteral("ann-pw"));
  account.timeoutSeconds = 2;
  ImapStore store(account, 2);
  const QStringList folder{QStringLiteral("Inbox")};
  MapiFailure failure{};
  ASSERT_TRUE(store.Append(folder, Item(QStringLiteral("Held"), QStringLiteral("held-1")), &failure)) << qPrintable(failure.detail);
  const LateCopyNote said{LateCopyKind::SecondCopyMayStillArrive, QStringLiteral("Held"), QStringLiteral("Inbox")};
  for (int check = 0; check < 2; ++check) {
    std::vector<LateCopyNote> kept;
    EXPECT_EQ(store.CheckLateCopies(folder, &kept), 1);
    EXPECT_EQ(kept, std::vector<LateCopyNote>{said});
  }
  EXPECT_EQ(CountOnServer(folder), 1);
  proxy.ReleaseHeldAppendTail();
  ASSERT_EVENTUALLY(proxy.LateAppendDelivered(), 120000);
  EXPECT_EQ(CountOnServer(folder), 2);
  std::vector<LateCopyNote> kept;
  EXPECT_EQ(store.CheckLateCopies(folder, &kept), 0);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(CountOnServer(folder), 1);
}

// The check of an item whose link died cannot reach the server (its links cut, new ones refused):
// it found nothing, so the item is not said to be there twice. Sent once (its answer lost, the
// server holding it), it may be in the folder once; sent again after a body given up on, its
// folder is said not checked for a second copy. Each with the reason.
TEST_F(ImapStoreTest, ACheckThatCannotReachTheServerSaysSoAndCountsNoSecondCopy) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const struct {
    bool sentTwice;
    LateCopyKind said;
  } cases[] = {
      {false, LateCopyKind::MaybeInTarget},
      {true, LateCopyKind::Unchecked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentTwice);
    pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    ASSERT_TRUE(proxy.Start());
    if (c.sentTwice)
      proxy.HoldNextAppendTailUntilReleased(10);
    else
      proxy.DropNextAppendAnswer(std::chrono::milliseconds(0));
    ImapAccount account = AnnThrough(proxy, QStringLiteral("ann-pw"));
    account.timeoutSeconds = 2;
    ImapStore store(account, 2);
    const QStringList folder{QStringLiteral("Inbox")};
    const int before = CountOnServer(folder);
    MapiFailure failure{};
    const QString marker = QStringLiteral("resent-%1").arg(c.sentTwice);
    ASSERT_TRUE(store.Append(folder, Item(QStringLiteral("Resent"), marker), &failure)) << qPrintable(failure.detail);
    proxy.Stop();
    std::vector<LateCopyNote> kept;
    EXPECT_EQ(store.CheckLateCopies(folder, &kept), 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].kind, c.said);
    EXPECT_EQ(kept[0].subject, QStringLiteral("Resent"));
    EXPECT_EQ(kept[0].folder, QStringLiteral("Inbox"));
    EXPECT_FALSE(kept[0].reason.isEmpty());
    // Told once; the store's own last check adds nothing.
    kept.clear();
    EXPECT_EQ(store.CheckLateCopies(folder, &kept), 0);
    EXPECT_TRUE(kept.empty());
    // Sent twice, the body held up may reach the server as the proxy closes: the copy unchecked.
    const int held = CountOnServer(folder) - before;
    EXPECT_GE(held, 1);
    EXPECT_LE(held, c.sentTwice ? 2 : 1);
  }
}

// A password the server refuses is sent once for the whole logon: not again by each thread that
// wanted a connection at that moment, nor by another store (folder, mailbox) opened with the
// account. The refusal holds for that password only; a fresh logon may try again.
TEST_F(ImapStoreTest, ARefusedPasswordIsOfferedOnceByEveryStoreAndThreadOfTheLogon) {
  ASSERT_NO_FATAL_FAILURE(Start());
  pelinor::test::DroppingProxy proxy(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
  ASSERT_TRUE(proxy.Start());
  ImapAccount account = AnnThrough(proxy, QStringLiteral("changed-since"));
  ImapStore inbox(account, 8);
  ImapStore other(account, 8, QByteArray("Archive/"));
  std::atomic<int> refusals{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&, t] {
      MapiFailure f{};
      ImapStore& store = t % 3 == 0 ? other : inbox;
      if (!store.Count({QStringLiteral("Inbox")}, &f) && f.code == MapiCode::LogonFailed) ++refusals;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refusals.load(), 12);
  // A store made afterwards from the same logon refuses at once too.
  ImapStore later(account, 8);
  MapiFailure failure{};
  EXPECT_FALSE(later.Reachable(&failure));
  EXPECT_EQ(failure.code, MapiCode::LogonFailed);
  EXPECT_EQ(proxy.Connections(), 1);
  // Another password of the logon, and a new logon with the refused one, are put to the server.
  ImapAccount corrected = account;
  corrected.password = QStringLiteral("ann-pw");
  EXPECT_TRUE(ImapStore(corrected, 1).Reachable(&failure)) << qPrintable(failure.detail);
  ImapAccount fresh = Account(QStringLiteral("ann"), QStringLiteral("changed-since"));
  fresh.port = proxy.Port();
  EXPECT_FALSE(ImapStore(fresh, 1).Reachable(&failure));
  EXPECT_EQ(proxy.Connections(), 3);
}

// A server that takes every connection and answers nothing: not its greeting (mute), or nothing
// but the greeting and the login (not even a LOGOUT).
class SilentServer {
 public:
  explicit SilentServer(bool mute = false) : m_mute(mute) {
    m_listener = ListenOnLoopback(64, &m_port);
    m_thread = std::thread([this] { Accept(); });
  }
  ~SilentServer() {
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
    for (std::thread& client : m_clients) client.join();
  }
  std::uint16_t Port() const { return m_port; }
  bool LogoutSeen() const { return m_logout; }
  int Connections() const { return m_connections; }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept(m_listener, nullptr, nullptr);
      if (client < 0) return;
      ++m_connections;
      m_clients.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    const QByteArray greeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] silent\r\n";
    if (!m_mute) ::send(client, greeting.constData(), greeting.size(), MSG_NOSIGNAL);
    QByteArray pending;
    char buffer[4096];
    while (!m_stop) {
      pollfd fd{client, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, int(n));
      for (int end = pending.indexOf("\r\n"); end >= 0; end = pending.indexOf("\r\n")) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 2);
        const QByteArray tag = line.left(line.indexOf(' '));
        if (line.contains(" LOGIN ") && !m_mute) {
          const QByteArray ok = tag + " OK logged in\r\n";
          ::send(client, ok.constData(), ok.size(), MSG_NOSIGNAL);
        }
        if (line.toUpper().contains(" LOGOUT")) m_logout = true;
      }
    }
    ::close(client);
  }

  const bool m_mute;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_logout{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
  std::vector<std::thread> m_clients;  // the acceptor's own
};

// A store closed at a job's end says goodbye to a server that no longer answers without waiting
// the whole of a long answer wait for it.
TEST(ImapStoreTeardown, ALogoutTheServerNeverAnswersEndsWithinAFewSeconds) {
  SilentServer server;
  ImapAccount account;
  account.host = QStringLiteral("127.0.0.1");
  account.port = server.Port();
  account.login = QStringLiteral("ann");
  account.password = QStringLiteral("ann-pw");
  account.timeoutSeconds = 120;
  auto store = std::make_unique<ImapStore>(account, 1);
  MapiFailure failure{};
  ASSERT_TRUE(store->Reachable(&failure)) << qPrintable(failure.detail);
  QElapsedTimer timer;
  timer.start();
  store.reset();
  EXPECT_TRUE(server.LogoutSeen());
  // The goodbye waits a few seconds at most; the answer wait of the session is two minutes.
  EXPECT_LT(timer.elapsed(), 60000);
}

// A server that stops answering is given up after a few waits for it, not waited for again by
// every command of every thread: each call then fails at once, with one sentence that names the
// server, no more connections are opened to it and none of the logon's stores logs out (a goodbye
// would wait too). Whether it never greets or answers the logon and nothing after it; one that
// never greets is tried as a logon answered late is, for the store's budget (shortened here), and
// its sentence tells the greeting's wait and how often it ran out.
TEST(ImapStoreSilentServer, IsGivenUpAfterAFewWaitsAndEveryCallThenFailsAtOnce) {
  for (const bool mute : {true, false}) {
    SCOPED_TRACE(mute ? "no greeting" : "silent after the logon");
    SilentServer server(mute);
    ImapAccount account;
    account.host = QStringLiteral("127.0.0.1");
    account.port = server.Port();
    account.login = QStringLiteral("ann");
    account.password = QStringLiteral("ann-pw");
    account.timeoutSeconds = 1 * pelinor::test::kWaitScale;
    if (mute) ImapStore::SetTurnedAwayBudget(4000 * pelinor::test::kWaitScale);
    const auto budget = qScopeGuard([] { ImapStore::SetTurnedAwayBudget(0); });
    const QRegularExpression sentence(
        mute ? QStringLiteral("the mail server at 127\\.0\\.0\\.1:%1 accepted the connection but did not greet within %2 seconds, "
                              "\\d+ times, through \\d+ seconds of waiting and tries$")
                   .arg(server.Port())
                   .arg(account.timeoutSeconds)
             : QRegularExpression::escape(QStringLiteral("The mail server 127.0.0.1:%1 accepted the connection but did not "
                                                         "answer within %2 seconds, %3 times in a row.")
                                              .arg(server.Port())
                                              .arg(account.timeoutSeconds)
                                              .arg(ImapLogonGate::kSilentWaits)) +
                   QLatin1Char('$'));
    const MapiCode code = mute ? MapiCode::NetworkError : MapiCode::Timeout;
    // Another store of the logon holds a link that was answered (where the server answers logons).
    auto other = std::make_unique<ImapStore>(account, 1);
    MapiFailure reached{};
    if (!mute) ASSERT_TRUE(other->Reachable(&reached)) << qPrintable(reached.detail);
    auto store = std::make_unique<ImapStore>(account, 4);
    const QStringList folder{QStringLiteral("Inbox")};
    constexpr int kThreads = 4, kAppends = 3;
    std::vector<MapiFailure> failures(kThreads * kAppends);
    std::atomic<int> succeeded{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kAppends; ++i) {
          const QString marker = QStringLiteral("silent-%1-%2").arg(t).arg(i);
          if (store->Append(folder, Item(marker, marker), &failures[t * kAppends + i])) ++succeeded;
        }
      });
    for (std::thread& writer : writers) writer.join();
    // Each append alone would wait several times (the append, then its look-ups on new links).
    EXPECT_LT(timer.elapsed(), 8 * account.timeoutSeconds * 1000);
    EXPECT_EQ(succeeded, 0);
    int told = 0;
    for (const MapiFailure& failure : failures) told += failure.code == code && sentence.match(failure.detail).hasMatch() ? 1 : 0;
    // A call that began before the server was given up may end with its own link's failure.
    EXPECT_GE(told, kThreads * kAppends - kThreads) << qPrintable(failures.back().detail);
    const int connections = server.Connections();
    // A link or two for each thread, not one for every attempt of every call.
    EXPECT_LE(connections, 2 * kThreads + ImapLogonGate::kSilentWaits);
    MapiFailure later{};
    EXPECT_FALSE(store->Count(folder, &later));
    EXPECT_TRUE(sentence.match(later.detail).hasMatch()) << qPrintable(later.detail);
    std::vector<LateCopyNote> kept;
    store->CheckLateCopies(folder, &kept);
    for (const LateCopyNote& note : kept) EXPECT_TRUE(note.reason.contains(later.detail)) << qPrintable(note.reason);
    store.reset();
    other.reset();
    EXPECT_EQ(server.Connections(), connections);
    EXPECT_FALSE(server.LogoutSeen());
  }
}

}  // namespace
