#include <QFile>
#include <algorithm>
#include <cstring>

#include "engine/records/FileTimeConversion.h"
#include "engine/records/QMRecords.h"
#include "engine/records/TextDecoding.h"
#include "engine/records/PropertyTags.h"

namespace {


std::uint32_t ReadLE32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Little-endian value of up to `width` bytes: zero-extended when shorter, the last `width`
// bytes when longer.
std::uint64_t ReadTail(const std::uint8_t* data, std::uint32_t size, std::uint32_t width) {
  if (!data || size == 0) return 0;
  const std::uint8_t* p = size > width ? data + (size - width) : data;
  const std::uint32_t n = size > width ? width : size;
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < n; ++i) value |= std::uint64_t(p[i]) << (8 * i);
  return value;
}

QString HexByte(std::uint8_t b) {
  static const char kDigits[] = "0123456789abcdef";
  QString s(3, QLatin1Char(' '));
  s[1] = QLatin1Char(kDigits[b >> 4]);
  s[2] = QLatin1Char(kDigits[b & 0xF]);
  return s;
}

}  // namespace

CQMPropertyData::~CQMPropertyData() {
  Clear();
}

void CQMPropertyData::SetValue(const void* data, std::uint32_t size) {
  delete[] m_pData;
  m_pData = nullptr;
  m_nSize = 0;
  if (!data || size == 0) return;
  m_pData = new std::uint8_t[size];
  std::memcpy(m_pData, data, size);
  m_nSize = size;
}

void CQMPropertyData::Clear() {
  delete[] m_pData;
  m_pData = nullptr;
  m_nSize = 0;
  m_nId = 0;
  m_nType = 0;
}

std::uint32_t CQMPropertyData::GetTag() const {
  return std::uint32_t(m_nId) << 16 | (m_nType & 0xFFFF);
}

std::uint8_t CQMPropertyData::GetBool() const {
  return (m_pData && m_nSize > 0) ? m_pData[0] : 0;
}

std::uint32_t CQMPropertyData::GetULong() const {
  return std::uint32_t(ReadTail(m_pData, m_nSize, 4));
}

std::int64_t CQMPropertyData::GetInt64() const {
  return std::int64_t(ReadTail(m_pData, m_nSize, 8));
}

namespace {

// The FILETIME a date value holds, as ReadFileTime reads it, without its check.
bool FileTimeOf(const std::uint8_t* data, std::uint32_t size, std::uint64_t& fileTime) {
  fileTime = 0;
  if (!data) return false;
  const std::uint32_t n = size;
  if (n >= 1 && n <= 6) {
    for (std::uint32_t i = 0; i < n; ++i) fileTime |= std::uint64_t(data[i]) << (8 * (8 - n + i));
  } else if (n == 7) {
    fileTime = std::uint64_t(0x01) << 56;
    for (std::uint32_t i = 0; i < 7; ++i) fileTime |= std::uint64_t(data[i]) << (8 * i);
  } else if (n == 8 || n == 9) {
    const std::uint8_t* p = data + (n - 8);
    for (std::uint32_t i = 0; i < 8; ++i) fileTime |= std::uint64_t(p[i]) << (8 * i);
  }
  return true;
}

}  // namespace

bool CQMPropertyData::ReadFileTime(std::uint64_t& fileTime) const {
  if (!FileTimeOf(m_pData, m_nSize, fileTime)) return false;
  OleDateTime date;
  return QMFileTime::ToLocalOleDate(fileTime, date);
}

bool CQMPropertyData::ToOleDate(OleDateTime& date) const {
  // One conversion: the check ReadFileTime makes is this conversion's own result.
  std::uint64_t fileTime = 0;
  if (!FileTimeOf(m_pData, m_nSize, fileTime)) return false;
  OleDateTime local;
  if (!QMFileTime::ToLocalOleDate(fileTime, local)) return false;
  date = local;
  return true;
}

QByteArray CQMPropertyData::ReadValue(std::uint32_t limit) const {
  if (!m_strFile.isEmpty()) {
    QFile file(m_strFile);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray content = file.isSequential() ? file.read(qint64(limit))
                                             : file.read(std::min(qint64(limit), file.size()));
    if (content.isNull()) content = QByteArray("");
    return content;
  }
  if (!m_pData || m_nSize == 0) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(m_pData), qsizetype(std::min(m_nSize, limit)));
}

