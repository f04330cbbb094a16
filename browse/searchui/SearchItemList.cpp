/*
 * Shows search results in a table backed by a standard item model. Each added row is copied into
 * m_rows, and the copy's address is stored on column 0 so GetRow can map a model row back to its
 * data. Per-column text filters from the filter header hide rows, and clicking a header sorts on
 * per-cell sort values and then filters again. Open, save and export act on the selected rows,
 * which are turned into save rows for LaunchListSave. While m_bActive is false, mouse, key, menu
 * and sort input is ignored.
 */
#include "browse/searchui/SearchItemList.h"

#include "browse/BrowseCommands.h"
#include "browse/BrowseImages.h"
#include "browse/ElidedTextToolTip.h"
#include "browse/ItemFilterHeader.h"
#include "platform/OleDateTime.h"
#include "platform/UiHooks.h"
#include "util/ShownNameDelegate.h"

#include <QDateTime>
#include <QLocale>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>

namespace {
// Custom roles: kSortRole holds the value sorting uses, such as lowercased text or a raw number.
// kRowRole holds the address of the row data owned by m_rows.
constexpr int kSortRole = Qt::UserRole + 1;
constexpr int kRowRole = Qt::UserRole + 2;
// Separates folder names inside m_strFolderPath. FolderName shows it as a backslash, so "Inbox",
// tag, "Sub" becomes "Inbox\Sub", and SelectedSaveRows splits on it.
const QString kFolderTag = QStringLiteral("<<QvFolderTag>>");
const QColor kMarkedColor(255, 0, 0);

// The sort value is kept apart from the display text, so the date column sorts by its day number
// and not by its text, which starts with the weekday name.
QStandardItem* Cell(const QString& text, const QVariant& sortValue) {
  auto* cell = new QStandardItem(text);
  cell->setData(sortValue, kSortRole);
  cell->setEditable(false);
  return cell;
}

// The image index is also the sort key. An index outside the image list, such as -1, leaves the
// cell blank.
QStandardItem* ImageCell(int image) {
  auto* cell = Cell(QString(), image);
  const QList<QIcon>& images = ItemRowImages();
  if (image >= 0 && image < images.size()) cell->setIcon(images.at(image));
  return cell;
}

// Zero, negative and NaN days give an empty cell; the negated comparison also catches NaN. The C
// locale keeps the weekday, month/day/year and AM/PM format the same for every user locale.
QString DateText(double days) {
  if (!(days > 0.0)) return QString();
  const QDateTime dt = OleDateTime(days).ToDateTime();
  return QLocale::c().toString(dt, QStringLiteral("ddd MM/dd/yyyy hh:mm AP"));
}
}  // namespace

QString ST_SEARCH_ROW::FolderName() const {
  QString name = m_strFolderPath;
  return name.replace(kFolderTag, QStringLiteral("\\"));
}

// Header clicks sort only while the list is active, so a running search cannot reorder rows under
// it.
CQMSearchItemList::CQMSearchItemList(QWidget* parent)
    : QTableView(parent), m_model(new QStandardItemModel(this)), m_pHeader(new CItemFilterHeader(this)) {
  setHorizontalHeader(m_pHeader);
  setModel(m_model);
  connect(m_pHeader, &CItemFilterHeader::FilterChanged, this, &CQMSearchItemList::SetColumnFilter);
  ShowCellsAsNames(this);
  InstallElidedTextToolTips(this);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (m_bActive) SortByColumn(column);
  });
}

CQMSearchItemList::~CQMSearchItemList() = default;

