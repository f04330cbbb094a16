#include "platform/MailServerDiscovery.h"
#include "tests/support/DnsServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

// What a user types on a logon page, against the service records of a resolver of the test's own.
TEST(MailServerDiscovery, ServiceRecordOfTheAddressThenOfTheServerNameThenTheServerNameOn993) {
  PELINOR_REQUIRE(pelinor::test::DnsServer::Available(), "dnsmasq is not installed");
  pelinor::test::DnsServer dns({QStringLiteral("_imaps._tcp.example.net,imap.example.net,10993,10,5"),
                                QStringLiteral("_imaps._tcp.example.net,slow.example.net,993,10,1"),
                                QStringLiteral("_imaps._tcp.mail.example.com,store.example.com,1993,0,0"),
                                QStringLiteral("_imaps._tcp.none.example.com")});  // no such service
  ASSERT_TRUE(dns.Start()) << dns.Output().toStdString();
  const struct {
    const char* serverName;
    const char* address;
    const char* host;  // null: none found
    int port;
  } cases[] = {
      {"", "ann@Example.NET", "imap.example.net", 10993},                  // the heaviest record of the lowest priority
      {"mail.example.com", "ann@example.net", "imap.example.net", 10993},  // the address's domain first
      {"mail.example.com", "ann@unknown.example.org", "store.example.com", 1993},
      {"mail.example.com", "", "store.example.com", 1993},
      {"none.example.com", "", "none.example.com", 993},  // a record saying "none here"
      {"imap.example.org", "ann@unknown.example.org", "imap.example.org", 993},
      {"", "ann@unknown.example.org", nullptr, 0},
      {"", "no address", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serverName) + " / " + c.address);
    const auto found = FindImapServer(QString::fromLatin1(c.serverName), QString::fromLatin1(c.address), dns.Address());
    if (!c.host) {
      EXPECT_FALSE(found) << found->host.toStdString();
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->host, QString::fromLatin1(c.host));
    EXPECT_EQ(found->port, c.port);
  }
}
