/*
 * Wraps Qt widgets behind handle-style calls that other threads may make. TreeControl, StaticText
 * and ProgressBar do their widget work inside RunOnGuiThread, and OnGui carries a value out of it.
 * A tree item's handle is its QTreeWidgetItem pointer; TVI_ROOT, TVI_FIRST and TVI_LAST are
 * markers and never items. A cache of rows keeps sibling walks fast. GridControl keeps its rows
 * under a mutex that writers on any thread take. Only Refresh, run on the model's own thread,
 * tells the views what changed, so many writes turn into one notification.
 */
#include "platform/Controls.h"

#include "platform/PlainTextToolTip.h"
#include "platform/UiHooks.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// The item data and both image indexes are kept in user roles of column 0, so GetItemData and
// GetItemImage can read back exactly what was stored.
constexpr int kDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;
constexpr qint64 kCountRefreshMs = 50;

QTreeWidgetItem* ItemOf(HTREEITEM item) { return reinterpret_cast<QTreeWidgetItem*>(item); }
HTREEITEM HandleOf(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }
// A null handle and TVI_ROOT both mean the top level.
bool IsRootMarker(HTREEITEM item) { return item == nullptr || item == TVI_ROOT; }
// TVI_FIRST and TVI_LAST are insertion positions, never items. Any per-item call given one of them
// returns its failure value without touching the tree.
bool IsSpecial(HTREEITEM item) { return IsRootMarker(item) || item == TVI_FIRST || item == TVI_LAST; }

template <typename Result, typename Fn>
Result OnGui(Fn&& fn) {
  // The result is read as soon as RunOnGuiThread returns, so this helper depends on fn having run
  // by then.
  Result result{};
  RunOnGuiThread([&] { result = fn(); });
  return result;
}

}  // namespace

// ---- TreeControl ----

TreeControl::TreeControl(QTreeWidget* tree) : m_tree(tree) {}

void TreeControl::Attach(QTreeWidget* tree) {
  RunOnGuiThread([&] { m_tree = tree; });
}

void TreeControl::SetImageList(const QList<QIcon>& images) {
  RunOnGuiThread([&] { m_images = images; });
}

HTREEITEM TreeControl::InsertItem(const QString& text, int image, int selectedImage, HTREEITEM parent,
                                  HTREEITEM after) {
  return OnGui<HTREEITEM>([&]() -> HTREEITEM {
    // A parent of TVI_FIRST or TVI_LAST is refused, while null and TVI_ROOT insert at the top
    // level.
    if (!m_tree || (!IsRootMarker(parent) && IsSpecial(parent))) return nullptr;
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kImageRole, image);
    item->setData(0, kSelectedImageRole, selectedImage);
    // An image index outside the list leaves the item without an icon, but the index itself is
    // still stored for GetItemImage.
    if (image >= 0 && image < m_images.size()) item->setIcon(0, m_images[image]);
    QTreeWidgetItem* parentItem = IsRootMarker(parent) ? m_tree->invisibleRootItem() : ItemOf(parent);
    // The item goes at the end unless told otherwise. TVI_LAST, a null "after" and an "after" that
    // is not a child of this parent all append.
    int index = parentItem->childCount();
    if (after == TVI_FIRST) {
      index = 0;
    } else if (after && !IsSpecial(after)) {
      const int sibling = RowOf(parentItem, ItemOf(after));
      if (sibling >= 0) index = sibling + 1;
    }
    parentItem->insertChild(index, item);
    // Records the row the item was placed at, so a following walk can find it without a search.
    m_rowHints.insert(item, index);
    return HandleOf(item);
  });
}

bool TreeControl::DeleteItem(HTREEITEM item) {
  if (IsRootMarker(item)) {
    // Deleting the root marker empties the whole tree.
    DeleteAllItems();
    return true;
  }
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    if (!m_tree) return false;
    // The hint is dropped before the delete, because a new item may later be given the same
    // address.
    m_rowHints.remove(ItemOf(item));
    delete ItemOf(item);
    return true;
  });
}

void TreeControl::DeleteAllItems() {
  RunOnGuiThread([&] {
    if (m_tree) m_tree->clear();
    m_rowHints.clear();
  });
}

