/*
 * Turns a Unicode PST into an offline file with 4 KiB pages. WriteOst4k reads every node and,
 * through BlockCollector, every block the nodes reach, then lays those blocks out again in a
 * FileImage, deflating the data blocks the caller picks when that makes them smaller. It then
 * builds the node and block B-trees with WriteTree, writes one allocation map page and rewrites
 * the source header to point at the new roots. PageTrailed seals each page with its trailer and
 * CRC. WriteSampleStore makes the PST the tests convert, with bodies and attachments sized to span
 * blocks.
 */
#include "tests/companions/pstformat/Ost4kWriter.h"

#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"
#include "companions/pstformat/NodeDatabase.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <set>
#include <zlib.h>

namespace pstformat::test {

namespace {

namespace pst = pelinor::pst;

constexpr uint64_t kPageSize = uint64_t(kBTPageUnicode4k.size);
constexpr uint64_t kBlockAlign = kBlockAlign4k;
constexpr int kBlockTrailerSize = kBlockTrailerUnicode4k.size;

// Rounds v up to a multiple of a; e.g. AlignUp(1000, 512) is 1024.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }


// Every block the nodes reach, with its data (external blocks decoded).
class BlockCollector {
 public:
  explicit BlockCollector(NodeDatabase& db) : m_db(db) {}
  // Reads each block once and, for internal blocks, follows the bids they list. Returns false if
  // any block reached this way is unreadable; the other reachable blocks are still visited.
  bool Visit(uint64_t bid) {
    // Bids that differ only in bit 0 are kept as one block.
    bid &= ~uint64_t(1);
    // Zero means no block. A bid already in the map is not read again, which also ends the walk if
    // blocks list each other.
    if (bid == 0 || m_blocks.count(bid)) return true;
    QByteArray data;
    // A block that cannot be read is still kept, as empty, when the block index lists it with size
    // zero; any other unreadable block fails the walk.
    if (!m_db.ReadBlock(bid, &data)) {
      const auto entry = m_db.FindBlock(bid);
      if (!entry || entry->cb != 0) return false;  // empty blocks are kept empty
    }
    m_blocks[bid] = data;
    // Only blocks with bit 2 set are parsed as internal blocks; data blocks end the walk here.
    if (!(bid & 2)) return true;
    const int count = U16(data, kInternalCountAt);
    const int level = U8(data, kInternalLevelAt);
    bool ok = true;
    if (U8(data, kInternalTypeAt) == kBlockTypeDataTree) {
      for (int i = 0; i < count; ++i) ok &= Visit(U64(data, kDataTreeHeaderSize + i * 8));
    } else if (U8(data, kInternalTypeAt) == kBlockTypeSubnodes) {
      const int header = SubnodeHeaderSize(8);
      for (int i = 0; i < count; ++i) {
        if (level == 0) {
          // Level-0 subnode entries are 24 bytes, with the data bid at 8 and the subnode's own
          // subnode bid at 16; higher levels hold 16-byte entries with one child bid at 8.
          ok &= Visit(U64(data, header + i * 24 + 8));
          ok &= Visit(U64(data, header + i * 24 + 16));
        } else {
          ok &= Visit(U64(data, header + i * 16 + 8));
        }
      }
    }
    return ok;
  }
  std::map<uint64_t, QByteArray>& Blocks() { return m_blocks; }

