#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "browse/preview/PropertyGridRows.h"

// Read-only table of property rows; the rows are copies and keep no link to the record.
class PropertyGridModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit PropertyGridModel(QObject* parent = nullptr);

  void SetRows(QList<PropertyGridRow> rows);
  const QList<PropertyGridRow>& Rows() const { return m_rows; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  static QString ColumnCaption(int column);
  static int ColumnWidth(int column);

private:
  QList<PropertyGridRow> m_rows;
};
