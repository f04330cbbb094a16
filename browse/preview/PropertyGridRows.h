#pragma once

#include <QList>
#include <QString>
#include <array>
#include <cstdint>

class CQMMessageInfo;
class CQMPropertyData;

// Columns of the property grid, in display order.
enum PropertyGridColumn {
  kColumnPropTag = 0,
  kColumnPropTagName,
  kColumnPropType,
  kColumnPropValue,
  kColumnPropValueHex,
  kColumnNamedPropName,
  kColumnNamedPropGuid,
  kPropertyGridColumnCount
};

// One row of the grid: a text per column, empty where the cell is not set.
struct PropertyGridRow {
  std::array<QString, kPropertyGridColumnCount> cells;
};

// "0x" and four lower-case hex digits of the id's low 16 bits; empty for id 0.
QString FormatPropIdText(std::uint32_t id);

// The "Prop Value" text of a value by its type. valueText is the value text made by
// CQMPropertyData::FormatValue; it stays for types without a rule of their own only in a named
// row. setsHex tells whether the "Prop Value In Hex" cell is shown for this type.
QString FormatPropValueCell(const CQMPropertyData& value, const QString& valueText, bool namedRow,
                            bool& setsHex);

// The rows for a message record: its tagged properties, then its named properties, each in the
// record's order. A null record or one without properties gives no rows.
QList<PropertyGridRow> BuildPropertyGridRows(const CQMMessageInfo* record);
