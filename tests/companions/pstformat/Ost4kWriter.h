#pragma once
// Test files in the offline format with 4 KiB pages, which nothing installed here writes: a
// Unicode PST made by our writer is laid out again with 4 KiB B-tree pages, 512-byte block
// alignment, 24-byte trailers and, where asked, data blocks stored deflated.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace pstformat::test {

struct Ost4kOptions {
  // Whether an external (data) block is stored deflated; kept plain where deflating does not
  // make it smaller. Empty: none is.
  std::function<bool(uint64_t bid)> compress;
};

struct Ost4kBlock {
  uint64_t bid = 0;
  uint64_t ib = 0;        // file offset of the stored bytes
  uint32_t stored = 0;    // bytes in the file
  uint32_t inflated = 0;  // bytes of data
};

struct Ost4kResult {
  std::vector<Ost4kBlock> compressed;  // the blocks stored deflated
  std::vector<Ost4kBlock> plain;       // the data blocks stored as they are
  int blocks = 0;
  int nodes = 0;
};

// Lays out the PST at `pst` again as a 4 KiB-page OST at `ost`.
bool WriteOst4k(const QString& pst, const QString& ost, const Ost4kOptions& options,
                Ost4kResult* result, QString* error);

// A small store for these files: a few folders, messages with bodies and recipients, text and
// binary attachments (some larger than one block, one of kSampleLargeAttachmentBytes of text
// that deflates to far less), written as a Unicode PST at `path`.
constexpr int kSampleLargeAttachmentBytes = 2 << 20;
bool WriteSampleStore(const QString& path, QString* error);

}  // namespace pstformat::test
