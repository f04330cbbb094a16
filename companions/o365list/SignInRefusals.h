#pragma once
// What the Office 365 sign-in service's refusals mean to the person in front of the program: one
// table of the AADSTS codes the sign-in meets, each a sentence saying what happened and what the
// user or the tenant's administrator does, with the service's code (AADSTS...) for the
// administrator. The service's own text goes to the log (category "pelinor.signin") only.

#include <QString>

namespace o365 {

// The sentence for a refusal of the sign-in service: its "error_description" (which starts with
// "AADSTS<code>:") and its "error" ("invalid_grant", "access_denied", ...).
QString ExplainSignInRefusal(const QString& description, const QString& error = QString());

// Whether the sign-in service's answer (its HTTP status and "error") says it is busy or failing
// for now: asked again later, it may well answer.
bool IsSignInServiceBusy(int status, const QString& error);

// The sentence for a service that was still busy or failing after the sign-in asked again.
QString SignInServiceBusy(int status, const QString& description);

// The AADSTS code a description of the service starts with; 0 where it names none.
int RefusalCode(const QString& description);

// Added where Exchange Online refuses a token the sign-in gave for the user's own mailbox: it
// answers only "AUTHENTICATE failed." when IMAP is off for the mailbox. Short: the logon's whole
// text is cut at 499 characters.
inline constexpr char kUserMailboxSteps[] =
    ". IMAP may be off for the mailbox: an administrator runs Set-CASMailbox <mailbox> -ImapEnabled $true";

// Said where the mail server refused a new token of a sign-in whose tokens it took before: not a
// right the mailbox lacks, but the sign-in itself (revoked, or its access withdrawn).
inline constexpr char kSignInTokensRefused[] = "no longer takes the sign-in's tokens";

}  // namespace o365
