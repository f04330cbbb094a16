#pragma once
// The checksum and the two byte encodings of the data blocks.

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace pstformat {

enum class Encoding : uint8_t { None = 0, Permute = 1, Cyclic = 2 };

// CRC-32 as the format computes it: reflected 0xEDB88320, no pre- or post-inversion.
uint32_t FormatCrc(const void* data, size_t size);
inline uint32_t FormatCrc(const QByteArray& data) { return FormatCrc(data.constData(), size_t(data.size())); }

// Decodes a data block in place; key is the low 32 bits of the block id (cyclic only).
void DecodeBlock(Encoding encoding, uint8_t* data, size_t size, uint32_t key);
// Encodes a data block in place, the inverse of DecodeBlock (the cyclic encoding is its own
// inverse).
void EncodeBlock(Encoding encoding, uint8_t* data, size_t size, uint32_t key);

// Signature of a page or block from its file offset and id.
inline uint16_t BlockSignature(uint64_t ib, uint64_t bid) {
  const uint64_t v = ib ^ bid;
  return uint16_t((v >> 16) ^ v);
}

}  // namespace pstformat
