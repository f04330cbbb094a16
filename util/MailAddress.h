#pragma once
// The one rule by which the program takes a text as a mail address: what a message header
// carries between "<" and ">", a mapping's target and a mailbox's address alike.

#include <QString>

// Whether text is one mail address (local@domain) as a "mailto:" or "<...>" may carry it: no
// blanks, controls, quotes, brackets or separators, one "@" between a local part and a domain.
bool IsMailAddress(const QString& text);