bool TreeControl::SetItemData(HTREEITEM item, quintptr data) {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    ItemOf(item)->setData(0, kDataRole, QVariant::fromValue<qulonglong>(data));
    return true;
  });
}

quintptr TreeControl::GetItemData(HTREEITEM item) const {
  if (IsSpecial(item)) return 0;
  // The data is stored as qulonglong, so any quintptr comes back unchanged. An item that never had
  // data set returns 0.
  return OnGui<quintptr>([&] { return static_cast<quintptr>(ItemOf(item)->data(0, kDataRole).toULongLong()); });
}

QString TreeControl::GetItemText(HTREEITEM item) const {
  if (IsSpecial(item)) return {};
  return OnGui<QString>([&] { return ItemOf(item)->text(0); });
}

bool TreeControl::SetItemText(HTREEITEM item, const QString& text) {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    ItemOf(item)->setText(0, text);
    return true;
  });
}

bool TreeControl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
  if (IsSpecial(item)) return false;
  RunOnGuiThread([&] {
    image = ItemOf(item)->data(0, kImageRole).toInt();
    selectedImage = ItemOf(item)->data(0, kSelectedImageRole).toInt();
  });
  return true;
}

bool TreeControl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    QTreeWidgetItem* it = ItemOf(item);
    it->setData(0, kImageRole, image);
    it->setData(0, kSelectedImageRole, selectedImage);
    // Unlike InsertItem, an index out of range here also clears the icon the item had.
    it->setIcon(0, image >= 0 && image < m_images.size() ? m_images[image] : QIcon());
    return true;
  });
}

HTREEITEM TreeControl::GetParentItem(HTREEITEM item) const {
  if (IsSpecial(item)) return nullptr;
  return OnGui<HTREEITEM>([&] { return HandleOf(ItemOf(item)->parent()); });
}

HTREEITEM TreeControl::GetChildItem(HTREEITEM item) const {
  // Asking for the children of the root gives the first top-level item, the same as GetRootItem.
  if (IsRootMarker(item)) return GetRootItem();
  if (IsSpecial(item)) return nullptr;
  return OnGui<HTREEITEM>([&] {
    QTreeWidgetItem* first = ItemOf(item)->child(0);
    if (first) m_rowHints.insert(first, 0);
    return HandleOf(first);
  });
}

HTREEITEM TreeControl::GetNextSiblingItem(HTREEITEM item) const {
  if (IsSpecial(item)) return nullptr;
  return OnGui<HTREEITEM>([&]() -> HTREEITEM {
    if (!m_tree) return nullptr;
    QTreeWidgetItem* it = ItemOf(item);
    // Top-level items have no parent(), so their siblings are looked up under the invisible root
    // item.
    QTreeWidgetItem* parent = it->parent() ? it->parent() : m_tree->invisibleRootItem();
    const int row = RowOf(parent, it);
    QTreeWidgetItem* next = row >= 0 ? parent->child(row + 1) : nullptr;
    // Storing the new item's row makes the next call's RowOf succeed on its first check. A full
    // walk with GetNextSiblingItem then stays linear instead of searching the children at each
    // step.
    if (next) m_rowHints.insert(next, row + 1);
    return HandleOf(next);
  });
}

HTREEITEM TreeControl::GetPrevSiblingItem(HTREEITEM item) const {
  if (IsSpecial(item)) return nullptr;
  return OnGui<HTREEITEM>([&]() -> HTREEITEM {
    if (!m_tree) return nullptr;
    QTreeWidgetItem* it = ItemOf(item);
    QTreeWidgetItem* parent = it->parent() ? it->parent() : m_tree->invisibleRootItem();
    const int index = RowOf(parent, it);
    // Returns null for the first child, and for an item not found under its parent (RowOf gives
    // -1).
    if (index <= 0) return nullptr;
    m_rowHints.insert(parent->child(index - 1), index - 1);
    return HandleOf(parent->child(index - 1));
  });
}

