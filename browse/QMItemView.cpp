#include "browse/QMItemView.h"

#include "browse/BrowseCommands.h"
#include "browse/BrowseFrame.h"
#include "browse/ElidedTextToolTip.h"
#include "browse/ItemFilterHeader.h"
#include "browse/ItemListFeed.h"
#include "browse/ItemListModel.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Settings.h"
#include "platform/UiHooks.h"
#include "util/ShownNameDelegate.h"
#include "util/TextHelpers.h"

#include <QContextMenuEvent>
#include <algorithm>
#include <QCursor>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Kept with the frame's workspace.
const QString kColumnStateSection = QStringLiteral("Pelinor Settings 20.12/ItemList");
const QString kColumnStateEntry = QStringLiteral("ColumnState");
const QString kSortColumnEntry = QStringLiteral("SortColumn");
const QString kSortAscendingEntry = QStringLiteral("SortAscending");

constexpr int kColumnWidths[ST_ITEM_ROW::kColumnCount] = {20, 20, 20, 200, 200, 200, 0, 0, 0, 0, 0};

constexpr int kMinSharedColumnWidth = 60;

const QString kSelectItemText = QStringLiteral("Please select at least one item from the list");

}  // namespace

CQMItemList::CQMItemList(QWidget* parent)
    : QTableView(parent),
      m_pModel(new CItemListModel(this)),
      m_pProxy(new CItemListProxy(this)),
      m_pHeader(new CItemFilterHeader(this)),
      m_pFlushTimer(new QTimer(this)),
      m_pRowQueue(std::make_shared<CItemRowQueue>()) {
  m_pFlushTimer->setSingleShot(true);
  connect(m_pFlushTimer, &QTimer::timeout, this, [this] { FlushRows(); });
  setObjectName(QStringLiteral("ItemList"));
  m_pProxy->setSourceModel(m_pModel);
  m_pHeader->setMinimumSectionSize(16);
  setHorizontalHeader(m_pHeader);
  setModel(m_pProxy);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setSortingEnabled(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  setIconSize(QSize(16, 16));
  ShowCellsAsNames(this);
  InstallElidedTextToolTips(this);
  connect(m_pHeader, &CItemFilterHeader::FilterChanged, m_pProxy, &CItemListProxy::SetColumnFilter);
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, m_pHeader,
          &CItemFilterHeader::PlaceFilterEdits, Qt::QueuedConnection);
  RegisterWindow();
}

CQMItemList::~CQMItemList() { UnregisterWindow(); }

LRESULT CQMItemList::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PST_ITEM:
      return OnPstItem(wParam, lParam);
    case WM_ITEM_ROWS:
      return OnItemRows(wParam, lParam);
    case WM_LIST_CONTEXT_MENU:
      ShowContextMenu(QCursor::pos());
      return 0;
    default:
      return 0;
  }
}

LRESULT CQMItemList::OnPstItem(WPARAM wParam, LPARAM lParam) {
  if (!IsPstItem(wParam, lParam)) return 0;
  const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
  m_pModel->AddRow(MakeItemRow(*header));
  // The first 39 rows the list ever receives are each laid out, then every 100th.
  ++m_nRowsCounted;
  if (!m_bLayoutEvery100) {
    AdjustLayout();
    if (m_nRowsCounted >= 40) {
      m_bLayoutEvery100 = 1;
      m_nRowsCounted = 0;
    }
  } else if (m_nRowsCounted >= 100) {
    AdjustLayout();
    m_nRowsCounted = 0;
  }
  return 0;
}

LRESULT CQMItemList::OnItemRows(WPARAM wParam, LPARAM lParam) {
  if (wParam == 0) {  // batches are taken, from this list's queue
    if (lParam) *reinterpret_cast<std::shared_ptr<CItemRowQueue>*>(lParam) = m_pRowQueue;
    return 1;
  }
  const bool first = m_pModel->TotalRows() == 0;
  for (ItemRowChunk& batch : m_pRowQueue->Take()) m_pModel->AddRows(std::move(batch));
  if (m_pModel->TotalRows() == 0) return 1;
  // The first rows show at once; later batches join at most every kFlushIntervalMs.
  if (first) {
    ++m_nLayouts;
    FlushRows();
  } else {
    AdjustLayout();
  }
  return 1;
}

