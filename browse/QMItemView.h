#pragma once
// The item list (one row per item header the engine sends while a folder is listed) and the
// view that hosts it in the main frame's client area.

#include "browse/ItemRow.h"
#include "browse/ListSaveLauncher.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"

#include <QElapsedTimer>
#include <QString>
#include <QTableView>
#include <QWidget>
#include <memory>
#include <utility>
#include <vector>

class CItemFilterHeader;
class CItemListModel;
class CItemListProxy;
class CItemRowQueue;
class QMenu;
class QTimer;

class CQMItemList : public QTableView, public MessageTarget {
  Q_OBJECT

 public:
  explicit CQMItemList(QWidget* parent = nullptr);
  ~CQMItemList() override;

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // WM_PST_ITEM: adds one row for an item header; codes and null headers that carry no item
  // add nothing.
  LRESULT OnPstItem(WPARAM wParam, LPARAM lParam);
  // WM_ITEM_ROWS: hands out the queue the list takes its rows from, or takes the rows that wait
  // in it (made on the listing thread by CItemListFeed).
  LRESULT OnItemRows(WPARAM wParam, LPARAM lParam);

  // Columns, widths, images and the filter bar.
  void SetupColumns();

  int GetRowCount() const;
  // The rows listed, those the filter hides included.
  int GetAllRowCount() const;
  // The row shown at a position of the list (its current order), or null.
  const ST_ITEM_ROW* GetRowAt(int position) const;
  // Both are asked for each command's state many times a second: they read the selection's
  // ranges, never its rows one by one, so that they cost as little with every row of a large
  // folder selected as with one.
  const ST_ITEM_ROW* GetFirstSelectedRow() const;
  // Sets selected to the number of selected rows and returns the number of rows.
  int CountSelectedRows(int& selected) const;
  void RemoveAllRows();
  // Notes on the item's row what the engine found it could not recover (empty: nothing).
  void SetLostNote(const ST_ITEM_ROW& item, const QString& note);

  void PreviewSelection();
  void ResetPreviewedRow() { m_pPreviewedRow = nullptr; }
  void SelectFirstRow();
  void SelectAllRows();
  void OpenSelectedItem();
  void ExportSelectedToPST();
  void SaveSelectedItems(UINT command);
  void SaveSelectedAttachments();
  // The selected rows in list order, for the list save dialogs.
  std::vector<ST_SAVE_ROW> SelectedSaveRows() const;

  // Sorts by a column (ascending or descending), replacing the previous sort; -1 unsorts.
  void SortByColumn(int column, bool ascending);
  int SortColumn() const { return m_nSortColumn; }
  bool SortAscending() const { return m_bSortAscending; }

  // "Item List" context menu with its entries enabled from the selection; each action carries
  // its command id as data.
  std::unique_ptr<QMenu> CreateContextMenu();
  void ShowContextMenu(const QPoint& globalPos);
  void OnListCommand(UINT command);

  CItemFilterHeader* FilterHeader() const { return m_pHeader; }
  CItemListProxy* Proxy() const { return m_pProxy; }
  // Times the rows received so far were laid out (shown in the list).
  int LayoutCount() const { return m_nLayouts; }

  const ST_ITEM_ROW* m_pPreviewedRow = nullptr;
  int m_nRowsCounted = 1;
  int m_bLayoutEvery100 = 0;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void AdjustLayout();
  // Shows the rows received so far.
  void FlushRows() const;
  bool RequireSelection() const;
  // The selected rows' positions as runs (first, last), in order and apart; the list selects
  // whole rows.
  std::vector<std::pair<int, int>> SelectedRowSpans() const;

  CItemListModel* m_pModel;
  CItemListProxy* m_pProxy;
  CItemFilterHeader* m_pHeader;
  int m_nSortColumn = -1;
  bool m_bSortAscending = true;
  int m_nLayouts = 0;
  // A listing shows its rows at most every kFlushIntervalMs; each showing repaints the list.
  static constexpr int kFlushIntervalMs = 150;
  // More rows than this join a sorted list by sorting it again (FlushRows).
  static constexpr int kSortedInsertRows = 32;
  mutable QElapsedTimer m_lastFlush;
  QTimer* m_pFlushTimer;
  // Rows made on a listing thread wait here until the list takes them in (CItemListFeed).
  std::shared_ptr<CItemRowQueue> m_pRowQueue;
};

class CQMItemView : public QWidget {
  Q_OBJECT

 public:
  explicit CQMItemView(QWidget* parent = nullptr);
  // Stores the list's column widths, order and sorting.
  ~CQMItemView() override;

  // Creates the list; the constructor calls it.
  CQMItemList* CreateGrid();
  // The first call sets the list up and restores the stored column state.
  void OnInitialUpdate();
  CQMItemList* List() const { return m_pList; }

  QString Caption() const { return m_strCaption; }
  // An empty text shows the stored caption; the text is stored and shown in the frame's
  // caption bar.
  void SetListCaption(const QString& text);
  void ResetListCaption();
  // Shows the caption of the listed folder and keeps its count to the rows the list's filter
  // shows, as the filter changes.
  void ShowFolderCaption(const QString& folderText);
  // The caption of a listed folder: "<folder>: <Item Count = n>", the folder's name as ShownName
  // shows it; with a filter that hides some of the folder's rows "<Item Count = shown of all>".
  static QString FolderCaption(const QString& folderText, int rowCount, int allRows = -1);

  // A click on a column header: the clicked column sorts ("Date/Time" by the date value),
  // descending when it is sorted ascending now, ascending otherwise.
  void OnColumnClick(int column);

  void SaveColumnState() const;
  bool RestoreColumnState();

  QString m_strCaption = QStringLiteral("Item List");
  QString m_strFolderText;  // the listed folder whose caption follows the filter
  CQMItemList* m_pList = nullptr;
  int m_bFirstUpdate = 1;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Without a stored layout, "From", "Subject" and "Date/Time" share the width left over once
  // the view first has its size.
  bool m_bShareWidth = false;
};
