#pragma once
// The MAPI table of a folder's children or contents, and the recordset its SQL query answers.

#include "companions/mapi/objects/RdoCommon.h"
#include "platform/automation/Recordset.h"

#include <QStringList>
#include <functional>
#include <mutex>
#include <vector>

namespace mapi {

class RdoTable : public DispatchObject {
 public:
  static constexpr DISPID kRowCount = 0x2;
  static constexpr DISPID kColumns = 0x3;
  static constexpr DISPID kGoToFirst = 0x4;
  static constexpr DISPID kGoToRow = 0x6;
  static constexpr DISPID kGetRows = 0x8;
  static constexpr DISPID kExecSQL = 0x6002000e;

  // Rows of the table for a column set, taken when the columns are set.
  using Snapshot = std::function<std::vector<VariantList>(const std::vector<std::uint32_t>& columns)>;
  // The answer to an SQL text; raises for texts the table does not run.
  using Query = std::function<Variant(const QString& sql)>;

  // A table whose rows are read in slices: take fixes the rows for a column set and says how
  // many there are; read gives the rows of positions [from, from + count) that still exist.
  struct Source {
    std::function<std::size_t(const std::vector<std::uint32_t>& columns)> take;
    std::function<std::vector<VariantList>(std::size_t from, std::size_t count)> read;
  };

  RdoTable(Snapshot snapshot, Query query);
  RdoTable(Source source, Query query) : m_source(std::move(source)), m_query(std::move(query)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

 private:
  void TakeSnapshotLocked();

  Source m_source;
  Query m_query;
  std::mutex m_mutex;
  std::vector<std::uint32_t> m_columns;
  std::size_t m_count = 0;
  bool m_taken = false;
  std::size_t m_cursor = 0;
};

// A materialised recordset: its rows never fail to read.
class RdoRecordset : public DispatchObject, public Recordset {
 public:
  RdoRecordset(QStringList fields, std::vector<VariantList> rows) : m_fields(std::move(fields)), m_rows(std::move(rows)) {}
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override;

  long RecordCount() const override { return static_cast<long>(m_rows.size()); }
  bool IsEOF() const override { return m_position >= m_rows.size(); }
  void MoveFirst() override { m_position = 0; }
  void MoveNext() override {
    if (m_position < m_rows.size()) ++m_position;
  }
  Variant FieldValue(const Variant& index) const override;
  void Close() override { m_position = m_rows.size(); }

 private:
  QStringList m_fields;
  std::vector<VariantList> m_rows;
  std::size_t m_position = 0;
};

// The duplicate queries of a folder's contents: a column (the message id tag, or the marker's
// name) and the value it must equal exactly.
struct DuplicateQuery {
  bool byMarker = false;
  QString value;
};
std::optional<DuplicateQuery> ParseDuplicateQuery(const QString& sql);

}  // namespace mapi
