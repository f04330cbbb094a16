#pragma once
// Finding the IMAP server of a mailbox from what a user types: a server name or an e-mail
// address. The domain's "_imaps._tcp" service records come first (RFC 6186), then the server
// name itself on the IMAP-over-TLS port.

#include <QString>
#include <cstdint>
#include <optional>

struct MailServer {
  QString host;
  std::uint16_t port = 993;
};

// The resolver asked for service records: the setting "MailServer"/"Resolver" ("address" or
// "address:port" of a DNS server), else the system's own.
QString MailServerResolver();

// The server of the domain's "_imaps._tcp" service records (the lowest priority, then the highest
// weight), asked of resolver ("address[:port]"; empty: MailServerResolver()). None when the domain
// has no such record or says it offers no such service.
std::optional<MailServer> ImapServiceRecord(const QString& domain, const QString& resolver = QString());

// The IMAP server for a server name and/or an e-mail address: the service record of the address's
// domain, then of the server name, then the server name itself on 993. None when neither has a
// record and no server name was given.
std::optional<MailServer> FindImapServer(const QString& serverName, const QString& address, const QString& resolver = QString());