QString CQMPropertyData::DecodeText(const std::uint8_t* bytes, std::uint32_t n) const {
  if (!bytes || n == 0) return QString();
  // The UTF-16 units up to the first zero one, each kept as it is (no check for pairs).
  std::uint32_t units = 0;
  while (units < n / 2 && (bytes[2 * units] | bytes[2 * units + 1]) != 0) ++units;
  QString wide(qsizetype(units), Qt::Uninitialized);
  QChar* unit = wide.data();
  for (std::uint32_t i = 0; i < units; ++i) unit[i] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  // A Unicode value that holds any text is that text: the narrow reading below never wins then.
  if (m_nType == PropType::Unicode && units > 0) return wide;
  std::uint32_t len8 = 0;
  while (len8 < n && bytes[len8] != 0) ++len8;
  const QString ansi = QMText::AnsiToUnicode(bytes, len8, m_nCodePage);
  const std::uint32_t lenW = std::uint32_t(wide.size());
  const std::uint32_t lenA = std::uint32_t(ansi.size());

  if (wide.isEmpty()) return ansi;
  if (ansi.isEmpty()) return wide;
  if (lenW > lenA) return wide;
  if (m_nType == PropType::Binary) return ansi;
  if (m_nType == PropType::Unicode) return wide;
  if (m_nType == PropType::String8) return ansi;
  if (2 * lenW == n && lenA + 1 < n) return wide;
  if (QMText::IsPrintableText(wide)) return wide;
  if (QMText::IsPrintableText(ansi)) return ansi;
  if (lenA == n || lenA + 1 == n) {
    if (QMText::HasControlBytes(bytes, std::min(lenA, n))) return wide;
    if (QMText::IsUnicodeText(bytes, n)) return wide;
    if (len8 % 2 == 1 && len8 == n) return ansi;
    if (!QMText::IsMostlyAlnum(ansi)) return wide;
  }
  if (lenA == n && 2 * lenW != n) return ansi;
  if (2 * lenW == n) return wide;
  return ansi;
}

QString CQMPropertyData::GetStoredText() const {
  return StringValue(UINT32_MAX);
}

QString CQMPropertyData::StringValue(std::uint32_t limit) const {
  if (!m_pData || m_nSize == 0) {
    const QByteArray value = ReadValue(limit);
    if (value.isNull()) return QString();
    return DecodeText(reinterpret_cast<const std::uint8_t*>(value.constData()), std::uint32_t(value.size()));
  }
  const std::uint32_t size = std::min(m_nSize, limit);
  if (m_nType != PropType::String8 && m_nType != PropType::Unicode) return DecodeText(m_pData, size);
  int skip = 0;
  if (m_nId == PropId::Subject) GetSubjectPrefixLength(skip);
  if (size <= std::uint32_t(skip)) return QString();
  return DecodeText(m_pData + skip, size - std::uint32_t(skip));
}

QString CQMPropertyData::GetString() const {
  return StringValue(UINT32_MAX);
}

QString CQMPropertyData::GetDisplayString() const {
  return StringValue(kDisplayReadLimit);
}

QList<QByteArray> CQMPropertyData::GetMultiValues(int* offsetCount) const {
  QList<QByteArray> values;
  if (offsetCount) *offsetCount = 0;
  if (m_nSize < 8 || !m_pData) return values;
  const std::uint32_t count = ReadLE32(m_pData);
  if (count == 0 || std::uint64_t(count) + 5 > m_nSize) return values;
  QList<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = 4 + 4 * std::uint64_t(i);
    if (at + 4 > m_nSize) break;
    const std::uint32_t offset = ReadLE32(m_pData + at);
    if (offset == 0) break;
    offsets.append(offset);
  }
  for (qsizetype i = 0; i < offsets.size(); ++i) {
    const std::uint32_t start = offsets[i];
    const std::uint32_t end = i + 1 < offsets.size() ? offsets[i + 1] : m_nSize;
    if (start > end || end > m_nSize) continue;
    values.append(QByteArray(reinterpret_cast<const char*>(m_pData + start), qsizetype(end - start)));
  }
  if (offsetCount) *offsetCount = int(offsets.size());
  return values;
}

int CQMPropertyData::GetMultiStrings(QStringList& list, QString& joined) const {
  joined.clear();
  int count = 0;
  for (QByteArray element : GetMultiValues(&count)) {
    const auto size = std::uint32_t(element.size());
    element.append(3, '\0');
    const QString text = DecodeText(reinterpret_cast<const std::uint8_t*>(element.constData()), size);
    if (text.isEmpty()) continue;
    list.append(text);
    if (!joined.isEmpty()) joined += QLatin1Char(',');
    joined += text;
  }
  return count;
}

QString CQMPropertyData::GetBytesText() const {
  QString text;
  if (!m_pData) return text;
  for (std::uint32_t i = 0; i < m_nSize; ++i)
    if (m_pData[i] != 0) text += QChar(char16_t(m_pData[i]));
  return text;
}

int CQMPropertyData::GetSubjectPrefixLength(int& count) const {
  if (!m_pData || m_nSize < 2) return 0;
  int result = 0;
  if (m_pData[0] == 1 || (m_pData[0] < 0x10 && m_pData[1] == 0)) {
    count = 2;
    result = 1;
  } else if (count != 2) {
    return 0;
  }
  // UTF-16 marker: U+0001 and the prefix length, whatever that length is.
  const bool utf16Marker =
      m_nType == PropType::Unicode && m_pData[0] == 1 && m_pData[1] == 0 && m_nSize > 3 && m_pData[3] == 0;
  if (count == 2 && m_nSize > 3 && (m_pData[2] < 0x10 || utf16Marker)) {
    count = 4;
    result = 1;
  }
  return result;
}

QString CQMPropertyData::GetTypeName() const {
  return GetTypeName(m_nType);
}

