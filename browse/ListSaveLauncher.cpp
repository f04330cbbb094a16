#include "browse/ListSaveLauncher.h"

#include "browse/BrowseCommands.h"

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
  if (!Launcher() || rows.empty()) return false;
  Launcher()(kind, std::move(rows), saveType);
  return true;
}

int SaveTypeOfListCommand(UINT command) {
  switch (command) {
    case ID_LIST_SAVE_MSG: return 1;
    case ID_LIST_SAVE_EML: return 2;
    case ID_LIST_SAVE_HTML: return 7;
    case ID_LIST_SAVE_RTF: return 3;
    case ID_LIST_SAVE_CAL: return 4;
    case ID_LIST_SAVE_VCAL: return 5;
    case ID_LIST_SAVE_VCARD: return 6;
    default: return 0;
  }
}
