/*
 * Makes damaged copies of a sound mail-store file, writes each one out, and compares how many
 * items our reader and two external export tools get from each copy. RunDamagedCorpus drives the
 * run: for each file and seed it asks DamageRecipe for variants, writes each with WriteVariant,
 * then counts items with the given reader, PffExportItemCount and ReadPstItemCount. DamageRecipe
 * finds structure offsets by opening the file with MessageStore (Targets). With `full` set, it
 * also adds IndexDamage, which walks the raw index pages with a per-format Geometry. Each draw
 * from the seeded generator shifts every later one, so reordering the draws changes what a given
 * seed produces.
 */
#include "tests/companions/pstformat/DamagedCorpus.h"

#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/MessageStore.h"
#include "tests/companions/pstformat/FormatTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

namespace pstformat::test {

namespace {

// A byte range to damage: its offset and size in the file, and a name used as the variant's prefix
// (left empty in the block list).
struct Target {
  QString name;
  qint64 offset;
  qint64 size;
};

// Where the file's structures are, found through our own reader of the sound file.
std::vector<Target> Targets(const QString& source, std::vector<qint64>* dataBlocks, qint64* pageSize,
                            std::vector<Target>* blocks = nullptr) {
  std::vector<Target> targets;
  MessageStore store;
  QString reason, detail;
  // If the store fails to open, nothing is added and dataBlocks and pageSize keep the caller's
  // values (512 in both callers).
  if (!store.Open(source, &reason, &detail)) return targets;
  NodeDatabase& db = store.Nodes();
  // Page size is 4096 only for the Unicode4k format. It sizes the index-page targets and is what
  // DamageRecipe uses to align random pages.
  const qint64 page = db.Format() == FileFormat::Unicode4k ? 4096 : 512;
  *pageSize = page;
  targets.push_back({"header", 0, 512});
  targets.push_back({"nbt-root", qint64(db.NodeTreeRootOffset()), page});
  targets.push_back({"bbt-root", qint64(db.BlockTreeRootOffset()), page});
  targets.push_back({"amap", qint64(page == 4096 ? kFirstAMapOffset4k : kFirstAMapOffset), page});
  // Adds only the first of the node's data blocks that FindBlock resolves. A missing node, or one
  // with no resolvable block, adds no target, so the set of targets varies from file to file.
  auto nodeBlock = [&](const QString& name, uint32_t nid) {
    auto node = db.FindNode(nid);
    if (!node) return;
    for (uint64_t bid : db.DataBlockIds(node->bidData))
      if (auto block = db.FindBlock(bid)) {
        targets.push_back({name, qint64(block->ib), qint64(block->cb)});
        break;
      }
  };
  nodeBlock("name-to-id-map", kNidNameToIdMap);
  nodeBlock("root-hierarchy", NidWithType(kNidRootFolder, kNidTypeHierarchyTable));
  nodeBlock("message-store", kNidMessageStore);
  // The contents table of the first folder that has messages, and one message.
  std::function<bool(uint32_t, int)> findFolder = [&](uint32_t folder, int depth) {
    if (depth > 8) return false;
    const auto messages = store.FolderMessages(folder);
    if (!messages.empty()) {
      nodeBlock("contents-table", NidWithType(folder, kNidTypeContentsTable));
      nodeBlock("message", messages.front());
      return true;
    }
    for (uint32_t sub : store.SubFolders(folder))
      if (findFolder(sub, depth + 1)) return true;
    return false;
  };
  findFolder(kNidRootFolder, 0);
  // Every node's resolvable data blocks go into dataBlocks, and with their sizes into blocks, for
  // the random block damage and the trailer damage.
  for (const NodeEntry& e : db.AllNodes())
    for (uint64_t bid : db.DataBlockIds(e.bidData))
      if (auto block = db.FindBlock(bid)) {
        dataBlocks->push_back(qint64(block->ib));
        if (blocks) blocks->push_back({QString(), qint64(block->ib), qint64(block->cb)});
      }
  return targets;
}

// The index pages of a file, read from its bytes.
struct IndexPage {
  qint64 offset;
  bool nodes;  // a page of the node index, else of the block index
  // level 0 marks a leaf. count is the number of entries, and entrySize is the bytes per entry as
  // the page states them.
  int level, count, entrySize;
};

// Layout constants for one format, defaulting to Unicode. Ansi keeps kBlockAlign and Unicode4k
// keeps kEntriesUnicode.
struct Geometry {
  FileFormat format = FileFormat::Unicode;
  BTPageLayout page = kBTPageUnicode;
  TrailerLayout pageTrailer = kPageTrailerUnicode, blockTrailer = kBlockTrailerUnicode;
  EntryLayout entries = kEntriesUnicode;
  int blockAlign = kBlockAlign;
};

Geometry GeometryOf(FileFormat format) {
  Geometry g;
  g.format = format;
  if (format == FileFormat::Ansi) {
    g.page = kBTPageAnsi;
    g.pageTrailer = kPageTrailerAnsi;
    g.blockTrailer = kBlockTrailerAnsi;
    g.entries = kEntriesAnsi;
  } else if (format == FileFormat::Unicode4k) {
    g.page = kBTPageUnicode4k;
    g.pageTrailer = kPageTrailerUnicode4k;
    g.blockTrailer = kBlockTrailerUnicode4k;
    g.blockAlign = kBlockAlign4k;
  }
  return g;
}

// Gives 0 when the range falls outside the bytes. width must be at most 8. Example: width 2 over
// bytes 34 12 gives 0x1234 on a little-endian host.
uint64_t ReadWide(const QByteArray& bytes, qint64 at, int width) {
  if (at < 0 || at + width > bytes.size()) return 0;
  uint64_t v = 0;
  std::memcpy(&v, bytes.constData() + at, size_t(width));  // little-endian, as the file
  return v;
}

// The entry count is two bytes wide on Unicode4k pages and one byte on the others.
int PageCountAt(const QByteArray& bytes, const Geometry& g, qint64 page) {
  return g.format == FileFormat::Unicode4k ? int(ReadWide(bytes, page + g.page.countAt, 2))
                                           : int(ReadWide(bytes, page + g.page.countAt, 1));
}

void CollectPages(const QByteArray& bytes, const Geometry& g, qint64 offset, bool nodes, int depth,
                  std::vector<IndexPage>* out) {
  // Stops on a too-deep chain, a non-positive offset, or a page past the end of the file, so child
  // offsets read from damaged entries cannot run away.
  if (depth > 8 || offset <= 0 || offset + g.page.size > bytes.size()) return;
  const IndexPage p{offset, nodes, int(uint8_t(bytes[offset + g.page.levelAt])), PageCountAt(bytes, g, offset),
                    int(uint8_t(bytes[offset + g.page.entrySizeAt]))};
  // A page whose stated entries overrun the entry area, or whose entry size is 0, is taken as no
  // page and is not descended into.
  if (p.entrySize <= 0 || p.count * p.entrySize > g.page.entriesEnd) return;
  out->push_back(p);
  if (p.level == 0) return;
  for (int i = 0; i < p.count; ++i)
    CollectPages(bytes, g, qint64(ReadWide(bytes, offset + i * p.entrySize + g.entries.BTChild() + g.entries.width,
                                           g.entries.width)),
                 nodes, depth + 1, out);
}

// The page's checksum made to match its (changed) entries.
QByteArray Sealed(QByteArray page, const Geometry& g) {
  const uint32_t crc = FormatCrc(page.constData(), size_t(g.page.trailerAt));
  std::memcpy(page.data() + g.page.trailerAt + g.pageTrailer.crcAt, &crc, 4);
  return page;
}

// Takes the low `width` bytes of value in host order; width must be at most 8.
QByteArray Bytes(uint64_t value, int width) { return QByteArray(reinterpret_cast<const char*>(&value), width); }

}  // namespace

// Returns nothing if the file cannot be read or opened. Otherwise it returns at most one variant
// of each kind, or two for a swap, since the unsealed and sealed copies share the same draw. The
// store is only used to learn the format and root offsets, then closed before any damage is made.
std::vector<DamageVariant> IndexDamage(const QString& source, uint32_t seed) {
  std::vector<DamageVariant> variants;
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return variants;
  const QByteArray bytes = in.readAll();
  std::vector<qint64> dataBlocks;
  std::vector<Target> blocks;
  qint64 pageSize = 512;
  // Only `blocks` is used here. If Targets fails to open the file, blocks stays empty and the
  // trailer variants are skipped.
  Targets(source, &dataBlocks, &pageSize, &blocks);
  MessageStore store;
  if (!store.Open(source, nullptr, nullptr)) return variants;
  const Geometry g = GeometryOf(store.Nodes().Format());
  std::vector<IndexPage> pages;
  CollectPages(bytes, g, qint64(store.Nodes().NodeTreeRootOffset()), true, 0, &pages);
  CollectPages(bytes, g, qint64(store.Nodes().BlockTreeRootOffset()), false, 0, &pages);
  store.Close();
  QRandomGenerator random(seed);
  // Picks among pages of the chosen index and kind with at least minCount entries. It returns
  // nullptr (the kind is skipped) when none fits, and a draw is consumed only when some page fits.
  const auto pick = [&](bool nodes, bool leaf, int minCount) -> const IndexPage* {
    std::vector<const IndexPage*> fit;
    for (const IndexPage& p : pages)
      if (p.nodes == nodes && (p.level == 0) == leaf && p.count >= minCount) fit.push_back(&p);
    return fit.empty() ? nullptr : fit[random.bounded(quint32(fit.size()))];
  };
  const auto page = [&](const IndexPage& p) { return bytes.mid(p.offset, g.page.size); };
  // Each variant is one write of the whole page. Example name: "nbt-shuffled-sealed-3" for seed 3.
  const auto add = [&](const QString& kind, const IndexPage& p, const QByteArray& changed, bool seal) {
    DamageVariant v;
    v.name = QStringLiteral("%1%2-%3").arg(kind, seal ? QStringLiteral("-sealed") : QString()).arg(seed);
    v.writes.push_back({p.offset, seal ? Sealed(changed, g) : changed});
    variants.push_back(v);
  };
  const int w = g.entries.width;
  // Two entries of a leaf swapped.
  for (bool nodes : {true, false}) {
    const IndexPage* p = pick(nodes, true, 3);
    if (!p) continue;
    // a falls in [0, count-2] and b in [a+1, count-1], so the two always differ. Example: with
    // count 3 and a = 1, b can only be 2.
    const int a = int(random.bounded(p->count - 1)), b = a + 1 + int(random.bounded(p->count - a - 1));
    QByteArray changed = page(*p);
    // Copied before the first replace overwrites entry a.
    const QByteArray first = changed.mid(a * p->entrySize, p->entrySize);
    changed.replace(a * p->entrySize, p->entrySize, changed.mid(b * p->entrySize, p->entrySize));
    changed.replace(b * p->entrySize, p->entrySize, first);
    for (bool seal : {false, true}) add(nodes ? "nbt-shuffled" : "bbt-shuffled", *p, changed, seal);
  }
  // A count raised by one, to 20, and to 255, on a leaf and on a branch.
  for (bool nodes : {true, false})
    for (bool leaf : {true, false}) {
      const IndexPage* p = pick(nodes, leaf, 1);
      if (!p) continue;
      // Targets that are not above the current count are skipped. Example: a page holding 20
      // entries gets only the 21 and 255 variants.
      for (int count : {p->count + 1, 20, 255}) {
        if (count <= p->count) continue;
        QByteArray changed = page(*p);
        // Unicode4k takes the two-byte count as is, while the one-byte count is clamped to 255.
        if (g.format == FileFormat::Unicode4k)
          changed.replace(g.page.countAt, 2, Bytes(uint64_t(count), 2));
        else
          changed[g.page.countAt] = char(qMin(count, 255));
        add(QStringLiteral("%1-%2-count-%3").arg(nodes ? "nbt" : "bbt", leaf ? "leaf" : "branch").arg(count), *p,
            changed, false);
      }
    }
  // The first key of a page made too large (its type kept, for a node).
  for (bool nodes : {true, false})
    for (bool leaf : {true, false}) {
      const IndexPage* p = pick(nodes, leaf, 2);
      if (!p) continue;
      QByteArray changed = page(*p);
      const uint64_t key = ReadWide(changed, 0, w);
      // Node keys keep their low bits and gain bits 16 to 29. Block keys gain bit w*8-4, for
      // example bit 60 when w is 8.
      const uint64_t large = nodes ? (key | 0x3FFF0000u) : (key | (uint64_t(1) << (w * 8 - 4)));
      changed.replace(0, w, Bytes(large, w));
      add(QStringLiteral("%1-%2-first-key").arg(nodes ? "nbt" : "bbt", leaf ? "leaf" : "branch"), *p, changed, false);
    }
  // A subnode pointer that was 0 given one bit, in a message's entry.
  {
    // Every entry of a node leaf whose id has the normal-message type and whose subnode pointer is
    // 0.
    std::vector<std::pair<const IndexPage*, int>> entries;
    for (const IndexPage& p : pages)
      if (p.nodes && p.level == 0)
        for (int i = 0; i < p.count; ++i) {
          const qint64 at = p.offset + i * p.entrySize;
          if (NidTypeOf(uint32_t(ReadWide(bytes, at, w))) == kNidTypeNormalMessage &&
              ReadWide(bytes, at + g.entries.NbtBidSub(), w) == 0)
            entries.emplace_back(&p, i);
        }
    if (!entries.empty()) {
      const auto [p, i] = entries[random.bounded(quint32(entries.size()))];
      QByteArray changed = page(*p);
      // Writes a single set bit, somewhere from 1<<8 to 1<<19.
      changed.replace(i * p->entrySize + g.entries.NbtBidSub(), w, Bytes(uint64_t(1) << (8 + random.bounded(12)), w));
      add("subnode-pointer", *p, changed, false);
    }
  }
  // A data block's trailer: its size, or its id, changed.
  const auto trailerOf = [&](const Target& b) {
    // The trailer ends the block once data plus trailer are rounded up to the alignment. Example:
    // size 100, trailer 16, alignment 64 gives 128, putting the trailer at offset+112.
    const qint64 total = (b.size + g.blockTrailer.size + g.blockAlign - 1) / g.blockAlign * g.blockAlign;
    return b.offset + total - g.blockTrailer.size;
  };
  if (!blocks.empty()) {
    const Target& b = blocks[random.bounded(quint32(blocks.size()))];
    DamageVariant v;
    v.name = QStringLiteral("block-trailer-%1").arg(seed);
    // One byte is XORed with 0x5A, at either the block id or the data-size field of the trailer.
    const qint64 at = trailerOf(b) + (random.bounded(2) ? g.blockTrailer.bidAt : kTrailerDataSizeAt);
    v.writes.push_back({at, QByteArray(1, char(bytes.at(at) ^ 0x5A))});
    variants.push_back(v);
    // Two together: this trailer, and part of a node leaf's entries.
    if (const IndexPage* p = pick(true, true, 2)) {
      // Keeps v's trailer write and adds a zeroed range of w bytes at offset w inside a randomly
      // chosen entry.
      DamageVariant two = v;
      two.name = QStringLiteral("two-trailer-and-nbt-leaf-%1").arg(seed);
      const int entry = int(random.bounded(p->count));
      two.ranges.push_back({p->offset + entry * p->entrySize + w, w, false});
      variants.push_back(two);
    }
  }
  // Bytes inserted and deleted, and a run of garbage, past the header.
  const qint64 from = qMin<qint64>(bytes.size() - 1, 0x4400);
  // Uniform over [from, size). qMax keeps the bound at least 1.
  const auto somewhere = [&] { return from + qint64(random.bounded(quint64(qMax<qint64>(1, bytes.size() - from)))); };
  {
    DamageVariant v;
    v.name = QStringLiteral("inserted-bytes-%1").arg(seed);
    v.insertAt = somewhere();
    for (int i = 0, n = 1 + int(random.bounded(64)); i < n; ++i) v.inserted += char(random.bounded(256));
    variants.push_back(v);
  }
  {
    DamageVariant v;
    v.name = QStringLiteral("deleted-bytes-%1").arg(seed);
    v.deleteAt = somewhere();
    v.deleteSize = 1 + qint64(random.bounded(64));
    variants.push_back(v);
  }
  {
    DamageVariant v;
    v.name = QStringLiteral("garbage-run-%1").arg(seed);
    QByteArray garbage;
    for (int i = 0, n = 16 + int(random.bounded(496)); i < n; ++i) garbage += char(random.bounded(256));
    v.writes.push_back({somewhere(), garbage});
    variants.push_back(v);
  }
  return variants;
}

// The fixed part does not depend on seed: five truncations, plus each target zeroed and flipped.
// With `full` set, 40 random block variants and the IndexDamage set follow, all marked seeded.
std::vector<DamageVariant> DamageRecipe(const QString& source, bool full, uint32_t seed) {
  std::vector<DamageVariant> variants;
  const qint64 size = QFileInfo(source).size();
  if (size <= 0) return variants;
  for (int percent : {99, 90, 75, 50, 10}) {
    DamageVariant v;
    v.name = QStringLiteral("truncated-%1").arg(percent);
    // Example: a 1000-byte file at 75 percent is cut to 750 bytes.
    v.truncateTo = size * percent / 100;
    variants.push_back(v);
  }
  std::vector<qint64> dataBlocks;
  qint64 page = 512;
  for (const Target& t : Targets(source, &dataBlocks, &page)) {
    if (t.offset < 0 || t.offset >= size) continue;
    for (bool flip : {false, true}) {
      DamageVariant v;
      v.name = t.name + (flip ? "-flipped" : "-zeroed");
      // Ranges are clipped at the end of the file.
      v.ranges.push_back({t.offset, qMin(t.size, size - t.offset), flip});
      variants.push_back(v);
    }
  }
  if (full && !dataBlocks.empty()) {
    QRandomGenerator random(seed);
    for (int i = 0; i < 40; ++i) {
      DamageVariant v;
      v.name = QStringLiteral("blocks-%1-%2").arg(seed).arg(i);
      v.seeded = true;
      const int count = 1 + int(random.bounded(8));
      for (int k = 0; k < count; ++k)
        v.ranges.push_back({dataBlocks[random.bounded(quint32(dataBlocks.size()))], 64, random.bounded(2) == 1});
      // Now and then a random page too, wherever it falls.
      if (random.bounded(3) == 0) v.ranges.push_back({qint64(random.bounded(quint64(size))) & ~(page - 1), page, false});
      variants.push_back(v);
    }
    for (DamageVariant& v : IndexDamage(source, seed)) {
      v.seeded = true;
      variants.push_back(std::move(v));
    }
  }
  return variants;
}

// Steps run in this order: truncate, ranges, writes, delete, insert. Since the delete and insert
// run last, every earlier offset refers to the source layout. The copy is named
// base-variant.suffix in folder. Returns empty on a read or write failure.
QString WriteVariant(const QString& source, const DamageVariant& variant, const QString& folder) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = in.readAll();
  if (variant.truncateTo >= 0) bytes.truncate(variant.truncateTo);
  for (const auto& r : variant.ranges) {
    // Ranges are clipped to the size left after truncation. Flipping inverts only the bytes at
    // positions 3, 10, 17 and so on within the range, while zeroing clears all of them.
    for (qint64 i = r.offset; i < r.offset + r.size && i < bytes.size(); ++i) {
      if (!r.flip)
        bytes[i] = 0;
      else if ((i - r.offset) % 7 == 3)
        bytes[i] = char(bytes[i] ^ 0xFF);
    }
  }
  for (const auto& w : variant.writes)
    if (w.offset >= 0 && w.offset < bytes.size()) bytes.replace(w.offset, qMin<qint64>(w.bytes.size(), bytes.size() - w.offset), w.bytes.left(bytes.size() - w.offset));
  if (variant.deleteAt >= 0 && variant.deleteAt < bytes.size()) bytes.remove(variant.deleteAt, variant.deleteSize);
  if (variant.insertAt >= 0 && variant.insertAt <= bytes.size()) bytes.insert(variant.insertAt, variant.inserted);
  const QString path = QDir(folder).filePath(QFileInfo(source).completeBaseName() + "-" + variant.name + "." +
                                             QFileInfo(source).suffix());
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) return {};
  return path;
}

