#pragma once
// The wizards the folder tree's commands open are installed by the main frame (which owns the
// engine and the mail library) under the command's number.

#include "platform/WinTypes.h"

#include <functional>

using TreeWizardLauncher = std::function<void()>;

// Installs the launcher of a command (an empty one removes it).
void SetTreeWizardLauncher(UINT command, TreeWizardLauncher launcher);
// Runs the command's wizard; false when none is installed.
bool LaunchTreeWizard(UINT command);
