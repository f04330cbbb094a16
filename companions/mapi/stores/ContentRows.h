#pragma once
// The rows of one folder's contents, each kept as one encoded record in a few large pieces of
// memory that the folder's rows share. A row kept as property values would hold a dozen small
// pieces of memory for as long as the store is open, made by whichever writer added the message
// and sharing that message's buffers; scattered among the writers' short-lived buffers they
// kept the heap from reusing the space between them, and it grew with every message exported.

#include "companions/mapi/objects/MapiMessage.h"

#include <QByteArray>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace mapi {

// One row of a folder's contents: the message's entry identifier and its small properties.
struct ContentRow {
  QByteArray entryId;
  MapiPropertySet props;
};

class ContentRows {
 public:
  // A row's properties as Add takes them; made before the store is locked.
  static QByteArray Encode(const MapiPropertySet& props);

  void Add(const QByteArray& entryId, const QByteArray& encodedProps);
  void Add(const ContentRow& row) { Add(row.entryId, Encode(row.props)); }
  // Takes out the last row of that entry identifier; false when there is none.
  bool Remove(const QByteArray& entryId);
  size_t Size() const { return m_records.size(); }
  // Each row in order, decoded, until visit returns false.
  void Visit(const std::function<bool(const ContentRow&)>& visit) const;
  std::vector<ContentRow> All() const;

 private:
  struct Record {
    const char* at;
    std::uint32_t entryIdSize;
    std::uint32_t size;  // entry identifier and properties
  };
  ContentRow Decode(const Record& record) const;

  std::vector<Record> m_records;
  std::vector<std::unique_ptr<char[]>> m_pieces;  // never moved: records point into them
  size_t m_pieceSize = 0;
  size_t m_pieceUsed = 0;
};

}  // namespace mapi
