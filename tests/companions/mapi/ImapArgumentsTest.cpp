// Values from recovered items and folder names reach a Dovecot server of the test's own as one
// argument each, whatever bytes they hold: nothing in them becomes a command of its own.

#include "companions/mapi/imap/ImapConnection.h"
#include "companions/mapi/imap/ImapNames.h"
#include "companions/mapi/logon/AccountLogon.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/stores/MapiDirectory.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/SlapdServer.h"
#include "tests/support/TestSupport.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace mapi;
using pelinor::test::DovecotServer;

namespace {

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

QByteArray Message(const QByteArray& messageId, const QString& marker) {
  return "From: alice@example.org\r\nTo: ann@example.org\r\nSubject: hostile\r\n"
         "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: " +
         messageId + "\r\n" + kMarkerHeader + ": " + EncodeMarkerHeader(marker) + "\r\n\r\nbody\r\n";
}

ImapAppend Item(const QByteArray& messageId, const QString& marker) {
  ImapAppend item;
  item.mime = Message(messageId, marker);
  item.marker = marker;
  item.subject = QStringLiteral("hostile");
  return item;
}

class ImapArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override { PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed"); }
  void Start(DovecotServer::Options options = {}) {
    m_server = std::make_unique<DovecotServer>(std::move(options));
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
  }
  ImapAccount Ann() const {
    ImapAccount account;
    account.host = m_server->Host();
    account.port = m_server->Port();
    account.login = QStringLiteral("ann");
    account.password = QStringLiteral("ann-pw");
    account.timeoutSeconds = 10 * pelinor::test::WaitScale();
    return account;
  }
  // Every mailbox of ann's, as the server names them, with the count of each.
  std::map<QByteArray, int> Mailboxes() const {
    std::map<QByteArray, int> counts;
    ImapConnection connection;
    MapiFailure failure{};
    EXPECT_TRUE(connection.Open(Ann(), &failure)) << qPrintable(failure.detail);
    const auto entries = connection.List("", "*", &failure);
    EXPECT_TRUE(entries) << qPrintable(failure.detail);
    for (const ImapListEntry& entry : entries.value_or(std::vector<ImapListEntry>{}))
      counts[entry.name] = entry.noSelect ? -1 : connection.MessageCount(entry.name, &failure).value_or(-2);
    return counts;
  }

  std::unique_ptr<DovecotServer> m_server;
};

// The duplicate look-up, the marker look-up and the item delete path with hostile Message-IDs,
// and every folder command with hostile folder names, on a server that takes LITERAL+ and on
// one that wants each literal announced and waits for its go-ahead.
TEST_F(ImapArgumentsTest, HostileValuesStayOneArgumentOfEveryCommandTheStoreSends) {
  for (const bool literalPlus : {true, false}) {
    SCOPED_TRACE(literalPlus ? "LITERAL+" : "synchronizing literals");
    DovecotServer::Options options;
    if (!literalPlus) options.extraSettings = QStringLiteral("imap_capability = IMAP4rev1 SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS SPECIAL-USE\n");
    ASSERT_NO_FATAL_FAILURE(Start(options));
    ImapStore store(Ann());
    MapiFailure failure{};
    ASSERT_TRUE(store.GetOrCreateFolder({QStringLiteral("Victim")}, &failure)) << qPrintable(failure.detail);
    ASSERT_TRUE(store.Append({QStringLiteral("Victim")}, Item("<victim@example.org>", QStringLiteral("victim")), &failure));
    // An item for every value a header can hold, to be found by it.
    std::map<QByteArray, std::uint32_t> stored;
    int number = 0;
    for (const Hostile& value : HostileValues()) {
      if (HoldsLineBreakOrNul(value.bytes)) continue;
      ASSERT_TRUE(store.Append({QStringLiteral("Inbox")}, Item(value.bytes, QStringLiteral("m%1").arg(++number)), &failure))
          << value.name << ": " << qPrintable(failure.detail);
      const auto uid = store.FindByHeader({QStringLiteral("Inbox")}, kMarkerHeader, QStringLiteral("m%1").arg(number), &failure);
      ASSERT_TRUE(uid && *uid) << value.name;
      stored[value.bytes] = *uid;
    }
    const auto before = Mailboxes();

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
    EXPECT_EQ(Mailboxes(), before) << "a look-up changed the mailbox";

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
      made << name;
      const auto exists = store.Exists(folder, &failure);
      ASSERT_TRUE(exists) << qPrintable(failure.detail);
      EXPECT_TRUE(*exists);
      ASSERT_TRUE(store.Append(folder, Item("<in-hostile-folder@example.org>", QStringLiteral("f")), &failure))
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
    auto after = Mailboxes();
    std::erase_if(after, [](const auto& entry) { return entry.first.startsWith("Hostile"); });
    EXPECT_EQ(after, before);
  }
}

// The administrative logon of the many-mailbox export acts for each mailbox as
// "<mailbox>*<administrator>": a mailbox name (from the directory, a mapping file or the user)
// that would act for another mailbox, or put a command of its own on the line, is refused
// before anything is sent, and named.
TEST_F(ImapArgumentsTest, AnAdministrativeLogonRefusesANameThatWouldChangeWhomItActsFor) {
  ASSERT_NO_FATAL_FAILURE(Start());
  SessionAccount account;
  account.imap = Ann();
  account.imap.login = QStringLiteral("admin");
  account.imap.password = QStringLiteral("admin-pw");
  account.address = QStringLiteral("admin");
  const auto before = Mailboxes();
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
  EXPECT_EQ(Mailboxes(), before);
  // A fit name still acts for its mailbox.
  EXPECT_TRUE(OpenUserMailbox(account, QStringLiteral("bob"), false, true, &failure)) << qPrintable(failure.detail);
}

// The same logon through the directory: an entry whose mail address would act for another
// mailbox, or carry a command of its own, is refused with the entry named, before any logon.
TEST_F(ImapArgumentsTest, ADirectoryEntryWhoseAddressWouldActForAnotherMailboxIsRefusedAndNamed) {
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
  account.imap = Ann();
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

}  // namespace
