#pragma once
// Opening the maker's web and mail addresses with the desktop's browser or mail program.

#include <QString>

// Only http, https and mailto addresses are opened; false when nothing opened it (the user is
// told so, with the address).
bool OpenWebAddress(const QString& address);