void CQMItemList::AdjustLayout() {
  ++m_nLayouts;
  if (!m_lastFlush.isValid() || m_lastFlush.elapsed() >= kFlushIntervalMs)
    FlushRows();
  else if (!m_pFlushTimer->isActive())
    m_pFlushTimer->start(kFlushIntervalMs - static_cast<int>(m_lastFlush.elapsed()));
}

void CQMItemList::FlushRows() const {
  m_pFlushTimer->stop();
  // Rows joining a sorted list one by one each find their place and then remap every row shown
  // (the cost grows with both counts); a batch joins at the end instead and the whole list is
  // sorted again, selection and current row kept.
  const int waiting = m_pModel->TotalRows() - m_pModel->rowCount();
  if (m_pProxy->sortColumn() >= 0 && waiting > kSortedInsertRows) {
    m_pProxy->setDynamicSortFilter(false);
    m_pModel->Flush();
    m_pProxy->setDynamicSortFilter(true);  // sorts again
  } else {
    m_pModel->Flush();
  }
  m_lastFlush.start();
}

void CQMItemList::SetupColumns() {
  for (int column = 0; column < ST_ITEM_ROW::kColumnCount; ++column) {
    if (kColumnWidths[column] == 0) {
      setColumnHidden(column, true);
    } else {
      setColumnHidden(column, false);
      m_pHeader->resizeSection(column, kColumnWidths[column]);
    }
  }
  for (int column = ST_ITEM_ROW::kImportance; column <= ST_ITEM_ROW::kAttachment; ++column)
    m_pHeader->setSectionResizeMode(column, QHeaderView::Fixed);
  m_pHeader->setStretchLastSection(false);
  m_pHeader->CreateFilterEdits();
  viewport()->update();
}

int CQMItemList::GetRowCount() const {
  FlushRows();
  return m_pProxy->rowCount();
}

int CQMItemList::GetAllRowCount() const {
  FlushRows();
  return m_pModel->rowCount();
}

const ST_ITEM_ROW* CQMItemList::GetRowAt(int position) const {
  FlushRows();
  const QModelIndex index = m_pProxy->mapToSource(m_pProxy->index(position, 0));
  return index.isValid() ? m_pModel->RowAt(index.row()) : nullptr;
}

std::vector<std::pair<int, int>> CQMItemList::SelectedRowSpans() const {
  std::vector<std::pair<int, int>> spans;
  if (!selectionModel()) return spans;
  const QItemSelection selection = selectionModel()->selection();
  spans.reserve(std::size_t(selection.size()));
  for (const QItemSelectionRange& range : selection) spans.emplace_back(range.top(), range.bottom());
  std::sort(spans.begin(), spans.end());
  std::size_t kept = 0;
  for (const auto& span : spans) {
    if (kept > 0 && span.first <= spans[kept - 1].second + 1)
      spans[kept - 1].second = std::max(spans[kept - 1].second, span.second);
    else
      spans[kept++] = span;
  }
  spans.resize(kept);
  return spans;
}

const ST_ITEM_ROW* CQMItemList::GetFirstSelectedRow() const {
  const std::vector<std::pair<int, int>> spans = SelectedRowSpans();
  return spans.empty() ? nullptr : GetRowAt(spans.front().first);
}

int CQMItemList::CountSelectedRows(int& selected) const {
  selected = 0;
  for (const auto& [top, bottom] : SelectedRowSpans()) selected += bottom - top + 1;
  return GetRowCount();
}

