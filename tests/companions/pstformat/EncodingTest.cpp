// The byte encodings of data blocks and the checksum.
#include "companions/pstformat/Encoding.h"

#include <gtest/gtest.h>

#include <QByteArray>

using namespace pstformat;

// i * 7 wraps to a byte; as 7 is odd, each run of 256 bytes holds every byte value once.
TEST(PstEncoding, CyclicEncodingIsItsOwnInverseAndDependsOnTheKey) {
  QByteArray plain;
  for (int i = 0; i < 1000; ++i) plain.append(char(i * 7));
  for (uint32_t key : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    QByteArray data = plain;
    DecodeBlock(Encoding::Cyclic, reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), key);
    EXPECT_NE(data, plain);
    QByteArray other = plain;
    // key + 0x10000 differs only above the low 16 bits, so the two results must differ if those
    // bits count; for 0xFFFFFFFF the sum wraps to 0x0000FFFF.
    DecodeBlock(Encoding::Cyclic, reinterpret_cast<uint8_t*>(other.data()), size_t(other.size()), key + 0x10000);
    EXPECT_NE(data, other);
    // Decoding again with the same key restores the input, since cyclic coding is its own inverse.
    DecodeBlock(Encoding::Cyclic, reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), key);
    EXPECT_EQ(data, plain) << key;
  }
}

TEST(PstEncoding, PermutationIsABijectionAndNoneLeavesBytesAlone) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(char(i));
  QByteArray permuted = all;
  DecodeBlock(Encoding::Permute, reinterpret_cast<uint8_t*>(permuted.data()), 256, 0);
  QByteArray sorted = permuted;
  // Bytes are compared as unsigned so that the sort order matches all, whose values rise from 0 to
  // 255.
  std::sort(sorted.begin(), sorted.end(), [](char a, char b) { return uint8_t(a) < uint8_t(b); });
  EXPECT_EQ(sorted, all);
  // Sorting back to all proves each value appears exactly once; the permutation must still move
  // some byte.
  EXPECT_NE(permuted, all);
  QByteArray same = all;
  DecodeBlock(Encoding::None, reinterpret_cast<uint8_t*>(same.data()), 256, 5);
  EXPECT_EQ(same, all);
}

TEST(PstEncoding, EncodingUndoesDecodingForEveryEncoding) {
  QByteArray plain(300, '\0');
  for (int i = 0; i < plain.size(); ++i) plain[i] = char(i * 7 + 3);
  for (Encoding encoding : {Encoding::None, Encoding::Permute, Encoding::Cyclic}) {
    QByteArray data = plain;
    EncodeBlock(encoding, reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), 0x12345678);
    // None is exempt because it leaves the bytes as they are.
    if (encoding != Encoding::None) EXPECT_NE(data, plain) << int(encoding);
    DecodeBlock(encoding, reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), 0x12345678);
    EXPECT_EQ(data, plain) << int(encoding);
  }
}

TEST(PstEncoding, ChecksumHasNoInversion) {
  EXPECT_EQ(FormatCrc("", 0), 0u);
  // Without pre- and post-inversion a zero byte leaves the sum at zero.
  const char zeros[16] = {};
  EXPECT_EQ(FormatCrc(zeros, sizeof zeros), 0u);
  EXPECT_NE(FormatCrc("a", 1), 0u);
}

TEST(PstEncoding, ChecksumEqualsTheBytewiseSumAtEveryLengthAndAlignment) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The reference table is built bit by bit, with eight shift-and-xor steps per index,
    // independently of FormatCrc.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  uint8_t bytes[600];  // past an index page, so that every way through a long sum is taken
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(i * 131 + 7);
  // Eight starting offsets cover each alignment modulo 8, and each start is paired with every size
  // up to the buffer's end, zero included.
  for (size_t start = 0; start < 8; ++start) {
    for (size_t size = 0; start + size <= sizeof bytes; ++size) {
      uint32_t expected = 0;
      // The reference starts from zero and is never inverted, with one table lookup per byte.
      for (size_t i = start; i < start + size; ++i) expected = table[(expected ^ bytes[i]) & 0xFF] ^ (expected >> 8);
      ASSERT_EQ(FormatCrc(bytes + start, size), expected) << start << "+" << size;
    }
  }
}
