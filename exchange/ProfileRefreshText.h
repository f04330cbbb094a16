#pragma once
// What a profile list's Refresh button tells when the refreshed list is empty: without it the
// click would change nothing the user can see.

#include <QString>

// Tells the user that no profile was found (with the listing's reason where it failed), when
// found is 0; nothing otherwise.
void TellWhenNoProfileFound(int found, const QString& listingError);
