#pragma once
// A file mapped for reading that survives the file shrinking or going away under it (a USB stick
// pulled, a share gone, another program cutting it short): a page the file no longer holds reads
// as zeros instead of ending the program with SIGBUS, and the mapping says that it met one, so
// that its reader fails the read it was making and every later one.

#include <QtGlobal>
#include <cstdint>
#include <memory>

namespace pstformat {

class ReadMapping {
 public:
  // The first size bytes of the open file fd, or null where they cannot be mapped (the caller
  // reads the file without a map).
  static std::shared_ptr<ReadMapping> Map(int fd, uint64_t size);
  ~ReadMapping();
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  const uchar* Bytes() const { return m_bytes; }
  uint64_t Size() const { return m_size; }
  // Whether a read met a page the file no longer holds: what was read from then on may be zeros.
  bool Failed() const;

 private:
  ReadMapping() = default;
  const uchar* m_bytes = nullptr;
  uint64_t m_size = 0;
  int m_slot = -1;
};

}  // namespace pstformat
