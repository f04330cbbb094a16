#include "browse/preview/PropertyGridRows.h"

#include <QtEndian>
#include <charconv>
#include <cstring>

#include "browse/preview/PropertyNames.h"
#include "engine/records/QMRecords.h"
#include "engine/records/PropertyTags.h"

namespace {


// Shortest text that reads back as the same number.
template <typename Float>
QString FloatText(Float value) {
  char buffer[64];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return QString();
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

// A floating-point value from the first bytes of the value (little-endian, as stored).
template <typename Float>
bool ReadFloat(const CQMPropertyData& value, Float& out) {
  if (!value.m_pData || value.m_nSize < sizeof(Float)) return false;
  std::memcpy(&out, value.m_pData, sizeof(Float));
  return true;
}

// Currency: a signed 64-bit count of ten-thousandths.
QString CurrencyText(std::int64_t amount) {
  const bool negative = amount < 0;
  const std::uint64_t magnitude = negative ? 0 - std::uint64_t(amount) : std::uint64_t(amount);
  QString text = QString::number(magnitude / 10000) + QLatin1Char('.') +
                 QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
  return negative ? QLatin1Char('-') + text : text;
}

// Whether the block is a count, that many offsets and the values in their order: the first value
// starts right after the offsets, each offset at or past the one before, none past the block.
bool SplitsIntoValues(const CQMPropertyData& value) {
  if (!value.m_pData || value.m_nSize < 8) return false;
  const auto word = [&](std::uint64_t at) {
    std::uint32_t number = 0;
    std::memcpy(&number, value.m_pData + at, sizeof number);
    return qFromLittleEndian(number);
  };
  const std::uint32_t count = word(0);
  const std::uint64_t valuesStart = 4 + 4 * std::uint64_t(count);
  if (count == 0 || valuesStart > value.m_nSize) return false;
  std::uint64_t previous = valuesStart;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = word(4 + 4 * std::uint64_t(i));
    if ((i == 0 && offset != valuesStart) || offset < previous || offset > value.m_nSize) return false;
    previous = offset;
  }
  return true;
}

// Each value of a multi-valued binary property as its hex bytes, the values apart; the stored
// block (the count and the offsets before the values) is not shown. A block whose values cannot
// be told apart shows as its hex bytes whole.
QString MultiBinaryText(const CQMPropertyData& value, const QString& blockHex) {
  if (!SplitsIntoValues(value)) return blockHex;
  const QList<QByteArray> values = value.GetMultiValues();
  if (values.isEmpty()) return blockHex;
  QStringList texts;
  qsizetype shown = 0;
  for (const QByteArray& bytes : values) {
    if (shown >= qsizetype(CQMPropertyData::kDisplayReadLimit)) break;
    const QByteArray part = bytes.left(qsizetype(CQMPropertyData::kDisplayReadLimit) - shown);
    shown += part.size();
    texts << QString::fromLatin1(part.toHex(' '));
  }
  return texts.join(QStringLiteral("; "));
}

}  // namespace

QString FormatPropIdText(std::uint32_t id) {
  if (id == 0) return QString();
  return QStringLiteral("0x%1").arg(id & 0xFFFF, 4, 16, QLatin1Char('0'));
}

QString FormatPropValueCell(const CQMPropertyData& value, const QString& valueText, bool namedRow,
                            bool& setsHex) {
  setsHex = true;
  const bool hasBytes = value.m_pData && value.m_nSize > 0;
  switch (value.m_nType) {
    case PropType::Short:
      setsHex = false;
      return QString::number(std::int16_t(value.GetULong() & 0xFFFF));
    case PropType::Long:
      setsHex = false;
      return QString::number(std::int32_t(value.GetULong()));
    case PropType::Boolean:
      setsHex = false;
      return value.GetBool() == 1 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case PropType::String8:
    case PropType::Unicode:
      return valueText;
    case PropType::SysTime:
      return value.FormatDate();
    case PropType::Binary:
    case PropType::Clsid:
      return valueText;  // their hex bytes: bytes are never read as characters
    case PropType::MvBinary:
      return MultiBinaryText(value, valueText);
    case PropType::MvString8:
    case PropType::MvUnicode: {
      QStringList list;
      QString joined;
      value.GetMultiStrings(list, joined);
      return joined;
    }
    case PropType::Currency:
      if (hasBytes) return CurrencyText(value.GetInt64());
      break;
    case PropType::LongLong:
      if (hasBytes) return QString::number(value.GetInt64());
      break;
    case PropType::Float: {
      float number = 0;
      if (ReadFloat(value, number)) return FloatText(number);
      break;
    }
    case PropType::Double:
    case PropType::AppTime: {
      double number = 0;
      if (ReadFloat(value, number)) return FloatText(number);
      break;
    }
    default:
      break;
  }
  return namedRow ? valueText : QString();
}

QList<PropertyGridRow> BuildPropertyGridRows(const CQMMessageInfo* record) {
  QList<PropertyGridRow> rows;
  if (!record) return rows;
  const CQMPropertyBag* bag = record->GetProperties();
  if (!bag) return rows;

  if (const CQMPropertyList* tagged = bag->GetTaggedProperties()) {
    for (const CQMPropertyData* value : *tagged) {
      if (!value) continue;
      const QString tagText = FormatPropIdText(std::uint32_t(value->m_nId));
      QString valueText = value->GetDisplayString();
      const QString typeText = value->GetTypeName();
      QString hexText;
      value->FormatValue(hexText, valueText);
      if (hexText.isEmpty() || typeText.isEmpty() || tagText.isEmpty()) continue;

      PropertyGridRow row;
      row.cells[kColumnPropTag] = tagText;
      row.cells[kColumnPropTagName] = GetPropTagName(value->GetTag());
      row.cells[kColumnPropType] = typeText;
      bool setsHex = true;
      row.cells[kColumnPropValue] = FormatPropValueCell(*value, valueText, false, setsHex);
      if (setsHex) row.cells[kColumnPropValueHex] = hexText;
      rows.append(row);
    }
  }

  if (const CQMNamedPropertyList* named = bag->GetNamedProperties()) {
    for (const CQMNamedProperty* property : *named) {
      if (!property || !property->m_pValue) continue;
      const CQMPropertyData& value = *property->m_pValue;
      QString nameText;
      if (!property->m_strName.isEmpty()) {
        nameText = QStringLiteral("sz: \"") + property->m_strName + QLatin1Char('"');
      } else {
        nameText = FormatPropIdText(property->m_nId);
        if (!nameText.isEmpty()) nameText.prepend(QStringLiteral("id: "));
      }
      QString valueText = value.GetDisplayString();
      const QString typeText = value.GetTypeName();
      QString hexText;
      value.FormatValue(hexText, valueText);
      if (hexText.isEmpty() || typeText.isEmpty() || nameText.isEmpty() || property->m_strGuid.isEmpty())
        continue;

      const std::uint32_t id = property->m_nId != 0 ? property->m_nId : std::uint32_t(value.m_nId);
      const std::uint32_t key = (id << 16) | value.m_nType;
      PropertyGridRow row;
      row.cells[kColumnPropTagName] = GetNamedPropName(key);
      row.cells[kColumnNamedPropName] = nameText;
      row.cells[kColumnNamedPropGuid] = property->m_strGuid;
      row.cells[kColumnPropType] = typeText;
      bool setsHex = true;
      row.cells[kColumnPropValue] = FormatPropValueCell(value, valueText, true, setsHex);
      if (setsHex) row.cells[kColumnPropValueHex] = hexText;
      rows.append(row);
    }
  }
  return rows;
}
