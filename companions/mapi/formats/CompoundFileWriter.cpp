#include "companions/mapi/formats/CompoundFileWriter.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace mapi {

namespace {

constexpr std::uint32_t kSectorSize = 512;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kHeaderFatSlots = 109;
constexpr std::uint32_t kIdsPerSector = kSectorSize / 4;
constexpr std::uint32_t kMaxNameUnits = 31;  // 32 with the terminator
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFatSector = 0xFFFFFFFDu;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFCu;
constexpr std::uint32_t kMaxSector = 0xFFFFFFFAu;
constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

std::uint64_t CeilDiv(std::uint64_t value, std::uint64_t by) { return (value + by - 1) / by; }

void Put32(QByteArray& file, std::uint64_t at, std::uint32_t value) {
  qToLittleEndian<quint32>(value, file.data() + at);
}

// Siblings are ordered by name length first, then by the names' upper-case code units.
bool NameBefore(const QString& a, const QString& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (qsizetype i = 0; i < a.size(); ++i) {
    const char16_t x = QChar::toUpper(a[i].unicode());
    const char16_t y = QChar::toUpper(b[i].unicode());
    if (x != y) return x < y;
  }
  return false;
}

}  // namespace

CompoundFileWriter::CompoundFileWriter() {
  Entry root;
  root.name = QStringLiteral("Root Entry");
  root.type = kTypeRoot;
  m_entries.push_back(std::move(root));
}

std::uint32_t CompoundFileWriter::Add(int parent, const QString& name, std::uint8_t type) {
  Entry entry;
  entry.name = name.left(kMaxNameUnits);
  entry.type = type;
  const auto id = static_cast<std::uint32_t>(m_entries.size());
  m_entries.push_back(std::move(entry));
  m_entries[static_cast<size_t>(parent)].children.push_back(id);
  return id;
}

int CompoundFileWriter::AddStorage(int parent, const QString& name, const QByteArray& clsid) {
  const int id = static_cast<int>(Add(parent, name, kTypeStorage));
  SetClassId(id, clsid);
  return id;
}

void CompoundFileWriter::AddStream(int parent, const QString& name, const QByteArray& data) {
  m_entries[Add(parent, name, kTypeStream)].data = data;
}

void CompoundFileWriter::SetClassId(int storage, const QByteArray& clsid) {
  m_entries[static_cast<size_t>(storage)].clsid = clsid.left(16);
}

// A storage's children as a balanced search tree. Every path from the top to an empty link
// passes the same number of black entries: the entries of the deepest level of an incomplete
// tree are red.
void CompoundFileWriter::BuildTree(Entry& storage) {
  std::vector<std::uint32_t> sorted = storage.children;
  if (sorted.empty()) return;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return NameBefore(m_entries[a].name, m_entries[b].name); });
  int deepest = 0;
  while ((size_t{2} << deepest) <= sorted.size()) ++deepest;  // floor(log2(n))
  storage.child = Subtree(sorted, 0, static_cast<int>(sorted.size()), 0, deepest > 0 ? deepest : -1);
}

std::uint32_t CompoundFileWriter::Subtree(const std::vector<std::uint32_t>& sorted, int from, int to, int depth,
                                          int redDepth) {
  if (from >= to) return kNoStream;
  const int middle = from + (to - from) / 2;
  const std::uint32_t id = sorted[static_cast<size_t>(middle)];
  const std::uint32_t left = Subtree(sorted, from, middle, depth + 1, redDepth);
  const std::uint32_t right = Subtree(sorted, middle + 1, to, depth + 1, redDepth);
  Entry& entry = m_entries[id];
  entry.left = left;
  entry.right = right;
  entry.colour = depth == redDepth ? 0 : 1;
  return id;
}

