#pragma once
// The rules for a mailbox's address as the directory gives it, shared by every path that opens a
// mailbox by its address: which text the mail server takes as an address, and what is said when
// two entries have one address.

#include "util/MailAddress.h"  // IsMailAddress: which text the mail server takes as an address

#include <QString>

// A directory entry as the user is told of it: "Name" <address>.
QString NamedMailbox(const QString& name, const QString& address);
// Why two entries (each NamedMailbox) cannot be told apart by the mail server (one address,
// letter case aside); outcome says what is left undone for them ("neither is mapped").
QString SameAddressText(const QString& one, const QString& other, const QString& outcome);