HTREEITEM TreeControl::GetChildAt(HTREEITEM parent, int index) const {
  if (!IsRootMarker(parent) && IsSpecial(parent)) return nullptr;
  return OnGui<HTREEITEM>([&]() -> HTREEITEM {
    if (!m_tree) return nullptr;
    QTreeWidgetItem* above = IsRootMarker(parent) ? m_tree->invisibleRootItem() : ItemOf(parent);
    // QTreeWidgetItem::child gives null for an index out of range, so no bounds check is needed
    // here.
    QTreeWidgetItem* child = above->child(index);
    if (child) m_rowHints.insert(child, index);
    return HandleOf(child);
  });
}

int TreeControl::RowOf(QTreeWidgetItem* parent, QTreeWidgetItem* item) const {
  // A hint is only a guess: items inserted or removed before it since move it, and a deleted
  // item's address may be taken by a new one. It is checked before it is used.
  const auto hint = m_rowHints.constFind(item);
  // Example: an item hinted at row 3 that now sits at row 5, after two inserts before it. child(3)
  // is not that item, so the search below finds 5 and stores it as the new hint.
  if (hint != m_rowHints.cend() && *hint < parent->childCount() && parent->child(*hint) == item) return *hint;
  const int row = parent->indexOfChild(item);
  if (row >= 0) m_rowHints.insert(item, row);
  return row;
}

HTREEITEM TreeControl::GetRootItem() const {
  return OnGui<HTREEITEM>([&]() -> HTREEITEM {
    QTreeWidgetItem* first = m_tree ? m_tree->topLevelItem(0) : nullptr;
    if (first) m_rowHints.insert(first, 0);
    return HandleOf(first);
  });
}

bool TreeControl::ItemHasChildren(HTREEITEM item) const {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    QTreeWidgetItem* it = ItemOf(item);
    // An item counts as having children if it has real children, or if it was marked by
    // SetHasChildrenIndicator before its children were added.
    return it->childCount() > 0 || it->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
  });
}

void TreeControl::SetHasChildrenIndicator(HTREEITEM item, bool hasChildren) {
  if (IsSpecial(item)) return;
  RunOnGuiThread([&] {
    ItemOf(item)->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator
                                                      : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  });
}

bool TreeControl::Expand(HTREEITEM item, int code) {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    QTreeWidgetItem* it = ItemOf(item);
    // Any code other than the three recognised ones returns false and changes nothing.
    if (code == TVE_EXPAND) it->setExpanded(true);
    else if (code == TVE_COLLAPSE) it->setExpanded(false);
    else if (code == TVE_TOGGLE) it->setExpanded(!it->isExpanded());
    else return false;
    return true;
  });
}

bool TreeControl::IsExpanded(HTREEITEM item) const {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] { return ItemOf(item)->isExpanded(); });
}

bool TreeControl::SelectItem(HTREEITEM item) {
  // A null handle is let through on purpose: it clears both the current item and the selection.
  // The other markers are refused.
  if (item != nullptr && IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    if (!m_tree) return false;
    if (!item) {
      m_tree->setCurrentItem(nullptr);
      m_tree->clearSelection();
    } else {
      m_tree->setCurrentItem(ItemOf(item));
    }
    return true;
  });
}

HTREEITEM TreeControl::GetSelectedItem() const {
  return OnGui<HTREEITEM>([&]() -> HTREEITEM { return m_tree ? HandleOf(m_tree->currentItem()) : nullptr; });
}

bool TreeControl::GetCheck(HTREEITEM item) const {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] { return ItemOf(item)->checkState(0) == Qt::Checked; });
}

bool TreeControl::SetCheck(HTREEITEM item, bool checked) {
  if (IsSpecial(item)) return false;
  return OnGui<bool>([&] {
    ItemOf(item)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    return true;
  });
}

int TreeControl::GetCount() const {
  return OnGui<int>([&] {
    if (!m_tree) return 0;
    int count = 0;
    // The iterator visits every item at every depth, collapsed or not, so this counts the whole
    // tree and not only the top level.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) ++count;
    return count;
  });
}

// ---- StaticText ----

StaticText::StaticText(QLabel* label) : m_label(label) {
  // Switched to plain text here as in Attach, so no text can be read as rich text.
  if (m_label) m_label->setTextFormat(Qt::PlainText);
}

void StaticText::Attach(QLabel* label) {
  RunOnGuiThread([&] {
    m_label = label;
    // Shows names read from damaged files: plain text only.
    if (m_label) m_label->setTextFormat(Qt::PlainText);
  });
}