bool CompoundFileWriter::Finish(QByteArray* file) {
  // Sectors in file order: large streams, the mini stream, the mini stream's allocation table,
  // the directory, the allocation table and its extension.
  std::uint64_t sectors = 0;
  std::uint64_t miniSectors = 0;
  for (Entry& entry : m_entries) {
    if (entry.type != kTypeStream) continue;
    if (static_cast<std::uint64_t>(entry.data.size()) > 0xFFFFFFFFu) return false;
    entry.size = static_cast<std::uint32_t>(entry.data.size());
    if (entry.size == 0) {
      entry.start = kEndOfChain;
    } else if (entry.size < kMiniStreamCutoff) {
      entry.start = static_cast<std::uint32_t>(miniSectors);
      miniSectors += CeilDiv(entry.size, kMiniSectorSize);
    } else {
      entry.start = static_cast<std::uint32_t>(sectors);
      sectors += CeilDiv(entry.size, kSectorSize);
    }
  }
  const std::uint64_t miniBytes = miniSectors * kMiniSectorSize;
  if (miniBytes > 0xFFFFFFFFu) return false;
  const std::uint64_t miniStreamStart = sectors;
  sectors += CeilDiv(miniBytes, kSectorSize);
  const std::uint64_t miniFatStart = sectors;
  const std::uint64_t miniFatSectors = CeilDiv(miniSectors, kIdsPerSector);
  sectors += miniFatSectors;
  const std::uint64_t directoryStart = sectors;
  const std::uint64_t directorySectors = CeilDiv(m_entries.size() * kEntrySize, kSectorSize);
  sectors += directorySectors;
  std::uint64_t fatSectors = 0;
  std::uint64_t difatSectors = 0;
  for (;;) {
    const std::uint64_t fat = CeilDiv(sectors + fatSectors + difatSectors, kIdsPerSector);
    const std::uint64_t difat = fat > kHeaderFatSlots ? CeilDiv(fat - kHeaderFatSlots, kIdsPerSector - 1) : 0;
    if (fat == fatSectors && difat == difatSectors) break;
    fatSectors = fat;
    difatSectors = difat;
  }
  const std::uint64_t fatStart = sectors;
  const std::uint64_t difatStart = fatStart + fatSectors;
  const std::uint64_t total = difatStart + difatSectors;
  if (total > kMaxSector) return false;

  for (Entry& entry : m_entries)
    if (entry.type != kTypeStream) BuildTree(entry);
  Entry& root = m_entries.front();
  root.start = miniBytes > 0 ? static_cast<std::uint32_t>(miniStreamStart) : kEndOfChain;
  root.size = static_cast<std::uint32_t>(miniBytes);

  auto offsetOf = [](std::uint64_t sector) { return kSectorSize + sector * kSectorSize; };
  QByteArray out(static_cast<qsizetype>(offsetOf(total)), '\0');
  // Allocation tables start out free throughout.
  std::memset(out.data() + offsetOf(miniFatStart), 0xFF, miniFatSectors * kSectorSize);
  std::memset(out.data() + offsetOf(fatStart), 0xFF, fatSectors * kSectorSize);
  std::memset(out.data() + offsetOf(difatStart), 0xFF, difatSectors * kSectorSize);
  auto chain = [&out](std::uint64_t table, std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t s = first; s < first + count; ++s)
      Put32(out, table + s * 4, s + 1 < first + count ? static_cast<std::uint32_t>(s + 1) : kEndOfChain);
  };
  const std::uint64_t fat = offsetOf(fatStart);

  // Header.
  static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  std::memcpy(out.data(), kSignature, 8);
  qToLittleEndian<quint16>(0x003E, out.data() + 0x18);  // minor version
  qToLittleEndian<quint16>(0x0003, out.data() + 0x1A);  // major version
  qToLittleEndian<quint16>(0xFFFE, out.data() + 0x1C);  // byte order
  qToLittleEndian<quint16>(9, out.data() + 0x1E);       // 512-byte sectors
  qToLittleEndian<quint16>(6, out.data() + 0x20);       // 64-byte mini sectors
  Put32(out, 0x2C, static_cast<std::uint32_t>(fatSectors));
  Put32(out, 0x30, static_cast<std::uint32_t>(directoryStart));
  Put32(out, 0x38, kMiniStreamCutoff);
  Put32(out, 0x3C, miniFatSectors > 0 ? static_cast<std::uint32_t>(miniFatStart) : kEndOfChain);
  Put32(out, 0x40, static_cast<std::uint32_t>(miniFatSectors));
  Put32(out, 0x44, difatSectors > 0 ? static_cast<std::uint32_t>(difatStart) : kEndOfChain);
  Put32(out, 0x48, static_cast<std::uint32_t>(difatSectors));
  for (std::uint64_t i = 0; i < kHeaderFatSlots; ++i)
    Put32(out, 0x4C + i * 4, i < fatSectors ? static_cast<std::uint32_t>(fatStart + i) : kFreeSector);

  // Stream contents and their chains.
  const std::uint64_t miniStream = offsetOf(miniStreamStart);
  const std::uint64_t miniFat = offsetOf(miniFatStart);
  for (Entry& entry : m_entries) {
    if (entry.type != kTypeStream || entry.size == 0) continue;
    if (entry.size < kMiniStreamCutoff) {
      std::memcpy(out.data() + miniStream + std::uint64_t{entry.start} * kMiniSectorSize, entry.data.constData(),
                  entry.size);
      chain(miniFat, entry.start, CeilDiv(entry.size, kMiniSectorSize));
    } else {
      std::memcpy(out.data() + offsetOf(entry.start), entry.data.constData(), entry.size);
      chain(fat, entry.start, CeilDiv(entry.size, kSectorSize));
    }
    entry.data = QByteArray();
  }
  chain(fat, miniStreamStart, CeilDiv(miniBytes, kSectorSize));
  chain(fat, miniFatStart, miniFatSectors);
  chain(fat, directoryStart, directorySectors);
  for (std::uint64_t s = fatStart; s < fatStart + fatSectors; ++s) Put32(out, fat + s * 4, kFatSector);
  for (std::uint64_t s = difatStart; s < difatStart + difatSectors; ++s) Put32(out, fat + s * 4, kDifatSector);

  // The allocation table's sectors past the header's slots, 127 to a sector, each sector ending
  // with the next one's number.
  for (std::uint64_t d = 0; d < difatSectors; ++d) {
    const std::uint64_t at = offsetOf(difatStart + d);
    for (std::uint64_t k = 0; k < kIdsPerSector - 1; ++k) {
      const std::uint64_t index = kHeaderFatSlots + d * (kIdsPerSector - 1) + k;
      if (index < fatSectors) Put32(out, at + k * 4, static_cast<std::uint32_t>(fatStart + index));
    }
    Put32(out, at + (kIdsPerSector - 1) * 4,
          d + 1 < difatSectors ? static_cast<std::uint32_t>(difatStart + d + 1) : kEndOfChain);
  }

  // Directory; the slots past the last entry are empty ones.
  const std::uint64_t directory = offsetOf(directoryStart);
  const std::uint64_t capacity = directorySectors * (kSectorSize / kEntrySize);
  for (std::uint64_t i = 0; i < capacity; ++i) {
    char* at = out.data() + directory + i * kEntrySize;
    if (i >= m_entries.size()) {
      qToLittleEndian<quint32>(kNoStream, at + 0x44);
      qToLittleEndian<quint32>(kNoStream, at + 0x48);
      qToLittleEndian<quint32>(kNoStream, at + 0x4C);
      continue;
    }
    const Entry& entry = m_entries[i];
    for (qsizetype c = 0; c < entry.name.size(); ++c) qToLittleEndian<quint16>(entry.name[c].unicode(), at + c * 2);
    qToLittleEndian<quint16>(static_cast<quint16>((entry.name.size() + 1) * 2), at + 0x40);
    at[0x42] = static_cast<char>(entry.type);
    at[0x43] = static_cast<char>(entry.colour);
    qToLittleEndian<quint32>(entry.left, at + 0x44);
    qToLittleEndian<quint32>(entry.right, at + 0x48);
    qToLittleEndian<quint32>(entry.child, at + 0x4C);
    if (entry.clsid.size() == 16) std::memcpy(at + 0x50, entry.clsid.constData(), 16);
    qToLittleEndian<quint32>(entry.start, at + 0x74);
    qToLittleEndian<quint32>(entry.size, at + 0x78);
  }
  *file = std::move(out);
  return true;
}

}  // namespace mapi