// A width of 0 hides a column. Columns 0 to 2 show a header image, and their title moves to the
// tooltip. Resetting m_filters to one empty string per column clears every earlier filter.
void CQMSearchItemList::SetupColumns() {
  static const struct {
    const char* text;
    int width;
  } kColumns[ST_SEARCH_ROW::kColumnCount] = {
      {"Importance", 20}, {"Icon", 20}, {"Attachment", 20}, {"From", 200},      {"Subject", 200},
      {"Date/Time", 200}, {"Icon", 0},  {"Icon", 0},        {"Icon", 0},        {"", 0},
      {"", 0},            {"Folder Name", 100},             {"Create Folder Name", 0}, {"ITEM_TREE_FOLDER", 0}};
  m_model->setColumnCount(ST_SEARCH_ROW::kColumnCount);
  const QList<QIcon>& headerImages = ItemHeaderImages();
  for (int i = 0; i < ST_SEARCH_ROW::kColumnCount; ++i) {
    auto* header = new QStandardItem(QString::fromLatin1(kColumns[i].text));
    // Maps columns to header images: Importance uses image 1, Icon uses image 0 and Attachment
    // uses image 2.
    const int image = i == 0 ? 1 : i == 1 ? 0 : i == 2 ? 2 : -1;
    if (image >= 0 && image < headerImages.size()) {
      header->setIcon(headerImages.at(image));
      header->setToolTip(header->text());
      header->setText(QString());
    }
    m_model->setHorizontalHeaderItem(i, header);
    if (kColumns[i].width == 0) setColumnHidden(i, true);
    else setColumnWidth(i, kColumns[i].width);
  }
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setStretchLastSection(false);
  for (int i : {3, 4, 5, 11}) horizontalHeader()->setSectionResizeMode(i, QHeaderView::Stretch);
  m_filters = QStringList(ST_SEARCH_ROW::kColumnCount, QString());
  m_pHeader->CreateFilterEdits();
}

// Out-of-range columns and unchanged text are ignored. Any real change filters every row again.
void CQMSearchItemList::SetColumnFilter(int column, const QString& text) {
  if (column < 0 || column >= m_filters.size() || m_filters[column] == text) return;
  m_filters[column] = text;
  ApplyFilter();
}

// Every non-empty filter must match, as a case-insensitive substring of the cell's display text.
// Image cells have empty text, so a filter on an image column hides every row.
bool CQMSearchItemList::RowPassesFilter(int index) const {
  for (int column = 0; column < m_filters.size(); ++column) {
    if (m_filters[column].isEmpty()) continue;
    if (!m_model->index(index, column).data().toString().contains(m_filters[column], Qt::CaseInsensitive))
      return false;
  }
  return true;
}

// Runs over all rows, hidden ones included, so clearing a filter shows its rows again.
void CQMSearchItemList::ApplyFilter() {
  for (int i = 0; i < GetRowCount(); ++i) {
    const bool hide = !RowPassesFilter(i);
    setRowHidden(i, hide);
    // A row the filter hides leaves the selection, so actions never reach what is not shown.
    if (hide && selectionModel()->isRowSelected(i, QModelIndex()))
      selectionModel()->select(m_model->index(i, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  }
}

int CQMSearchItemList::GetVisibleRowCount() const {
  int visible = 0;
  for (int i = 0; i < GetRowCount(); ++i)
    if (!isRowHidden(i)) ++visible;
  return visible;
}

// The copy is owned through a unique_ptr, so its address stays valid when m_rows grows. The cell
// order must match the column table in SetupColumns. A new row is hidden at once if the current
// filters reject it.
void CQMSearchItemList::AddRow(const ST_SEARCH_ROW& source) {
  m_rows.push_back(std::make_unique<ST_SEARCH_ROW>(source));
  const ST_SEARCH_ROW& row = *m_rows.back();
  const ST_ITEM_ROW& item = row.m_item;
  QList<QStandardItem*> cells;
  cells << ImageCell(item.m_nImportanceImage) << ImageCell(item.m_nIconImage) << ImageCell(item.m_nAttachmentImage)
        << Cell(item.m_strFrom, item.m_strFrom.toLower()) << Cell(item.m_strSubject, item.m_strSubject.toLower())
        << Cell(DateText(item.m_dDate), item.m_dDate)
        << Cell(QString::number(item.m_nLocator2), item.m_nLocator2)
        << Cell(QString::number(item.m_nLocator1), QVariant::fromValue<qulonglong>(item.m_nLocator1))
        << Cell(QString::number(item.m_nLocator3), QVariant::fromValue<qulonglong>(item.m_nLocator3))
        << Cell(QString::number(int(item.m_nMarker)), int(item.m_nMarker)) << Cell(QString(), QString())
        << Cell(row.FolderName(), row.FolderName().toLower()) << Cell(row.m_strFolderPath, row.m_strFolderPath)
        << Cell(QString::number(row.m_hFolder), QVariant::fromValue<qulonglong>(row.m_hFolder));
  cells.first()->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&row)), kRowRole);
  // Marked items are painted red in every column except the date-value column.
  if (item.IsMarked()) {
    for (int i = 0; i < cells.size(); ++i) {
      if (i != ST_ITEM_ROW::kDateValue) cells[i]->setForeground(kMarkedColor);
    }
  }
  m_model->appendRow(cells);
  if (!RowPassesFilter(m_model->rowCount() - 1)) setRowHidden(m_model->rowCount() - 1, true);
}