void CQMItemList::SetLostNote(const ST_ITEM_ROW& item, const QString& note) {
  m_pModel->SetLostNote(item.m_nLocator1, item.m_nLocator2, item.m_nLocator3, note);
}

void CQMItemList::RemoveAllRows() {
  m_pFlushTimer->stop();
  m_pRowQueue->Take();  // rows of a listing that were not taken in yet go too
  m_pModel->RemoveAll();
  m_pPreviewedRow = nullptr;
}

void CQMItemList::PreviewSelection() {
  const ST_ITEM_ROW* row = GetFirstSelectedRow();
  CBrowseFrame* frame = BrowseFrame();
  if (!row) {
    if (frame) frame->PreviewItem(nullptr);
    m_pPreviewedRow = nullptr;
  } else if (row != m_pPreviewedRow) {
    if (frame) frame->PreviewItem(row);
    m_pPreviewedRow = row;
  }
}

void CQMItemList::SelectFirstRow() {
  if (GetRowCount() > 0) {
    AdjustLayout();
    selectRow(0);
    scrollToTop();
  }
  PreviewSelection();
}

void CQMItemList::SelectAllRows() {
  FlushRows();
  selectAll();
}

void CQMItemList::OpenSelectedItem() {
  const ST_ITEM_ROW* row = GetFirstSelectedRow();
  if (!row) return;
  if (CBrowseFrame* frame = BrowseFrame()) frame->OpenListItem(row);
}

bool CQMItemList::RequireSelection() const {
  if (GetFirstSelectedRow()) return true;
  KitMessageBox(kSelectItemText, MB_OK);
  return false;
}

void CQMItemList::ExportSelectedToPST() {
  if (RequireSelection()) LaunchListSave(ListSaveKind::ExportInPst, SelectedSaveRows(), 0);
}

std::vector<ST_SAVE_ROW> CQMItemList::SelectedSaveRows() const {
  std::vector<ST_SAVE_ROW> rows;
  if (!selectionModel()) return rows;
  QList<int> positions;
  for (const QModelIndex& index : selectionModel()->selectedRows()) positions << index.row();
  std::sort(positions.begin(), positions.end());
  for (int position : positions)
    if (const ST_ITEM_ROW* row = GetRowAt(position)) rows.push_back(ST_SAVE_ROW{*row, QString(), {}, false});
  return rows;
}

void CQMItemList::SaveSelectedItems(UINT command) {
  if (RequireSelection()) LaunchListSave(ListSaveKind::Items, SelectedSaveRows(), SaveTypeOfCommand(command, ID_LIST_SAVE_MSG));
}

void CQMItemList::SaveSelectedAttachments() {
  if (RequireSelection()) LaunchListSave(ListSaveKind::Attachments, SelectedSaveRows(), 0);
}

void CQMItemList::SortByColumn(int column, bool ascending) {
  m_nSortColumn = column;
  m_bSortAscending = ascending;
  const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
  FlushRows();
  m_pProxy->sort(column, order);
  if (column < 0) {
    m_pHeader->setSortIndicatorShown(false);
    return;
  }
  // The date value sorts for the visible "Date/Time" column.
  m_pHeader->setSortIndicatorShown(true);
  m_pHeader->setSortIndicator(column == ST_ITEM_ROW::kDateValue ? ST_ITEM_ROW::kDateTime : column, order);
}