void StaticText::SetWindowText(const QString& text) {
  RunOnGuiThread([&] {
    if (m_label) m_label->setText(text);
  });
}

QString StaticText::GetWindowText() const {
  return OnGui<QString>([&] { return m_label ? m_label->text() : QString(); });
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(QProgressBar* bar) : m_bar(bar) {}

void ProgressBar::Attach(QProgressBar* bar) {
  RunOnGuiThread([&] { m_bar = bar; });
}

void ProgressBar::SetRange32(int lower, int upper) {
  RunOnGuiThread([&] {
    if (m_bar) m_bar->setRange(lower, upper);
  });
}

int ProgressBar::SetPos(int pos) {
  return OnGui<int>([&] {
    if (!m_bar) return 0;
    // A QProgressBar that was reset reports minimum()-1 as its value. That is returned as minimum,
    // so the "previous position" always lies inside the range.
    const int previous = m_bar->value() < m_bar->minimum() ? m_bar->minimum() : m_bar->value();
    m_bar->setValue(qBound(m_bar->minimum(), pos, m_bar->maximum()));
    return previous;
  });
}

int ProgressBar::GetPos() const {
  return OnGui<int>([&] {
    if (!m_bar) return 0;
    return m_bar->value() < m_bar->minimum() ? m_bar->minimum() : m_bar->value();
  });
}

int ProgressBar::SetStep(int step) {
  return OnGui<int>([&] {
    const int previous = m_step;
    // The step lives in this wrapper, not in the QProgressBar, and only StepIt uses it.
    m_step = step;
    return previous;
  });
}

int ProgressBar::OffsetPos(int delta) {
  return OnGui<int>([&] {
    if (!m_bar) return 0;
    const int previous = m_bar->value() < m_bar->minimum() ? m_bar->minimum() : m_bar->value();
    m_bar->setValue(qBound(m_bar->minimum(), previous + delta, m_bar->maximum()));
    return previous;
  });
}

int ProgressBar::StepIt() {
  return OnGui<int>([&] {
    if (!m_bar) return 0;
    const int previous = m_bar->value() < m_bar->minimum() ? m_bar->minimum() : m_bar->value();
    int next = previous + m_step;
    // Stepping past the maximum wraps around by the overshoot. With range 0..100, value 95 and
    // step 10, next is 105, which becomes 0 + 5 = 5. qBound below covers a step larger than the
    // whole range.
    if (next > m_bar->maximum()) next = m_bar->minimum() + (next - m_bar->maximum());
    m_bar->setValue(qBound(m_bar->minimum(), next, m_bar->maximum()));
    return previous;
  });
}

// ---- GridControl ----

GridControl::GridControl(QObject* parent) : QAbstractTableModel(parent), m_countTimer(this) {
  // The timer runs once per delayed count refresh and calls Refresh when it fires;
  // ScheduleCountRefresh starts it with the time left to wait.
  m_countTimer.setSingleShot(true);
  connect(&m_countTimer, &QTimer::timeout, this, &GridControl::Refresh);
}

void GridControl::SetColumns(const QStringList& headers) {
  {
    std::lock_guard lock(m_mutex);
    m_headers = headers;
    // Every row is cut or padded to the new header count, so cells past it are lost. Rows then all
    // share one width, which is why m_widestRow can be set without a scan.
    for (Row& row : m_rows) row.cells.resize(headers.size());
    m_widestRow = m_rows.empty() ? 0 : static_cast<int>(headers.size());
  }
  ScheduleRefresh();
}

int GridControl::GetColumnCount() const {
  std::lock_guard lock(m_mutex);
  return m_headers.size();
}

int GridControl::GetRowCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_rows.size());
}

int GridControl::AddRow(const QStringList& cells) {
  int index;
  {
    std::lock_guard lock(m_mutex);
    Row row;
    // A row with more cells than headers keeps them all. With 3 headers and 5 cells the grid shows
    // 5 columns, and the last two have no header text.
    row.cells.resize(qMax<qsizetype>(m_headers.size(), cells.size()));
    for (int i = 0; i < cells.size(); ++i) row.cells[i].text = cells[i];
    m_widestRow = qMax(m_widestRow, static_cast<int>(row.cells.size()));
    m_rows.push_back(std::move(row));
    index = static_cast<int>(m_rows.size()) - 1;
  }
  ScheduleRefresh();
  return index;
}