namespace {

// Reads recipients and every attachment, discarding the results, so the reader goes through every
// path. Embedded messages are followed to depth 4, and each attachment's data is read up to 64 MiB
// (64<<20).
void TouchMessage(const Message& message, int depth) {
  message.Recipients();
  for (int i = 0; i < message.AttachmentCount(); ++i) {
    Attachment a = message.AttachmentAt(i);
    if (a.IsEmbeddedMessage()) {
      if (depth < 4) TouchMessage(message.EmbeddedMessage(a), depth + 1);
      continue;
    }
    AttachmentStream stream;
    QByteArray data;
    if (message.OpenAttachmentData(a, &stream)) stream.ReadAll(&data, 64 << 20);
  }
}

}  // namespace

// opened is set only after Open succeeds. Folders are walked from the root, with a seen set
// against cycles and a depth cap of 64. Only valid messages are counted, orphans included.
OurFigures ReadEverything(const QString& path) {
  OurFigures figures;
  MessageStore store;
  QString reason, detail;
  if (!store.Open(path, &reason, &detail)) return figures;
  figures.opened = true;
  store.Names();
  std::set<uint32_t> seen;
  std::function<void(uint32_t, int)> walk = [&](uint32_t folder, int depth) {
    if (depth > 64 || !seen.insert(folder).second) return;
    ++figures.folders;
    for (uint32_t nid : store.FolderMessages(folder)) {
      Message m = store.OpenMessage(nid);
      if (!m.IsValid()) continue;
      ++figures.items;
      TouchMessage(m, 0);
    }
    for (uint32_t sub : store.SubFolders(folder)) walk(sub, depth + 1);
  };
  walk(kNidRootFolder, 0);
  for (uint32_t nid : store.OrphanMessages()) {
    Message m = store.OpenMessage(nid);
    if (!m.IsValid()) continue;
    ++figures.items;
    TouchMessage(m, 0);
  }
  return figures;
}

