#include "browse/ItemListModel.h"

#include "browse/BrowseImages.h"
#include "platform/PlainTextToolTip.h"

#include <QBrush>
#include <QColor>

namespace {

QVariant CellValue(const ST_ITEM_ROW& row, int column) {
  switch (column) {
    case ST_ITEM_ROW::kImportance: return int(row.m_nImportanceImage);
    case ST_ITEM_ROW::kIcon: return int(row.m_nIconImage);
    case ST_ITEM_ROW::kAttachment: return int(row.m_nAttachmentImage);
    case ST_ITEM_ROW::kFrom: return row.m_strFrom;
    case ST_ITEM_ROW::kSubject: return row.m_strSubject;
    case ST_ITEM_ROW::kDateTime: return row.DateText();
    case ST_ITEM_ROW::kLocator2: return row.m_nLocator2;
    case ST_ITEM_ROW::kLocator1: return QVariant::fromValue<qulonglong>(row.m_nLocator1);
    case ST_ITEM_ROW::kLocator3: return QVariant::fromValue<qulonglong>(row.m_nLocator3);
    case ST_ITEM_ROW::kMarker: return int(row.m_nMarker);
    case ST_ITEM_ROW::kDateValue: return row.m_dDate;
    default: return {};
  }
}

QString CellText(const ST_ITEM_ROW& row, int column) {
  switch (column) {
    case ST_ITEM_ROW::kFrom: return row.m_strFrom;
    case ST_ITEM_ROW::kSubject: return row.m_strSubject;
    case ST_ITEM_ROW::kDateTime: return row.DateText();
    case ST_ITEM_ROW::kLocator2: return QString::number(row.m_nLocator2);
    case ST_ITEM_ROW::kMarker: return QString::number(int(row.m_nMarker));
    case ST_ITEM_ROW::kDateValue: return QString::number(row.m_dDate);
    default: return QString();  // image cells and the 64-bit locators show no text
  }
}

}  // namespace

CItemListModel::CItemListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString CItemListModel::ColumnHeader(int column) {
  static const char* const kHeaders[ST_ITEM_ROW::kColumnCount] = {
      "Importance", "Icon", "Attachment", "From", "Subject", "Date/Time",
      "Icon",       "Icon", "Icon",       "",     ""};
  return column >= 0 && column < ST_ITEM_ROW::kColumnCount ? QString::fromLatin1(kHeaders[column])
                                                           : QString();
}

ST_ITEM_ROW& CItemListModel::RowStore::Append(ST_ITEM_ROW&& row) {
  if (AtChunkStart()) {
    m_chunks.emplace_back();
    m_chunks.back().reserve(ItemRowChunkSize(m_size));
  }
  ++m_size;
  return m_chunks.back().emplace_back(std::move(row));
}

void CItemListModel::RowStore::Append(ItemRowChunk&& rows) {
  const std::size_t chunk = ItemRowChunkSize(m_size);
  if (AtChunkStart() && !rows.empty() && rows.size() <= chunk && rows.capacity() >= chunk) {
    m_size += rows.size();
    m_chunks.push_back(std::move(rows));
  } else {
    for (ST_ITEM_ROW& row : rows) Append(std::move(row));
  }
  rows = {};
}

void CItemListModel::RowStore::Clear() {
  m_chunks.clear();
  m_size = 0;
}

const ST_ITEM_ROW* CItemListModel::AddRow(const ST_ITEM_ROW& row) {
  return &m_rows.Append(ST_ITEM_ROW(row));
}

void CItemListModel::AddRows(ItemRowChunk&& rows) { m_rows.Append(std::move(rows)); }

void CItemListModel::Flush() {
  if (m_shown == m_rows.Size()) return;
  beginInsertRows(QModelIndex(), static_cast<int>(m_shown), static_cast<int>(m_rows.Size()) - 1);
  m_shown = m_rows.Size();
  endInsertRows();
}

void CItemListModel::RemoveAll() {
  beginResetModel();
  m_rows.Clear();
  m_shown = 0;
  endResetModel();
}

const ST_ITEM_ROW* CItemListModel::RowAt(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < m_shown ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

void CItemListModel::SetLostNote(std::uint64_t locator1, std::int32_t locator2, std::uint64_t locator3,
                                 const QString& note) {
  for (std::size_t i = 0; i < m_rows.Size(); ++i) {
    ST_ITEM_ROW& row = m_rows[i];
    if (row.m_nLocator1 != locator1 || row.m_nLocator2 != locator2 || row.m_nLocator3 != locator3 || row.m_strLost == note)
      continue;
    row.m_strLost = note;
    if (i < m_shown) emit dataChanged(index(int(i), 0), index(int(i), ST_ITEM_ROW::kColumnCount - 1));
  }
}

int CItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_shown);
}

int CItemListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ST_ITEM_ROW::kColumnCount;
}

QVariant CItemListModel::data(const QModelIndex& index, int role) const {
  const ST_ITEM_ROW* row = RowAt(index.row());
  if (!row) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(*row, column);
    case Qt::DecorationRole: {
      const int image = column <= ST_ITEM_ROW::kAttachment ? CellValue(*row, column).toInt()
                                                           : ST_ITEM_ROW::kNoImage;
      const QList<QIcon>& images = ItemRowImages();
      return image >= 0 && image < images.size() ? QVariant(images[image]) : QVariant();
    }
    case Qt::ForegroundRole:
      if ((row->IsMarked() || row->IsDamaged()) && column <= ST_ITEM_ROW::kLocator3)
        return QBrush(QColor(255, 0, 0));
      return {};
    case Qt::ToolTipRole:
      return row->IsDamaged() ? QVariant(PlainTextToolTip(row->m_strLost)) : QVariant();
    case kValueRole:
      return CellValue(*row, column);
    default:
      return {};
  }
}

QVariant CItemListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  // The first three columns show their header image instead of their text.
  static const int kHeaderImage[3] = {1, 0, 2};
  const bool imageColumn = section >= 0 && section <= ST_ITEM_ROW::kAttachment;
  switch (role) {
    case Qt::DisplayRole:
      return imageColumn ? QString() : ColumnHeader(section);
    case Qt::DecorationRole:
      return imageColumn ? QVariant(ItemHeaderImages()[kHeaderImage[section]]) : QVariant();
    case Qt::ToolTipRole:
      return ColumnHeader(section);
    default:
      return {};
  }
}

CItemListProxy::CItemListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  setDynamicSortFilter(true);
  for (int i = 0; i < ST_ITEM_ROW::kColumnCount; ++i) m_filters << QString();
}

void CItemListProxy::SetColumnFilter(int column, const QString& text) {
  if (column < 0 || column >= m_filters.size() || m_filters[column] == text) return;
  m_filters[column] = text;
  // Filtered again from the rows themselves: taking out the rows that no longer pass one range
  // at a time costs the square of a large list's length.
  invalidate();
}

QString CItemListProxy::ColumnFilter(int column) const {
  return column >= 0 && column < m_filters.size() ? m_filters[column] : QString();
}

bool CItemListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // Compared on the rows themselves: a sort of many thousands of rows makes no cell values.
  const auto* model = static_cast<const CItemListModel*>(sourceModel());
  const ST_ITEM_ROW* a = model->RowAt(left.row());
  const ST_ITEM_ROW* b = model->RowAt(right.row());
  if (!a || !b) return b != nullptr && a == nullptr;
  switch (left.column()) {
    case ST_ITEM_ROW::kFrom: return QString::compare(a->m_strFrom, b->m_strFrom, Qt::CaseInsensitive) < 0;
    case ST_ITEM_ROW::kSubject: return QString::compare(a->m_strSubject, b->m_strSubject, Qt::CaseInsensitive) < 0;
    case ST_ITEM_ROW::kImportance: return a->m_nImportanceImage < b->m_nImportanceImage;
    case ST_ITEM_ROW::kIcon: return a->m_nIconImage < b->m_nIconImage;
    case ST_ITEM_ROW::kAttachment: return a->m_nAttachmentImage < b->m_nAttachmentImage;
    case ST_ITEM_ROW::kLocator2: return a->m_nLocator2 < b->m_nLocator2;
    case ST_ITEM_ROW::kLocator1: return a->m_nLocator1 < b->m_nLocator1;
    case ST_ITEM_ROW::kLocator3: return a->m_nLocator3 < b->m_nLocator3;
    case ST_ITEM_ROW::kMarker: return a->m_nMarker < b->m_nMarker;
    case ST_ITEM_ROW::kDateValue: return a->m_dDate < b->m_dDate;
    default: break;
  }
  // The shown date: by its cell text.
  return QString::compare(left.data(CItemListModel::kValueRole).toString(), right.data(CItemListModel::kValueRole).toString(),
                          Qt::CaseInsensitive) < 0;
}

bool CItemListProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  for (int column = 0; column < m_filters.size(); ++column) {
    if (m_filters[column].isEmpty()) continue;
    const QString text = sourceModel()->index(sourceRow, column, sourceParent).data().toString();
    if (!text.contains(m_filters[column], Qt::CaseInsensitive)) return false;
  }
  return true;
}
