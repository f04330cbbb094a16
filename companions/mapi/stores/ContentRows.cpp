/*
 * Holds the encoded rows of a table, each one an entry id followed by its encoded properties. Rows
 * are kept in memory pieces that grow, and can be moved to an unnamed file that is shared through
 * a RowSpill. Each Record holds either a memory address or, with the kInFile bit set, a file
 * offset. RowSpill counts bytes added across its holders, and once a budget is passed it writes
 * out every holder. ForEachRecord reads rows from the file through a reusable window, and Decode
 * rebuilds each row with Reader, which mirrors Writer field by field in the host's byte order.
 */
#include "companions/mapi/stores/ContentRows.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mapi {

namespace {

// Pieces start small (most folders hold a few rows) and double up to this size.
constexpr size_t kFirstPiece = 4096;
constexpr size_t kLargestPiece = size_t(256) << 10;
constexpr std::uint32_t kNull = 0xFFFFFFFFu;  // a null text or byte array, as against an empty one
// Rows in the spill's file are read back this much at a time.
constexpr size_t kReadWindow = size_t(1) << 20;

// An unnamed file in directory that only this descriptor reaches; -1 when none can be made.
int UnnamedFile(const QString& directory) {
  const QByteArray dir = QFile::encodeName(directory);
#ifdef O_TMPFILE
  // O_TMPFILE makes a file with no directory entry; it disappears when the descriptor is closed.
  const int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // File systems without unnamed files: a named one, removed at once.
  QByteArray name = dir + "/.pelinor-rows-XXXXXX";
  // mkostemp fills in the XXXXXX and creates the file, and unlink removes its name at once, so
  // only the descriptor reaches it.
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(name.constData());
  return named;
}

class Writer {
 public:
  explicit Writer(QByteArray* out) : m_out(out) {}
  void U8(std::uint8_t v) { m_out->append(char(v)); }
  // Values are written in host byte order, which is enough because only Reader in this process
  // reads them back.
  void U16(std::uint16_t v) { m_out->append(reinterpret_cast<const char*>(&v), sizeof v); }
  void U32(std::uint32_t v) { m_out->append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Bytes(const QByteArray& b) {
    // A null array writes size kNull and no bytes, while an empty one writes 0, so the two stay
    // apart after a round trip.
    U32(b.isNull() ? kNull : std::uint32_t(b.size()));
    m_out->append(b);
  }
  void Text(const QString& t) {
    U32(t.isNull() ? kNull : std::uint32_t(t.size()));
    // The size counts QChars, and two bytes per QChar follow.
    m_out->append(reinterpret_cast<const char*>(t.constData()), t.size() * qsizetype(sizeof(QChar)));
  }
  // A value is written as: type, data, text, the count of texts and each text, then the count of
  // binaries and each binary.
  void Value(const MapiValue& v) {
    U16(v.type);
    Bytes(v.data);
    Text(v.text);
    U32(std::uint32_t(v.texts.size()));
    for (const QString& t : v.texts) Text(t);
    U32(std::uint32_t(v.binaries.size()));
    for (const QByteArray& b : v.binaries) Bytes(b);
  }

 private:
  QByteArray* m_out;
};

// Reads what Writer wrote; records are made by this process only, so they are not checked.
class Reader {
 public:
  explicit Reader(const char* at) : m_at(at) {}
  std::uint8_t U8() { return std::uint8_t(*m_at++); }
  QByteArrayView Raw(qsizetype size) {
    const QByteArrayView view(m_at, size);
    m_at += size;
    return view;
  }
  std::uint16_t U16() { return Fixed<std::uint16_t>(); }
  std::uint32_t U32() { return Fixed<std::uint32_t>(); }
  QByteArray Bytes() {
    const std::uint32_t size = U32();
    // kNull gives back a default-constructed, null QByteArray.
    if (size == kNull) return {};
    QByteArray b(m_at, qsizetype(size));
    m_at += size;
    return b;
  }
  QString Text() {
    const std::uint32_t size = U32();
    if (size == kNull) return {};
    // The string is allocated without filling, because memcpy overwrites all of it.
    QString t(qsizetype(size), Qt::Uninitialized);
    std::memcpy(t.data(), m_at, size * sizeof(QChar));
    m_at += size * sizeof(QChar);
    return t;
  }
  MapiValue Value() {
    MapiValue v;
    v.type = U16();
    v.data = Bytes();
    v.text = Text();
    for (std::uint32_t n = U32(); n > 0; --n) v.texts << Text();
    for (std::uint32_t n = U32(); n > 0; --n) v.binaries << Bytes();
    return v;
  }

