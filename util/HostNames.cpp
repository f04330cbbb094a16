#include "util/HostNames.h"

#include <QStringList>

#include <arpa/inet.h>

namespace {

bool IsAddress6(const QString& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

// Why text is no DNS name, or empty where it is one.
QString DnsNameProblem(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("the host name is empty");
  if (text.size() > 253) return QStringLiteral("the host name is longer than 253 characters");
  for (const QString& label : text.split(QLatin1Char('.'))) {
    if (label.isEmpty()) return QStringLiteral("it has an empty part between dots (or starts with a dot)");
    if (label.size() > 63) return QStringLiteral("the part \"%1\" is longer than 63 characters").arg(label);
    if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return QStringLiteral("the part \"%1\" starts or ends with '-'").arg(label);
    for (const QChar c : label)
      if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')))
        return QStringLiteral("the character '%1' is not allowed in a host name").arg(c);
  }
  return QString();
}

bool IsPort(const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok);
  return ok && port >= 1 && port <= 65535 && text.size() <= 5 && text.front().isDigit();
}

}  // namespace

namespace {

QString Problem(const QString& text, bool allowPort) {
  if (text.isEmpty()) return QStringLiteral("it is empty");
  // Blanks first: "host:1/ other" is two hosts more than it is a wrong character.
  if (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char('\t'))) return QStringLiteral("it contains a blank");
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return QStringLiteral("it contains a control character");
    if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || QStringLiteral("-_.:[]").contains(c)))
      return QStringLiteral("the character '%1' is not allowed in a host name").arg(c);
  }
  const QString portProblem = allowPort ? QStringLiteral("the port after ':' must be a number from 1 to 65535")
                                        : QStringLiteral("a port (':') is not allowed here");
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) return QStringLiteral("the '[' has no closing ']'");
    if (!IsAddress6(text.mid(1, close - 1))) return QStringLiteral("the text in brackets is no IPv6 address");
    const QString rest = text.mid(close + 1);
    if (rest.isEmpty()) return QString();
    if (!rest.startsWith(QLatin1Char(':'))) return QStringLiteral("there is text after the ']'");
    return allowPort && IsPort(rest.mid(1)) ? QString() : portProblem;
  }
  if (text.count(QLatin1Char(':')) > 1)
    return IsAddress6(text) ? QString() : QStringLiteral("it has several ':' but is no IPv6 address");
  const QString reached = WithoutRootDot(text);
  const qsizetype colon = reached.indexOf(QLatin1Char(':'));
  if (const QString problem = DnsNameProblem(colon < 0 ? reached : reached.left(colon)); !problem.isEmpty())
    return problem;
  if (colon >= 0 && !(allowPort && IsPort(reached.mid(colon + 1)))) return portProblem;
  return QString();
}

}  // namespace

QString WithoutRootDot(const QString& host) {
  // One dot at the end of the name (before a port) names the root of the DNS; "a.b.." is left
  // for the rule to refuse, and an IPv6 address has no such dot.
  if (host.startsWith(QLatin1Char('[')) || host.count(QLatin1Char(':')) > 1) return host;
  const qsizetype colon = host.indexOf(QLatin1Char(':'));
  const qsizetype end = colon < 0 ? host.size() : colon;
  if (end > 1 && host.at(end - 1) == QLatin1Char('.') && host.at(end - 2) != QLatin1Char('.'))
    return host.left(end - 1) + host.mid(end);
  return host;
}

bool IsSingleHost(const QString& text, bool allowPort) { return Problem(text, allowPort).isEmpty(); }

QString SingleHostProblem(const QString& text, bool allowPort) {
  const QString problem = Problem(text, allowPort);
  if (problem.isEmpty()) return problem;
  return QStringLiteral("\"%1\" is not one host name or address%2: %3.")
      .arg(text, allowPort ? QStringLiteral(" (with an optional port)") : QString(), problem);
}