bool GridControl::RemoveRow(int row) {
  {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
    // The width is only scanned again when the removed row was one of the widest; removing a
    // narrower row cannot change the maximum.
    const bool widest = static_cast<int>(m_rows[row].cells.size()) == m_widestRow;
    m_rows.erase(m_rows.begin() + row);
    if (widest) {
      m_widestRow = 0;
      for (const Row& r : m_rows) m_widestRow = qMax(m_widestRow, static_cast<int>(r.cells.size()));
    }
  }
  ScheduleRefresh();
  return true;
}

void GridControl::RemoveAll() {
  {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    m_widestRow = 0;
  }
  ScheduleRefresh();
}

bool GridControl::SetCellText(int row, int column, const QString& text) {
  {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0) return false;
    auto& cells = m_rows[row].cells;
    if (column >= static_cast<int>(cells.size())) {
      cells.resize(column + 1);
      m_widestRow = qMax(m_widestRow, column + 1);
    }
    cells[column].text = text;
  }
  ScheduleRefresh();
  return true;
}

QString GridControl::GetCellText(int row, int column) const {
  std::lock_guard lock(m_mutex);
  if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0) return {};
  const auto& cells = m_rows[row].cells;
  return column < static_cast<int>(cells.size()) ? cells[column].text : QString();
}

qint64 GridControl::IncrementCell(int row, int column, qint64 delta) {
  qint64 value = 0;
  {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0) return 0;
    auto& cells = m_rows[row].cells;
    if (column >= static_cast<int>(cells.size())) {
      cells.resize(column + 1);
      m_widestRow = qMax(m_widestRow, column + 1);
    }
    // Text that is not a number parses as 0, so the first increment of an empty cell gives delta.
    value = cells[column].text.toLongLong() + delta;
    cells[column].text = QString::number(value);
  }
  // Counts use the throttled refresh, unlike the other writers.
  ScheduleCountRefresh();
  return value;
}

bool GridControl::SetRowColors(int row, const QColor& background, const QColor& text) {
  {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
    m_rows[row].background = background;
    m_rows[row].foreground = text;
  }
  ScheduleRefresh();
  return true;
}

bool GridControl::SetCellColors(int row, int column, const QColor& background, const QColor& text) {
  {
    std::lock_guard lock(m_mutex);
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0) return false;
    auto& cells = m_rows[row].cells;
    if (column >= static_cast<int>(cells.size())) {
      cells.resize(column + 1);
      m_widestRow = qMax(m_widestRow, column + 1);
    }
    cells[column].background = background;
    cells[column].foreground = text;
  }
  ScheduleRefresh();
  return true;
}

QColor GridControl::GetRowBackground(int row) const {
  std::lock_guard lock(m_mutex);
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return {};
  return m_rows[row].background;
}

bool GridControl::SetRowData(int row, quintptr data) {
  std::lock_guard lock(m_mutex);
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return false;
  // No refresh follows, because row data is not shown in any role.
  m_rows[row].data = data;
  return true;
}

quintptr GridControl::GetRowData(int row) const {
  std::lock_guard lock(m_mutex);
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return 0;
  return m_rows[row].data;
}

// The views see the counts Refresh last announced, not m_rows itself. Rows that other threads add
// or remove stay out of sight until Refresh sends the matching insert or remove signals.
int GridControl::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shownRows; }

int GridControl::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shownColumns; }

