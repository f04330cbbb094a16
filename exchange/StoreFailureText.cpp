#include "exchange/StoreFailureText.h"

#include "companions/o365list/SignInRefusals.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace {

Q_LOGGING_CATEGORY(lcStore, "pelinor.store")

// What happened and what to do, by the failure's code (and, where it tells more, the command the
// server answered).
struct Plain {
  const char* code;
  const char* happened;
  const char* advice;
  bool refusal = false;  // the server's answer to the command: asking again gets the same one
  const char* command = nullptr;
  const char* about = nullptr;  // words the failure's detail holds, where they tell it apart
  // Where the detail's own steps begin (the advice says them whole): the detail shown stops there,
  // before the cut a long detail meets.
  const char* stepsFrom = nullptr;
  // The detail is the store's own sentence of what happened (where, how and how long): the row
  // says it in place of `happened`, not after it.
  bool toldWhole = false;
};

constexpr char kSignInAgain[] =
    "Sign in to Office 365 again on the page \"Fetch all Mailboxes from Office 365\", then run the export again.";

constexpr char kFolderGone[] =
    "Make it again or choose another target folder, then run the export again with \"Export All Items\" unchecked.";

const Plain kPlain[] = {
    // Logons turned away for now for as long as a job waits for them: the store takes no more.
    {"MAPI_E_NETWORK_ERROR", "The mail server kept turning the logon away",
     "Run the export again later; if it fails again, ask the server's administrator.", true, nullptr,
     "kept turning the logon away", nullptr, true},
    // Logons the server greeted and answered later than the wait, for as long as a job waits for
    // them (the store takes no more), and one such logon: nothing broke off.
    {"MAPI_E_NETWORK_ERROR", "The mail server did not answer the logon in time",
     "Check the network connection and how busy the server is, then run the export again.", true, nullptr,
     "greeted but answered none of"},
    {"MAPI_E_NETWORK_ERROR", "The mail server did not answer the logon in time",
     "Check the network connection and how busy the server is, then run the export again.", false, nullptr,
     "did not answer the logon within"},
    // A server that took the connection and did not greet it: for as long as a job waits for
    // it (the store takes no more), and one such wait. Nothing broke off; what took the
    // connection may be no mail server, as the logon tells it.
    {"MAPI_E_NETWORK_ERROR", "The mail server did not greet the connection in time",
     "Check the server name, the port and the network connection, then run the export again.", true, nullptr,
     "seconds of waiting and tries"},
    {"MAPI_E_NETWORK_ERROR", "The mail server did not greet the connection in time",
     "Check the server name, the port and the network connection, then run the export again.", false, nullptr,
     "accepted the connection but did not"},
    // A logon the server turned away for now (its response code says so): no fault of the
    // password, and the job tried it again.
    {"MAPI_E_NETWORK_ERROR", "The mail server turned the logon away for now",
     "Run the export again later; if it fails again, ask the server's administrator.", false, "LOGIN"},
    {"MAPI_E_NETWORK_ERROR", "The mail server turned the logon away for now",
     "Run the export again later; if it fails again, ask the server's administrator.", false, "AUTHENTICATE"},
    {"MAPI_E_NETWORK_ERROR", "The connection to the mail server broke off or could not be made",
     "Check the network connection and that the server is running, then run the export again."},
    // A token refused by Exchange Online: no password was typed; the steps are the advice.
    {"MAPI_E_LOGON_FAILED", "The mail server refused the logon",
     "Give the application access to this mailbox: it needs IMAP.AccessAsApp with admin consent, its service "
     "principal in Exchange (New-ServicePrincipal) and full access to the mailbox (Add-MailboxPermission), to the "
     "signed-in user's own mailbox too; then run the export again.",
     false, nullptr, ". The application needs", ". The application needs"},
    {"MAPI_E_LOGON_FAILED", "The mail server refused the logon",
     "IMAP may be off for the mailbox: have an administrator turn it on (Set-CASMailbox with -ImapEnabled $true), "
     "then run the export again.",
     false, nullptr, ". IMAP may be off", ". IMAP may be off"},
    {"MAPI_E_LOGON_FAILED", "The mail server refused the logon",
     "Have the tenant's administrator give the application full access to this mailbox (Add-MailboxPermission), "
     "then run the export again.",
     false, nullptr, "refused the sign-in's token"},
    // The Office 365 sign-in's own refusals: no password was typed, the sign-in is what to redo.
    {"MAPI_E_LOGON_FAILED", "The mail server refused the logon", kSignInAgain, false, nullptr, o365::kSignInTokensRefused},
    {"MAPI_E_LOGON_FAILED", "The logon to the mail server had no token", kSignInAgain, false, nullptr,
     "no token to log on to the mailbox"},
    {"MAPI_E_LOGON_FAILED", "The mail server refused the logon",
     "Check the user name and the password, then run the export again."},
    // The administrator's logon acting for a mailbox, refused: the detail names both accounts.
    {"MAPI_E_NO_ACCESS", "The mail server refused the logon for the mailbox",
     "The administrator's account may lack the right to act for this mailbox (on Dovecot, as a master user): give it "
     "that right, then run the export again.",
     true, nullptr, "was refused for the mailbox of"},
    {"MAPI_E_NO_ACCESS", "The mail server refused to make the target folder",
     "Check that the user may make folders there, or choose another target folder.", true, "CREATE"},
    {"MAPI_E_NO_ACCESS", "The mail server refused it",
     "Check that the user may write into the target folder, or choose another target folder.", true},
    {"E_ACCESSDENIED", "The mail server refused it",
     "Check that the user may write into the target folder, or choose another target folder.", true},
    {"MAPI_E_STORE_FULL", "The target mailbox is full",
     "Make room in the mailbox or have its quota raised, then run the export again.", true},
    // The store found the folder gone on a new logon too: the detail names it.
    {"MAPI_E_NOT_FOUND", "The target folder no longer exists on the mail server", kFolderGone, true, nullptr,
     "no longer exists on the mail server", "; the server answered", true},
    {"MAPI_E_NOT_FOUND", "The target folder or item was not found on the mail server",
     "Check that the target folder still exists, then run the export again."},
    {"MAPI_E_COLLISION", "A folder or item of that name is there already",
     "Look at the target folder, then run the export again."},
    // A name the program will not send as it is (a line break, a control character): the same
    // name meets the same answer, however often the export runs.
    {"MAPI_E_INVALID_PARAMETER", "It could not be sent to the mail server",
     "Correct the name in the source or in the mapping, then run the export again."},
    // The user's own stop: no fault to report.
    {"MAPI_E_USER_CANCEL", "The item was not written",
     "Run the export again with \"Export All Items\" unchecked to write what is missing."},
};

