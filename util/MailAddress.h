#pragma once
// The one rule by which the program takes a text as a mail address: what a message header
// carries between "<" and ">", a mapping's target and a mailbox's address alike; and how a
// mailbox is named by its address to the user.

#include <QString>

// Whether text is one mail address (local@domain) as a "mailto:" or "<...>" may carry it: no
// blanks, controls, quotes, brackets or separators, one "@" between a local part and a domain.
bool IsMailAddress(const QString& text);
// A directory entry as the user is told of it: "Name" <address>.
QString NamedMailbox(const QString& name, const QString& address);
// Why two entries (each NamedMailbox) cannot be told apart by the mail server (one address,
// letter case aside); outcome says what is left undone for them ("neither is mapped").
QString SameAddressText(const QString& one, const QString& other, const QString& outcome);