namespace {

// Returns false when the program is not on the path, or when it runs past 120 s and is killed. The
// exit status is not checked.
bool RunTool(const QString& program, const QStringList& args, const QString& workDir) {
  if (QStandardPaths::findExecutable(program).isEmpty()) return false;
  QProcess p;
  p.setWorkingDirectory(workDir);
  p.start(program, args);
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  return true;
}

}  // namespace

int PffExportItemCount(const QString& path) {
  QTemporaryDir dir;
  // Output goes to "out", which the tool turns into the "out.export" folder walked below. Returns
  // -1 when the tool did not run.
  if (!RunTool("pffexport", {"-m", "items", "-q", "-t", dir.filePath("out"), path}, dir.path())) return -1;
  int count = 0;
  std::function<void(const QString&)> walk = [&](const QString& d) {
    for (const QFileInfo& e : QDir(d).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (e.fileName() == "Attachments") continue;
      // Example: "Message00003" is an item, while "Folder00001" is walked into.
      static const QRegularExpression itemDir(QStringLiteral("^([A-Za-z]+)\\d{5}$"));
      const auto m = itemDir.match(e.fileName());
      if (m.hasMatch() && m.captured(1) != "Folder" && m.captured(1) != "Attachment") {
        // An item it could not read leaves its folder without a file.
        if (!QDir(e.filePath()).entryList(QDir::Files).isEmpty()) ++count;
        continue;
      }
      walk(e.filePath());
    }
  };
  walk(dir.filePath("out.export"));
  return count;
}

