#include "companions/pstformat/NodeDatabaseWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pelinor::pst {

namespace {

constexpr int kIdSize = kEntriesUnicode.width;
constexpr int kSubnodeHeaderSize = SubnodeHeaderSize(kIdSize);
constexpr int kSubnodeLeafEntry = SubnodeLeafEntrySize(kIdSize);
constexpr int kSubnodeIndexEntry = SubnodeIndexEntrySize(kIdSize);
constexpr int kXBlockMax = (kMaxBlockData - kDataTreeHeaderSize) / kIdSize;             // ids per data tree index block
constexpr int kSLBlockMax = (kMaxBlockData - kSubnodeHeaderSize) / kSubnodeLeafEntry;   // entries per subnode leaf block
constexpr int kSIBlockMax = (kMaxBlockData - kSubnodeHeaderSize) / kSubnodeIndexEntry;  // entries per subnode index block
constexpr std::uint64_t kWritebackEvery = 8u << 20;  // bytes written between writeback starts
constexpr std::uint64_t kUnitsPerRegion = kAMapCoverage / kBlockAlign;

QString SystemError(int error = errno) { return QString::fromLocal8Bit(std::strerror(error)); }

std::uint64_t RoundUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

PstNodeDatabase::PstNodeDatabase() {
  m_nextNidIndex.fill(0x400);
  m_nextNidIndex[kNidTypeNormalFolder] = 0x405;  // the four folders every store starts with
  m_nextNidIndex[kNidTypeSearchFolder] = 0x4000;
  m_nextNidIndex[kNidTypeNormalMessage] = 0x10000;
  m_nextNidIndex[kNidTypeAssocMessage] = 0x8000;
}

PstNodeDatabase::~PstNodeDatabase() { Close(); }

void PstNodeDatabase::ReleaseFileLock() {
  if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
}

bool PstNodeDatabase::Close() {
  WaitForDeferredWrites();
  m_addedReferences.clear();
  if (m_fd < 0) return true;
  ReleaseFileLock();
  const bool ok = ::close(m_fd) == 0;
  m_fd = -1;
  return ok;
}

bool PstNodeDatabase::Create(const QString& path, QString* error, WriteFailure* failure) {
  Close();
  m_path = path;
  const QFileInfo info(path);
  // A part left by a run that was stopped is made again; one another writer holds is left alone.
  // A hidden name something else takes (a link, a folder, a pipe) is never followed nor used: the
  // next numbered hidden name is. Where the hidden name is longer than the system takes, the
  // file is made under its own name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    m_unpublishedPath = info.dir().filePath(attempt == 0 ? QStringLiteral(".%1.part").arg(info.fileName())
                                                         : QStringLiteral(".%1.%2.part").arg(info.fileName(), QString::number(attempt)));
    m_fd = ::open(m_unpublishedPath.toLocal8Bit().constData(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat status {};
    if (m_fd >= 0 && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode)) break;
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
      errno = EEXIST;
      continue;
    }
    if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES) break;
  }
  if (m_fd < 0 && errno == ENAMETOOLONG) {
    m_unpublishedPath.clear();
    m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  const bool held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && !m_unpublishedPath.isEmpty();
  if (m_fd < 0 || held || ::ftruncate(m_fd, 0) != 0) {
    const int refused = errno;
    const QString why = held ? QStringLiteral("another program is making it") : SystemError(refused);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_unpublishedPath.clear();
    if (error) *error = QStringLiteral("Cannot create \"%1\": %2").arg(path, why);
    if (failure) *failure = held ? WriteFailure::Other : WriteFailureOf(refused);
    return false;
  }
  m_fileEof = kFirstAMapOffset;
  m_bump = kFirstAMapOffset;
  // Index leaves written by a commit are read back from the file when needed again.
  m_nbt.SetPageReader([this](const BlockRef& ref) { return ReadPage(ref); });
  m_bbt.SetPageReader([this](const BlockRef& ref) { return ReadPage(ref); });
  GrowOneRegion();
  // Header written at once with no valid maps: until the first commit the file is not a store.
  if (!WriteAt(0, QByteArray(static_cast<int>(kFirstAMapOffset), '\0')) || !WriteHeader(false))
    return FailWithIoError(error, failure);
  m_committedEof = m_fileEof;
  return true;
}

bool PstNodeDatabase::Publish(bool sync, QString* error, WriteFailure* failure) {
  if (m_unpublishedPath.isEmpty()) return true;
  const QByteArray from = m_unpublishedPath.toLocal8Bit(), to = m_path.toLocal8Bit();
  if (::rename(from.constData(), to.constData()) != 0) {
    const int refused = errno;
    if (error) *error = QStringLiteral("Cannot create \"%1\": %2").arg(m_path, SystemError(refused));
    if (failure) *failure = WriteFailureOf(refused);
    return false;
  }
  m_unpublishedPath.clear();
  if (!sync) return true;
  const QByteArray folder = QFileInfo(m_path).absolutePath().toLocal8Bit();
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::fsync(dir) == 0;
  if (!synced) {
    const int refused = errno;
    if (error) *error = QStringLiteral("Cannot flush \"%1\": %2").arg(m_path, SystemError(refused));
    if (failure) *failure = WriteFailureOf(refused);
  }
  if (dir >= 0) ::close(dir);
  return synced;
}

void PstNodeDatabase::Discard() {
  Close();
  if (m_unpublishedPath.isEmpty()) return;
  QFile::remove(m_unpublishedPath);
  m_unpublishedPath.clear();
}

