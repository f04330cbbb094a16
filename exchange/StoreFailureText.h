#pragma once
// What a person reads on a job's row when a call into the target mail store fails. The store's
// failure text names the call and its code ("Items.Add: MAPI_E_STORE_FULL (0x8004060C): detail"),
// sometimes inside a sentence of the job's own; the call and the code go to the log, the row says
// what happened, with the server's own words where it gave some, and what to do.

#include "mailstore/DispatchFailure.h"

#include <QString>

// The detail as the end of a sentence: without a closing full stop of its own.
QString FailureClause(QString detail);

// The row text of a failure of the target store. A text that holds no dispatch failure is a
// sentence of the program's own and comes back as it is; otherwise the row gets the plain
// sentence alone and the original, with any words of the job's own around it, goes to the log.
QString PlainStoreFailure(const QString& failure);
// A reason in a store's own words as a row tells it: "COMMAND on host:port: [CODE] words" gives
// ' (host:port said "words")', anything else ": reason". The server's words are told without the
// time it says it took (Dovecot's " (0.001 + 0.000 secs)"), as PlainStoreFailure tells them.
QString ReasonTold(const QString& detail);
// Whether the failure is the store's answer to the call rather than a fault on the way to it: the
// server refused it (a full mailbox, a folder name or a right it does not allow). The same call
// gets the same answer: it is not made again.
bool IsStoreRefusal(const QString& failure);
// Whether the failure is a logon the server turned away for now (its response code said it is
// busy or the user holds as many connections as it allows): no fault of the credential, and the
// same logon may be taken a little later.
bool IsLogonTurnedAwayForNow(const QString& failure);
// Writes a failure text of the target store to the log as it is.
void LogStoreFailure(const QString& failure);
