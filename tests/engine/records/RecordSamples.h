#pragma once
// Byte samples and small record builders for the record tests.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <QList>
#include <memory>
#include <ostream>

#include "engine/records/QMRecords.h"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace samples {

// Bytes from a list of values, e.g. Bytes({0x01, 0x05, 'R'}).
QByteArray Bytes(std::initializer_list<int> values);
QByteArray Utf16(const QString& text);
// A FILETIME as its 8 little-endian bytes.
QByteArray FileTimeBytes(std::uint64_t fileTime);
std::uint64_t FileTimeOf(const QDateTime& utc);
QByteArray FileTimeBytes(const QDateTime& utc);

// One value of a bag: id above 0x7FFF goes to the named list.
struct Prop {
  std::uint32_t id;
  std::uint32_t type;
  QByteArray bytes;
};

std::unique_ptr<CQMPropertyBag> MakeBag(const QList<Prop>& props);
std::unique_ptr<CQMPropertyData> MakeValue(std::uint32_t id, std::uint32_t type, const QByteArray& bytes);

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();

private:
  QByteArray m_old;
  bool m_hadOld;
};

}  // namespace samples
