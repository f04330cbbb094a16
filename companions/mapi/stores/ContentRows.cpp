#include "companions/mapi/stores/ContentRows.h"

#include <QUuid>
#include <algorithm>
#include <cstring>

namespace mapi {

namespace {

// Pieces start small (most folders hold a few rows) and double up to this size.
constexpr size_t kFirstPiece = 4096;
constexpr size_t kLargestPiece = size_t(256) << 10;
constexpr std::uint32_t kNull = 0xFFFFFFFFu;  // a null text or byte array, as against an empty one

class Writer {
 public:
  explicit Writer(QByteArray* out) : m_out(out) {}
  void U8(std::uint8_t v) { m_out->append(char(v)); }
  void U16(std::uint16_t v) { m_out->append(reinterpret_cast<const char*>(&v), sizeof v); }
  void U32(std::uint32_t v) { m_out->append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Bytes(const QByteArray& b) {
    U32(b.isNull() ? kNull : std::uint32_t(b.size()));
    m_out->append(b);
  }
  void Text(const QString& t) {
    U32(t.isNull() ? kNull : std::uint32_t(t.size()));
    m_out->append(reinterpret_cast<const char*>(t.constData()), t.size() * qsizetype(sizeof(QChar)));
  }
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
    if (size == kNull) return {};
    QByteArray b(m_at, qsizetype(size));
    m_at += size;
    return b;
  }
  QString Text() {
    const std::uint32_t size = U32();
    if (size == kNull) return {};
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
  w.U32(std::uint32_t(props.All().size()));
  for (const auto& [id, value] : props.All()) {
    w.U16(id);
    w.Value(value);
  }
  w.U32(std::uint32_t(props.Named().size()));
  for (const auto& [key, value] : props.Named()) {
    out.append(key.guid.toRfc4122());
    w.U8(key.isString ? 1 : 0);
    w.U32(key.lid);
    w.Text(key.name);
    w.Value(value);
  }
  return out;
}

void ContentRows::Add(const QByteArray& entryId, const QByteArray& encodedProps) {
  const size_t size = size_t(entryId.size()) + size_t(encodedProps.size());
  if (m_pieces.empty() || m_pieceUsed + size > m_pieceSize) {
    m_pieceSize = m_pieceSize == 0 ? kFirstPiece : std::min(m_pieceSize * 2, kLargestPiece);
    m_pieces.push_back(std::make_unique_for_overwrite<char[]>(std::max(m_pieceSize, size)));
    m_pieceUsed = 0;
  }
  char* at = m_pieces.back().get() + m_pieceUsed;
  std::memcpy(at, entryId.constData(), size_t(entryId.size()));
  std::memcpy(at + entryId.size(), encodedProps.constData(), size_t(encodedProps.size()));
  m_pieceUsed += size;
  m_records.push_back({at, std::uint32_t(entryId.size()), std::uint32_t(size)});
}

bool ContentRows::Remove(const QByteArray& entryId) {
  // The row's bytes stay in their piece, unused: rows are taken out only when a write fails.
  for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
    if (it->entryIdSize == std::uint32_t(entryId.size()) && std::memcmp(it->at, entryId.constData(), it->entryIdSize) == 0) {
      m_records.erase(std::next(it).base());
      return true;
    }
  }
  return false;
}

ContentRow ContentRows::Decode(const Record& record) const {
  ContentRow row;
  row.entryId = QByteArray(record.at, qsizetype(record.entryIdSize));
  Reader r(record.at + record.entryIdSize);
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
  for (const Record& record : m_records)
    if (!visit(Decode(record))) return;
}

std::vector<ContentRow> ContentRows::All() const {
  std::vector<ContentRow> rows;
  rows.reserve(m_records.size());
  for (const Record& record : m_records) rows.push_back(Decode(record));
  return rows;
}

}  // namespace mapi