bool PstNodeDatabase::Open(const QString& path, QString* error, OpenRefusal* refusal) {
  Close();
  m_path = path;
  auto fail = [&](const QString& why, OpenRefusal kind = OpenRefusal::Damaged) {
    if (error) *error = QStringLiteral("Cannot add to \"%1\": %2").arg(path, why);
    if (refusal) *refusal = kind;
    Close();
    return false;
  };
  const QByteArray native = path.toLocal8Bit();
  // Read-only until the file is known to be one we can add to.
  int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(SystemError(), OpenRefusal::System);
  QByteArray h(static_cast<int>(kHeaderSize), '\0');
  const ssize_t n = ::pread(fd, h.data(), kHeaderSize, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(kHeaderSize) || U32(h, kHeaderMagicAt) != kHeaderMagic) return fail(QStringLiteral("it is not a personal folders file."));
  const std::uint16_t client = U16(h, kHeaderClientAt), version = U16(h, kHeaderVersionAt);
  if (client == kClientOst)
    return fail(QStringLiteral("it is an offline folders file (OST); adding to OST files is not supported."), OpenRefusal::NotSupported);
  if (client != kClientPst) return fail(QStringLiteral("it is not a personal folders file."));
  if (version == kFormatVersionAnsi || version == kFormatVersionAnsiLarge)
    return fail(QStringLiteral("it is an ANSI (Outlook 97-2002) PST; adding to ANSI files is not supported."), OpenRefusal::NotSupported);
  if (version != kFormatVersionUnicode)
    return fail(QStringLiteral("its format version %1 is not supported.").arg(version), OpenRefusal::NotSupported);
  if (U32(h, kHeaderCrcPartialAt) != FormatCrc(h.constData() + kHeaderClientAt, kHeaderPartialCrcBytes) ||
      U32(h, kHeaderCrcFullAt) != FormatCrc(h.constData() + kHeaderClientAt, kHeaderFullCrcBytes))
    return fail(QStringLiteral("its header is damaged."));
  m_cryptMethod = static_cast<std::uint8_t>(h[kHeaderUnicode.cryptMethod]);
  if (m_cryptMethod > static_cast<std::uint8_t>(pstformat::Encoding::Permute))
    return fail(QStringLiteral("its data uses high encryption, which is not supported."), OpenRefusal::NotSupported);

  m_fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
  if (m_fd < 0) return fail(SystemError(), OpenRefusal::System);
  if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return fail(QStringLiteral("the file is in use by another program."), OpenRefusal::InUse);
  }
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return fail(SystemError(), OpenRefusal::System);
  m_header = h;
  constexpr HeaderLayout hl = kHeaderUnicode;
  m_fileEof = U64(h, hl.Root(hl.rootFields.fileEof));
  if (m_fileEof < kFirstAMapOffset + kAMapCoverage || (m_fileEof - kFirstAMapOffset) % kAMapCoverage ||
      m_fileEof > static_cast<std::uint64_t>(st.st_size))
    return fail(QStringLiteral("its recorded size does not match the file (the file is damaged or truncated)."));
  m_committedEof = m_fileEof;
  m_nbtRoot = {U64(h, hl.Root(hl.rootFields.nbt)), U64(h, hl.Root(hl.rootFields.nbt) + 8)};
  m_bbtRoot = {U64(h, hl.Root(hl.rootFields.bbt)), U64(h, hl.Root(hl.rootFields.bbt) + 8)};
  const bool amapValid = static_cast<std::uint8_t>(h[hl.Root(hl.rootFields.amapValid)]) != 0;
  m_nextPageBid = U64(h, hl.bidNextPage);
  m_unique = U32(h, hl.unique);
  // Outlook's counters hold the last index it gave out, also to nodes that are subnodes of
  // others (embedded messages), which the node B-tree does not list: start past them.
  for (int i = 0; i < 32; ++i) m_nextNidIndex[static_cast<std::size_t>(i)] = U32(h, hl.nidCounters + 4 * i) + 1;
  m_nextBid = U64(h, hl.bidNextBlock);

  auto readPage = [this](const BlockRef& ref) { return ReadPage(ref); };
  QString treeError;
  // With valid allocation maps the block index is read a leaf page at a time as blocks are
  // looked up; the maps say which space is in use, as they do for Outlook. Without them every
  // block the index holds is marked in use before anything is written.
  if (!m_nbt.Load(m_nbtRoot, readPage, &treeError) || !m_bbt.Load(m_bbtRoot, readPage, &treeError, amapValid)) return fail(treeError);

  const std::uint64_t regions = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
  m_bits.assign(static_cast<std::size_t>(regions * kUnitsPerRegion / 8), 0);
  m_regionFree.assign(static_cast<std::size_t>(regions), static_cast<std::uint32_t>(kUnitsPerRegion));
  for (std::uint64_t region = 0; region < regions; ++region) {
    const std::uint64_t ib = kFirstAMapOffset + region * kAMapCoverage;
    MarkBits(ib, static_cast<std::uint64_t>(ReservedPages(region)) * kPageSize, true);
    if (!amapValid) continue;
    const QByteArray amap = readPage({ib, ib});
    if (amap.size() != static_cast<int>(kPageSize)) return fail(QStringLiteral("an allocation map cannot be read."));
    std::uint8_t* bits = m_bits.data() + region * kUnitsPerRegion / 8;
    for (int i = 0; i < kAMapBytes; ++i) bits[i] |= static_cast<std::uint8_t>(amap[i]);
  }
  const std::vector<std::uint8_t> mapped = m_bits;  // what the maps (and the fixed pages) say is in use
  bool inside = true;
  auto markTreePage = [&](const BlockRef& ref) {
    if (ref.ib < kFirstAMapOffset || ref.ib + kPageSize > m_fileEof) inside = false;
    else MarkBits(ref.ib, kPageSize, true);
  };
  m_nbt.ForEachPage(markTreePage);
  m_bbt.ForEachPage(markTreePage);
  // The block index is the truth: every block it lists is in use, whatever a map says. A map can
  // be damaged while the header calls the maps valid, and new blocks must never go over the
  // file's own. With valid maps the leaves read for this are let go again.
  const auto markBlock = [&](const BlockEntry& e) {
    const std::uint64_t size = RoundUp(static_cast<std::uint64_t>(e.cb) + kBlockTrailerSize, kBlockAlign);
    if (e.ref.ib < kFirstAMapOffset || e.ref.ib + size > m_fileEof) inside = false;
    else MarkBits(e.ref.ib, size, true);
  };
  if (amapValid) m_bbt.ForEachPassing(markBlock);
  else m_bbt.ForEach(markBlock);
  if (m_bbt.Failed()) return fail(m_bbt.ReadError());
  if (!inside) return fail(QStringLiteral("its block index points outside the file (the file is damaged)."));
  ClearDirtyRegions();
  // Maps marked invalid may be stale or never written (a commit stopped while it rewrote them, or
  // before it wrote the map of a region it added): the next commit writes every one of them
  // before it marks them valid again. So does a map that left out space in use.
  for (std::uint64_t region = 0; region < regions; ++region) {
    const std::size_t from = static_cast<std::size_t>(region * kUnitsPerRegion / 8), to = from + kUnitsPerRegion / 8;
    if (!amapValid || !std::equal(mapped.begin() + from, mapped.begin() + to, m_bits.begin() + from)) MarkRegionDirty(region);
  }
  m_regionFree.assign(static_cast<std::size_t>(regions), 0);
  for (std::uint64_t region = 0; region < regions; ++region) {
    // 496 bytes of map per region, counted eight at a time.
    const std::uint8_t* bits = m_bits.data() + region * kUnitsPerRegion / 8;
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < kUnitsPerRegion / 8; i += 8) used += static_cast<std::uint32_t>(std::popcount(qFromUnaligned<std::uint64_t>(bits + i)));
    m_regionFree[static_cast<std::size_t>(region)] = static_cast<std::uint32_t>(kUnitsPerRegion) - used;
  }

  // New data continues after the last used space; holes before it are reused.
  std::uint64_t lastUsed = 0;
  for (std::size_t i = m_bits.size(); i > 0; --i)
    if (m_bits[i - 1]) {
      lastUsed = (i - 1) * 8 + 8 - static_cast<std::uint64_t>(std::countr_zero(m_bits[i - 1]));
      break;
    }
  m_bump = kFirstAMapOffset + lastUsed * kBlockAlign;
  m_free.clear();
  m_freeMissFrom = kNoFreeMiss;
  m_freeBytes = 0;
  auto usedUnit = [&](std::uint64_t u) { return (m_bits[u / 8] & (0x80u >> (u % 8))) != 0; };
  for (std::uint64_t u = 0; u < lastUsed;) {
    if (u % 8 == 0 && u + 8 <= lastUsed && m_bits[u / 8] == 0xFF) {
      u += 8;
      continue;
    }
    if (usedUnit(u)) {
      ++u;
      continue;
    }
    std::uint64_t end = u;
    while (end < lastUsed) {
      if (end % 8 == 0 && end + 8 <= lastUsed && m_bits[end / 8] == 0) end += 8;
      else if (!usedUnit(end)) ++end;
      else break;
    }
    m_free[kFirstAMapOffset + u * kBlockAlign] = (end - u) * kBlockAlign;
    m_freeBytes += (end - u) * kBlockAlign;
    u = end;
  }
  // New nodes get ids no node has yet; a folder's id also names its three tables.
  m_nbt.ForEach([&](const NodeEntry& e) {
    const std::uint32_t type = NidTypeOf(e.nid), next = NidIndex(e.nid) + 1;
    ReserveNidIndex(type, next);
    if (SharesFolderIndex(e.nid)) {
      ReserveNidIndex(kNidTypeNormalFolder, next);
      ReserveNidIndex(kNidTypeSearchFolder, next);
    }
  });
  m_changed = false;
  return true;
}

