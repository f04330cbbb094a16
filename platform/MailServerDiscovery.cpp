#include "platform/MailServerDiscovery.h"

#include "platform/Settings.h"

#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>

QString MailServerResolver() {
  return AppSettings().GetProfileString(QStringLiteral("MailServer"), QStringLiteral("Resolver")).trimmed();
}

std::optional<MailServer> ImapServiceRecord(const QString& domain, const QString& resolver) {
  const QString server = resolver.isEmpty() ? MailServerResolver() : resolver;
  const QByteArray ace = QUrl::toAce(domain.trimmed());
  if (ace.isEmpty()) return std::nullopt;
  struct __res_state state {};
  if (res_ninit(&state) != 0) return std::nullopt;
  // A page waits for the answer: a resolver that does not answer must not hold it for long.
  state.retrans = 2;
  state.retry = 2;
  if (!server.isEmpty()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    const QByteArray host = server.section(QLatin1Char(':'), 0, 0).toLatin1();
    const uint port = server.section(QLatin1Char(':'), 1).toUInt();
    address.sin_port = htons(static_cast<std::uint16_t>(port ? port : 53));
    if (inet_pton(AF_INET, host.constData(), &address.sin_addr) != 1) {
      res_nclose(&state);
      return std::nullopt;
    }
    state.nscount = 1;
    state.nsaddr_list[0] = address;
  }
  unsigned char answer[4096];
  const QByteArray name = QByteArray("_imaps._tcp.") + ace;
  const int length = res_nquery(&state, name.constData(), ns_c_in, ns_t_srv, answer, sizeof answer);
  res_nclose(&state);
  ns_msg message;
  if (length <= 0 || ns_initparse(answer, length, &message) != 0) return std::nullopt;
  std::optional<MailServer> best;
  int bestPriority = 0x10000, bestWeight = -1;
  for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_srv || ns_rr_rdlen(record) < 7) continue;
    const unsigned char* data = ns_rr_rdata(record);
    const int priority = ns_get16(data), weight = ns_get16(data + 2), port = ns_get16(data + 4);
    char target[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0) continue;
    if (target[0] == '\0' || std::strcmp(target, ".") == 0) continue;  // "no such service here"
    if (priority > bestPriority || (priority == bestPriority && weight <= bestWeight)) continue;
    bestPriority = priority;
    bestWeight = weight;
    best = MailServer{QString::fromLatin1(target), static_cast<std::uint16_t>(port)};
  }
  return best;
}

std::optional<MailServer> FindImapServer(const QString& serverName, const QString& address, const QString& resolver) {
  const QString server = serverName.trimmed();
  QStringList domains;
  if (address.contains(QLatin1Char('@'))) domains << address.section(QLatin1Char('@'), -1).trimmed().toLower();
  if (!server.isEmpty() && !domains.contains(server.toLower())) domains << server.toLower();
  for (const QString& domain : domains)
    if (!domain.isEmpty())
      if (auto found = ImapServiceRecord(domain, resolver)) return found;
  if (server.isEmpty()) return std::nullopt;
  return MailServer{server, 993};
}
