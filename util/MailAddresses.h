#pragma once
// The rules for a mailbox's address as the directory gives it, shared by every path that opens a
// mailbox by its address: which text the mail server takes as an address, and what is said when
// two entries have one address.

#include <QString>

// Whether the mail server takes text as a mailbox's address: an at sign that is neither its first
// nor its last character, and no blank, line break or other control or format character.
bool IsUsableMailAddress(const QString& text);
// A directory entry as the user is told of it: "Name" <address>.
QString NamedMailbox(const QString& name, const QString& address);
// Why two entries (each NamedMailbox) cannot be told apart by the mail server (one address,
// letter case aside); outcome says what is left undone for them ("neither is mapped").
QString SameAddressText(const QString& one, const QString& other, const QString& outcome);