std::unique_ptr<QMenu> CQMItemList::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(QStringLiteral("Item List"), this);
  auto add = [](QMenu* m, const char* text, UINT command) {
    QAction* action = m->addAction(QString::fromUtf8(text));
    action->setData(command);
    return action;
  };
  int selected = 0;
  const int rows = CountSelectedRows(selected);
  const bool any = selected > 0;

  add(menu.get(), "Open Item", ID_LIST_OPEN_ITEM)->setEnabled(any);
  menu->addSeparator();
  add(menu.get(), "Export in PST", ID_LIST_EXPORT_PST)->setEnabled(any);
  QMenu* save = menu->addMenu(QStringLiteral("Save Items in MSG/EML etc."));
  const std::pair<const char*, UINT> kSaves[] = {
      {"MSG", ID_LIST_SAVE_MSG}, {"EML", ID_LIST_SAVE_EML},   {"HTML", ID_LIST_SAVE_HTML},
      {"RTF", ID_LIST_SAVE_RTF}, {"Cal", ID_LIST_SAVE_CAL},   {"VCal", ID_LIST_SAVE_VCAL},
      {"VCard", ID_LIST_SAVE_VCARD}};
  for (const auto& [text, command] : kSaves) add(save, text, command)->setEnabled(any);
  add(menu.get(), "Save Attachments", ID_LIST_SAVE_ATTACHMENTS)->setEnabled(any);
  menu->addSeparator();
  add(menu.get(), "Select All", ID_LIST_SELECT_ALL)->setEnabled(selected != rows);
  return menu;
}

void CQMItemList::ShowContextMenu(const QPoint& globalPos) {
  std::unique_ptr<QMenu> menu = CreateContextMenu();
  QAction* chosen = menu->exec(globalPos);
  const UINT command = chosen ? chosen->data().toUInt() : 0;
  menu.reset();
  if (command) OnListCommand(command);
}

void CQMItemList::OnListCommand(UINT command) {
  switch (command) {
    case ID_LIST_OPEN_ITEM: OpenSelectedItem(); break;
    case ID_LIST_SELECT_ALL: SelectAllRows(); break;
    case ID_LIST_EXPORT_PST: ExportSelectedToPST(); break;
    case ID_LIST_SAVE_ATTACHMENTS: SaveSelectedAttachments(); break;
    default:
      if (command >= ID_LIST_SAVE_MSG && command <= ID_LIST_SAVE_VCARD) SaveSelectedItems(command);
      break;
  }
}

void CQMItemList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) PreviewSelection();
  const bool right = event->button() == Qt::RightButton;
  QTableView::mouseReleaseEvent(event);
  if (right) PostMessage(GetSafeHwnd(), WM_LIST_CONTEXT_MENU, 0, 0);
}

void CQMItemList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) OpenSelectedItem();
  QTableView::mouseDoubleClickEvent(event);
}

void CQMItemList::keyReleaseEvent(QKeyEvent* event) {
  PreviewSelection();
  QTableView::keyReleaseEvent(event);
}

void CQMItemList::contextMenuEvent(QContextMenuEvent* event) {
  // The mouse's menu comes from the right-button release; the keyboard's is shown here.
  if (event->reason() == QContextMenuEvent::Keyboard) PostMessage(GetSafeHwnd(), WM_LIST_CONTEXT_MENU, 0, 0);
  event->accept();
}

CQMItemView::CQMItemView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ItemView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(CreateGrid());
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionClicked, this, &CQMItemView::OnColumnClick);
  // Connected after the list's own filter: the count is taken once the rows are filtered.
  connect(m_pList->FilterHeader(), &CItemFilterHeader::FilterChanged, this, [this] {
    if (!m_strFolderText.isEmpty()) ShowFolderCaption(m_strFolderText);
  });
}

CQMItemView::~CQMItemView() {
  if (!m_bFirstUpdate) SaveColumnState();
}

CQMItemList* CQMItemView::CreateGrid() {
  m_pList = new CQMItemList(this);
  return m_pList;
}

void CQMItemView::OnInitialUpdate() {
  if (!m_bFirstUpdate) return;
  m_bFirstUpdate = 0;
  m_pList->SetupColumns();
  m_bShareWidth = !RestoreColumnState();
  if (m_bShareWidth && width() > 0 && isVisible()) resizeEvent(nullptr);
}