QByteArray PstNodeDatabase::ReadPage(const BlockRef& ref) const {
  QByteArray page(static_cast<int>(kPageSize), '\0');
  if (m_fd < 0 || ref.ib + kPageSize > m_fileEof ||
      ::pread(m_fd, page.data(), kPageSize, static_cast<off_t>(ref.ib)) != static_cast<ssize_t>(kPageSize))
    return QByteArray();
  return page;
}

std::uint32_t PstNodeDatabase::AllocateNid(std::uint32_t type) {
  return MakeNid(type, m_nextNidIndex[type & 0x1F]++);
}

void PstNodeDatabase::ReserveNidIndex(std::uint32_t type, std::uint32_t nextIndex) {
  auto& slot = m_nextNidIndex[type & 0x1F];
  slot = std::max(slot, nextIndex);
}

// ---- space ----

int PstNodeDatabase::ReservedPages(std::uint64_t region) const {
  int pages = 1;                                                   // allocation map
  if (region % 8 == 0) ++pages;                                    // page map
  if (region >= 128 && (region - 128) % 496 == 0) ++pages;         // free map
  if (region >= 8192 && (region - 8192) % 31744 == 0) ++pages;     // free page map
  return pages;
}

void PstNodeDatabase::GrowOneRegion() {
  const std::uint64_t region = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
  m_bits.resize(static_cast<std::size_t>((region + 1) * kUnitsPerRegion / 8), 0);
  m_regionFree.resize(static_cast<std::size_t>(region + 1), static_cast<std::uint32_t>(kUnitsPerRegion));
  const std::uint64_t start = m_fileEof;
  m_fileEof += kAMapCoverage;
  MarkBits(start, static_cast<std::uint64_t>(ReservedPages(region)) * kPageSize, true);
  MarkRegionDirty(region);
  if (m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(m_fileEof)) != 0) {
    const int refused = errno;
    NoteIoError(QStringLiteral("Cannot grow \"%1\": %2").arg(m_path, SystemError(refused)), WriteFailureOf(refused));
  }
}

void PstNodeDatabase::MarkBits(std::uint64_t ib, std::uint64_t size, bool used) {
  m_changed = true;
  std::uint64_t unit = (ib - kFirstAMapOffset) / kBlockAlign;
  const std::uint64_t end = unit + size / kBlockAlign;
  for (; unit < end; ++unit) {
    if (unit % 8 == 0 && end - unit >= 8) {
      // A whole byte at once (a region's bits start on a byte).
      std::uint8_t& byte = m_bits[unit / 8];
      const std::uint8_t want = used ? 0xFF : 0x00;
      if (byte != want) {
        const int changed = std::popcount(static_cast<std::uint8_t>(byte ^ want));
        byte = want;
        MarkRegionDirty(unit / kUnitsPerRegion);
        std::uint32_t& free = m_regionFree[unit / kUnitsPerRegion];
        free = used ? free - changed : free + changed;
      }
      unit += 7;
      continue;
    }
    // Most significant bit first within each byte.
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (unit % 8));
    std::uint8_t& byte = m_bits[unit / 8];
    if (static_cast<bool>(byte & mask) == used) continue;
    byte ^= mask;
    // Only a map whose bits change is written again.
    MarkRegionDirty(unit / kUnitsPerRegion);
    std::uint32_t& free = m_regionFree[unit / kUnitsPerRegion];
    free = used ? free - 1 : free + 1;
  }
}

std::uint64_t PstNodeDatabase::Allocate(std::uint64_t size, std::uint64_t align) {
  size = RoundUp(size, kBlockAlign);
  // Space freed before the last commit first (best fit by size, then alignment); a block as big
  // as one that found no hole finds none either until the holes change.
  if (!m_free.empty() && !(align == kBlockAlign && size >= m_freeMissFrom)) {
    int scanned = 0;
    for (auto it = m_free.begin(); it != m_free.end();) {
      const std::uint64_t start = it->first, len = it->second;
      const std::uint64_t aligned = RoundUp(start, align);
      if (aligned + size <= start + len) {
        m_free.erase(it);
        m_freeMissFrom = kNoFreeMiss;
        if (aligned > start) m_free[start] = aligned - start;
        if (aligned + size < start + len) m_free[aligned + size] = start + len - aligned - size;
        m_freeBytes -= size;
        MarkBits(aligned, size, true);
        return aligned;
      }
      ++it;
      // Long lists of small holes are not worth scanning for every allocation.
      if (++scanned > 32) break;
    }
    if (align == kBlockAlign) m_freeMissFrom = std::min(m_freeMissFrom, size);
  }
  for (;;) {
    std::uint64_t pos = RoundUp(m_bump, align);
    const std::uint64_t region = (pos - kFirstAMapOffset) / kAMapCoverage;
    const std::uint64_t regionStart = kFirstAMapOffset + region * kAMapCoverage;
    const std::uint64_t dataStart = regionStart + static_cast<std::uint64_t>(ReservedPages(region)) * kPageSize;
    if (pos < dataStart) pos = RoundUp(dataStart, align);
    if (pos + size <= regionStart + kAMapCoverage) {
      while (pos + size > m_fileEof) GrowOneRegion();
      MarkBits(pos, size, true);
      m_bump = pos + size;
      return pos;
    }
    m_bump = regionStart + kAMapCoverage;
  }
}

std::uint64_t PstNodeDatabase::SizeAfterAdding(std::uint64_t bytes, std::uint64_t eof, std::uint64_t used) {
  constexpr std::uint64_t kLostPerRegion = 4 * kPageSize + kMaxBlockBytes;  // map pages, a block that did not fit
  constexpr std::uint64_t kUsablePerRegion = kAMapCoverage - kLostPerRegion;
  const std::uint64_t left = eof > used ? eof - used : 0;
  const std::uint64_t regionsLeft = (left + kAMapCoverage - 1) / kAMapCoverage;
  const std::uint64_t room = left > regionsLeft * kLostPerRegion ? left - regionsLeft * kLostPerRegion : 0;
  if (bytes <= room) return eof;
  return eof + (bytes - room + kUsablePerRegion - 1) / kUsablePerRegion * kAMapCoverage;
}

void PstNodeDatabase::Free(std::uint64_t ib, std::uint64_t size) {
  size = RoundUp(size, kBlockAlign);
  MarkBits(ib, size, false);
  m_pendingFree.emplace_back(ib, size);
}

int PstNodeDatabase::LongestFreeRun(std::uint64_t region) const {
  int best = 0, run = 0;
  const std::size_t first = static_cast<std::size_t>(region * kUnitsPerRegion / 8);
  for (std::size_t i = first; i < first + kUnitsPerRegion / 8; ++i) {
    const std::uint8_t byte = i < m_bits.size() ? m_bits[i] : 0;
    if (byte == 0) {  // whole bytes at a time where they are all free or all used
      run += 8;
    } else if (byte == 0xFF) {
      run = 0;
    } else {
      for (int bit = 7; bit >= 0; --bit) {
        run = (byte >> bit) & 1 ? 0 : run + 1;
        best = std::max(best, run);
      }
    }
    best = std::max(best, run);
  }
  return std::min(best, 255);
}

QByteArray PstNodeDatabase::BuildMapPage(std::uint64_t region, int slot) const {
  QByteArray page(static_cast<int>(kPageSize), '\0');
  if (slot == 0) {
    const std::size_t first = static_cast<std::size_t>(region * kUnitsPerRegion / 8);
    std::memcpy(page.data(), m_bits.data() + first, kAMapBytes);
  } else {
    page.fill('\xFF', kAMapBytes);
    page.resize(static_cast<int>(kPageSize));
  }
  return page;
}

