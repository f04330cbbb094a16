/*
 * Turns the sign-in service's refusals and busy answers into sentences for the user, and logs each
 * one. RefusalCode reads the numeric AADSTS code from the start of an error description, and both
 * message builders use it. ExplainSignInRefusal checks, in order, a declined device-code sign-in,
 * the table of known codes, a few OAuth error names, and finally a general sentence.
 * IsSignInServiceBusy decides which answers count as a busy service. SignInServiceBusy words that
 * case; its text begins with the busy opening from HelperProtocol.h, which marks the cause as
 * known.
 */
#include "companions/o365list/SignInRefusals.h"

#include "companions/o365list/HelperProtocol.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace o365 {

namespace {
// Both message builders log warnings under this category, so Qt's logging rules can turn them off
// by this name.
Q_LOGGING_CATEGORY(lcSignIn, "pelinor.signin")

struct Refusal {
  // The number that follows AADSTS, as RefusalCode returns it. No entry uses 0, so a description
  // without a code never matches a row.
  int code;
  // The sentence has no final period: ExplainSignInRefusal appends the service's code and then the
  // period.
  const char* sentence;
};

// Microsoft's published meanings of the codes (Microsoft Entra authentication and authorization
// error codes), said as what happened and what to do.
constexpr Refusal kRefusals[] = {
    {50011, "Office 365 did not send the sign-in back to Pelinor: the application's registration lacks its redirect. "
            "An administrator adds the redirect http://127.0.0.1 under Authentication, platform \"Mobile and desktop "
            "applications\", of the application registered for Pelinor"},
    {50020, "The account you signed in with belongs to another organization than the tenant typed on the sign-in page. "
            "Sign in with an account of that tenant, or type the tenant of your account"},
    {50034, "Office 365 knows no such account in the tenant. Check the address you signed in with and the tenant typed "
            "on the sign-in page"},
    {50053, "The account is locked for now after too many sign-ins with a wrong password, or a sign-in from a "
            "suspicious address. Wait a while and sign in again; an administrator can unlock the account"},
    {50076, "The tenant asks for multi-factor authentication for this sign-in. Sign in in the web browser or with a "
            "code (setting Office365/SignIn Browser or DeviceCode) and confirm the sign-in there"},
    {50079, "The account must register for multi-factor authentication first. Register your sign-in methods at "
            "https://aka.ms/mfasetup and sign in again"},
    {50126, "The user name or the password is wrong. Sign in again with the right password"},
    {50194, "The application registered for Pelinor serves only its own tenant, so the sign-in cannot go through a "
            "shared address. Type the tenant (its domain, such as contoso.onmicrosoft.com, or its ID) on the sign-in "
            "page, or tick there that the application is registered for several organizations if it is"},
    {50059, "Office 365 could not tell which tenant to sign in to. Type the tenant (its domain or its ID) on the sign-in "
            "page"},
    {53003, "The tenant's Conditional Access policies blocked this sign-in (for this device, place or application). An "
            "administrator looks up the sign-in in the Microsoft Entra sign-in logs and allows it"},
    {65001, "No one has consented yet to what the application registered for Pelinor asks. An administrator chooses "
            "\"Grant admin consent\" under API permissions of that application"},
    {65004, "The consent to the application was declined in the browser. Sign in again and accept, or have an "
            "administrator grant admin consent under API permissions of the application"},
    {700016, "Office 365 knows no application with this application (client) ID in the tenant. Check the application "
             "(client) ID and the tenant typed on the sign-in page against the application's registration"},
    {7000215, "Office 365 refused the application's client secret. An administrator makes a new client secret under "
              "Certificates & secrets of the application and keeps its value (not its ID) in Pelinor"},
    {7000222, "The application's client secret has expired. An administrator makes a new client secret under "
              "Certificates & secrets of the application and keeps it in Pelinor"},
    {700082, "The kept sign-in has run out or was revoked. Sign in to Office 365 again"},
    {70000, "The sign-in's answer from the browser has expired or was for another application. Sign in again"},
    {501481, "The sign-in's answer from the browser does not belong to this sign-in of Pelinor. Sign in again"},
    {700024, "Office 365 refused the application's signed request as outside its valid time. Set this computer's "
             "clock right and try again"},
    {700027, "Office 365 refused the application's certificate: it is not the one registered for the application. "
             "An administrator uploads the certificate of the chosen file under Certificates & secrets of the "
             "application, or chooses the file of the registered one"},
    {7000218, "Office 365 asks the application for a client secret because it does not allow public client flows. An "
              "administrator sets \"Allow public client flows\" to Yes under Authentication of the application "
              "registered for Pelinor"},
    {70008, "The kept sign-in has expired. Sign in to Office 365 again"},
    {50173, "The kept sign-in was revoked (the password was changed or the sign-in withdrawn). Sign in to Office 365 "
            "again"},
    {90094, "The application registered for Pelinor needs an administrator's approval. An administrator chooses "
            "\"Grant admin consent\" under API permissions of that application"},
    {50105, "Your account is not assigned to the application registered for Pelinor, and the tenant lets only "
            "assigned users sign in to it. An administrator assigns you under Users and groups of that application's "
            "enterprise application"},
    {500011, "The tenant knows no resource that the application asks for (Microsoft Graph or Office 365 Exchange "
             "Online). Check the cloud chosen on the sign-in page; an administrator checks that the tenant has "
             "Exchange Online"},
    {70011, "Office 365 refused the permissions Pelinor asks for as not valid. Check settings Office365/GraphScopes "
            "and Office365/ImapScopes (leave them empty for the defaults)"},
    {50057, "The account is disabled. An administrator enables it (Microsoft Entra admin center, Users)"},
    {50158, "The tenant asks for an extra check of this sign-in (a security challenge) that the browser did not "
            "finish. Sign in again in the web browser and complete the check there"},
    {90002, "Office 365 knows no such tenant. Check the tenant's domain or ID typed on the sign-in page, and the cloud "
            "chosen there"},
};
}  // namespace

