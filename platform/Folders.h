#pragma once
// The program's folders, without trailing separators.

#include <QString>

// The folder of the running program's file.
QString ProgramFolder();
// The per-user data folder (XDG data home + "/Tarvox Pelinor"), created on demand.
QString UserDataFolder();
// A private temporary folder (mode 0700, owned by the user), created on demand.
QString PrivateTempFolder();
