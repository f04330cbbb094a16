#pragma once
// Thread-safe facades over the widgets that workers fill and write: callable from any thread;
// off the GUI thread each call runs synchronously on it.

#include <QColor>
#include <QElapsedTimer>
#include <QAbstractTableModel>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <mutex>
#include <vector>

using HTREEITEM = struct TreeItemTag*;
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(~quintptr(0) - 0xFFFF);
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(~quintptr(0) - 0xFFFE);
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(~quintptr(0) - 0xFFFD);

enum TreeExpandCode { TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3 };

class TreeControl {
 public:
  explicit TreeControl(QTreeWidget* tree = nullptr);
  void Attach(QTreeWidget* tree);
  QTreeWidget* Widget() const { return m_tree; }
  // Icons indexed by the image numbers of the items.
  void SetImageList(const QList<QIcon>& images);

  // parent TVI_ROOT (or nullptr) for a top-level item; after TVI_FIRST, TVI_LAST or a sibling.
  HTREEITEM InsertItem(const QString& text, int image = 0, int selectedImage = 0,
                       HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  bool DeleteItem(HTREEITEM item);  // TVI_ROOT deletes everything
  void DeleteAllItems();
  bool SetItemData(HTREEITEM item, quintptr data);
  quintptr GetItemData(HTREEITEM item) const;
  QString GetItemText(HTREEITEM item) const;
  bool SetItemText(HTREEITEM item, const QString& text);
  bool GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
  bool SetItemImage(HTREEITEM item, int image, int selectedImage);
  HTREEITEM GetParentItem(HTREEITEM item) const;
  HTREEITEM GetChildItem(HTREEITEM item) const;  // TVI_ROOT or nullptr: the first top-level item
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
  // The child at row index of parent (TVI_ROOT or nullptr: a top-level item), nullptr past the end.
  HTREEITEM GetChildAt(HTREEITEM parent, int index) const;
  HTREEITEM GetRootItem() const;
  bool ItemHasChildren(HTREEITEM item) const;
  // Shows the expand sign before children exist (folders filled when first expanded).
  void SetHasChildrenIndicator(HTREEITEM item, bool hasChildren);
  bool Expand(HTREEITEM item, int code = TVE_EXPAND);
  bool IsExpanded(HTREEITEM item) const;
  bool SelectItem(HTREEITEM item);
  HTREEITEM GetSelectedItem() const;
  bool GetCheck(HTREEITEM item) const;
  bool SetCheck(HTREEITEM item, bool checked);
  int GetCount() const;

 private:
  // The row of item under parent, found in O(1) for an item this control stepped to or looked up
  // before: QTreeWidgetItem only searches its parent's children for it, and a walk over N
  // siblings would cost N²/2. GUI thread only.
  int RowOf(QTreeWidgetItem* parent, QTreeWidgetItem* item) const;

  QPointer<QTreeWidget> m_tree;
  QList<QIcon> m_images;
  mutable QHash<const QTreeWidgetItem*, int> m_rowHints;
};

// A label that shows its text as plain text, never as markup.
class StaticText {
 public:
  explicit StaticText(QLabel* label = nullptr);
  void Attach(QLabel* label);
  QLabel* Widget() const { return m_label; }
  void SetWindowText(const QString& text);
  QString GetWindowText() const;

 private:
  QPointer<QLabel> m_label;
};

class ProgressBar {
 public:
  explicit ProgressBar(QProgressBar* bar = nullptr);
  void Attach(QProgressBar* bar);
  QProgressBar* Widget() const { return m_bar; }
  void SetRange32(int lower, int upper);
  int SetPos(int pos);  // returns the previous position
  int GetPos() const;
  int SetStep(int step);  // returns the previous step
  int StepIt();           // returns the previous position; wraps to the lower bound past the upper
  int OffsetPos(int delta);

 private:
  QPointer<QProgressBar> m_bar;
  int m_step = 10;
};

// A grid of text cells with row and cell colours that any number of threads update. The data
// is guarded by a mutex; views attached to the model refresh by a queued signal.
class GridControl : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit GridControl(QObject* parent = nullptr);

  void SetColumns(const QStringList& headers);
  int GetColumnCount() const;
  int GetRowCount() const;
  int AddRow(const QStringList& cells = {});  // returns the new row's index
  bool RemoveRow(int row);
  void RemoveAll();
  bool SetCellText(int row, int column, const QString& text);
  QString GetCellText(int row, int column) const;
  // Adds delta to the cell's number (an empty cell counts as 0); returns the new value.
  qint64 IncrementCell(int row, int column, qint64 delta = 1);
  bool SetRowColors(int row, const QColor& background, const QColor& text = QColor());
  bool SetCellColors(int row, int column, const QColor& background, const QColor& text = QColor());
  QColor GetRowBackground(int row) const;
  bool SetRowData(int row, quintptr data);
  quintptr GetRowData(int row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // Brings the attached views up to date (GUI thread).
  void Refresh();

 private:
  struct Cell {
    QString text;
    QColor background, foreground;
  };
  struct Row {
    std::vector<Cell> cells;
    QColor background, foreground;
    quintptr data = 0;
  };
  void ScheduleRefresh();
  void ScheduleCountRefresh();

  mutable std::mutex m_mutex;
  QStringList m_headers;
  std::vector<Row> m_rows;
  // The most cells any row has, kept as rows change so that a refresh does not walk every row.
  int m_widestRow = 0;
  // What the attached views currently show; changed only on the GUI thread in Refresh().
  int m_shownRows = 0;
  int m_shownColumns = 0;
  bool m_refreshPending = false;
  bool m_countRefreshPending = false;
  QElapsedTimer m_sinceRefresh;  // GUI thread only
  QTimer m_countTimer;
};
