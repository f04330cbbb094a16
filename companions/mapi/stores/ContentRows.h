#pragma once
// The rows of one folder's contents, each kept as one encoded record in a few large pieces of
// memory that the folder's rows share. A row kept as property values would hold a dozen small
// pieces of memory for as long as the store is open, made by whichever writer added the message
// and sharing that message's buffers; scattered among the writers' short-lived buffers they
// kept the heap from reusing the space between them, and it grew with every message exported.
// Given a RowSpill, the rows leave memory for its file once the rows of all the store's folders
// hold more than its budget: a folder of a million messages keeps only where each row is.

#include "companions/mapi/objects/MapiMessage.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace mapi {

// One row of a folder's contents: the message's entry identifier and its small properties.
struct ContentRow {
  QByteArray entryId;
  MapiPropertySet props;
};

class ContentRows;

// The file the rows of a store's folders are written into once those held in memory pass the
// budget: unnamed, beside the store's file, gone when the store closes. Rows stay in memory when
// the file cannot be made or written (the disk full): none is ever lost to it. Used under the
// lock that guards the rows.
class RowSpill {
 public:
  static constexpr size_t kDefaultBudget = size_t(4) << 20;
  explicit RowSpill(const QString& directory, size_t budget = kDefaultBudget);
  ~RowSpill();
  RowSpill(const RowSpill&) = delete;
  RowSpill& operator=(const RowSpill&) = delete;
  bool InUse() const { return m_fd >= 0 && !m_failed; }
  std::uint64_t FileBytes() const { return m_end; }

 private:
  friend class ContentRows;
  // rows hold added more bytes in memory; past the budget every holder's rows are written out.
  void Held(ContentRows* rows, size_t added);
  bool Append(const char* data, size_t size, std::uint64_t* offset);
  // Up to size bytes at offset (fewer at the file's end); -1 when it cannot be read.
  long long Read(std::uint64_t offset, char* to, size_t size) const;

  int m_fd = -1;
  bool m_failed = false;
  std::uint64_t m_end = 0;
  size_t m_budget;
  size_t m_held = 0;
  std::vector<ContentRows*> m_holders;  // rows with bytes in memory; they never move meanwhile
};

class ContentRows {
 public:
  // A row's properties as Add takes them; made before the store is locked.
  static QByteArray Encode(const MapiPropertySet& props);

  // Rows given a spill may go to its file; such rows must stay where they are (not moved).
  void Add(const QByteArray& entryId, const QByteArray& encodedProps, RowSpill* spill = nullptr);
  void Add(const ContentRow& row, RowSpill* spill = nullptr) { Add(row.entryId, Encode(row.props), spill); }
  // Takes out the last row of that entry identifier; false when there is none.
  bool Remove(const QByteArray& entryId);
  size_t Size() const { return m_records.size(); }
  // Bytes of memory the rows' contents take (not counting where each row is).
  size_t HeldBytes() const;
  // Each row in order, decoded, until visit returns false (or a row in the spill's file cannot
  // be read back).
  void Visit(const std::function<bool(const ContentRow&)>& visit) const;
  std::vector<ContentRow> All() const;

 private:
  friend class RowSpill;
  struct Record {
    std::uint64_t at;  // the address in memory, or with kInFile the offset in the spill's file
    std::uint32_t entryIdSize;
    std::uint32_t size;  // entry identifier and properties
  };
  static constexpr std::uint64_t kInFile = std::uint64_t(1) << 63;
  static ContentRow Decode(const char* at, const Record& record);
  // Calls visit with each record's bytes in order until it returns false.
  void ForEachRecord(const std::function<bool(const char*, const Record&)>& visit) const;
  // Writes the rows held in memory into the spill's file and lets go of their memory; false,
  // with the rows kept, when the file did not take them.
  bool WriteOut();

  // In small pieces, not one array: a million rows' records are 16 MB, which an array would
  // hold twice over while it grows, and leave behind as one free block each time it moved.
  std::deque<Record> m_records;
  RowSpill* m_spill = nullptr;  // the spill of the rows in its file
  struct Piece {
    std::unique_ptr<char[]> bytes;  // never moved: records point into them
    size_t size;
    size_t used;
  };
  std::vector<Piece> m_pieces;  // the rows in memory
  size_t m_pieceSize = 0;       // of the last piece begun, that the next one doubles
};

}  // namespace mapi
