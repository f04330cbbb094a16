#pragma once
// The launchers of the live export wizards (installed by the main frame, which owns the engine
// and the mail session library). The single-target wizard's Target kinds: 1 on-premises mailbox, 2 on-premises
// public folder, 3 on-premises archive mailbox, 4 Office 365 mailbox, 5 Office 365 public
// folder, 6 Office 365 archive mailbox.

#include <functional>

using LiveExportLauncher = std::function<void(int targetKind)>;

// Installs the launcher (an empty one removes it); returns the previous.
LiveExportLauncher SetLiveExportLauncher(LiveExportLauncher launcher);
// Runs the wizard for the kind; false when no launcher is installed.
bool LaunchLiveExport(int targetKind);

// The many-mailbox wizard's launcher; office365 chooses its Office 365 variant.
using ManyMailboxExportLauncher = std::function<void(bool office365)>;

ManyMailboxExportLauncher SetManyMailboxExportLauncher(ManyMailboxExportLauncher launcher);
bool LaunchManyMailboxExport(bool office365);
