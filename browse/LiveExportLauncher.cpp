#include "browse/LiveExportLauncher.h"

namespace {
LiveExportLauncher& Launcher() {
  static LiveExportLauncher launcher;
  return launcher;
}
}  // namespace

LiveExportLauncher SetLiveExportLauncher(LiveExportLauncher launcher) {
  LiveExportLauncher previous = std::move(Launcher());
  Launcher() = std::move(launcher);
  return previous;
}

bool LaunchLiveExport(int targetKind) {
  if (!Launcher()) return false;
  Launcher()(targetKind);
  return true;
}
