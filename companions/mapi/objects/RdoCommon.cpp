/*
 * Converts between store property values and automation variants, and between FILETIME ticks and
 * OLE dates, which both conversion directions use. ToVariant reads fixed-size values little-endian
 * from the value's bytes. FromVariant builds a value of a given tag type. Two small helpers parse
 * GUID text and build the marker's named-property key, which is named by a string rather than a
 * numeric id.
 */
#include "companions/mapi/objects/RdoCommon.h"

#include <QtEndian>
#include <cmath>

namespace mapi {

namespace {
constexpr double kFileTimeTicksPerDay = 864000000000.0;
constexpr double kDaysFrom1601To1899 = 109205.0;
}  // namespace

// Ticks since 1601 are divided into days, then shifted to days since the OLE epoch, so a filetime
// of 0 gives -109205.0.
double FileTimeToOleDate(std::uint64_t filetime) {
  return static_cast<double>(filetime) / kFileTimeTicksPerDay - kDaysFrom1601To1899;
}

std::uint64_t OleDateToFileTime(double oleDate) {
  const double ticks = std::round((oleDate + kDaysFrom1601To1899) * kFileTimeTicksPerDay);
  // Dates before the filetime epoch round to zero or below and come back as 0 instead of being
  // cast from a negative double.
  return ticks <= 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

Variant ToVariant(const MapiValue& value) {
  if (value.IsText()) return Variant(value.text);
  switch (value.type) {
    case PT_SHORT:
      // Each fixed-size type needs its full width of bytes. A shorter buffer gives an empty
      // variant rather than a read past its end.
      return value.data.size() >= 2 ? Variant::Short(qFromLittleEndian<qint16>(value.data.constData())) : Variant();
    case PT_LONG:
    case PT_ERROR:
      return Variant(value.ToLong());
    case PT_BOOLEAN:
      return Variant(!value.data.isEmpty() && value.data[0] != 0);
    case PT_I8:
    case PT_CURRENCY:
      // I8 and currency both come out as the 64-bit integer read from the first eight bytes.
      return value.data.size() >= 8 ? Variant(static_cast<std::int64_t>(qFromLittleEndian<qint64>(value.data.constData())))
                                    : Variant();
    case PT_DOUBLE:
    case PT_APPTIME:
      return value.data.size() >= 8 ? Variant(qFromLittleEndian<double>(value.data.constData())) : Variant();
    case PT_SYSTIME:
      return value.data.size() >= 8
                 ? Variant::Date(FileTimeToOleDate(qFromLittleEndian<quint64>(value.data.constData())))
                 : Variant();
    case PT_BINARY:
    case PT_CLSID:
      return Variant(value.data);
    default:
      // Types without a case of their own hand back their raw bytes, or an empty variant when
      // there are none.
      return value.data.isEmpty() ? Variant() : Variant(value.data);
  }
}

std::optional<MapiValue> FromVariant(const Variant& value, std::uint16_t type) {
  switch (type) {
    case PT_UNICODE:
    case PT_STRING8:
      // 8-bit tags are kept as text: the store converts when it writes.
      return MapiValue::Text(value.ToString(), PT_UNICODE);
    case PT_LONG:
      return MapiValue::Long(value.ToInt());
    case PT_BOOLEAN:
      return MapiValue::Bool(value.ToBool());
    case PT_I8:
      return MapiValue::Int64(value.ToInt64());
    case PT_SYSTIME:
      return MapiValue::Int64(static_cast<std::int64_t>(OleDateToFileTime(value.ToDouble())), PT_SYSTIME);
    case PT_BINARY:
      return MapiValue::Binary(value.ToBytes());
    default:
      // Tag types without a case give nothing, so the caller can refuse the value.
      return std::nullopt;
  }
}

std::optional<QUuid> GuidFromText(const QString& text) {
  const QUuid guid(text.trimmed());
  if (guid.isNull()) return std::nullopt;
  return guid;
}

NamedPropertyKey MarkerPropertyKey() {
  NamedPropertyKey marker;
  marker.guid = QUuid(QStringLiteral("{00062008-0000-0000-C000-000000000046}"));
  marker.isString = true;
  marker.name = QStringLiteral("TarvoxID");
  return marker;
}

}  // namespace mapi
