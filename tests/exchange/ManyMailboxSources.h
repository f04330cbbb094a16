#pragma once
// Steps the many-mailbox wizard's tests share: the wizard shown with every source of its folder
// page checked, the target page through one profile, and a grid's row found by the text of a cell.

#include "controls/CheckBoxGridCtrl.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "jobs/SourceFolderPage.h"
#include "platform/Window.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QComboBox>
#include <gtest/gtest.h>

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

// From the folder page on through the target page with the one profile named; false when the
// target page did not finish its logon in time.
inline bool GoOnThroughProfile(CExportMultipleMailboxInLiveSheet& sheet, const QString& profile) {
  sheet.OnNext();
  EXPECT_EQ(sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kTargetPage);
  CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
  target->OnModeChanged(CExportMultipleMailboxInLiveTargetPage::kProfileMode);
  target->ProfileList()->clear();
  target->ProfileList()->addItem(profile);
  sheet.OnNext();
  return PumpUntil([&] { return target->IsIdle(); });
}

inline int FindRow(CCheckBoxGridBase* grid, int column, const QString& text) {
  for (int row = 0; row < grid->GetRowCount(); ++row)
    if (grid->GetCellText(row, column) == text) return row;
  return -1;
}

}  // namespace pelinor::test