QVariant GridControl::data(const QModelIndex& index, int role) const {
  std::lock_guard lock(m_mutex);
  const int row = index.row(), column = index.column();
  // Rows may have been removed under the mutex before Refresh has announced it, so a row the view
  // still shows can be missing here. It then shows as empty.
  if (!index.isValid() || row >= static_cast<int>(m_rows.size())) return {};
  const Row& r = m_rows[row];
  const Cell* cell = column < static_cast<int>(r.cells.size()) ? &r.cells[column] : nullptr;
  switch (role) {
    case Qt::DisplayRole: return cell ? cell->text : QString();
    // A text wider than its column (a refusal's reason, a long folder path) is read whole here.
    case Qt::ToolTipRole: return cell && !cell->text.isEmpty() ? QVariant(PlainTextToolTip(cell->text)) : QVariant();
    case Qt::BackgroundRole: {
      // A cell's own colour wins over its row's colour. An invalid colour returns no value, which
      // leaves the view's default.
      const QColor color = cell && cell->background.isValid() ? cell->background : r.background;
      return color.isValid() ? QVariant(color) : QVariant();
    }
    case Qt::ForegroundRole: {
      const QColor color = cell && cell->foreground.isValid() ? cell->foreground : r.foreground;
      return color.isValid() ? QVariant(color) : QVariant();
    }
    default: return {};
  }
}

QVariant GridControl::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  std::lock_guard lock(m_mutex);
  // Columns added by wide rows beyond the headers get no header text.
  return section < m_headers.size() ? QVariant(m_headers[section]) : QVariant();
}

void GridControl::ScheduleRefresh() {
  // On the GUI thread, and in the model's own thread, the views can be told at once.
  if (IsGuiThread() && thread() == QThread::currentThread()) {
    Refresh();
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // One queued Refresh is enough for any number of writes before it runs, because it reads the
    // current state. The flag is cleared inside Refresh under the mutex.
    if (m_refreshPending) return;
    m_refreshPending = true;
  }
  QMetaObject::invokeMethod(this, &GridControl::Refresh, Qt::QueuedConnection);
}

void GridControl::ScheduleCountRefresh() {
  if (IsGuiThread() && thread() == QThread::currentThread()) {
    Refresh();
    return;
  }
  {
    std::lock_guard lock(m_mutex);
    // A pending full refresh already covers the new count. Further counts are also dropped while a
    // count refresh waits, since the flag stays set until Refresh clears it.
    if (m_refreshPending || m_countRefreshPending) return;
    m_countRefreshPending = true;
  }
  // Counts that other threads advance are shown at most every kCountRefreshMs: a job's writers
  // count thousands of items a second, and every refresh has the views lay the grid out again.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Runs on the model's thread. Example: if the last refresh was 20 ms ago, the timer starts
        // for the remaining 30 ms. If there has never been a refresh, or 50 ms have passed, it
        // refreshes now.
        const qint64 wait = m_sinceRefresh.isValid() ? kCountRefreshMs - m_sinceRefresh.elapsed() : 0;
        if (wait <= 0) Refresh();
        else if (!m_countTimer.isActive()) m_countTimer.start(static_cast<int>(wait));
      },
      Qt::QueuedConnection);
}

void GridControl::Refresh() {
  // Restarting the clock and stopping the timer here means any path to Refresh, immediate or
  // queued, resets the count throttle.
  m_sinceRefresh.start();
  m_countTimer.stop();
  int rows, columns;
  {
    std::lock_guard lock(m_mutex);
    m_refreshPending = m_countRefreshPending = false;
    rows = static_cast<int>(m_rows.size());
    columns = qMax(static_cast<int>(m_headers.size()), m_widestRow);
  }
  // A change in the column count resets the model, so the views rebuild everything; the row count
  // is taken along, and no other signal is needed.
  if (columns != m_shownColumns) {
    beginResetModel();
    m_shownColumns = columns;
    m_shownRows = rows;
    endResetModel();
    return;
  }
  // Growth and shrinkage are announced at the end of the grid only. When RemoveRow(1) drops one of
  // three rows, row 2 is reported removed, and the dataChanged below repaints rows 0 and 1 with
  // their current contents.
  if (rows > m_shownRows) {
    beginInsertRows(QModelIndex(), m_shownRows, rows - 1);
    m_shownRows = rows;
    endInsertRows();
  } else if (rows < m_shownRows) {
    beginRemoveRows(QModelIndex(), rows, m_shownRows - 1);
    m_shownRows = rows;
    endRemoveRows();
  }
  // Which cells changed is not tracked, so every shown cell is reported changed.
  if (m_shownRows > 0 && m_shownColumns > 0)
    emit dataChanged(index(0, 0), index(m_shownRows - 1, m_shownColumns - 1));
  emit headerDataChanged(Qt::Horizontal, 0, qMax(0, m_shownColumns - 1));
}