// Removes the model rows first, so no cell still refers to a row after m_rows frees it.
void CQMSearchItemList::RemoveAllRows() {
  m_model->removeRows(0, m_model->rowCount());
  m_rows.clear();
}

int CQMSearchItemList::GetRowCount() const { return m_model->rowCount(); }

// Returns null for an index with no cell, such as one past the last row.
const ST_SEARCH_ROW* CQMSearchItemList::GetRow(int index) const {
  const QStandardItem* cell = m_model->item(index, 0);
  return cell ? reinterpret_cast<const ST_SEARCH_ROW*>(cell->data(kRowRole).value<quintptr>()) : nullptr;
}

// Uses the visible row order, so after a sort this is the topmost selected row.
const ST_SEARCH_ROW* CQMSearchItemList::GetFirstSelectedRow() const {
  for (int i = 0; i < GetRowCount(); ++i) {
    if (!isRowHidden(i) && selectionModel()->isRowSelected(i, QModelIndex())) return GetRow(i);
  }
  return nullptr;
}

// Counts only visible selected rows; ApplyFilter normally deselects hidden rows anyway.
int CQMSearchItemList::CountSelectedRows() const {
  int selected = 0;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (!isRowHidden(index.row())) ++selected;
  return selected;
}

QColor CQMSearchItemList::RowTextColor(int index, int column) const {
  const QVariant brush = m_model->index(index, column).data(Qt::ForegroundRole);
  return brush.isValid() ? brush.value<QBrush>().color() : palette().color(QPalette::Text);
}

// Clicking the same column again switches between ascending and descending; a new column starts
// ascending. Sorting moves rows, so the filter is applied again to set which rows are hidden.
void CQMSearchItemList::SortByColumn(int column) {
  m_eSortOrder = (m_nSortColumn == column && m_eSortOrder == Qt::AscendingOrder) ? Qt::DescendingOrder
                                                                                  : Qt::AscendingOrder;
  m_nSortColumn = column;
  m_model->setSortRole(kSortRole);
  m_model->sort(column, m_eSortOrder);
  ApplyFilter();
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSortIndicator(column, m_eSortOrder);
}

void CQMSearchItemList::OpenSelectedItem() {
  if (!m_bActive) return;
  const ST_SEARCH_ROW* row = GetFirstSelectedRow();
  if (row && m_openItem) m_openItem(*row);
}

void CQMSearchItemList::SelectAllRows() {
  if (!m_bActive) return;
  QItemSelection rows;
  for (int i = 0; i < GetRowCount(); ++i)
    if (!isRowHidden(i)) rows.select(m_model->index(i, 0), m_model->index(i, ST_SEARCH_ROW::kColumnCount - 1));
  selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
}

std::unique_ptr<QMenu> CQMSearchItemList::CreateContextMenu() {
  // The item list's menu and rule: the item entries need a selected row, "Select All" a row
  // that is not selected yet.
  auto menu = std::make_unique<QMenu>(QStringLiteral("Item List"));
  const int selected = CountSelectedRows();
  const bool any = selected > 0;
  auto add = [](QMenu* m, const QString& text, UINT id, bool enabled) {
    QAction* action = m->addAction(text);
    action->setData(id);
    action->setEnabled(enabled);
  };
  add(menu.get(), QStringLiteral("Open Item"), ID_OPEN_ITEM, any);
  menu->addSeparator();
  add(menu.get(), QStringLiteral("Export in PST"), ID_EXPORT_PST, any);
  QMenu* save = menu->addMenu(QStringLiteral("Save Items in MSG/EML etc."));
  AddSaveTypeEntries(save, any);
  save->setEnabled(any);
  add(menu.get(), QStringLiteral("Save Attachments"), ID_SAVE_ATTACHMENTS, any);
  menu->addSeparator();
  // Enabled only when some visible row is unselected. With 3 of 5 visible rows selected it is
  // enabled; with no rows at all it is disabled.
  add(menu.get(), QStringLiteral("Select All"), ID_SELECT_ALL, selected != GetVisibleRowCount());
  return menu;
}

