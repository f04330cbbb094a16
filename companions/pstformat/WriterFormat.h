#pragma once
// Layout constants and little-endian helpers of the Unicode personal folders file format.

#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"

#include <QByteArray>
#include <QtEndian>
#include <cstdint>

namespace pelinor::pst {

// Node ids, page types, header fields and trailers are the format library's.
using namespace pstformat::layout;

// File layout of a Unicode file.
constexpr std::uint64_t kPageSize = static_cast<std::uint64_t>(kBTPageUnicode.size);
constexpr std::uint64_t kBlockAlign = 64;
constexpr std::uint64_t kAMapCoverage = 496 * 8 * 64;  // bytes mapped by one allocation map page
constexpr std::uint64_t kHeaderSize = static_cast<std::uint64_t>(kHeaderUnicode.size);
constexpr int kBlockTrailerSize = kBlockTrailerUnicode.size;
constexpr int kMaxBlockData = 8192 - kBlockTrailerSize;
constexpr int kMaxHeapItem = 3580;

// The checksum, the block encodings and the signatures are the reader's.
inline std::uint32_t ComputeCrc(const void* data, std::size_t size) { return pstformat::FormatCrc(data, size); }
inline std::uint32_t ComputeCrc(const QByteArray& data) { return ComputeCrc(data.constData(), static_cast<std::size_t>(data.size())); }

// Encoding of the data of external blocks (header byte 513): none or the "compressible"
// byte substitution; internal blocks and pages are never encoded.
constexpr std::uint8_t kCryptNone = 0;
constexpr std::uint8_t kCryptPermute = 1;
void EncodeBlockData(QByteArray& data, std::uint8_t cryptMethod);
void DecodeBlockData(QByteArray& data, std::uint8_t cryptMethod);

// Signature of a block or page from its file offset and id.
inline std::uint16_t ComputeSignature(std::uint64_t ib, std::uint64_t bid) { return pstformat::BlockSignature(ib, bid); }

// Little-endian writers into a byte array.
inline void Put8(QByteArray& b, int at, std::uint8_t v) { b[at] = static_cast<char>(v); }
inline void Put16(QByteArray& b, int at, std::uint16_t v) { qToLittleEndian(v, b.data() + at); }
inline void Put32(QByteArray& b, int at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); }
inline void Put64(QByteArray& b, int at, std::uint64_t v) { qToLittleEndian(v, b.data() + at); }
inline void Append16(QByteArray& b, std::uint16_t v) { const int at = b.size(); b.resize(at + 2); Put16(b, at, v); }
inline void Append32(QByteArray& b, std::uint32_t v) { const int at = b.size(); b.resize(at + 4); Put32(b, at, v); }
inline void Append64(QByteArray& b, std::uint64_t v) { const int at = b.size(); b.resize(at + 8); Put64(b, at, v); }

// Byte by byte; the compiler makes one load of each.
inline std::uint16_t Get16(const QByteArray& b, int at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData()) + at;
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const QByteArray& b, int at) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(b.constData()) + at;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Get64(const QByteArray& b, int at) { return Get32(b, at) | (static_cast<std::uint64_t>(Get32(b, at + 4)) << 32); }

}  // namespace pelinor::pst
