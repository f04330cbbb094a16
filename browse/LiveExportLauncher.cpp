/*
 * Keeps one installed launcher per launcher type through a templated function-local static. Each
 * Set function swaps its slot and returns the previous launcher, and each Launch function calls
 * that slot if it is filled. The two launcher types must stay distinct, or they would share one
 * slot.
 */
#include "browse/LiveExportLauncher.h"

namespace {
template <typename Launcher>
Launcher& Installed() {
  static Launcher launcher;
  return launcher;
}

template <typename Launcher>
Launcher Install(Launcher launcher) {
  Launcher previous = std::move(Installed<Launcher>());
  Installed<Launcher>() = std::move(launcher);
  return previous;
}
}  // namespace

LiveExportLauncher SetLiveExportLauncher(LiveExportLauncher launcher) { return Install(std::move(launcher)); }

// Returns false without calling anything when no launcher is installed.
bool LaunchLiveExport(int targetKind) {
  if (!Installed<LiveExportLauncher>()) return false;
  Installed<LiveExportLauncher>()(targetKind);
  return true;
}

ManyMailboxExportLauncher SetManyMailboxExportLauncher(ManyMailboxExportLauncher launcher) {
  return Install(std::move(launcher));
}

bool LaunchManyMailboxExport(bool office365) {
  if (!Installed<ManyMailboxExportLauncher>()) return false;
  Installed<ManyMailboxExportLauncher>()(office365);
  return true;
}