QString CQMPropertyData::GetTypeName(std::uint32_t type) {
  switch (type) {
    case 0: return QStringLiteral("PT_UNKNOWN");
    case 1: return QStringLiteral("PT_NULL");
    case 2: return QStringLiteral("PT_SHORT");
    case 3: return QStringLiteral("PT_LONG");
    case 4: return QStringLiteral("PT_FLOAT");
    case 5: return QStringLiteral("PT_DOUBLE");
    case 6: return QStringLiteral("PT_CURRENCY");
    case 7: return QStringLiteral("PT_APPTIME");
    case 10: return QStringLiteral("PT_ERROR");
    case 11: return QStringLiteral("PT_BOOLEAN");
    case 13: return QStringLiteral("PT_OBJECT");
    case 20: return QStringLiteral("PT_LONGLONG");
    case 30: return QStringLiteral("PT_STRING8");
    case 31: return QStringLiteral("PT_UNICODE");
    case 64: return QStringLiteral("PT_SYSTIME");
    case 72: return QStringLiteral("PT_CLSID");
    case 251: return QStringLiteral("PT_SVREID");
    case 253: return QStringLiteral("PT_SRESTRICT");
    case 254: return QStringLiteral("PT_ACTIONS");
    case 258: return QStringLiteral("PT_BINARY");
    case 4096: return QStringLiteral("PT_MV_FLAG");
    case 4098: return QStringLiteral("PT_MV_SHORT");
    case 4099: return QStringLiteral("PT_MV_LONG");
    case 4100: return QStringLiteral("PT_MV_FLOAT");
    case 4101: return QStringLiteral("PT_MV_DOUBLE");
    case 4102: return QStringLiteral("PT_MV_CURRENCY");
    case 4103: return QStringLiteral("PT_MV_APPTIME");
    case 4116: return QStringLiteral("PT_MV_LONGLONG");
    case 4126: return QStringLiteral("PT_MV_STRING8");
    case 4127: return QStringLiteral("PT_MV_UNICODE");
    case 4160: return QStringLiteral("PT_MV_SYSTEM");
    case 4354: return QStringLiteral("PT_MV_BINARY");
    case 8192: return QStringLiteral("PT_MI_FLAG");
    default: return QString();
  }
}

void CQMPropertyData::FormatValue(QString& hexText, QString& valueText) const {
  hexText.clear();
  const std::uint32_t size = m_pData ? m_nSize : 0;
  int skipCount = 0;
  if (m_nId == PropId::Subject && size > 0) GetSubjectPrefixLength(skipCount);
  const std::uint32_t skip = std::min(std::uint32_t(skipCount), size);
  const std::uint32_t shown = std::min(size - skip, kDisplayReadLimit);
  const bool isText = m_nType == PropType::String8 || m_nType == PropType::Unicode;
  // Bytes that are no number and no text: binary values (one or several) and GUIDs.
  const bool isBytes =
      m_nType == PropType::Binary || m_nType == PropType::MvBinary || m_nType == PropType::Clsid;
  // Numbers read most significant byte first; text and bytes in their own order.
  const bool inOrder = isText || isBytes;
  for (std::uint32_t k = 0; k < shown; ++k) {
    const std::uint32_t i = inOrder ? skip + k : size - 1 - k;
    hexText += HexByte(m_pData[i]);
  }

  if (isBytes) {
    if (size > 0) valueText = hexText.mid(1);  // bytes are no text: they read as hex, two digits a byte
  } else if (isText) {
    valueText = StringValue(kDisplayReadLimit);
  } else if (m_nType == PropType::SysTime) {
    OleDateTime date;
    if (ToOleDate(date)) valueText = date.Format(CQMPropertyBag::kDefaultDatePattern);
  } else if (m_nType == PropType::Short && size >= 1 && size <= 4) {
    valueText = QString::number(std::int16_t(GetULong() & 0xFFFF));
  } else if (m_nType == PropType::Long && size >= 1 && size <= 4) {
    valueText = QString::number(std::int32_t(GetULong()));
  } else if (size >= 4 && size <= 8) {
    valueText = QString::number(GetInt64());
  } else if (size > 0) {
    QString text;
    const std::uint32_t end = std::min(size, kDisplayReadLimit);
    std::uint32_t i = 0;
    while (i < end) {
      if (m_pData[i] == 0) {
        ++i;
        continue;
      }
      std::uint32_t j = i;
      while (j < end && m_pData[j] != 0) ++j;
      text += QMText::AnsiToUnicode(m_pData + i, j - i, m_nCodePage);
      i = j;
    }
    valueText = text;
  }
}

QString CQMPropertyData::FormatLocalTime() const {
  std::uint64_t fileTime = 0;
  ReadFileTime(fileTime);
  OleDateTime date;
  if (!QMFileTime::ToLocalOleDate(fileTime, date)) return QString();
  return date.Format(CQMPropertyBag::kDefaultDatePattern);
}

QString CQMPropertyData::FormatDate() const {
  OleDateTime date;
  if (!ToOleDate(date)) return QString();
  return date.Format(CQMPropertyBag::kDefaultDatePattern);
}
