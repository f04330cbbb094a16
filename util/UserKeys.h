#pragma once
// Secret keys of this user: 32 random bytes each, made on first use and kept in a file only the
// user can read ("Keys" in the per-user data folder). They key the digests and the protection
// of what the program must store about passwords.

#include <QByteArray>
#include <QString>

// The key stored as "<name>.key".
QByteArray UserSecretKey(const QString& name);
