#pragma once
// The result grid of the search: a row of the item list plus the folder the item came from.
// While a search runs the grid ignores clicks, its context menu and its actions.

#include "browse/ItemRow.h"
#include "browse/ListSaveLauncher.h"
#include "platform/WinTypes.h"

#include <QStringList>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

class CItemFilterHeader;
class QMenu;
class QStandardItemModel;

struct ST_SEARCH_ROW {
  enum Column { kFolderName = 11, kCreateFolderName = 12, kTreeFolder = 13, kColumnCount = 14 };

  ST_ITEM_ROW m_item;          // columns 0 to 9; m_dDate is the date cell's value
  QString m_strFolderPath;     // column 12: names joined by the folder tag
  quintptr m_hFolder = 0;      // column 13: the main folder tree's item
  // Column 11: the path as shown.
  QString FolderName() const;
};

class CQMSearchItemList : public QTableView {
  Q_OBJECT

 public:
  // Context menu entries.
  static constexpr UINT ID_OPEN_ITEM = 32856;
  static constexpr UINT ID_SELECT_ALL = 32860;
  static constexpr UINT ID_SAVE_ATTACHMENTS = 32862;
  static constexpr UINT ID_SAVE_MSG = 32913;
  static constexpr UINT ID_SAVE_VCARD = 32919;
  static constexpr UINT ID_EXPORT_PST = 32924;

  explicit CQMSearchItemList(QWidget* parent = nullptr);
  ~CQMSearchItemList() override;

  void SetupColumns();
  void SetActive(bool active) { m_bActive = active; }
  bool IsActive() const { return m_bActive; }

  void AddRow(const ST_SEARCH_ROW& row);
  void RemoveAllRows();
  int GetRowCount() const;
  // Rows that pass the filter row under the header.
  int GetVisibleRowCount() const;
  CItemFilterHeader* FilterHeader() const { return m_pHeader; }
  // Keeps the rows whose text in column contains text (any letter case); empty shows all.
  void SetColumnFilter(int column, const QString& text);
  // The row shown at view position index, or null.
  const ST_SEARCH_ROW* GetRow(int index) const;
  const ST_SEARCH_ROW* GetFirstSelectedRow() const;
  int CountSelectedRows() const;
  // Sorting by a header click: descending when the column is sorted ascending, else ascending.
  void SortByColumn(int column);
  int SortColumn() const { return m_nSortColumn; }
  Qt::SortOrder SortOrder() const { return m_eSortOrder; }
  QColor RowTextColor(int index, int column) const;

  void OpenSelectedItem();
  void SelectAllRows();
  // The selected rows in list order, each with its own PST and folder, for the save dialogs.
  std::vector<ST_SAVE_ROW> SelectedSaveRows() const;
  // command: a save-type entry ("MSG" 32913 ... "VCard" 32919), or 0 for "MSG Unicode".
  void SaveSelectedItems(UINT command);
  // Saves the selected rows as the save type (0: MSG Unicode, as SaveTypeOfCommand numbers them).
  void SaveSelectedItemsAs(int saveType);
  void SaveSelectedAttachments();
  void ExportSelectedToPST();
  // The export dialog is not part of the program yet: its entry stays disabled.
  std::unique_ptr<QMenu> CreateContextMenu();
  // The seven save types of "Save Items in MSG/EML etc.", as the context menu and the search
  // dialog's " Save Item" drop-down show them.
  static void AddSaveTypeEntries(QMenu* menu, bool enabled);
  void OnListMenuCommand(UINT command);

  // Opens a result; set by the dialog.
  std::function<void(const ST_SEARCH_ROW&)> m_openItem;
  // The PST of a row's main-tree folder; set by the dialog.
  std::function<QString(quintptr folder)> m_pstPathOf;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool RowPassesFilter(int index) const;
  void ApplyFilter();

  bool m_bActive = true;
  QStandardItemModel* m_model;
  CItemFilterHeader* m_pHeader;
  QStringList m_filters;
  std::vector<std::unique_ptr<ST_SEARCH_ROW>> m_rows;
  int m_nSortColumn = -1;
  Qt::SortOrder m_eSortOrder = Qt::AscendingOrder;
};
