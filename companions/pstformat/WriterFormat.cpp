#include "companions/pstformat/WriterFormat.h"

#include <array>

namespace pelinor::pst {

namespace {

// The encoding is the inverse of the reader's decoding.
const std::array<std::uint8_t, 256>& PermuteTable() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> decoded{};
    for (int i = 0; i < 256; ++i) decoded[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    pstformat::DecodeBlock(pstformat::Encoding::Permute, decoded.data(), decoded.size(), 0);
    std::array<std::uint8_t, 256> encode{};
    for (int i = 0; i < 256; ++i) encode[decoded[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(i);
    return encode;
  }();
  return table;
}

}  // namespace

void EncodeBlockData(QByteArray& data, std::uint8_t cryptMethod) {
  if (cryptMethod != kCryptPermute) return;
  const auto& table = PermuteTable();
  auto* p = reinterpret_cast<std::uint8_t*>(data.data());
  for (qsizetype i = 0; i < data.size(); ++i) p[i] = table[p[i]];
}

void DecodeBlockData(QByteArray& data, std::uint8_t cryptMethod) {
  if (cryptMethod != kCryptPermute) return;
  pstformat::DecodeBlock(pstformat::Encoding::Permute, reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size()), 0);
}

}  // namespace pelinor::pst
