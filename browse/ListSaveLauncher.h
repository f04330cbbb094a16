#pragma once
// The rows the item list or the search results hand to the list save dialogs, and the launcher
// that runs those dialogs (installed by the main frame, which owns the engine and the session).

#include "browse/ItemRow.h"

#include <QStringList>
#include <functional>
#include <vector>

struct ST_SAVE_ROW {
  ST_ITEM_ROW m_item;
  QString m_strPstPath;        // the PST the row's item is fetched from; empty: the tree's current one
  QStringList m_lstFolderPath; // the item's folder below its PST, one name per level
  bool m_bHasFolderPath = false;  // false: the folder tree's current folder
  quintptr m_hFolder = 0;         // the row's folder as an item of the main tree; 0: the current one
};

// ExportInPst: copies the rows into a PST file (rows with a folder path come from the search).
enum class ListSaveKind { Items, Attachments, ExportInPst };

// saveType: the save-type index preselected for items (0..7); ignored for attachments.
using ListSaveLauncher = std::function<void(ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int saveType)>;

// Installs the launcher (an empty one removes it); returns the previous.
ListSaveLauncher SetListSaveLauncher(ListSaveLauncher launcher);
// Runs the dialog for the rows; false when no launcher is installed or there is no row.
bool LaunchListSave(ListSaveKind kind, std::vector<ST_SAVE_ROW> rows, int saveType);
