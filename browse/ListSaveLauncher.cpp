/*
 * Keeps one process-wide launcher in a function-local static; SetListSaveLauncher swaps it, and
 * LaunchListSave calls it.
 */
#include "browse/ListSaveLauncher.h"

namespace {
ListSaveLauncher& Launcher() {
  static ListSaveLauncher launcher;
  return launcher;
}
}  // namespace

ListSaveLauncher SetListSaveLauncher(ListSaveLauncher launcher) {
  ListSaveLauncher previous = std::move(Launcher());
  Launcher() = std::move(launcher);
  return previous;
}

bool LaunchListSave(ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int saveType) {
  // An empty row list never reaches the launcher.
  if (!Launcher() || rows.empty()) return false;
  Launcher()(kind, std::move(rows), saveType);
  return true;
}
