/*
 * Builds test inputs: raw bytes, little-endian UTF-16 and FILETIME encodings, property values and
 * bags, and a guard that swaps the process TZ.
 */
#include "tests/engine/records/RecordSamples.h"

#include <ctime>

namespace samples {

// char() keeps only the low byte, so 0xFF and -1 give the same byte.
QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(char(v));
  return out;
}

QByteArray Utf16(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

QByteArray FileTimeBytes(std::uint64_t fileTime) {
  QByteArray out;
  for (int i = 0; i < 8; ++i) out.append(char((fileTime >> (8 * i)) & 0xFF));
  return out;
}

std::uint64_t FileTimeOf(const QDateTime& utc) {
  // Adding 11644473600 moves Unix seconds to the 1601 base, and multiplying by 10^7 gives 100-ns
  // ticks. Any fraction of a second is dropped.
  return std::uint64_t(utc.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL;
}

QByteArray FileTimeBytes(const QDateTime& utc) {
  return FileTimeBytes(FileTimeOf(utc));
}

std::unique_ptr<CQMPropertyBag> MakeBag(const QList<Prop>& props) {
  auto bag = std::make_unique<CQMPropertyBag>();
  for (const Prop& p : props) {
    // Ids above 0x7FFF go to the named list and all others to the tagged list.
    if (p.id > 0x7FFF)
      bag->AddNamed(p.id, p.type, p.bytes.constData(), std::uint32_t(p.bytes.size()));
    else
      bag->AddTagged(std::int32_t(p.id), p.type, p.bytes.constData(), std::uint32_t(p.bytes.size()));
  }
  return bag;
}

std::unique_ptr<CQMPropertyData> MakeValue(std::uint32_t id, std::uint32_t type, const QByteArray& bytes) {
  auto value = std::make_unique<CQMPropertyData>(std::int32_t(id), type);
  value->SetValue(bytes.constData(), std::uint32_t(bytes.size()));
  return value;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  m_hadOld = qEnvironmentVariableIsSet("TZ");
  m_old = qgetenv("TZ");
  qputenv("TZ", zone);
  // tzset makes the C library re-read TZ at once. The destructor restores the old value, or
  // removes TZ if none was set, and calls tzset again.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (m_hadOld)
    qputenv("TZ", m_old);
  else
    qunsetenv("TZ");
  tzset();
}

}  // namespace samples
