#include "browse/preview/PropertyGridModel.h"

#include "platform/PlainTextToolTip.h"

namespace {

struct ColumnInfo {
  const char* caption;
  int width;
};

constexpr ColumnInfo kColumns[kPropertyGridColumnCount] = {
    {"Prop Tag", 80},         {"Prop Tag Name", 150},   {"Prop Type", 80},
    {"Prop Value", 150},      {"Prop Value In Hex", 150}, {"Named Prop Name", 220},
    {"Named Prop Guid", 150},
};

}  // namespace

PropertyGridModel::PropertyGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void PropertyGridModel::SetRows(QList<PropertyGridRow> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

int PropertyGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

int PropertyGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kPropertyGridColumnCount;
}

QVariant PropertyGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= kPropertyGridColumnCount)
    return QVariant();
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QVariant();
  const QString& text = m_rows[index.row()].cells[std::size_t(index.column())];
  if (role == Qt::DisplayRole) return text;
  return PlainTextToolTip(text.size() > 1024 ? text.left(1024) + QStringLiteral("...") : text);
}

QVariant PropertyGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  return ColumnCaption(section);
}

Qt::ItemFlags PropertyGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString PropertyGridModel::ColumnCaption(int column) {
  if (column < 0 || column >= kPropertyGridColumnCount) return QString();
  return QString::fromLatin1(kColumns[column].caption);
}

int PropertyGridModel::ColumnWidth(int column) {
  if (column < 0 || column >= kPropertyGridColumnCount) return 0;
  return kColumns[column].width;
}
