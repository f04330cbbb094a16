#pragma once
// What the process must settle before the application object exists.

#include <QString>

// The web view's sandbox refuses to start for the superuser: as root it is switched off
// through QTWEBENGINE_CHROMIUM_FLAGS (other flags there are kept). Returns the one line to
// show on standard error, empty when nothing was changed.
QString DisableWebViewSandboxForRoot(bool runningAsRoot);
