#pragma once
// Steps the many-mailbox wizard's tests share: the wizard shown with every source of its folder
// page checked, and a grid's row found by the text of a cell.

#include "controls/CheckBoxGridCtrl.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "jobs/SourceFolderPage.h"
#include "platform/Window.h"

namespace pelinor::test {

inline void ShowWithEverySourceChecked(CExportMultipleMailboxInLiveSheet& sheet) {
  sheet.show();
  PumpPendingMessages();  // the source tree's fill
  CSourceFolderTree* tree = sheet.FolderPage()->Tree();
  for (HTREEITEM root = tree->Control().GetRootItem(); root; root = tree->Control().GetNextSiblingItem(root)) {
    tree->Control().SetCheck(root, true);
    tree->OnSourceTreeCheck(root);
  }
}

inline int FindRow(CCheckBoxGridBase* grid, int column, const QString& text) {
  for (int row = 0; row < grid->GetRowCount(); ++row)
    if (grid->GetCellText(row, column) == text) return row;
  return -1;
}

}  // namespace pelinor::test
