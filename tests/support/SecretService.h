#pragma once
// A Secret Service of the test program's own: a private D-Bus session bus (without service
// activation, so nothing else answers for the keyring) and gnome-keyring's secret component,
// its login keyring unlocked and kept in the sandbox. The test program's main() points the
// session bus at nothing, so that no test reaches the keyring of the person running the tests;
// this one takes its place for the rest of the program. The bus lives as long as the program;
// the keyring may be stopped, as on a desktop without one, and started again.

#include <QString>

namespace pelinor::test {

// Starts the bus on the first call, then the keyring if it is not running; false with the
// reason when either cannot be started (dbus-daemon or gnome-keyring-daemon missing).
bool StartSecretService(QString* error);
// Ends the keyring: from now on no Secret Service answers on the bus.
void StopSecretService();

}  // namespace pelinor::test