// ---- blocks ----

std::uint64_t PstNodeDatabase::NextBlockId(bool internal) {
  const std::uint64_t bid = m_nextBid | (internal ? 2u : 0u);
  m_nextBid += 4;
  return bid;
}

std::uint64_t PstNodeDatabase::WriteBlock(const QByteArray& data, bool internal) {
  return PlaceSealedBlock(SealBlock(data, internal), internal);
}

std::uint64_t SealedBlock::Bytes() const {
  return RoundUp(static_cast<std::uint64_t>(stored.size()) + kBlockTrailerSize, kBlockAlign);
}

SealedBlock PstNodeDatabase::SealBlock(const QByteArray& data, bool internal) const {
  SealedBlock sealed;
  sealed.stored = data;
  if (!internal && m_cryptMethod != 0) Encode(sealed.stored);
  sealed.crc = FormatCrc(sealed.stored.constData(), static_cast<std::size_t>(sealed.stored.size()));
  return sealed;
}

namespace {

// The zeros between a block's data and its trailer: fewer than the block alignment.
const char kPadding[kBlockAlign] = {};

}  // namespace

std::uint64_t PstNodeDatabase::PlaceSealedBlock(const SealedBlock& sealed, bool internal) {
  const std::uint64_t bid = NextBlockId(internal);
  const std::uint64_t bytes = sealed.Bytes();
  const std::uint64_t ib = Allocate(bytes, kBlockAlign);
  PstNodeDatabase::BlockTrailer trailer{};
  qToLittleEndian(static_cast<std::uint16_t>(sealed.stored.size()), trailer.data() + kTrailerDataSizeAt);
  qToLittleEndian(BlockSignature(ib, bid), trailer.data() + kTrailerSignatureAt);
  qToLittleEndian(sealed.crc, trailer.data() + kBlockTrailerUnicode.crcAt);
  qToLittleEndian(bid, trailer.data() + kBlockTrailerUnicode.bidAt);
  if (m_deferInto) {
    m_deferInto->push_back({ib, sealed.stored, trailer});
  } else {
    const std::size_t data = static_cast<std::size_t>(sealed.stored.size());
    iovec parts[3] = {{const_cast<char*>(sealed.stored.constData()), data},
                      {const_cast<char*>(kPadding), static_cast<std::size_t>(bytes) - data - kBlockTrailerSize},
                      {trailer.data(), kBlockTrailerSize}};
    WriteAt(ib, parts, 3);
  }
  BlockEntry e;
  e.ref = {bid, ib};
  e.cb = static_cast<std::uint16_t>(sealed.stored.size());
  e.cRef = 2;  // Outlook counts one more than the references to a block
  m_bbt.Upsert(e);
  // Kept to tell quickly whether a node's next version can share the block. A message's blocks
  // (written deferred) have no next version.
  if (!internal && !m_deferInto) m_blockCrc[bid] = sealed.crc;
  return bid;
}

void PstNodeDatabase::Seal(NodeImage& image) const {
  if (image.keep) return;
  const QByteArray empty;
  const std::size_t count = std::max<std::size_t>(image.blocks.size(), 1);
  image.sealed.resize(count);
  for (std::size_t i = 0; i < count; ++i) image.sealed[i] = SealBlock(i < image.blocks.size() ? image.blocks[i] : empty, false);
  for (auto& [nid, subnode] : image.subnodes) Seal(subnode);
}

std::uint64_t PstNodeDatabase::SealedBytes(const NodeImage& image) {
  std::uint64_t bytes = 0;
  for (const SealedBlock& block : image.sealed) bytes += block.Bytes();
  for (const auto& [nid, subnode] : image.subnodes) bytes += SealedBytes(subnode);
  return bytes;
}

// References added are counted apart until the commit: most are dropped again in the same flush
// (a node's new version shares a block that its old version, released next, held).
void PstNodeDatabase::AddReference(std::uint64_t bid) { ++m_addedReferences[bid]; }

void PstNodeDatabase::ApplyAddedReferences() {
  for (const auto& [bid, added] : m_addedReferences) {
    BlockEntry* e = m_bbt.Find(bid);
    if (!e || added <= 0) continue;
    BlockEntry updated = *e;
    // A block written with a count of 1 (by older writers) counts as 2 once it is shared.
    updated.cRef = static_cast<std::uint16_t>(std::min<std::uint32_t>(0xFFFF, std::max<std::uint32_t>(updated.cRef, 2) + static_cast<std::uint32_t>(added)));
    m_bbt.Upsert(updated);
  }
  m_addedReferences.clear();
}

bool PstNodeDatabase::BlockHolds(std::uint64_t bid, const QByteArray& data) {
  const BlockEntry* e = m_bbt.Find(bid);
  auto crc = m_blockCrc.find(bid);
  auto added = m_addedReferences.find(bid);
  const int count = e ? e->cRef + (added == m_addedReferences.end() ? 0 : added->second) : 0;
  if (!e || e->cb != data.size() || count >= 0xFFFF) return false;
  QByteArray encoded = data;
  Encode(encoded);
  if (crc != m_blockCrc.end() && crc->second != FormatCrc(encoded)) return false;
  QByteArray stored(data.size(), '\0');
  const ssize_t n = data.isEmpty() ? 0 : ::pread(m_fd, stored.data(), static_cast<size_t>(data.size()), static_cast<off_t>(e->ref.ib));
  return n == data.size() && stored == encoded;
}

void PstNodeDatabase::Encode(QByteArray& data) const {
  // Only files without encoding or with the permutation are written.
  pstformat::EncodeBlock(static_cast<pstformat::Encoding>(m_cryptMethod), reinterpret_cast<std::uint8_t*>(data.data()),
                         static_cast<std::size_t>(data.size()), 0);
}
void PstNodeDatabase::Decode(QByteArray& data) const {
  pstformat::DecodeBlock(static_cast<pstformat::Encoding>(m_cryptMethod), reinterpret_cast<std::uint8_t*>(data.data()),
                         static_cast<std::size_t>(data.size()), 0);
}

QByteArray PstNodeDatabase::ReadBlock(std::uint64_t bid) {
  const BlockEntry* e = m_bbt.Find(bid & ~1ull);
  if (!e) return QByteArray();
  QByteArray data(e->cb, '\0');
  if (e->cb && ::pread(m_fd, data.data(), e->cb, static_cast<off_t>(e->ref.ib)) != e->cb) return QByteArray();
  if (!(bid & 2)) Decode(data);
  return data;
}

const std::vector<std::uint64_t>* PstNodeDatabase::InternalChildren(std::uint64_t bid) {
  if (!(bid & 2)) return nullptr;
  auto it = m_internalChildren.find(bid);
  if (it != m_internalChildren.end()) return &it->second;
  const QByteArray d = ReadBlock(bid);
  if (d.size() < 8) return nullptr;
  const int type = static_cast<std::uint8_t>(d[kInternalTypeAt]), level = static_cast<std::uint8_t>(d[kInternalLevelAt]);
  const int count = U16(d, kInternalCountAt);
  constexpr int x = kDataTreeHeaderSize, s = kSubnodeHeaderSize;
  std::vector<std::uint64_t> children;
  constexpr int w = kIdSize, leaf = kSubnodeLeafEntry, index = kSubnodeIndexEntry;
  if (type == kBlockTypeDataTree && x + w * count <= d.size()) {
    for (int i = 0; i < count; ++i) children.push_back(U64(d, x + w * i));
    m_internalBytes[bid] = U32(d, kDataTreeTotalAt);
  } else if (type == kBlockTypeSubnodes && level == 0 && s + leaf * count <= d.size()) {
    std::vector<std::pair<std::uint32_t, NodeRef>> entries;
    for (int i = 0; i < count; ++i) {
      const NodeRef ref{U64(d, s + leaf * i + w), U64(d, s + leaf * i + 2 * w)};
      entries.emplace_back(static_cast<std::uint32_t>(U64(d, s + leaf * i)), ref);
      children.push_back(ref.bidData);
      if (ref.bidSub) children.push_back(ref.bidSub);
    }
    m_subnodeEntries[bid] = std::move(entries);
  } else if (type == kBlockTypeSubnodes && level == 1 && s + index * count <= d.size()) {
    for (int i = 0; i < count; ++i) children.push_back(U64(d, s + index * i + w));
  } else {
    return nullptr;
  }
  return &(m_internalChildren[bid] = std::move(children));
}

