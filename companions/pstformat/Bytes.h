#pragma once
// Bounds-checked little-endian reads over byte arrays of the file, and the writes that fill them.

#include <QByteArray>
#include <QtEndian>
#include <cstdint>

namespace pstformat {

inline bool InRange(const QByteArray& b, qsizetype at, qsizetype size) {
  return at >= 0 && size >= 0 && at <= b.size() && size <= b.size() - at;
}
inline uint8_t U8(const QByteArray& b, qsizetype at) {
  return InRange(b, at, 1) ? uint8_t(b[at]) : 0;
}
inline uint16_t U16(const QByteArray& b, qsizetype at) {
  if (!InRange(b, at, 2)) return 0;
  return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}
inline uint32_t U32(const QByteArray& b, qsizetype at) {
  if (!InRange(b, at, 4)) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}
inline uint64_t U64(const QByteArray& b, qsizetype at) {
  if (!InRange(b, at, 8)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}
// A 4- or 8-byte value, as ANSI and Unicode files differ.
inline uint64_t UWide(const QByteArray& b, qsizetype at, bool wide) {
  return wide ? U64(b, at) : U32(b, at);
}

// Little-endian writes into a byte array; the caller has made room.
inline void Put8(QByteArray& b, qsizetype at, uint8_t v) { b[at] = char(v); }
inline void Put16(QByteArray& b, qsizetype at, uint16_t v) { qToLittleEndian(v, b.data() + at); }
inline void Put32(QByteArray& b, qsizetype at, uint32_t v) { qToLittleEndian(v, b.data() + at); }
inline void Put64(QByteArray& b, qsizetype at, uint64_t v) { qToLittleEndian(v, b.data() + at); }
inline void Append16(QByteArray& b, uint16_t v) {
  const qsizetype at = b.size();
  b.resize(at + 2);
  Put16(b, at, v);
}
inline void Append32(QByteArray& b, uint32_t v) {
  const qsizetype at = b.size();
  b.resize(at + 4);
  Put32(b, at, v);
}
inline void Append64(QByteArray& b, uint64_t v) {
  const qsizetype at = b.size();
  b.resize(at + 8);
  Put64(b, at, v);
}

}  // namespace pstformat