const Plain kPassing = {"", "The mail server could not do it for now",
                        "Run the export again later; if it fails again, ask the server's administrator."};

// What an IMAP server's response code (RFC 5530 and the APPEND limits of RFC 7889) says, whatever
// its words: the first entry of the code whose command, if it names one, is the command answered.
// A code not here, or none, leaves the sentence to the failure's own code.
const Plain kByResponseCode[] = {
    {"OVERQUOTA", "The target mailbox is full", "Make room in the mailbox or have its quota raised, then run the export again.",
     true},
    {"TOOBIG", "The item is larger than the mail server takes",
     "Have the server's limit for one message raised, or leave the item out of the export (or save its large "
     "attachments apart), then run the export again.",
     true},
    {"LIMIT", "The item goes past a limit of the mail server, such as the largest message it takes",
     "Have the server's administrator raise the limit, or leave the item out of the export, then run the export again.",
     true, "APPEND"},
    {"LIMIT", "The target mailbox has reached a limit of the mail server, such as the most folders it may hold",
     "Have the server's administrator raise the limit, or export into fewer folders, then run the export again.", true},
    {"NOPERM", "The mail server refused to make the target folder",
     "Check that the user may make folders there, or choose another target folder.", true, "CREATE"},
    {"NOPERM", "The mail server refused it",
     "Check that the user may write into the target folder, or choose another target folder.", true},
    {"CANNOT", "The mail server refused the name of the target folder",
     "Rename the folder in the source, or choose another target folder, then run the export again.", true, "CREATE"},
    {"CANNOT", "The mail server cannot do it",
     "Choose another target folder, then run the export again; if it fails again, ask the server's administrator.", true},
    {"TRYCREATE", "The target folder does not exist on the mail server", kFolderGone, true},
    {"CONTACTADMIN", "The mail server refused it and asks for its administrator",
     "Ask the server's administrator, then run the export again.", true},
    {"CORRUPTION", "The mail server found the target mailbox damaged",
     "Have the server's administrator repair the mailbox, then run the export again.", true},
    {"UNAVAILABLE", kPassing.happened, kPassing.advice},
    {"INUSE", kPassing.happened, kPassing.advice},
    {"SERVERBUG", kPassing.happened, kPassing.advice},
    {"EXPUNGEISSUED", kPassing.happened, kPassing.advice},
};