std::vector<QByteArray> PstNodeDatabase::ReadDataBlocks(std::uint64_t bidData) {
  std::vector<std::uint64_t> ids;
  CollectDataBlocks(bidData, ids);
  std::vector<QByteArray> blocks;
  for (std::uint64_t id : ids) blocks.push_back(ReadBlock(id));
  return blocks;
}

std::vector<std::uint64_t> PstNodeDatabase::DataBlockIds(std::uint64_t bidData) {
  std::vector<std::uint64_t> ids;
  CollectDataBlocks(bidData, ids);
  return ids;
}

std::map<std::uint32_t, NodeRef> PstNodeDatabase::ReadSubnodes(std::uint64_t bidSub) {
  std::map<std::uint32_t, NodeRef> out;
  CollectSubnodes(bidSub, out);
  return out;
}

void PstNodeDatabase::CollectDataBlocks(std::uint64_t bid, std::vector<std::uint64_t>& out, std::set<std::uint64_t>* walked) {
  if (!bid) return;
  if (!(bid & 2)) {
    out.push_back(bid);
    return;
  }
  std::set<std::uint64_t> own;
  if (!walked) walked = &own;
  if (!walked->insert(bid & ~std::uint64_t(1)).second) return;
  // Elements of the cache keep their place while it grows.
  if (const std::vector<std::uint64_t>* children = InternalChildren(bid))
    for (std::uint64_t c : *children) CollectDataBlocks(c, out, walked);
}

void PstNodeDatabase::CollectSubnodes(std::uint64_t bid, std::map<std::uint32_t, NodeRef>& out, std::set<std::uint64_t>* walked) {
  if (!bid) return;
  std::set<std::uint64_t> own;
  if (!walked) walked = &own;
  if (!walked->insert(bid & ~std::uint64_t(1)).second) return;
  const std::vector<std::uint64_t>* children = InternalChildren(bid);
  auto leaf = m_subnodeEntries.find(bid);
  if (leaf != m_subnodeEntries.end()) {
    for (const auto& [nid, ref] : leaf->second) out[nid] = ref;
    return;
  }
  if (children) {
    const std::vector<std::uint64_t> copy = *children;
    for (std::uint64_t c : copy) CollectSubnodes(c, out, walked);
  }
}

std::uint64_t PstNodeDatabase::WriteDataTree(const NodeImage& image, std::uint64_t previous) {
  const std::vector<QByteArray>& blocks = image.blocks;
  std::vector<std::uint64_t> old;
  CollectDataBlocks(previous, old);
  // Each block: the previous version's block where it is unchanged, otherwise a new one.
  const std::size_t count = std::max<std::size_t>(blocks.size(), 1);
  std::vector<std::uint64_t> ids(count);
  std::vector<bool> shared(count, false);
  const QByteArray empty;
  for (std::size_t i = 0; i < count; ++i) {
    const QByteArray& data = i < blocks.size() ? blocks[i] : empty;
    const bool hinted = i < image.unchanged.size();
    if (i < old.size()) shared[i] = hinted ? static_cast<bool>(image.unchanged[i]) : BlockHolds(old[i], data);
    if (shared[i]) ids[i] = old[i];
    else ids[i] = i < image.sealed.size() ? PlaceSealedBlock(image.sealed[i], false) : WriteBlock(data, false);
  }
  auto reference = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      if (shared[i]) AddReference(ids[i]);
  };
  if (count == 1) {
    reference(0, 1);
    return ids.front();
  }
  auto storedSize = [&](std::uint64_t bid) -> std::uint32_t {
    const BlockEntry* e = m_bbt.Find(bid);
    return e ? e->cb : 0;
  };
  // The bytes under the blocks [start, end): from the total of the index block that held the old
  // blocks of that range, where there is one, so that shared blocks need not be looked up.
  auto bytesOf = [&](std::size_t start, std::size_t end, std::uint64_t oldIndex) {
    const auto total = m_internalBytes.find(oldIndex);
    const auto children = m_internalChildren.find(oldIndex);
    const std::size_t oldEnd = std::min(end, old.size());
    const bool known = total != m_internalBytes.end() && children != m_internalChildren.end() && start <= oldEnd &&
                       children->second.size() == oldEnd - start &&
                       std::equal(children->second.begin(), children->second.end(), old.begin() + static_cast<std::ptrdiff_t>(start));
    std::uint64_t bytes = known ? total->second : 0;
    for (std::size_t i = start; i < end; ++i) {
      if (!shared[i]) {
        bytes += static_cast<std::uint64_t>(blocks.size() > i ? blocks[i].size() : 0);
        if (known && i < oldEnd) bytes -= storedSize(old[i]);
      } else if (!known) {
        bytes += storedSize(old[i]);
      }
    }
    return static_cast<std::uint32_t>(bytes);
  };
  auto writeIndex = [&](const std::vector<std::uint64_t>& children, int level, std::uint32_t bytes) {
    QByteArray x(kDataTreeHeaderSize, '\0');
    Put8(x, kInternalTypeAt, kBlockTypeDataTree);
    Put8(x, kInternalLevelAt, static_cast<std::uint8_t>(level));
    Put16(x, kInternalCountAt, static_cast<std::uint16_t>(children.size()));
    Put32(x, kDataTreeTotalAt, bytes);
    for (std::uint64_t c : children) Append64(x, c);
    const std::uint64_t bid = WriteBlock(x, true);
    if (!m_deferInto) {  // as for a message's subnode tree, below
      m_internalChildren[bid] = children;
      m_internalBytes[bid] = bytes;
    }
    return bid;
  };
  const auto previousLevel = [&]() -> int {
    if (!(previous & 2)) return 0;
    const auto children = m_internalChildren.find(previous);
    if (children == m_internalChildren.end()) return 0;
    // A level-2 index lists index blocks, a level-1 index lists data blocks.
    return !children->second.empty() && (children->second.front() & 2) ? 2 : 1;
  }();
  if (ids.size() <= static_cast<std::size_t>(kXBlockMax)) {
    reference(0, ids.size());
    return writeIndex(ids, 1, bytesOf(0, ids.size(), previousLevel == 1 ? previous : 0));
  }
  // Two levels: an index block whose blocks all stayed is shared as a whole.
  std::vector<std::uint64_t> oldIndexBlocks;
  if (previousLevel == 2) oldIndexBlocks = m_internalChildren[previous];
  std::vector<std::uint64_t> xblocks;
  std::uint64_t total = 0;
  for (std::size_t start = 0, j = 0; start < ids.size(); start += kXBlockMax, ++j) {
    const std::size_t end = std::min(ids.size(), start + kXBlockMax);
    const std::uint64_t oldIndex = j < oldIndexBlocks.size() ? oldIndexBlocks[j] : 0;
    if (oldIndex) {
      auto it = m_internalChildren.find(oldIndex);
      auto bytes = m_internalBytes.find(oldIndex);
      if (it != m_internalChildren.end() && bytes != m_internalBytes.end() && it->second.size() == end - start &&
          std::equal(it->second.begin(), it->second.end(), ids.begin() + static_cast<std::ptrdiff_t>(start))) {
        AddReference(oldIndex);
        xblocks.push_back(oldIndex);
        total += bytes->second;
        continue;
      }
    }
    const std::uint32_t bytes = bytesOf(start, end, oldIndex);
    total += bytes;
    reference(start, end);
    xblocks.push_back(writeIndex(std::vector<std::uint64_t>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                                            ids.begin() + static_cast<std::ptrdiff_t>(end)),
                                 1, bytes));
  }
  return writeIndex(xblocks, 2, static_cast<std::uint32_t>(total));
}