// Adds one entry per command from ID_SAVE_MSG to ID_SAVE_VCARD. The name array has seven entries,
// so that range must cover exactly seven consecutive ids.
void CQMSearchItemList::AddSaveTypeEntries(QMenu* menu, bool enabled) {
  const char* const kSaveTypes[] = {"MSG", "EML", "HTML", "RTF", "Cal", "VCal", "VCard"};
  for (UINT i = 0; i <= ID_SAVE_VCARD - ID_SAVE_MSG; ++i) {
    QAction* action = menu->addAction(QString::fromLatin1(kSaveTypes[i]));
    action->setData(ID_SAVE_MSG + i);
    action->setEnabled(enabled);
  }
}

// Commands arrive from the action data that CreateContextMenu set; any other id outside the save
// range does nothing.
void CQMSearchItemList::OnListMenuCommand(UINT command) {
  switch (command) {
    case ID_OPEN_ITEM: OpenSelectedItem(); break;
    case ID_SELECT_ALL: SelectAllRows(); break;
    case ID_SAVE_ATTACHMENTS: SaveSelectedAttachments(); break;
    case ID_EXPORT_PST: ExportSelectedToPST(); break;
    default:
      if (command >= ID_SAVE_MSG && command <= ID_SAVE_VCARD) SaveSelectedItems(command);
      break;
  }
}

// The PST path comes from the m_pstPathOf callback for the row's folder handle, or stays empty
// when no callback is set. SkipEmptyParts drops the empty piece before a leading tag.
std::vector<ST_SAVE_ROW> CQMSearchItemList::SelectedSaveRows() const {
  std::vector<ST_SAVE_ROW> rows;
  for (int i = 0; i < GetRowCount(); ++i) {
    const ST_SEARCH_ROW* row = selectionModel()->isRowSelected(i, QModelIndex()) ? GetRow(i) : nullptr;
    if (!row) continue;
    ST_SAVE_ROW save{row->m_item, m_pstPathOf ? m_pstPathOf(row->m_hFolder) : QString(), {}, true, row->m_hFolder};
    // The tagged path keeps every name one level (a tag inside a name was neutralised).
    for (const QString& name : row->m_strFolderPath.split(kFolderTag, Qt::SkipEmptyParts)) save.m_lstFolderPath << name;
    rows.push_back(std::move(save));
  }
  return rows;
}

void CQMSearchItemList::SaveSelectedItems(UINT command) { SaveSelectedItemsAs(SaveTypeOfCommand(command, ID_SAVE_MSG)); }

// An empty selection shows a prompt instead of starting a save.
void CQMSearchItemList::SaveSelectedItemsAs(int saveType) {
  std::vector<ST_SAVE_ROW> rows = SelectedSaveRows();
  if (rows.empty()) KitMessageBox(QStringLiteral("Please select at least one item from the list"), MB_OK);
  else LaunchListSave(ListSaveKind::Items, std::move(rows), saveType);
}

void CQMSearchItemList::SaveSelectedAttachments() {
  std::vector<ST_SAVE_ROW> rows = SelectedSaveRows();
  if (rows.empty()) KitMessageBox(QStringLiteral("Please select at least one item from the list"), MB_OK);
  else LaunchListSave(ListSaveKind::Attachments, std::move(rows), 0);
}

void CQMSearchItemList::ExportSelectedToPST() {
  if (!m_bActive) return;
  std::vector<ST_SAVE_ROW> rows = SelectedSaveRows();
  if (rows.empty()) KitMessageBox(QStringLiteral("Please select at least one item from the list"), MB_OK);
  else LaunchListSave(ListSaveKind::ExportInPst, std::move(rows), 0);
}

// The menu is built fresh each time, so its enabled states match the current selection; dismissing
// it runs nothing.
void CQMSearchItemList::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_bActive) return;
  std::unique_ptr<QMenu> menu = CreateContextMenu();
  if (QAction* chosen = menu->exec(event->globalPos())) OnListMenuCommand(chosen->data().toUInt());
}

// The selected item is opened before the view's default double-click handling runs.
void CQMSearchItemList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!m_bActive) return;
  OpenSelectedItem();
  QTableView::mouseDoubleClickEvent(event);
}

// While inactive, clicks do not reach the view, so the selection cannot change.
void CQMSearchItemList::mousePressEvent(QMouseEvent* event) {
  if (m_bActive) QTableView::mousePressEvent(event);
}

void CQMSearchItemList::keyPressEvent(QKeyEvent* event) {
  if (m_bActive) QTableView::keyPressEvent(event);
}