int ReadPstItemCount(const QString& path) {
  QTemporaryDir dir;
  // Returns -1 when the tool did not run.
  if (!RunTool("readpst", {"-e", "-D", "-j", "0", "-q", "-o", dir.path(), path}, dir.path())) return -1;
  // Where an item's own data cannot be read, readpst may write the item before it once more
  // under the broken item's id: a file that repeats the one numbered before it in its folder,
  // but for its UID line, is no item that opened.
  const auto withoutUid = [](const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray kept;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.startsWith("UID:")) kept += line + '\n';
    return kept;
  };
  int count = 0;
  // Collects the output root plus every subfolder, since items are numbered per folder.
  QDirIterator folders(dir.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList all{dir.path()};
  while (folders.hasNext()) all << folders.next();
  for (const QString& folder : all) {
    // readpst numbers its files: 1.eml, 2.eml, ...
    QStringList files = QDir(folder).entryList(QDir::Files);
    const auto number = [](const QString& name) { return name.section(u'.', 0, 0).toLongLong(); };
    // Sorts by the number before the first dot, then by name, so "10.eml" comes after "2.eml".
    std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
      return number(a) != number(b) ? number(a) < number(b) : a < b;
    });
    QByteArray previous;
    for (const QString& name : files) {
      const QByteArray content = withoutUid(QDir(folder).filePath(name));
      // The first file of each folder always counts. A later file counts only if it differs from
      // the one before it once UID lines are dropped.
      if (previous.isEmpty() || content != previous) ++count;
      previous = content;
    }
  }
  return count;
}

