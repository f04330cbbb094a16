#pragma once
// Bounds-checked little-endian reads over byte arrays of the file.

#include <QByteArray>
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

}  // namespace pstformat
