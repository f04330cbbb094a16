#pragma once
// Builds an OLE compound file (version 3, 512-byte sectors) in memory: storages and streams are
// added one by one, and Finish lays them out in one pass. The cost is linear in the number of
// entries and the memory about the size of the file, however many children one storage has
// (an item with 20,000 attachments has as many storages in its root).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace mapi {

class CompoundFileWriter {
 public:
  static constexpr int kRoot = 0;

  CompoundFileWriter();

  // Adds a storage under parent (kRoot or an id this returned) and returns its id. clsid is
  // empty or 16 bytes.
  int AddStorage(int parent, const QString& name, const QByteArray& clsid = {});
  void AddStream(int parent, const QString& name, const QByteArray& data);
  void SetClassId(int storage, const QByteArray& clsid);

  // The whole file; the streams' contents are released as they are copied into it. False when
  // a stream is too large for the format.
  bool Finish(QByteArray* file);

 private:
  struct Entry {
    QString name;
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    QByteArray clsid;
    QByteArray data;
    std::vector<std::uint32_t> children;
    std::uint32_t left = 0xFFFFFFFFu, right = 0xFFFFFFFFu, child = 0xFFFFFFFFu;
    std::uint8_t colour = 1;  // black
    std::uint32_t start = 0;
    std::uint32_t size = 0;
  };

  std::uint32_t Add(int parent, const QString& name, std::uint8_t type);
  void BuildTree(Entry& storage);
  std::uint32_t Subtree(const std::vector<std::uint32_t>& sorted, int from, int to, int depth, int redDepth);

  std::vector<Entry> m_entries;
};

}  // namespace mapi