std::uint64_t PstNodeDatabase::WriteSubnodeTree(const std::map<std::uint32_t, NodeImage>& subnodes, std::uint64_t previous) {
  struct Leaf {
    std::uint32_t nid;
    NodeRef ref;
  };
  std::map<std::uint32_t, NodeRef> old;
  CollectSubnodes(previous, old);
  std::vector<Leaf> leaves;
  for (const auto& [nid, image] : subnodes) {
    auto it = old.find(nid);
    if (image.keep) {
      if (it == old.end()) continue;  // nothing to keep
      AddReference(it->second.bidData);
      if (it->second.bidSub) AddReference(it->second.bidSub);
      leaves.push_back({nid, it->second});
      continue;
    }
    leaves.push_back({nid, WriteNode(image, it == old.end() ? NodeRef{} : it->second)});
  }
  auto writeLeafBlock = [&](std::size_t start, std::size_t end) {
    QByteArray s(kSubnodeHeaderSize, '\0');
    Put8(s, kInternalTypeAt, kBlockTypeSubnodes);
    Put8(s, kInternalLevelAt, 0);
    Put16(s, kInternalCountAt, static_cast<std::uint16_t>(end - start));
    std::vector<std::uint64_t> children;
    std::vector<std::pair<std::uint32_t, NodeRef>> entries;
    for (std::size_t i = start; i < end; ++i) {
      Append64(s, leaves[i].nid);
      Append64(s, leaves[i].ref.bidData);
      Append64(s, leaves[i].ref.bidSub);
      children.push_back(leaves[i].ref.bidData);
      if (leaves[i].ref.bidSub) children.push_back(leaves[i].ref.bidSub);
      entries.emplace_back(leaves[i].nid, leaves[i].ref);
    }
    const std::uint64_t bid = WriteBlock(s, true);
    // A message's tree is not kept: its node is never replaced (every message takes a new id),
    // and it would be read back from the file, which has it once the message's write is done.
    if (!m_deferInto) {
      m_internalChildren[bid] = children;
      m_subnodeEntries[bid] = std::move(entries);
    }
    return bid;
  };
  if (leaves.size() <= static_cast<std::size_t>(kSLBlockMax)) return writeLeafBlock(0, leaves.size());
  QByteArray index(kSubnodeHeaderSize, '\0');
  Put8(index, kInternalTypeAt, kBlockTypeSubnodes);
  Put8(index, kInternalLevelAt, 1);
  std::vector<std::uint64_t> children;
  int count = 0;
  for (std::size_t start = 0; start < leaves.size(); start += kSLBlockMax) {
    const std::uint64_t bid = writeLeafBlock(start, std::min(leaves.size(), start + kSLBlockMax));
    Append64(index, leaves[start].nid);
    Append64(index, bid);
    children.push_back(bid);
    ++count;
  }
  Q_ASSERT(count <= kSIBlockMax);
  Put16(index, kInternalCountAt, static_cast<std::uint16_t>(count));
  const std::uint64_t bid = WriteBlock(index, true);
  if (!m_deferInto) m_internalChildren[bid] = children;
  return bid;
}

NodeRef PstNodeDatabase::WriteNode(const NodeImage& image, const NodeRef& previous) {
  NodeRef ref;
  ref.bidData = WriteDataTree(image, previous.bidData);
  if (!image.subnodes.empty()) ref.bidSub = WriteSubnodeTree(image.subnodes, previous.bidSub);
  return ref;
}

void PstNodeDatabase::ReplaceNode(std::uint32_t nid, std::uint32_t nidParent, const NodeImage& image) {
  NodeRef previous;
  if (const NodeEntry* e = m_nbt.Find(nid)) previous = {e->bidData, e->bidSub};
  SetNode(nid, nidParent, WriteNode(image, previous));
}

void PstNodeDatabase::ReleaseBlock(std::uint64_t bid) {
  if (bid == 0) return;
  if (auto added = m_addedReferences.find(bid); added != m_addedReferences.end()) {
    // It stays shared: its count, at least 2 plus the added references, stays above 2.
    if (--added->second == 0) m_addedReferences.erase(added);
    return;
  }
  BlockEntry* e = m_bbt.Find(bid);
  if (!e) return;
  BlockEntry entry = *e;
  // A block written with a count of 1 (by older writers) is as unshared as one with 2.
  if (entry.cRef > 2) {
    --entry.cRef;
    m_bbt.Upsert(entry);
    return;
  }
  std::vector<std::uint64_t> children;
  if (const std::vector<std::uint64_t>* c = InternalChildren(bid)) children = *c;
  m_bbt.Remove(bid);
  m_blockCrc.erase(bid);
  m_internalChildren.erase(bid);
  m_internalBytes.erase(bid);
  m_subnodeEntries.erase(bid);
  Free(entry.ref.ib, RoundUp(static_cast<std::uint64_t>(entry.cb) + kBlockTrailerSize, kBlockAlign));
  for (std::uint64_t c : children) ReleaseBlock(c);
}

void PstNodeDatabase::SetNode(std::uint32_t nid, std::uint32_t nidParent, const NodeRef& ref) {
  m_changed = true;
  if (NodeEntry* old = m_nbt.Find(nid)) {
    const NodeEntry previous = *old;
    ReleaseBlock(previous.bidData);
    ReleaseBlock(previous.bidSub);
  }
  NodeEntry e;
  e.nid = nid;
  e.bidData = ref.bidData;
  e.bidSub = ref.bidSub;
  e.nidParent = nidParent;
  m_nbt.Upsert(e);
  const std::uint32_t type = NidTypeOf(nid);
  ReserveNidIndex(type, NidIndex(nid) + 1);
}

// ---- pages, header, commit ----

