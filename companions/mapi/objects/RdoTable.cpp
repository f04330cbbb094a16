/*
 * Implements a folder table read in slices and a fully held recordset. RdoTable fixes its rows by
 * calling the source's take for the current columns, keeps their count and hands out slices from a
 * cursor; RowCount, GoToRow and GetRows take a snapshot on first use, and setting columns always
 * retakes it. A mutex guards columns, count, cursor and the taken flag for every member but the
 * SQL query, which runs with it released. ParseDuplicateQuery recognises one fixed SQL shape and
 * pulls out which column it tests and the literal it compares against.
 */
#include "companions/mapi/objects/RdoTable.h"

#include "companions/mapi/objects/MapiStandInControl.h"

#include <QRegularExpression>

namespace mapi {

namespace {
const QString kTable = QStringLiteral("Table");
}

// Adapts a whole-table snapshot to a Source: take and read share one row buffer, take replacing it
// and read slicing it. With 5 rows, read(3, 4) clamps end to 5 and gives rows 3 and 4; read(6, 2)
// gives none.
RdoTable::RdoTable(Snapshot snapshot, Query query) : m_query(std::move(query)) {
  auto rows = std::make_shared<std::vector<VariantList>>();
  m_source.take = [snapshot = std::move(snapshot), rows](const std::vector<std::uint32_t>& columns) {
    *rows = snapshot(columns);
    return rows->size();
  };
  m_source.read = [rows](std::size_t from, std::size_t count) {
    const std::size_t end = std::min(rows->size(), from + count);
    return from >= end ? std::vector<VariantList>() : std::vector<VariantList>(rows->begin() + from, rows->begin() + end);
  };
}

void RdoTable::TakeSnapshotLocked() {
  // m_taken is cleared before take runs so a throwing take leaves no snapshot marked done and the
  // next call tries again; callers must hold m_mutex, and the cursor returns to the first row.
  m_taken = false;
  m_count = m_source.take(m_columns);
  m_taken = true;
  m_cursor = 0;
}

Variant RdoTable::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(kTable, dispid, flags, args);
  std::unique_lock lock(m_mutex);
  switch (dispid) {
    case kRowCount:
      Expect(flags, DISPATCH_PROPERTYGET);
      if (!m_taken) TakeSnapshotLocked();
      return Variant(static_cast<int>(m_count));
    case kColumns: {
      Expect(flags, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET);
      // A call flagged as a get returns the tags even if the put flag is also set.
      if (flags & DISPATCH_PROPERTYGET) {
        VariantList tags;
        for (std::uint32_t tag : m_columns) tags.push_back(Variant(static_cast<int>(tag)));
        return Variant::Array(tags);
      }
      const Variant& value = Arg(args, 0);
      // Anything but a variant array raises a type mismatch before the old columns are cleared.
      if (value.vt() != VT_VARIANT_ARRAY) throw OleException(DISP_E_TYPEMISMATCH);
      m_columns.clear();
      for (const Variant& tag : value.ToArray()) m_columns.push_back(static_cast<std::uint32_t>(tag.ToInt()));
      // New columns always retake the rows, which also moves the cursor back to the start.
      TakeSnapshotLocked();
      return Variant();
    }
    case kGoToFirst:
      Expect(flags, DISPATCH_METHOD);
      m_cursor = 0;
      return Variant();
    case kGoToRow: {
      Expect(flags, DISPATCH_METHOD);
      if (!m_taken) TakeSnapshotLocked();
      const int row = Arg(args, 0).ToInt();
      // The cursor is clamped to [0, count]: with 10 rows, -3 gives 0 and 15 gives 10.
      m_cursor = std::min<std::size_t>(row < 0 ? 0 : static_cast<std::size_t>(row), m_count);
      return Variant();
    }
    case kGetRows: {
      Expect(flags, DISPATCH_METHOD);
      if (!m_taken) TakeSnapshotLocked();
      const int wanted = Arg(args, 0).ToInt();
      // With 10 rows, cursor 8 and 5 wanted, 2 rows are read and the cursor ends at 10; a wanted
      // count of zero or less, or a cursor at the end, gives an empty array.
      const std::size_t count = wanted <= 0 || m_cursor >= m_count ? 0 : std::min<std::size_t>(wanted, m_count - m_cursor);
      VariantList rows;
      if (count > 0) {
        for (VariantList& row : m_source.read(m_cursor, count)) rows.push_back(Variant::Array(std::move(row)));
        m_cursor += count;  // positions whose item went meanwhile give no row
      }
      return Variant::Array(std::move(rows));
    }
    case kExecSQL: {
      Expect(flags, DISPATCH_METHOD);
      const QString sql = Arg(args, 0).ToString();
      // The lock is released before the query runs; the query reads none of the state it guards.
      lock.unlock();
      return m_query(sql);
    }
    default:
      ThrowMemberNotFound();
  }
}

Variant RdoRecordset::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("Recordset"), dispid, flags, args);
  // Every dispatch call raises member-not-found once it has been reported.
  ThrowMemberNotFound();  // reached through its recordset interface only
}

Variant RdoRecordset::FieldValue(const Variant& index) const {
  // Past the last row every field reads as an empty Variant.
  if (m_position >= m_rows.size()) return Variant();
  const VariantList& row = m_rows[m_position];
  int column = -1;
  if (index.vt() == VT_BSTR) {
    // A field name not in the list gives -1 and so an empty Variant; a numeric index outside the
    // row does the same.
    column = static_cast<int>(m_fields.indexOf(index.ToString()));
  } else {
    column = index.ToInt();
  }
  return column >= 0 && column < static_cast<int>(row.size()) ? row[static_cast<std::size_t>(column)] : Variant();
}

std::optional<DuplicateQuery> ParseDuplicateQuery(const QString& sql) {
  // Built once; the whole text must match, case ignored, and anything else yields nullopt.
  static const QRegularExpression shape(
      QStringLiteral(R"re(^\s*SELECT\s+TOP\s+1\s+"DAV:id"\s+FROM\s+Folder\s+WHERE\s+)re"
                     R"re("http://schemas\.microsoft\.com/mapi/(proptag/0x1035001[EF]|)re"
                     R"re(string/\{00062008-0000-0000-C000-000000000046\}/TarvoxID)")re"
                     R"re(\s*=\s*'((?:[^']|'')*)'\s*$)re"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = shape.match(sql);
  if (!m.hasMatch()) return std::nullopt;
  DuplicateQuery query;
  // The first capture starts with "string" for the named marker column and with "proptag" for the
  // tag, which sets byMarker.
  query.byMarker = m.captured(1).startsWith(QLatin1String("string"), Qt::CaseInsensitive);
  // Doubled quotes in the literal become single ones, e.g. 'it''s' gives it's.
  query.value = m.captured(2).replace(QStringLiteral("''"), QStringLiteral("'"));
  return query;
}

}  // namespace mapi
