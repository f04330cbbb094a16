#pragma once
// The desktop keyring (the Secret Service, through libsecret): secrets of the user kept under a
// kind of secret of ours and a reference within that kind, never in the program's own files.
// Every call waits for the keyring's answer; any thread may call.

#include <QString>
#include <optional>

namespace keyring {

// The secret kept for ref; nothing when none is kept. Where no keyring is reachable (no session
// bus, no Secret Service, a locked keyring that was not opened), error says why.
std::optional<QString> Lookup(const char* kind, const QString& ref, QString* error = nullptr);
// Keeps secret for ref in the default keyring under label (what the user sees in the keyring's
// own tools), replacing what was kept before.
bool Store(const char* kind, const QString& ref, const QString& label, const QString& secret,
           QString* error = nullptr);
// Removes what is kept for ref; true also when nothing was.
bool Clear(const char* kind, const QString& ref, QString* error = nullptr);

}  // namespace keyring
