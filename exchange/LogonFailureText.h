#pragma once
// What a person is told when a logon to a mailbox fails. The session's failure text is a chain of
// dispatch failures ("Session.Logon: MAPI_E_LOGON_FAILED (0x80040111): detail", one per line):
// the first one says what happened; the call names and codes go to the log, the user reads one or
// two plain sentences: what happened, with the server's own words, and what to do.

#include <QString>

// tokenSignIn: the logon signed in to Office 365 (no password was typed), whose refusals already
// say what to do, so no advice on the user name and the password is added.
QString PlainLogonFailure(const QString& failure, bool tokenSignIn = false);
