#pragma once
// The variant of the format the writer makes and adds to: Unicode files with 512-byte pages and
// 8 KiB blocks. The layout, the byte helpers, the checksum and the encodings are the library's.

#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"

#include <cstdint>

namespace pelinor::pst {

using namespace pstformat::layout;
using pstformat::Append16;
using pstformat::Append32;
using pstformat::Append64;
using pstformat::BlockSignature;
using pstformat::FormatCrc;
using pstformat::Put16;
using pstformat::Put32;
using pstformat::Put64;
using pstformat::Put8;
using pstformat::U16;
using pstformat::U32;
using pstformat::U64;
using pstformat::U8;

constexpr std::uint64_t kPageSize = static_cast<std::uint64_t>(kBTPageUnicode.size);
constexpr std::uint64_t kHeaderSize = static_cast<std::uint64_t>(kHeaderUnicode.size);
constexpr int kBlockTrailerSize = kBlockTrailerUnicode.size;
constexpr int kMaxBlockData = MaxBlockData(kBlockTrailerUnicode);

}  // namespace pelinor::pst