namespace {

// Writes the pieces one after the other at ib, with one call where the system takes them all;
// 0, or the errno of the refusal. The pieces' lengths are consumed.
int WriteVectorAt(int fd, std::uint64_t ib, iovec* parts, int count) {
  int first = 0;
  off_t at = static_cast<off_t>(ib);
  while (first < count && parts[first].iov_len == 0) ++first;
  while (first < count) {
    const ssize_t n = ::pwritev(fd, parts + first, count - first, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += n;
    std::size_t done = static_cast<std::size_t>(n);
    while (first < count && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    if (first < count) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return 0;
}

}  // namespace

bool PstNodeDatabase::WriteAt(std::uint64_t ib, const QByteArray& data) {
  iovec part{const_cast<char*>(data.constData()), static_cast<std::size_t>(data.size())};
  return WriteAt(ib, &part, 1);
}

bool PstNodeDatabase::WriteAt(std::uint64_t ib, iovec* parts, int count) {
  if (m_fd < 0) return false;
  if (const int refused = WriteVectorAt(m_fd, ib, parts, count)) {
    NoteIoError(QStringLiteral("Cannot write \"%1\": %2").arg(m_path, SystemError(refused)), WriteFailureOf(refused));
    return false;
  }
  return true;
}

void PstNodeDatabase::BeginDeferred() {
  std::lock_guard lock(m_deferredMutex);
  ++m_deferredInFlight;
}

bool PstNodeDatabase::WriteDeferred(const std::vector<DeferredBlock>& blocks, QString* error, WriteFailure* kind) {
  // The file stays open while a list is in flight: closing it waits for them all.
  // Blocks placed one after the other (the usual case) go out in one call.
  constexpr int kMaxParts = 256;
  iovec parts[kMaxParts];
  int failure = 0;
  std::uint64_t written = 0;
  for (std::size_t i = 0; i < blocks.size() && !failure;) {
    const std::uint64_t start = blocks[i].ib;
    std::uint64_t end = start;
    int count = 0;
    for (; i < blocks.size() && blocks[i].ib == end && count + 3 <= kMaxParts; ++i) {
      const DeferredBlock& b = blocks[i];
      const std::size_t data = static_cast<std::size_t>(b.stored.size());
      const std::size_t bytes = RoundUp(data + kBlockTrailerSize, kBlockAlign);
      parts[count++] = {const_cast<char*>(b.stored.constData()), data};
      parts[count++] = {const_cast<char*>(kPadding), bytes - data - kBlockTrailerSize};
      parts[count++] = {const_cast<char*>(b.trailer.data()), b.trailer.size()};
      end += bytes;
    }
    failure = WriteVectorAt(m_fd, start, parts, count);
    written += end - start;
  }
  // The disk is set to work on the written messages as they come, not all at the next flush,
  // whose sync the writers wait for.
  if (!failure && m_bytesSinceWriteback.fetch_add(written) + written >= kWritebackEvery) {
    m_bytesSinceWriteback = 0;
    ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  QString text;
  if (failure) text = QStringLiteral("Cannot write \"%1\": %2").arg(m_path, SystemError(failure));
  {
    std::lock_guard lock(m_deferredMutex);
    if (failure && m_deferredError.isEmpty()) {
      m_deferredError = text;
      m_deferredFailure = WriteFailureOf(failure);
    }
    --m_deferredInFlight;
  }
  m_deferredDone.notify_all();
  if (!failure) return true;
  if (error) *error = text;
  if (kind) *kind = WriteFailureOf(failure);
  return false;
}

void PstNodeDatabase::SyncDeferred() {
  // A failure here is met again by the commit's own sync, which reports it.
  ::fdatasync(m_fd);
  {
    std::lock_guard lock(m_deferredMutex);
    --m_deferredInFlight;
  }
  m_deferredDone.notify_all();
}

void PstNodeDatabase::WaitForDeferredWrites() {
  std::unique_lock lock(m_deferredMutex);
  m_deferredDone.wait(lock, [this] { return m_deferredInFlight == 0; });
  if (!m_deferredError.isEmpty()) NoteIoError(m_deferredError, m_deferredFailure);
  m_deferredError.clear();
  m_deferredFailure = WriteFailure::None;
}

namespace {

// The page trailer: type twice, signature (B-tree and density list pages only), checksum, id.
void FinishPage(QByteArray& page, std::uint64_t ib, std::uint64_t bid, std::uint8_t ptype, bool signedPage) {
  constexpr int t = kBTPageUnicode.trailerAt;
  Put8(page, t + kTrailerTypeAt, ptype);
  Put8(page, t + kTrailerTypeAt + 1, ptype);
  Put16(page, t + kTrailerSignatureAt, signedPage ? BlockSignature(ib, bid) : 0);
  Put32(page, t + kPageTrailerUnicode.crcAt, FormatCrc(page.constData(), t));
  Put64(page, t + kPageTrailerUnicode.bidAt, bid);
}

}  // namespace

void PstNodeDatabase::WritePage(std::uint64_t ib, std::uint64_t bid, std::uint8_t ptype, QByteArray& page) {
  FinishPage(page, ib, bid, ptype, ptype == kPageBbt || ptype == kPageNbt);
  WriteAt(ib, page);
}

bool PstNodeDatabase::WriteHeader(bool amapValid, bool committedIndexes) {
  QByteArray h = m_header;
  if (h.size() != static_cast<int>(kHeaderSize)) {
    h = QByteArray(static_cast<int>(kHeaderSize), '\0');
    Put32(h, kHeaderMagicAt, kHeaderMagic);
    Put16(h, kHeaderClientAt, kClientPst);
    Put16(h, kHeaderVersionAt, kFormatVersionUnicode);
    Put16(h, kHeaderClientVersionAt, 19);
    Put8(h, kHeaderPlatformCreateAt, 1);
    Put8(h, kHeaderPlatformAccessAt, 1);
    // The header's own free maps are no longer used and stay filled with 0xFF.
    for (int i = kHeaderFreeMapsAt; i < kHeaderSentinelAt; ++i) Put8(h, i, 0xFF);
    Put8(h, kHeaderSentinelAt, 0x80);
    Put8(h, kHeaderUnicode.cryptMethod, 0x00);  // no encoding of block data
    m_header = h;
  }
  // A file opened for append keeps every other field of its header as it was.
  constexpr HeaderLayout hl = kHeaderUnicode;
  constexpr RootLayout root = hl.rootFields;
  Put64(h, hl.bidNextPage, m_nextPageBid);
  Put32(h, hl.unique, m_unique);
  for (int i = 0; i < 32; ++i) Put32(h, hl.nidCounters + 4 * i, m_nextNidIndex[static_cast<std::size_t>(i)]);
  const std::uint64_t fileEof = committedIndexes ? m_committedEof : m_fileEof;
  Put64(h, hl.Root(root.fileEof), fileEof);
  const std::uint64_t regions = (fileEof - kFirstAMapOffset) / kAMapCoverage;
  Put64(h, hl.Root(root.amapLast), kFirstAMapOffset + (regions - 1) * kAMapCoverage);
  std::uint64_t freeUnits = 0;
  for (std::uint32_t units : m_regionFree) freeUnits += units;
  Put64(h, hl.Root(root.amapFree), freeUnits * kBlockAlign);
  Put64(h, hl.Root(root.pmapFree), 0);
  Put64(h, hl.Root(root.nbt), m_nbtRoot.bid);
  Put64(h, hl.Root(root.nbt) + 8, m_nbtRoot.ib);
  Put64(h, hl.Root(root.bbt), m_bbtRoot.bid);
  Put64(h, hl.Root(root.bbt) + 8, m_bbtRoot.ib);
  Put8(h, hl.Root(root.amapValid), amapValid ? 0x02 : 0x00);
  Put64(h, hl.bidNextBlock, m_nextBid);
  Put32(h, kHeaderCrcPartialAt, FormatCrc(h.constData() + kHeaderClientAt, kHeaderPartialCrcBytes));
  Put32(h, kHeaderCrcFullAt, FormatCrc(h.constData() + kHeaderClientAt, kHeaderFullCrcBytes));
  return WriteAt(0, h);
}

// The density list at 0x4200, as Outlook keeps it: the allocation map in use for new data, then
// the others with free space, most free first (free space in 64-byte units).
void PstNodeDatabase::WriteDensityList() {
  constexpr int kMaxEntries = 476 / 4;
  const std::uint64_t regions = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
  const std::uint64_t current = std::min(regions - 1, (m_bump - kFirstAMapOffset) / kAMapCoverage);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (free units, page)
  for (std::uint64_t r = 0; r < regions; ++r) {
    if (r == current) continue;
    const std::uint32_t freeUnits = m_regionFree[static_cast<std::size_t>(r)];
    if (freeUnits) entries.emplace_back(std::min<std::uint32_t>(freeUnits, 0xFFF), static_cast<std::uint32_t>(r));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (entries.size() > static_cast<std::size_t>(kMaxEntries)) entries.resize(kMaxEntries);
  QByteArray page(static_cast<int>(kPageSize), '\0');
  Put8(page, 0, 0x01);  // backfill complete
  Put8(page, 1, static_cast<std::uint8_t>(entries.size()));
  Put32(page, 4, static_cast<std::uint32_t>(current));
  for (std::size_t i = 0; i < entries.size(); ++i)
    Put32(page, 8 + 4 * static_cast<int>(i), (entries[i].second & 0xFFFFF) | (entries[i].first << 20));
  FinishPage(page, kDensityListOffset, m_nextPageBid++, kPageDList, true);
  WriteAt(kDensityListOffset, page);
}

void PstNodeDatabase::NoteIoError(const QString& text, WriteFailure kind) {
  if (!m_ioError.isEmpty()) return;
  m_ioError = text;
  m_ioFailure = kind;
}

bool PstNodeDatabase::FailWithIoError(QString* error, WriteFailure* failure) const {
  if (error) *error = m_ioError;
  if (failure) *failure = m_ioFailure;
  return false;
}

bool PstNodeDatabase::SyncForCommit(bool sync, QString* error, WriteFailure* failure) {
  if (sync && ::fdatasync(m_fd) != 0) {
    const int refused = errno;
    NoteIoError(QStringLiteral("Cannot flush \"%1\": %2").arg(m_path, SystemError(refused)), WriteFailureOf(refused));
  }
  return m_ioError.isEmpty() || FailWithIoError(error, failure);
}

bool PstNodeDatabase::Commit(bool sync, QString* error, WriteFailure* failure) {
  if (m_fd < 0) {
    if (error) *error = QStringLiteral("The file is not open.");
    if (failure) *failure = WriteFailure::Other;
    return false;
  }
  WaitForDeferredWrites();
  if (!m_changed && m_ioError.isEmpty()) return true;  // a file opened and left as it was
  // A block index page that could not be read may hold blocks still in use: the file keeps
  // its last committed state.
  if (m_bbt.Failed() || m_nbt.Failed()) {
    NoteIoError(QStringLiteral("Cannot add to \"%1\": %2").arg(m_path, m_bbt.Failed() ? m_bbt.ReadError() : m_nbt.ReadError()),
                WriteFailure::Other);
    return FailWithIoError(error, failure);
  }
  m_changed = false;
  // Whatever lies past the end the header records (left by an append that was stopped) is no
  // part of the file.
  struct stat st {};
  if (::fstat(m_fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > m_fileEof) ::ftruncate(m_fd, static_cast<off_t>(m_fileEof));
  PageSink sink;
  sink.allocatePage = [this]() {
    BlockRef ref;
    ref.bid = m_nextPageBid++;
    ref.ib = Allocate(kPageSize, kPageSize);
    return ref;
  };
  sink.freePage = [this](std::uint64_t ib) { Free(ib, kPageSize); };
  sink.writePage = [this](const BlockRef& ref, std::uint8_t ptype, QByteArray& page) { WritePage(ref.ib, ref.bid, ptype, page); };

  ApplyAddedReferences();
  const BlockRef nbtRoot = m_nbt.Write(kPageNbt, sink);
  const BlockRef bbtRoot = m_bbt.Write(kPageBbt, sink);
  // A disk may keep the writes between two syncs in any order, so the commit goes in three
  // steps, each synced before the next is written:
  // 1. the new blocks and index pages, with a header that still names the committed indexes but
  //    marks the allocation maps invalid (the maps are rewritten in place next, and the new maps
  //    already show space of the committed state as free);
  // 2. the allocation maps;
  // 3. the header naming the new indexes with the maps valid.
  // Wherever a power cut falls, the file holds the committed state or the new one, and maps
  // marked valid are the maps of that state.
  ++m_unique;
  WriteHeader(false, true);
  if (!SyncForCommit(sync, error, failure)) return false;
  // A page or block that did not reach the file leaves the committed indexes in force: the new
  // pages lie in space the committed state does not use.

  for (std::uint64_t region : m_dirtyRegions) {
    const std::uint64_t regionStart = kFirstAMapOffset + region * kAMapCoverage;
    QByteArray amap = BuildMapPage(region, 0);
    WritePage(regionStart, regionStart, kPageAMap, amap);
    int slot = 1;
    if (region % 8 == 0) {
      QByteArray pmap = BuildMapPage(region, 1);
      WritePage(regionStart + kPageSize * slot, regionStart + kPageSize * slot, kPagePMap, pmap);
      ++slot;
    }
  }
  // Free maps: one byte per allocation map, the longest free run in it.
  const std::uint64_t regions = (m_fileEof - kFirstAMapOffset) / kAMapCoverage;
  m_longestFreeRun.resize(static_cast<std::size_t>(regions), -1);
  for (std::uint64_t r : m_dirtyRegions) m_longestFreeRun[static_cast<std::size_t>(r)] = -1;
  for (std::uint64_t fm = 128; fm < regions; fm += 496) {
    bool touched = false;
    for (std::uint64_t r : m_dirtyRegions) touched = touched || (r >= fm && r < fm + 496);
    if (!touched) continue;
    QByteArray page(static_cast<int>(kPageSize), '\0');
    for (std::uint64_t r = fm; r < std::min(regions, fm + 496); ++r) {
      int& longest = m_longestFreeRun[static_cast<std::size_t>(r)];
      if (longest < 0) longest = LongestFreeRun(r);
      Put8(page, static_cast<int>(r - fm), static_cast<std::uint8_t>(longest));
    }
    const std::uint64_t ib = kFirstAMapOffset + fm * kAMapCoverage + kPageSize * (fm % 8 == 0 ? 2 : 1);
    WritePage(ib, ib, kPageFMap, page);
  }
  for (std::uint64_t fp = 8192; fp < regions; fp += 31744) {
    QByteArray page(static_cast<int>(kPageSize), '\0');
    page.fill('\xFF', kAMapBytes);
    page.resize(static_cast<int>(kPageSize));
    int slot = 1 + (fp % 8 == 0 ? 1 : 0) + ((fp >= 128 && (fp - 128) % 496 == 0) ? 1 : 0);
    const std::uint64_t ib = kFirstAMapOffset + fp * kAMapCoverage + kPageSize * static_cast<std::uint64_t>(slot);
    WritePage(ib, ib, kPageFPMap, page);
  }
  ClearDirtyRegions();
  WriteDensityList();
  // Maps that did not reach the disk stay marked invalid: the next open rebuilds them.
  if (!SyncForCommit(sync, error, failure)) return false;
  m_nbtRoot = nbtRoot;
  m_bbtRoot = bbtRoot;
  m_committedEof = m_fileEof;
  WriteHeader(true);
  if (sync && ::fdatasync(m_fd) != 0) {
    const int refused = errno;
    NoteIoError(QStringLiteral("Cannot flush \"%1\": %2").arg(m_path, SystemError(refused)), WriteFailureOf(refused));
  }

  // Space the old committed state used may be reused from now on.
  for (const auto& [ib, size] : m_pendingFree) {
    std::uint64_t start = ib, len = size;
    auto next = m_free.lower_bound(start);
    if (next != m_free.end() && next->first == start + len) {
      len += next->second;
      next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == start) {
        start = prev->first;
        len += prev->second;
        m_free.erase(prev);
      }
    }
    m_free[start] = len;
    m_freeBytes += size;
    m_freeMissFrom = kNoFreeMiss;
  }
  m_pendingFree.clear();

  return m_ioError.isEmpty() || FailWithIoError(error, failure);
}

}  // namespace pelinor::pst
