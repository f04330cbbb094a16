#pragma once
// The launcher of the single-target live export wizard (installed by the main frame, which owns
// the engine and the mail session library). Target kinds: 1 on-premises mailbox, 2 on-premises
// public folder, 3 on-premises archive mailbox, 4 Office 365 mailbox, 5 Office 365 public
// folder, 6 Office 365 archive mailbox.

#include <functional>

using LiveExportLauncher = std::function<void(int targetKind)>;

// Installs the launcher (an empty one removes it); returns the previous.
LiveExportLauncher SetLiveExportLauncher(LiveExportLauncher launcher);
// Runs the wizard for the kind; false when no launcher is installed.
bool LaunchLiveExport(int targetKind);