int RunDamagedCorpus(const QStringList& args, const std::function<OurFigures(const QString&)>& reader) {
  int seeds = 3;
  int firstSeed = 1;
  QString keep;
  QStringList files;
  for (int i = 0; i < args.size(); ++i) {
    // Anything else, including a flag with no value after it, is taken as a file. A non-numeric
    // count gives 0, and --seeds 0 runs nothing.
    if (args[i] == "--seeds" && i + 1 < args.size()) seeds = args[++i].toInt();
    else if (args[i] == "--first-seed" && i + 1 < args.size()) firstSeed = args[++i].toInt();
    else if (args[i] == "--keep" && i + 1 < args.size()) keep = args[++i];
    else files << args[i];
  }
  if (files.isEmpty()) files = SampleFiles();
  QTemporaryDir temp;
  // With --keep, copies stay in that folder. Otherwise they go to a temporary folder and each is
  // removed once counted.
  const QString folder = keep.isEmpty() ? temp.path() : keep;
  struct Totals {
    int files = 0, ours = 0, pff = 0, pst = 0, oursItems = 0, pffItems = 0, pstItems = 0;
  } t;
  QStringList beaten;  // variants where a tool opens more items than we do
  std::printf("%-70s %8s %8s %8s\n", "variant", "ours", "pffexp", "readpst");
  for (const QString& source : files) {
    for (int seed = firstSeed; seed < firstSeed + seeds; ++seed) {
      for (const DamageVariant& v : DamageRecipe(source, true, uint32_t(seed))) {
        // The recipe is rebuilt for each seed, but its fixed variants are used only with the first
        // seed.
        if (seed > firstSeed && !v.seeded) continue;  // the fixed set once
        const QString path = WriteVariant(source, v, folder);
        if (path.isEmpty()) continue;
        const OurFigures ours = reader(path);
        const int pff = PffExportItemCount(path);
        const int pst = ReadPstItemCount(path);
        ++t.files;
        t.ours += ours.items > 0;
        // A tool that did not run returns -1, which counts as no items here and adds 0 to the
        // totals.
        t.pff += pff > 0;
        t.pst += pst > 0;
        t.oursItems += ours.items;
        t.pffItems += qMax(pff, 0);
        t.pstItems += qMax(pst, 0);
        const QString name = QFileInfo(path).fileName();
        std::printf("%-70s %8d %8d %8d\n", qUtf8Printable(name), ours.items, pff, pst);
        std::fflush(stdout);
        // A variant counts as beaten when either tool reads more items than our reader.
        if (pff > ours.items || pst > ours.items)
          beaten << QStringLiteral("%1 %2 %3 %4").arg(name, -70).arg(ours.items, 8).arg(pff, 8).arg(pst, 8);
        if (keep.isEmpty()) QFile::remove(path);
      }
    }
  }
  std::printf("\n%d variants\n%-40s %8s %8s %8s\n", t.files, "", "ours", "pffexp", "readpst");
  std::printf("%-40s %8d %8d %8d\n", "files with at least one item", t.ours, t.pff, t.pst);
  std::printf("%-40s %8d %8d %8d\n", "items that open", t.oursItems, t.pffItems, t.pstItems);
  std::printf("\n%d variants where pffexport or readpst opens more items than we do\n", int(beaten.size()));
  for (const QString& line : beaten) std::printf("%s\n", qUtf8Printable(line));
  // Always returns 0, whatever the comparison shows.
  return 0;
}

}  // namespace pstformat::test