 private:
  template <class T>
  T Fixed() {
    // memcpy reads the value from a position that may not be aligned.
    T v;
    std::memcpy(&v, m_at, sizeof v);
    m_at += sizeof v;
    return v;
  }
  const char* m_at;
};

}  // namespace

QByteArray ContentRows::Encode(const MapiPropertySet& props) {
  QByteArray out;
  out.reserve(512);
  Writer w(&out);
  // Layout: count of ids, then each id and its value; count of named properties, then for each a
  // 16-byte GUID, a 1-byte string flag, the lid, the name and the value.
  w.U32(std::uint32_t(props.All().size()));
  for (const auto& [id, value] : props.All()) {
    w.U16(id);
    w.Value(value);
  }
  w.U32(std::uint32_t(props.Named().size()));
  for (const auto& [key, value] : props.Named()) {
    // The GUID is appended as 16 bytes in RFC 4122 order; Decode reads it back with Raw(16).
    out.append(key.guid.toRfc4122());
    w.U8(key.isString ? 1 : 0);
    w.U32(key.lid);
    w.Text(key.name);
    w.Value(value);
  }
  return out;
}

RowSpill::RowSpill(const QString& directory, size_t budget) : m_budget(budget) {
  m_fd = UnnamedFile(directory);
  // If the given directory cannot hold such a file, the system temp directory is tried; m_fd stays
  // -1 if both fail.
  if (m_fd < 0) m_fd = UnnamedFile(QDir::tempPath());
}

RowSpill::~RowSpill() {
  if (m_fd >= 0) ::close(m_fd);
}

void RowSpill::Held(ContentRows* rows, size_t added) {
  if (!InUse()) return;
  // Each ContentRows is listed only once, however many rows it adds.
  if (std::find(m_holders.begin(), m_holders.end(), rows) == m_holders.end()) m_holders.push_back(rows);
  m_held += added;
  // Under the budget nothing is written. Past it, every listed holder writes all its rows out, and
  // the count starts again from zero. When a holder fails, the list and the count are left as they
  // are.
  if (m_held <= m_budget) return;
  for (ContentRows* holder : m_holders) {
    if (!holder->WriteOut()) {
      m_failed = true;  // the rows stay in memory from now on
      return;
    }
  }
  m_holders.clear();
  m_held = 0;
}

bool RowSpill::Append(const char* data, size_t size, std::uint64_t* offset) {
  size_t done = 0;
  while (done < size) {
    // Writing at m_end + done lets a short write carry on where it stopped; EINTR is retried, and
    // 0 or any other error fails.
    const ssize_t wrote = ::pwrite(m_fd, data + done, size - done, off_t(m_end + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;  // what was written past m_end is written over next time
    done += size_t(wrote);
  }
  *offset = m_end;
  m_end += size;
  return true;
}

long long RowSpill::Read(std::uint64_t offset, char* to, size_t size) const {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(m_fd, to + done, size - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // The end of the file stops the loop early, so the caller compares the returned count with
    // what it asked for.
    if (got == 0) break;
    done += size_t(got);
  }
  return static_cast<long long>(done);
}

void ContentRows::Add(const QByteArray& entryId, const QByteArray& encodedProps, RowSpill* spill) {
  const size_t size = size_t(entryId.size()) + size_t(encodedProps.size());
  // A new piece is made when none exists or the row does not fit. Sizes go 4096, 8192 and so on up
  // to 256 KiB, and a row bigger than that gets a piece of its own size.
  if (m_pieces.empty() || m_pieces.back().used + size > m_pieces.back().size) {
    m_pieceSize = m_pieceSize == 0 ? kFirstPiece : std::min(m_pieceSize * 2, kLargestPiece);
    const size_t pieceSize = std::max(m_pieceSize, size);
    m_pieces.push_back({std::make_unique_for_overwrite<char[]>(pieceSize), pieceSize, 0});
  }
  Piece& piece = m_pieces.back();
  char* at = piece.bytes.get() + piece.used;
  std::memcpy(at, entryId.constData(), size_t(entryId.size()));
  std::memcpy(at + entryId.size(), encodedProps.constData(), size_t(encodedProps.size()));
  piece.used += size;
  // The record keeps the row's memory address, without kInFile, until WriteOut replaces it with a
  // file offset.
  m_records.push_back({std::uint64_t(reinterpret_cast<std::uintptr_t>(at)), std::uint32_t(entryId.size()), std::uint32_t(size)});
  if (spill) {
    m_spill = spill;
    // The spill is remembered so the rows can be read back after they are written out.
    spill->Held(this, size);
  }
}

size_t ContentRows::HeldBytes() const {
  size_t held = 0;
  // Counts allocated piece sizes, not just the bytes in use.
  for (const Piece& piece : m_pieces) held += piece.size;
  return held;
}

bool ContentRows::WriteOut() {
  if (m_pieces.empty()) return true;
  // offsets[i] is where piece i lands in the file. Pieces with nothing in them are skipped and
  // keep 0, and no record points into them.
  std::vector<std::uint64_t> offsets(m_pieces.size());
  for (size_t i = 0; i < m_pieces.size(); ++i)
    if (m_pieces[i].used > 0 && !m_spill->Append(m_pieces[i].bytes.get(), m_pieces[i].used, &offsets[i])) return false;
  // The rows in memory are the last ones, in the order of the pieces and within each piece.
  size_t first = m_records.size();
  while (first > 0 && !(m_records[first - 1].at & kInFile)) --first;
  // Records in memory follow piece order, so the piece index only ever moves forward.
  size_t piece = 0;
  for (size_t r = first; r < m_records.size(); ++r) {
    const char* at = reinterpret_cast<const char*>(std::uintptr_t(m_records[r].at));
    while (!(at >= m_pieces[piece].bytes.get() && at < m_pieces[piece].bytes.get() + m_pieces[piece].used)) ++piece;
    // A row 100 bytes into a piece written at offset 8192 becomes kInFile | 8292.
    m_records[r].at = kInFile | (offsets[piece] + std::uint64_t(at - m_pieces[piece].bytes.get()));
  }
  // On failure the function returned before this point, so the pieces and in-memory records stay
  // usable. On success the next Add starts again with a 4096-byte piece.
  m_pieces.clear();
  m_pieceSize = 0;
  return true;
}

void ContentRows::ForEachRecord(const std::function<bool(const char*, const Record&)>& visit) const {
  std::unique_ptr<char[]> window;
  size_t windowSize = 0;
  std::uint64_t windowStart = 0;
  size_t windowUsed = 0;
  for (const Record& record : m_records) {
    const char* at = nullptr;
    if (!(record.at & kInFile)) {
      at = reinterpret_cast<const char*>(std::uintptr_t(record.at));
    } else {
      const std::uint64_t offset = record.at & ~kInFile;
      // The window is refilled whenever a record is not wholly inside it. A refill reads at least
      // 1 MiB, starting at that record.
      if (!window || offset < windowStart || offset + record.size > windowStart + windowUsed) {
        const size_t want = std::max(kReadWindow, size_t(record.size));
        // The buffer only grows and is reused for every later refill.
        if (want > windowSize) {
          window = std::make_unique_for_overwrite<char[]>(want);
          windowSize = want;
        }
        const long long got = m_spill->Read(offset, window.get(), want);
        // A short read ends the walk with no error reported to the caller.
        if (got < static_cast<long long>(record.size)) return;
        windowStart = offset;
        windowUsed = size_t(got);
      }
      // This pointer into the window is valid only during this visit, because the next refill
      // overwrites the window.
      at = window.get() + (offset - windowStart);
    }
    if (!visit(at, record)) return;
  }
}

bool ContentRows::Remove(const QByteArray& entryId) {
  // The row's bytes stay where they are, unused: rows are taken out only when a write fails,
  // so the row is nearly always one of the last, still in memory.
  QByteArray read;
  // The search runs from the newest row back and removes only the last row with that entry id.
  for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
    if (it->entryIdSize != std::uint32_t(entryId.size())) continue;
    const char* at = reinterpret_cast<const char*>(std::uintptr_t(it->at));
    if (it->at & kInFile) {
      read.resize(qsizetype(it->entryIdSize));
      // For a row in the file only its entry id bytes are read; a failed read skips that record.
      if (m_spill->Read(it->at & ~kInFile, read.data(), it->entryIdSize) != static_cast<long long>(it->entryIdSize)) continue;
      at = read.constData();
    }
    if (std::memcmp(at, entryId.constData(), it->entryIdSize) == 0) {
      // std::next(it).base() is the forward iterator to the element that it points at.
      m_records.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

ContentRow ContentRows::Decode(const char* at, const Record& record) {
  ContentRow row;
  // The first entryIdSize bytes are the entry id; the encoded properties follow.
  row.entryId = QByteArray(at, qsizetype(record.entryIdSize));
  Reader r(at + record.entryIdSize);
  for (std::uint32_t n = r.U32(); n > 0; --n) {
    const std::uint16_t id = r.U16();
    row.props.Set(id, r.Value());
  }
  for (std::uint32_t n = r.U32(); n > 0; --n) {
    NamedPropertyKey key;
    key.guid = QUuid::fromRfc4122(r.Raw(16));
    key.isString = r.U8() != 0;
    key.lid = r.U32();
    key.name = r.Text();
    row.props.SetNamed(std::move(key), r.Value());
  }
  return row;
}

void ContentRows::Visit(const std::function<bool(const ContentRow&)>& visit) const {
  // The walk stops at the first row for which visit returns false.
  ForEachRecord([&](const char* at, const Record& record) { return visit(Decode(at, record)); });
}

std::vector<ContentRow> ContentRows::All() const {
  std::vector<ContentRow> rows;
  // Every row is decoded and held in memory at once.
  rows.reserve(m_records.size());
  ForEachRecord([&](const char* at, const Record& record) {
    rows.push_back(Decode(at, record));
    return true;
  });
  return rows;
}

}  // namespace mapi