 private:
  NodeDatabase& m_db;
  std::map<uint64_t, QByteArray> m_blocks;
};

// Deflates at level 9 into a buffer sized by compressBound, then cuts it to the bytes written;
// returns an empty array if compress2 fails.
QByteArray Deflate(const QByteArray& data) {
  uLongf size = compressBound(uLong(data.size()));
  QByteArray out(qsizetype(size), '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 9) != Z_OK)
    return {};
  out.resize(qsizetype(size));
  return out;
}

// The output file built in memory: m_end is the next free offset, m_image holds what has been
// written, and space skipped by alignment stays zero.
class FileImage {
 public:
  // Room for a block of `stored` bytes; returns its offset.
  uint64_t PlaceBlock(uint64_t stored) {
    const uint64_t ib = m_end;
    // A block takes its bytes plus trailer, rounded up to kBlockAlign; e.g. with a 24-byte trailer
    // and 512-byte alignment, a 1000-byte block takes 1024 bytes.
    m_end += AlignUp(stored + kBlockTrailerSize, kBlockAlign);
    return ib;
  }
  uint64_t PlacePage() {
    // Pages start on a page boundary, so a page placed after blocks may leave a zero gap.
    m_end = AlignUp(m_end, kPageSize);
    const uint64_t ib = m_end;
    m_end += kPageSize;
    return ib;
  }
  void Write(uint64_t ib, const QByteArray& bytes) {
    if (uint64_t(m_image.size()) < ib + bytes.size()) m_image.resize(qsizetype(ib + bytes.size()), '\0');
    std::copy(bytes.begin(), bytes.end(), m_image.begin() + qsizetype(ib));
  }
  uint64_t End() const { return m_end; }
  QByteArray& Image() { return m_image; }

 private:
  // Placement starts past the first allocation map page, which WriteOst4k writes at
  // kFirstAMapOffset4k.
  uint64_t m_end = kFirstAMapOffset4k + kPageSize;
  QByteArray m_image;
};

// Fills a page's trailer with the type twice, a signature (zero for an allocation map page), the
// CRC of everything before the trailer, and the bid. The caller must finish the page body first,
// since the CRC is taken here.
QByteArray PageTrailed(QByteArray page, uint8_t type, uint64_t ib, uint64_t bid) {
  const BTPageLayout l = kBTPageUnicode4k;
  const TrailerLayout t = kPageTrailerUnicode4k;
  page[l.trailerAt + kTrailerTypeAt] = char(type);
  page[l.trailerAt + kTrailerTypeAt + 1] = char(type);
  Put16(page, l.trailerAt + kTrailerSignatureAt, type == kPageAMap ? 0 : BlockSignature(ib, bid));
  Put32(page, l.trailerAt + t.crcAt, FormatCrc(page.constData(), size_t(l.trailerAt)));
  Put64(page, l.trailerAt + t.bidAt, bid);
  return page;
}

// A tree page as its parent sees it: its first key, its bid and its offset.
struct PageRef {
  uint64_t key, bid, ib;
};

// Writes a B-tree of 4 KiB pages over `entries` (sorted by key); returns its root.
PageRef WriteTree(FileImage& file, uint8_t type, int entrySize,
                  const std::vector<std::pair<uint64_t, QByteArray>>& entries, uint64_t* nextPageBid) {
  const BTPageLayout l = kBTPageUnicode4k;
  std::vector<std::pair<uint64_t, QByteArray>> level = entries;
  // Each pass writes one level and turns each page into a parent entry of key, bid and offset; it
  // ends when a level fits in one page. E.g. at 100 entries a page, 250 leaf entries make 3 pages,
  // whose 3 parent entries make one root page at depth 1.
  for (int depth = 0;; ++depth) {
    const int size = depth == 0 ? entrySize : kEntriesUnicode.BTEntrySize();
    const int perPage = l.entriesEnd / size;
    std::vector<std::pair<uint64_t, QByteArray>> parents;
    // The first == 0 test writes one page even for an empty level, and the break below stops after
    // it, so an empty tree still gets a root page with count and key zero.
    for (size_t first = 0; first < level.size() || first == 0; first += size_t(perPage)) {
      const size_t count = std::min(level.size() - first, size_t(perPage));
      QByteArray page(l.size, '\0');
      for (size_t i = 0; i < count; ++i)
        std::copy(level[first + i].second.begin(), level[first + i].second.end(),
                  page.begin() + qsizetype(i * size_t(size)));
      Put16(page, l.countAt, uint16_t(count));
      Put16(page, l.maxAt, uint16_t(perPage));
      page[l.entrySizeAt] = char(size);
      page[l.levelAt] = char(depth);
      const uint64_t ib = file.PlacePage();
      const uint64_t bid = *nextPageBid;
      *nextPageBid += 4;
      file.Write(ib, PageTrailed(page, type, ib, bid));
      QByteArray parent(size_t(kEntriesUnicode.BTEntrySize()), '\0');
      const uint64_t key = count ? level[first].first : 0;
      Put64(parent, 0, key);
      Put64(parent, 8, bid);
      Put64(parent, 16, ib);
      parents.push_back({key, parent});
      if (level.empty()) break;
    }
    // A single page is the root; with one leaf page, the root is that leaf at depth 0.
    if (parents.size() == 1) {
      const QByteArray& root = parents.front().second;
      return {parents.front().first, U64(root, 8), U64(root, 16)};
    }
    level = std::move(parents);
  }
}

}  // namespace

// Returns false, with the reason in error, if the source is not a Unicode PST, its header or a
// reached block is unreadable, the store outgrows one allocation map, or the output cannot be
// written. result is cleared first, then gets every deflated block, the non-empty data blocks
// stored plain, and the node and block counts.
bool WriteOst4k(const QString& pstPath, const QString& ostPath, const Ost4kOptions& options,
                Ost4kResult* result, QString* error) {
  *result = {};
  NodeDatabase db;
  QString reason, detail;
  if (!db.Open(pstPath, &reason, &detail) || db.Format() != FileFormat::Unicode) {
    *error = QStringLiteral("not a Unicode PST: %1 %2").arg(reason, detail);
    return false;
  }
  // The source header is kept and only the fields set below change, so everything else is copied
  // from the PST.
  QByteArray header;
  if (!db.ReadAt(0, kHeaderUnicode.size, &header)) {
    *error = QStringLiteral("header unreadable");
    return false;
  }
  const std::vector<NodeEntry> nodes = db.AllNodes();
  BlockCollector collector(db);
  for (const NodeEntry& node : nodes) {
    if (!collector.Visit(node.bidData) || !collector.Visit(node.bidSub)) {
      *error = QStringLiteral("node %1 has an unreadable block").arg(node.nid, 0, 16);
      return false;
    }
  }

  FileImage file;
  std::vector<std::pair<uint64_t, QByteArray>> bbt;
  // std::map iterates in bid order, so the block tree entries come out sorted, as WriteTree needs.
  for (auto& [bid, data] : collector.Blocks()) {
    QByteArray stored = data;
    const bool internal = bid & 2;
    // Internal blocks stay as read. A deflated copy is used only if it is smaller, so bytes that
    // do not deflate are stored plain.
    if (!internal && options.compress && options.compress(bid)) {
      const QByteArray deflated = Deflate(data);
      if (!deflated.isEmpty() && deflated.size() < data.size()) stored = deflated;
    }
    const uint64_t ib = file.PlaceBlock(uint64_t(stored.size()));
    // The trailer fills the last kBlockTrailerSize bytes of the aligned slot.
    QByteArray block(qsizetype(AlignUp(uint64_t(stored.size()) + kBlockTrailerSize, kBlockAlign)), '\0');
    std::copy(stored.begin(), stored.end(), block.begin());
    const int t = block.size() - kBlockTrailerSize;
    Put16(block, t + kTrailerDataSizeAt, uint16_t(stored.size()));
    Put16(block, t + kTrailerSignatureAt, BlockSignature(ib, bid));
    // The CRC covers the stored bytes, deflated or not. The trailer also records the inflated
    // size, which equals the stored size for a plain block.
    Put32(block, t + kBlockTrailerUnicode4k.crcAt, FormatCrc(stored.constData(), size_t(stored.size())));
    Put64(block, t + kBlockTrailerUnicode4k.bidAt, bid);
    Put16(block, t + kBlockTrailerInflatedAt, uint16_t(data.size()));
    file.Write(ib, block);

    QByteArray entry(kEntriesUnicode.BbtEntrySize(), '\0');
    Put64(entry, kEntriesUnicode.BbtRef(), bid);
    Put64(entry, kEntriesUnicode.BbtRef() + 8, ib);
    Put16(entry, kEntriesUnicode.BbtSize(), uint16_t(stored.size()));
    Put16(entry, kEntriesUnicode.BbtRefCount(), 2);
    bbt.push_back({bid, entry});
    const Ost4kBlock written{bid, ib, uint32_t(stored.size()), uint32_t(data.size())};
    // Whether a block was deflated is judged by whether its size changed.
    if (stored.size() != data.size())
      result->compressed.push_back(written);
    else if (!internal && !data.isEmpty())
      result->plain.push_back(written);
  }
  result->blocks = int(bbt.size());

  std::vector<std::pair<uint64_t, QByteArray>> nbt;
  for (const NodeEntry& node : nodes) {
    QByteArray entry(kEntriesUnicode.NbtEntrySize(), '\0');
    Put64(entry, kEntriesUnicode.NbtNid(), node.nid);
    Put64(entry, kEntriesUnicode.NbtBidData(), node.bidData);
    Put64(entry, kEntriesUnicode.NbtBidSub(), node.bidSub);
    Put32(entry, kEntriesUnicode.NbtParent(), node.nidParent);
    nbt.push_back({node.nid, entry});
  }
  // Sorted by nid because WriteTree uses its entries in the order given.
  std::sort(nbt.begin(), nbt.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  result->nodes = int(nbt.size());

  const HeaderLayout& hl = kHeaderUnicode;
  // Page bids continue from the source header's next page bid; the value left after both trees
  // goes back into the header.
  uint64_t nextPageBid = U64(header, hl.bidNextPage);
  const PageRef nbtRoot = WriteTree(file, kPageNbt, kEntriesUnicode.NbtEntrySize(), nbt, &nextPageBid);
  const PageRef bbtRoot = WriteTree(file, kPageBbt, kEntriesUnicode.BbtEntrySize(), bbt, &nextPageBid);
  const uint64_t eof = AlignUp(file.End(), kPageSize);

  // One allocation map: a bit per 512 bytes from its own offset on.
  const BTPageLayout l = kBTPageUnicode4k;
  // The map has one bit per kBlockAlign bytes for each byte before its trailer; a larger file
  // cannot be mapped and is refused.
  if (eof - kFirstAMapOffset4k > uint64_t(l.trailerAt) * 8 * kBlockAlign) {
    *error = QStringLiteral("the store is too large for one allocation map");
    return false;
  }
  QByteArray amap(l.size, '\0');
  // Units count from the map's own offset, so the map page and everything after it are marked
  // used. Bits are set high to low, e.g. 10 units give bytes 0xFF and 0xC0.
  const uint64_t usedUnits = (file.End() - kFirstAMapOffset4k) / kBlockAlign;
  for (uint64_t i = 0; i < usedUnits; ++i) amap[qsizetype(i / 8)] = char(amap[qsizetype(i / 8)] | (0x80 >> (i % 8)));
  file.Write(kFirstAMapOffset4k, PageTrailed(amap, kPageAMap, kFirstAMapOffset4k, kFirstAMapOffset4k));
  // Pads the image with zeros up to eof so the file length matches the header.
  file.Write(eof - 1, QByteArray(1, '\0'));

  Put16(header, kHeaderClientAt, kClientOst);
  Put16(header, kHeaderVersionAt, kFormatVersion4k);
  Put64(header, hl.bidNextPage, nextPageBid);
  const RootLayout& r = hl.rootFields;
  Put64(header, hl.Root(r.fileEof), eof);
  Put64(header, hl.Root(r.amapLast), kFirstAMapOffset4k);
  // Free space is the bits left clear times kBlockAlign.
  Put64(header, hl.Root(r.amapFree), (uint64_t(l.trailerAt) * 8 - usedUnits) * kBlockAlign);
  Put64(header, hl.Root(r.pmapFree), 0);
  Put64(header, hl.Root(r.nbt), nbtRoot.bid);
  Put64(header, hl.Root(r.nbt) + 8, nbtRoot.ib);
  Put64(header, hl.Root(r.bbt), bbtRoot.bid);
  Put64(header, hl.Root(r.bbt) + 8, bbtRoot.ib);
  header[hl.Root(r.amapValid)] = 2;
  // Blocks were read already decoded, so the header declares no encoding.
  header[hl.cryptMethod] = 0;
  // Both CRCs are computed last, after every header field has been set.
  Put32(header, kHeaderCrcPartialAt, FormatCrc(header.constData() + kHeaderClientAt, kHeaderPartialCrcBytes));
  Put32(header, kHeaderCrcFullAt, FormatCrc(header.constData() + kHeaderClientAt, kHeaderFullCrcBytes));
  file.Write(0, header);

  QFile out(ostPath);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file.Image()) != file.Image().size()) {
    *error = out.errorString();
    return false;
  }
  return true;
}

// Writes six messages: three in Inbox, two in Inbox/Projects and one in Sent Items. Returns false,
// with error from the writer, if creating, a folder, a message or closing fails.
bool WriteSampleStore(const QString& path, QString* error) {
  pst::PstWriter writer;
  if (!writer.Create(path, "Offline sample", QString(), error)) return false;
  writer.SetSyncOnFlush(false);
  const uint32_t inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, error);
  const uint32_t projects = writer.GetOrCreateFolderPath({"Inbox", "Projects"}, {"IPF.Note", "IPF.Note"}, error);
  const uint32_t sent = writer.GetOrCreateFolderPath({"Sent Items"}, {"IPF.Note"}, error);
  // A folder id of zero is taken as failure.
  if (!inbox || !projects || !sent) return false;
  auto text = [](int lines, const QString& word) {
    QString s;
    for (int i = 0; i < lines; ++i) s += QStringLiteral("%1 line %2 of the message body\r\n").arg(word).arg(i);
    return s;
  };
  int n = 0;
  for (uint32_t folder : {inbox, inbox, inbox, projects, projects, sent}) {
    ++n;
    pst::PstMessage message;
    message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
    message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(QStringLiteral("Offline message %1").arg(n)));
    // Bodies from a line to several blocks.
    message.properties.Set(pst::prop::kBody, pst::PropertyValue::String(text(n == 2 ? 600 : n * 7, QStringLiteral("Body%1").arg(n))));
    // Message n gets 1 + n % 3 recipients, e.g. 2 for message 1 and 3 for message 2; the first
    // gets type 1 and the rest type 2.
    for (int r = 0; r < 1 + n % 3; ++r) {
      pst::PstRecipient recipient;
      const QString who = QStringLiteral("person%1.%2").arg(n).arg(r);
      recipient.properties.Set(pst::prop::kRecipientType, pst::PropertyValue::Int32(r == 0 ? 1 : 2));
      recipient.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String(who));
      recipient.properties.Set(pst::prop::kAddressType, pst::PropertyValue::String("SMTP"));
      recipient.properties.Set(pst::prop::kEmailAddress, pst::PropertyValue::String(who + "@example.org"));
      message.recipients.push_back(recipient);
    }
    if (n % 2 == 1) {
      pst::PstAttachment notes;
      notes.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
      notes.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(QStringLiteral("notes%1.txt").arg(n)));
      notes.data = text(n * 40, "Attachment").toUtf8();
      message.attachments.push_back(notes);
      // Bytes that do not deflate, over several blocks.
      pst::PstAttachment noise;
      noise.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
      noise.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(QStringLiteral("noise%1.bin").arg(n)));
      // The xorshift seed is offset by n, so each message's noise differs.
      uint32_t x = 2463534242u + uint32_t(n);
      for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise.data.append(char(x));
      }
      message.attachments.push_back(noise);
    }
    // Only the last message carries the large attachment, cut to exactly
    // kSampleLargeAttachmentBytes.
    if (n == 6) {
      pst::PstAttachment large;
      large.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
      large.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String("large.txt"));
      const QByteArray line = "the same line of a large attachment, over and over\n";
      while (large.data.size() < kSampleLargeAttachmentBytes) large.data += line;
      large.data.truncate(kSampleLargeAttachmentBytes);
      message.attachments.push_back(large);
    }
    if (!writer.AppendMessage(folder, message, error)) return false;
  }
  return writer.Close(error);
}

}  // namespace pstformat::test
