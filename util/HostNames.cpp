#include "util/HostNames.h"

#include <QStringList>

#include <arpa/inet.h>

namespace {

bool IsAddress6(const QString& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

bool IsDnsName(const QString& text) {
  if (text.isEmpty() || text.size() > 253) return false;
  for (const QString& label : text.split(QLatin1Char('.'))) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
      return false;
    for (const QChar c : label)
      if (c.unicode() > 0x7f || !(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))) return false;
  }
  return true;
}

bool IsPort(const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok);
  return ok && port >= 1 && port <= 65535 && text.size() <= 5 && text.front().isDigit();
}

}  // namespace

bool IsSingleHost(const QString& text, bool allowPort) {
  for (const QChar c : text)
    if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return false;
  if (text.startsWith(QLatin1Char('['))) {
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0 || !IsAddress6(text.mid(1, close - 1))) return false;
    const QString rest = text.mid(close + 1);
    return rest.isEmpty() || (allowPort && rest.startsWith(QLatin1Char(':')) && IsPort(rest.mid(1)));
  }
  if (text.count(QLatin1Char(':')) > 1) return IsAddress6(text);
  const qsizetype colon = text.indexOf(QLatin1Char(':'));
  if (colon < 0) return IsDnsName(text);
  return allowPort && IsDnsName(text.left(colon)) && IsPort(text.mid(colon + 1));
}