const Plain kOther = {"", "The mail store could not do it", "Run the export again; if it fails again, send the log to support."};

// "APPEND on host:port: words": an IMAP command, where it went and the server's answer.
const QRegularExpression& ServerAnswer() {
  static const QRegularExpression command(QStringLiteral(R"(^([A-Z][A-Z0-9 ]*) on (\S+?)(?::\s+(.*))?$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
  return command;
}

// The entry for a failure taken apart: the first of its code whose command, if it names one, is
// the command the detail names.
const Plain& PlainFor(const DispatchFailureParts& parts) {
  const QString command = ServerAnswer().match(parts.detail).captured(1);
  for (const Plain& known : kPlain)
    if (parts.code == QLatin1String(known.code) && (!known.command || command == QLatin1String(known.command)) &&
        (!known.about || parts.detail.contains(QLatin1String(known.about))))
      return known;
  return kOther;
}

// Whether the entry for a failure is that of a logon the server turned away for now.
bool TurnedAwayForNow(const DispatchFailureParts& parts, const Plain& known) {
  return known.command && parts.code == QLatin1String("MAPI_E_NETWORK_ERROR");
}

// "[CODE] words": the response code an IMAP server put before its words.
const QRegularExpression& ResponseCode() {
  static const QRegularExpression code(QStringLiteral(R"(^\[([A-Z][A-Z0-9-]*)\]\s*)"));
  return code;
}

// The response code of the server's words in a failure's detail; empty where it gave none.
QString ServerResponseCode(const QString& detail) {
  return ResponseCode().match(FailureClause(ServerAnswer().match(detail).captured(3))).captured(1);
}

// The entry for the response code of the server's refusal of a command; nothing where it gave
// none this table knows, or where the failure is no answer to a command of the job's (a logon's
// code is the logon's entries' matter).
const Plain* PlainForResponseCode(const DispatchFailureParts& parts) {
  if (parts.code == QLatin1String("MAPI_E_NETWORK_ERROR") || parts.code == QLatin1String("MAPI_E_LOGON_FAILED")) return nullptr;
  const QString code = ServerResponseCode(parts.detail);
  if (code.isEmpty()) return nullptr;
  const QString command = ServerAnswer().match(parts.detail).captured(1);
  for (const Plain& known : kByResponseCode)
    if (code == QLatin1String(known.code) && (!known.command || command == QLatin1String(known.command))) return &known;
  return nullptr;
}

// " (0.001 + 0.000 secs)": the time Dovecot took over a command, which it adds to its tagged
// answers. It tells nothing of the answer and differs from one answer to the next.
const QRegularExpression& ServerTiming() {
  static const QRegularExpression timing(QStringLiteral(R"(\s*\((?:\d+\.\d+ \+ )*\d+\.\d+ secs\)$)"));
  return timing;
}

// What the failure's detail adds to the sentence. "APPEND on host:port: words" (an IMAP command,
// where it went and the server's answer) gives the server's words, as the server's, without the
// time it took: the same answer reads the same for every item it met.
QString Told(const QString& detail) {
  const QRegularExpressionMatch match = ServerAnswer().match(detail);
  if (!match.hasMatch()) return detail.isEmpty() ? QString() : QStringLiteral(": ") + detail;
  const QString words = FailureClause(FailureClause(match.captured(3)).remove(ServerTiming())).remove(ResponseCode());
  // Words cut off by a bounded message are not shown in part, as if the server had said so.
  if (words.endsWith(QChar(0x2026))) return QStringLiteral(" (at %1)").arg(match.captured(2));
  return words.isEmpty() ? QStringLiteral(" (%1 gave no answer)").arg(match.captured(2))
                         : QStringLiteral(" (%1 said \"%2\")").arg(match.captured(2), words);
}

}  // namespace

QString FailureClause(QString detail) {
  detail = detail.trimmed();
  while (detail.endsWith(QLatin1Char('.'))) detail.chop(1);
  return detail;
}

void LogStoreFailure(const QString& failure) {
  qCWarning(lcStore).noquote() << "mail store call failed:" << QString(failure).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

QString PlainStoreFailure(const QString& failure) {
  const DispatchFailureParts parts = FindDispatchFailure(failure);
  if (parts.code.isEmpty()) return failure;
  // The whole text, a message of the job's own around the failure included ("Error found in
  // getting ... Error: "), goes to the log; the row says what happened and what to do.
  LogStoreFailure(failure);
  const Plain* byCode = PlainForResponseCode(parts);
  const Plain& plain = byCode ? *byCode : PlainFor(parts);
  QString detail = parts.detail;
  if (plain.stepsFrom) detail.truncate(detail.indexOf(QLatin1String(plain.stepsFrom)));
  if (QString whole = FailureClause(detail); plain.toldWhole && !whole.isEmpty()) {
    whole[0] = whole[0].toUpper();
    return whole + QStringLiteral(". ") + QString::fromLatin1(plain.advice);
  }
  return QString::fromLatin1(plain.happened) + Told(FailureClause(detail)) + QStringLiteral(". ") +
         QString::fromLatin1(plain.advice);
}

QString ReasonTold(const QString& detail) { return Told(FailureClause(detail)); }

bool IsLogonTurnedAwayForNow(const QString& failure) {
  const DispatchFailureParts parts = FindDispatchFailure(failure);
  return !parts.code.isEmpty() && TurnedAwayForNow(parts, PlainFor(parts));
}

bool IsStoreRefusal(const QString& failure) {
  const DispatchFailureParts parts = FindDispatchFailure(failure);
  if (parts.code.isEmpty() || !PlainFor(parts).refusal) return false;
  // A command the server gave no answer to was refused by nobody.
  const QRegularExpressionMatch answer = ServerAnswer().match(FailureClause(parts.detail));
  if (!answer.hasMatch()) return true;
  const QString words = FailureClause(answer.captured(3));
  if (words.isEmpty()) return false;
  // Any refusal of an IMAP server lasts only where its response code says so; a full mailbox
  // without one is known by the server's words.
  if (const Plain* byCode = PlainForResponseCode(parts)) return byCode->refusal;
  // A folder the server would not make is not made a moment later: only a code that says so
  // (above) makes its refusal pass.
  return parts.code == QLatin1String("MAPI_E_STORE_FULL") || answer.captured(1) == QLatin1String("CREATE");
}