// Reads the code only at the start, after optional whitespace. For example, "AADSTS50126: Error
// ..." gives 50126, but "Error AADSTS50126" gives 0. A digit run too long for an int also gives 0,
// because toInt fails.
int RefusalCode(const QString& description) {
  // The expression is static, so it is built once and reused by every call.
  static const QRegularExpression code(QStringLiteral("^\\s*AADSTS(\\d+)"));
  const QRegularExpressionMatch found = code.match(description);
  return found.hasMatch() ? found.captured(1).toInt() : 0;
}

// A 429, 500, 503 or 504 status counts as busy, and so does the error "temporarily_unavailable"
// with any status. Other statuses, such as 502, do not.
bool IsSignInServiceBusy(int status, const QString& error) {
  return status == 429 || status == 500 || status == 503 || status == 504 ||
         error == QLatin1String("temporarily_unavailable");
}

// For example, status 503 with a description starting "AADSTS12345" gives the busy opening, then "
// (HTTP 503, the service's code: AADSTS12345), also after ..." A description without a code leaves
// out the code part.
QString SignInServiceBusy(int status, const QString& description) {
  const int code = RefusalCode(description);
  // Only the description's first line goes to the log, trimmed, and noquote keeps it free of added
  // quotes.
  qCWarning(lcSignIn).noquote() << "sign-in service busy:" << status << description.section(QLatin1Char('\n'), 0, 0).trimmed();
  return QString::fromLatin1(kSignInServiceBusy) +
         QStringLiteral(" (HTTP %1%2), also after Pelinor waited and asked again. Try again later.")
      .arg(QString::number(status),
           code > 0 ? QStringLiteral(", the service's code: AADSTS%1").arg(code) : QString());
}

// Checks the device-code decline first, because that answer carries no code of its own. Next come
// the table entries by code, then access_denied, then consent_required or interaction_required,
// and last a general sentence.
QString ExplainSignInRefusal(const QString& description, const QString& error) {
  const int code = RefusalCode(description);
  // Only the first line is logged. A carriage return inside it becomes a space, so a description
  // with CRLF endings still makes one log line.
  QString logged = description.section(QLatin1Char('\n'), 0, 0).trimmed();
  logged.replace(QLatin1Char('\r'), QLatin1Char(' '));
  // A dash stands in for a missing error, so the log line always has both fields.
  qCWarning(lcSignIn).noquote() << "sign-in refused:" << (error.isEmpty() ? QStringLiteral("-") : error) << logged;
  // No log file is kept for the user: the code is said, so that an administrator can look it up.
  const QString serviceCode = code > 0 ? QStringLiteral(" (the service's code: AADSTS%1)").arg(code) : QString();
  // The device code's page names no code of its own for a decline.
  if (error == QLatin1String("authorization_declined"))
    return QStringLiteral("The sign-in was declined on the page where the code was entered. Sign in again and accept "
                          "there.");
  // The table is scanned in order, and the first row with the same code wins. For example,
  // "AADSTS50126: ..." gives that row's sentence + " (the service's code: AADSTS50126)" + ".".
  for (const Refusal& refusal : kRefusals)
    if (refusal.code == code) return QString::fromUtf8(refusal.sentence) + serviceCode + QLatin1Char('.');
  // The OAuth error names are used only when the code matches no table row.
  if (error == QLatin1String("access_denied"))
    return QStringLiteral("The sign-in was cancelled or declined in the browser%1.").arg(serviceCode);
  // Both errors get the same advice: sign in again in the browser.
  if (error == QLatin1String("consent_required") || error == QLatin1String("interaction_required"))
    return QStringLiteral("The sign-in needs an administrator's consent or your confirmation in the browser%1. Sign "
                          "in again in the browser.").arg(serviceCode);
  // The service's code is given when there is one. Otherwise the service's error is quoted, cut to
  // 60 characters. For example, code 0 with "invalid_grant" gives "...cannot explain (the
  // service's answer: invalid_grant). Your administrator..." With neither a code nor an error, the
  // sentence names nothing.
  return QStringLiteral("Office 365 refused the sign-in for a reason Pelinor cannot explain%1. Your administrator "
                        "looks the code up in the Microsoft Entra sign-in logs.")
      .arg(!serviceCode.isEmpty() || error.isEmpty() ? serviceCode
                                                      : QStringLiteral(" (the service's answer: %1)").arg(error.left(60)));
}

}  // namespace o365
