/*
 * Implements the byte substitution used to encode and decode block data, and a table-driven
 * CRC-32. Encoding maps each byte through kPermute when the crypt method is kCryptPermute.
 * Decoding uses a reverse table built once, on first use. Any other method leaves the data
 * unchanged. ComputeCrc takes the running value from the caller and applies no inversion before or
 * after, so a long stream can be checked in chunks by passing each result into the next call.
 */
#include "companions/mapi/pst/PstFormat.h"

#include <array>

namespace pelinor::pst {

namespace {

std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Reflected CRC-32 with polynomial 0xEDB88320: each of the 8 steps shifts right and folds in
    // the polynomial when the dropped bit was 1.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

// The byte substitution of the "compressible" encoding of block data.
constexpr std::uint8_t kPermute[256] = {
    65,  54,  19,  98,  168, 33,  110, 187, 244, 22,  204, 4,   127, 100, 232, 93,  30,  242, 203, 42,  116, 197,
    94,  53,  210, 149, 71,  158, 150, 45,  154, 136, 76,  125, 132, 63,  219, 172, 49,  182, 72,  95,  246, 196,
    216, 57,  139, 231, 35,  59,  56,  142, 200, 193, 223, 37,  177, 32,  165, 70,  96,  78,  156, 251, 170, 211,
    86,  81,  69,  124, 85,  0,   7,   201, 43,  157, 133, 155, 9,   160, 143, 173, 179, 15,  99,  171, 137, 75,
    215, 167, 21,  90,  113, 102, 66,  191, 38,  74,  107, 152, 250, 234, 119, 83,  178, 112, 5,   44,  253, 89,
    58,  134, 126, 206, 6,   235, 130, 120, 87,  199, 141, 67,  175, 180, 28,  212, 91,  205, 226, 233, 39,  79,
    195, 8,   114, 128, 207, 176, 239, 245, 40,  109, 190, 48,  77,  52,  146, 213, 14,  60,  34,  50,  229, 228,
    249, 159, 194, 209, 10,  129, 18,  225, 238, 145, 131, 118, 227, 151, 230, 97,  138, 23,  121, 164, 183, 220,
    144, 122, 92,  140, 2,   166, 202, 105, 222, 80,  26,  17,  147, 185, 82,  135, 88,  252, 237, 29,  55,  73,
    27,  106, 224, 41,  51,  153, 189, 108, 217, 148, 243, 64,  84,  111, 240, 198, 115, 184, 214, 62,  101, 24,
    68,  31,  221, 103, 16,  241, 12,  25,  236, 174, 3,   161, 20,  123, 169, 11,  255, 248, 163, 192, 162, 1,
    247, 46,  188, 36,  104, 117, 13,  254, 186, 47,  181, 208, 218, 61};

const std::array<std::uint8_t, 256>& Unpermute() {
  // As a function-local static, the table is built once, on the first call, and C++ makes that
  // first build thread-safe.
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> t{};
    // When kPermute[i] is v, t[v] is set to i, so DecodeBlockData undoes EncodeBlockData byte by
    // byte.
    for (int i = 0; i < 256; ++i) t[kPermute[i]] = static_cast<std::uint8_t>(i);
    return t;
  }();
  return table;
}

}  // namespace

void EncodeBlockData(QByteArray& data, std::uint8_t cryptMethod) {
  // Any method other than kCryptPermute, kCryptNone included, leaves the data as it is.
  if (cryptMethod != kCryptPermute) return;
  auto* p = reinterpret_cast<std::uint8_t*>(data.data());
  for (qsizetype i = 0; i < data.size(); ++i) p[i] = kPermute[p[i]];
}

void DecodeBlockData(QByteArray& data, std::uint8_t cryptMethod) {
  if (cryptMethod != kCryptPermute) return;
  const auto& table = Unpermute();
  auto* p = reinterpret_cast<std::uint8_t*>(data.data());
  for (qsizetype i = 0; i < data.size(); ++i) p[i] = table[p[i]];
}

std::uint32_t ComputeCrc(std::uint32_t crc, const void* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Each byte picks a table entry from the low byte of crc XOR the input byte, then shifts the
  // rest of crc down by 8.
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace pelinor::pst