void CQMItemView::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (width() <= 0 || !m_pList) return;
  QHeaderView* header = m_pList->horizontalHeader();
  // The list fills the view; its own geometry may not follow until the layout runs.
  const int extra = width() - 2 * m_pList->frameWidth() -
                    m_pList->verticalScrollBar()->sizeHint().width() - header->length();
  const int shared[] = {ST_ITEM_ROW::kFrom, ST_ITEM_ROW::kSubject, ST_ITEM_ROW::kDateTime};
  if (m_bShareWidth) {
    m_bShareWidth = false;
    if (extra > 0)
      for (int column : shared) header->resizeSection(column, header->sectionSize(column) + extra / 3);
    return;
  }
  // From, Subject and Date/Time give up width, in proportion, when the view becomes too narrow
  // for them, so that the date stays on screen.
  if (extra >= 0) return;
  int sharedWidth = 0;
  for (int column : shared)
    if (!header->isSectionHidden(column)) sharedWidth += header->sectionSize(column);
  if (sharedWidth <= 0) return;
  const int target = qMax(sharedWidth + extra, 3 * kMinSharedColumnWidth);
  for (int column : shared)
    if (!header->isSectionHidden(column))
      header->resizeSection(column, qMax(kMinSharedColumnWidth, header->sectionSize(column) * target / sharedWidth));
}

void CQMItemView::SetListCaption(const QString& text) {
  const QString caption = text.isEmpty() ? m_strCaption : text;
  m_strCaption = caption;
  if (CBrowseFrame* frame = BrowseFrame()) frame->SetCaptionText(caption);
}

void CQMItemView::ResetListCaption() {
  m_strCaption = QStringLiteral("Item List");
  m_strFolderText.clear();
}

void CQMItemView::ShowFolderCaption(const QString& folderText) {
  m_strFolderText = folderText;
  SetListCaption(FolderCaption(folderText, m_pList->GetRowCount(), m_pList->GetAllRowCount()));
}

QString CQMItemView::FolderCaption(const QString& folderText, int rowCount, int allRows) {
  const QString count = allRows >= 0 && allRows != rowCount
                            ? QStringLiteral("%1 of %2").arg(rowCount).arg(allRows)
                            : QString::number(rowCount);
  return ShownName(folderText) + QStringLiteral(": <Item Count = ") + count + QLatin1Char('>');
}

void CQMItemView::OnColumnClick(int column) {
  const int sortColumn = column == ST_ITEM_ROW::kDateTime ? ST_ITEM_ROW::kDateValue : column;
  const bool ascendingNow = m_pList->SortColumn() == sortColumn && m_pList->SortAscending();
  m_pList->SortByColumn(sortColumn, !ascendingNow);
}

void CQMItemView::SaveColumnState() const {
  AppSettings settings;
  settings.WriteProfileBinary(kColumnStateSection, kColumnStateEntry,
                              m_pList->horizontalHeader()->saveState());
  settings.WriteProfileInt(kColumnStateSection, kSortColumnEntry, m_pList->SortColumn());
  settings.WriteProfileInt(kColumnStateSection, kSortAscendingEntry, m_pList->SortAscending() ? 1 : 0);
}

bool CQMItemView::RestoreColumnState() {
  AppSettings settings;
  const QByteArray state = settings.GetProfileBinary(kColumnStateSection, kColumnStateEntry);
  if (state.isEmpty() || !m_pList->horizontalHeader()->restoreState(state)) return false;
  // Hidden cells stay hidden whatever the stored state says.
  for (int column = ST_ITEM_ROW::kLocator2; column < ST_ITEM_ROW::kColumnCount; ++column)
    m_pList->setColumnHidden(column, true);
  const int sortColumn = settings.GetProfileInt(kColumnStateSection, kSortColumnEntry, -1);
  if (sortColumn >= 0 && sortColumn < ST_ITEM_ROW::kColumnCount)
    m_pList->SortByColumn(sortColumn, settings.GetProfileInt(kColumnStateSection, kSortAscendingEntry, 1) != 0);
  m_pList->FilterHeader()->PlaceFilterEdits();
  return true;
}
