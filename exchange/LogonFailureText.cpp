#include "exchange/LogonFailureText.h"

#include "exchange/StoreFailureText.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

namespace {

Q_LOGGING_CATEGORY(lcLogon, "pelinor.logon")

}  // namespace

QString PlainLogonFailure(const QString& failure, bool tokenSignIn) {
  if (failure.trimmed().isEmpty()) return QString();
  qCWarning(lcLogon).noquote() << "logon failed:" << QString(failure).replace(QLatin1Char('\r'), QLatin1Char(' '));
  // The first failure is the logon the user asked for; the ones after it are the fallbacks tried.
  QStringList lines;
  static const QRegularExpression breaks(QStringLiteral(R"([\r\n]+|\s+/\s+(?=[\w.]+:\s*MAPI_))"));
  for (const QString& line : failure.split(breaks))
    if (!line.trimmed().isEmpty()) lines << line;
  const DispatchFailureParts first = FindDispatchFailure(lines.value(0), true);
  if (first.code.isEmpty()) return failure.trimmed();  // already a sentence of the program's own
  QString detail = FailureClause(first.detail);
  // A detail that is a sentence of its own goes on after the colon in lower case ("The mail
  // server" but not "STARTTLS").
  if (detail.size() > 1 && detail[0].isUpper() && detail[1].isLower()) detail[0] = detail[0].toLower();
  QString advice = QStringLiteral("Check the logon details, then try again.");
  // A logon the server turned away for now ("LOGIN on host:port: [LIMIT] words"): no fault of the
  // logon details. Told with the server's words, without the command and its response code.
  static const QRegularExpression turnedAway(QStringLiteral(R"(^(?:LOGIN|AUTHENTICATE) on (\S+): \[([A-Z]+)\]\s*(.*)$)"),
                                             QRegularExpression::DotMatchesEverythingOption);
  // The same ridden out for the store's time: "the mail server at host:port kept turning the logon
  // away (LIMIT) through N seconds of waiting between tries".
  static const QRegularExpression keptAway(
      QStringLiteral(R"(^the mail server at (\S+) kept turning the logon away \(([A-Z]+)\) through (\d+) seconds)"));
  const QRegularExpressionMatch away = turnedAway.match(detail);
  const QRegularExpressionMatch kept = keptAway.match(detail);
  if (first.code == QLatin1String("MAPI_E_NETWORK_ERROR") && (away.hasMatch() || kept.hasMatch())) {
    const QString words = away.hasMatch() ? FailureClause(away.captured(3)) : QString();
    detail = away.hasMatch()
                 ? QStringLiteral("the mail server %1 turned the logon away for now").arg(away.captured(1)) +
                       (words.isEmpty() ? QString() : QStringLiteral(" (it said \"%1\")").arg(words))
                 : QStringLiteral("the mail server %1 kept turning the logon away through %2 seconds of waiting between tries")
                       .arg(kept.captured(1), kept.captured(3));
    const QString code = away.hasMatch() ? away.captured(2) : kept.captured(2);
    advice = code == QLatin1String("LIMIT")
                 ? QStringLiteral("The user has as many connections to the server as it allows: close another export "
                                  "window or program connected as this user, or wait until its job ends, then try again.")
                 : QStringLiteral("The server is busy: wait a moment, then try again.");
  } else if (first.code == QLatin1String("MAPI_E_NETWORK_ERROR") || first.code == QLatin1String("MAPI_E_TIMEOUT")) {
    advice = detail.contains(QLatin1String("certificate"), Qt::CaseInsensitive)
                 ? QStringLiteral("Check the server name, or have the server's certificate (or the authority that issued "
                                  "it) trusted on this computer, then try again.")
                 : QStringLiteral("Check the server name, the port and the network connection, then try again.");
  } else if (first.code == QLatin1String("MAPI_E_NO_ACCESS") && detail.contains(QLatin1String("rights"))) {
    advice = QStringLiteral("Ask the mailbox's administrator to give this user full access to it, or log on as the "
                            "mailbox's owner, then try again.");
  } else if (first.code == QLatin1String("MAPI_E_LOGON_FAILED") || first.code == QLatin1String("MAPI_E_NO_ACCESS") ||
             first.code == QLatin1String("E_ACCESSDENIED")) {
    advice = tokenSignIn ? QString() : QStringLiteral("Check the user name and the password, then try again.");
  }
  QString text =
      (detail.isEmpty() ? QStringLiteral("The logon failed.") : QStringLiteral("The logon failed: %1.").arg(detail)) +
      (advice.isEmpty() ? QString() : QLatin1Char(' ') + advice);
  // What a fallback met is kept where it is a sentence of the program's own (not a call's failure).
  for (int i = 1; i < lines.size(); ++i)
    if (FindDispatchFailure(lines[i], true).code.isEmpty()) text += QLatin1Char('\n') + lines[i].trimmed();
  return text;
}
