#pragma once
// The rows of the item list and the sorted, filtered order in which the list shows them.
// Rows arrive one by one and join the model in batches, so that a folder of many thousands
// of items lists without redrawing for every row.

#include "browse/ItemRow.h"
#include "browse/ItemRowChunk.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <memory>
#include <vector>

class CItemListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Raw cell values (locators as 64-bit numbers, date as a double, images as indexes).
  static constexpr int kValueRole = Qt::UserRole + 1;

  explicit CItemListModel(QObject* parent = nullptr);

  static QString ColumnHeader(int column);

  // Keeps a row to be shown at the next Flush. Row addresses stay valid until RemoveAll.
  const ST_ITEM_ROW* AddRow(const ST_ITEM_ROW& row);
  // Keeps a batch of rows (taken over) to be shown at the next Flush. A batch that starts a chunk
  // and has room for a whole one (ItemRowChunk.h) becomes that chunk as it is: its rows are
  // neither moved nor copied.
  void AddRows(ItemRowChunk&& rows);
  // Shows the rows added since the last call.
  void Flush();
  void RemoveAll();
  // Rows shown plus rows waiting for the next Flush.
  int TotalRows() const { return static_cast<int>(m_rows.Size()); }
  const ST_ITEM_ROW* RowAt(int row) const;
  // Notes what could not be recovered of the item with these locators (learnt when it was read).
  void SetLostNote(std::uint64_t locator1, std::int32_t locator2, std::uint64_t locator3, const QString& note);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // Rows in chunks (ItemRowChunk.h): a row keeps its address while more are added, and a
  // listing of many thousands costs one allocation per chunk, not one per row. Every chunk but
  // the last is full, and each has room for its whole size (it never moves its rows).
  class RowStore {
   public:
    std::size_t Size() const { return m_size; }
    ST_ITEM_ROW& operator[](std::size_t i) {
      const auto [chunk, at] = LocateItemRow(i);
      return m_chunks[chunk][at];
    }
    const ST_ITEM_ROW& operator[](std::size_t i) const {
      const auto [chunk, at] = LocateItemRow(i);
      return m_chunks[chunk][at];
    }
    ST_ITEM_ROW& Append(ST_ITEM_ROW&& row);
    void Append(ItemRowChunk&& rows);
    void Clear();

   private:
    bool AtChunkStart() const { return LocateItemRow(m_size).second == 0; }
    std::vector<ItemRowChunk> m_chunks;
    std::size_t m_size = 0;
  };
  RowStore m_rows;
  std::size_t m_shown = 0;  // rows the model shows; the others wait for the next Flush
};

// Sorting by a column's value and the filter bar's per-column texts.
class CItemListProxy : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit CItemListProxy(QObject* parent = nullptr);
  // An empty text lets every row through for that column; otherwise the cell's text must
  // contain it, in any letter case.
  void SetColumnFilter(int column, const QString& text);
  QString ColumnFilter(int column) const;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  QStringList m_filters;
};
