// Offline files with 4 KiB pages and deflated blocks: libpff reads the files we make for these
// tests as it reads the PST they were made from, and our reader reads them as libpff does; damaged
// copies (cut short, a broken deflate stream, an inflated size that lies) never crash and keep
// what is not damaged.
#include "tests/companions/pstformat/DamagedCorpus.h"
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "tests/companions/pstformat/Ost4kWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <zlib.h>

using namespace pstformat;
using namespace pstformat::test;

namespace {

struct Files {
  QTemporaryDir dir;
  QString pst;
  FolderItems pstExport;  // pffexport's reading of the PST
};

// Written once for all tests; the folder goes when the program ends.
Files& Shared() {
  static Files files;
  static const bool written = [] {
    files.pst = files.dir.filePath("source.pst");
    QString error;
    if (!WriteSampleStore(files.pst, &error)) ADD_FAILURE() << error.toStdString();
    files.pstExport = RunPffExport(files.pst).folders;
    return true;
  }();
  Q_UNUSED(written);
  return files;
}

QString MakeOst(const QString& name, const Ost4kOptions& options, Ost4kResult* result) {
  const QString path = Shared().dir.filePath(name);
  QString error;
  Ost4kResult ignored;
  EXPECT_TRUE(WriteOst4k(Shared().pst, path, options, result ? result : &ignored, &error)) << error.toStdString();
  return path;
}

Ost4kOptions CompressAll() { return {[](uint64_t) { return true; }}; }

// Compares two readings item by item; returns how many items differ (folders missing or with
// another number of items count as all their items).
int Differences(const FolderItems& expected, const FolderItems& actual) {
  int differ = 0;
  for (auto folder = expected.begin(); folder != expected.end(); ++folder) {
    const auto it = actual.find(folder.key());
    if (it == actual.end() || it->size() != folder->size()) {
      differ += int(folder->size());
      ADD_FAILURE() << "folder " << folder.key().toStdString() << " not read alike";
      continue;
    }
    for (size_t i = 0; i < folder->size(); ++i) {
      const ItemSummary& a = (*folder)[i];
      const ItemSummary& b = (*it)[i];
      // -1: the tool wrote no list (of recipients, of attachments) for the item.
      auto sameCount = [](int x, int y) { return x < 0 || y < 0 || x == y; };
      bool same = a.subject == b.subject && sameCount(a.recipients, b.recipients) &&
                  sameCount(a.attachments, b.attachments) && NormalizedBody(a.body) == NormalizedBody(b.body);
      // Attachment bytes by content: the tools name the files differently.
      QList<QByteArray> left = a.attachmentData.values(), right = b.attachmentData.values();
      std::sort(left.begin(), left.end());
      std::sort(right.begin(), right.end());
      same = same && left == right;
      differ += same ? 0 : 1;
    }
  }
  return differ;
}

int ItemCount(const FolderItems& items) {
  int n = 0;
  for (const auto& folder : items) n += int(folder.size());
  return n;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Inflated(const QByteArray& file, const Ost4kBlock& block) {
  QByteArray out(qsizetype(block.inflated), '\0');
  uLongf size = uLongf(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(file.constData() + block.ib), block.stored) != Z_OK)
    return {};
  return out;
}

qsizetype TrailerAt(const Ost4kBlock& block) {
  return qsizetype((block.stored + 24 + 511) / 512 * 512 + block.ib - 24);
}

}  // namespace

// The files we make are what libpff takes them for, and we read them as it does: folders,
// items, bodies, recipients and attachment bytes, with every block stored deflated, none, or
// every other one.
TEST(Ost4k, GeneratedFilesReadAsLibpffReadsThem) {
  ASSERT_GT(ItemCount(Shared().pstExport), 5) << "pffexport did not read the source PST";
  struct Case {
    const char* name;
    Ost4kOptions options;
    bool deflated;
  } cases[] = {
      {"deflated.ost", CompressAll(), true},
      {"plain.ost", {}, false},
      {"mixed.ost", {[](uint64_t bid) { return (bid >> 2) % 2 == 0; }}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ost4kResult result;
    const QString ost = MakeOst(c.name, c.options, &result);
    EXPECT_EQ(!result.compressed.empty(), c.deflated);
    // Deflated, the largest attachment is larger than the whole file.
    if (c.deflated) {
      EXPECT_LT(QFileInfo(ost).size(), kSampleLargeAttachmentBytes);
    }

    QProcess info;
    info.start("pffinfo", {ost});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString described = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(described.contains("64-bit with 4k page") && described.contains("Offline Storage Tables"))
        << described.toStdString();

    const OracleRun pff = RunPffExport(ost);
    ASSERT_TRUE(pff.ran && pff.opened) << "pffexport refused the file";
    EXPECT_EQ(Differences(Shared().pstExport, pff.folders), 0) << "libpff reads the OST otherwise than the PST";

    FolderItems ours;
    QString reason;
    ASSERT_TRUE(ReadWithLibrary(ost, &ours, &reason)) << reason.toStdString();
    EXPECT_EQ(Differences(pff.folders, ours), 0);

    MessageStore store;
    QString detail;
    ASSERT_TRUE(store.Open(ost, &reason, &detail));
    EXPECT_EQ(store.Nodes().Format(), FileFormat::Unicode4k);
    EXPECT_EQ(store.Nodes().ContentType(), 'o');
    store.FolderMessages(kNidRootFolder);
    const SalvageReport salvage = store.Nodes().Salvage();
    EXPECT_FALSE(salvage.headerCrcBad);
    EXPECT_FALSE(salvage.nodeTreeDamaged);
    EXPECT_FALSE(salvage.blockTreeDamaged);
    EXPECT_EQ(salvage.badBlocks, 0);
    EXPECT_TRUE(store.NamesReadable());
  }
}

// Damaged copies: each is read without a crash, keeps every item it did not damage, and
// counts what it found damaged.
TEST(Ost4k, DamagedFilesKeepTheRest) {
  Ost4kResult result;
  const QString ost = MakeOst("damage.ost", CompressAll(), &result);
  const QByteArray sound = ReadFile(ost);
  FolderItems expected;
  ASSERT_TRUE(ReadWithLibrary(ost, &expected));
  const int items = ItemCount(expected);

  // The text attachments: single deflated blocks whose loss touches one item each.
  std::vector<std::pair<Ost4kBlock, QByteArray>> attachments;
  for (const Ost4kBlock& block : result.compressed) {
    const QByteArray data = Inflated(sound, block);
    if (data.startsWith("Attachment line 0 ")) attachments.push_back({block, data});
  }
  ASSERT_GE(attachments.size(), 2u);
  const auto& [broken, brokenData] = attachments[0];
  const auto& [lying, lyingData] = attachments[1];
  // A data block that does not deflate (the noise attachments), stored as it is.
  ASSERT_FALSE(result.plain.empty());
  const Ost4kBlock plain = result.plain.front();

  struct Variant {
    const char* name;
    std::function<void(QByteArray&)> damage;
    // How many items may differ from the sound file's reading (-1: any), the block damaged and
    // what its attachment must still read as (empty: not checked).
    int mayDiffer;
    uint64_t damagedBid;
    QByteArray attachmentPrefix;
  } variants[] = {
      {"broken deflate stream",
       [&](QByteArray& f) {
         for (qsizetype i = 0; i < 16; ++i) f[qsizetype(broken.ib) + broken.stored / 2 + i] ^= char(0x5A);
       },
       1, broken.bid, {}},
      {"inflated size too small",
       [&](QByteArray& f) { qToLittleEndian<uint16_t>(uint16_t(lying.inflated / 2), f.data() + TrailerAt(lying) + 18); },
       1, lying.bid, lyingData.left(qsizetype(lying.inflated / 2))},
      {"inflated size too large",
       [&](QByteArray& f) { qToLittleEndian<uint16_t>(0xFFFF, f.data() + TrailerAt(lying) + 18); },
       1, lying.bid, {}},
      {"inflated size given to a plain block",
       [&](QByteArray& f) {
         qToLittleEndian<uint16_t>(uint16_t(plain.stored + 100), f.data() + TrailerAt(plain) + 18);
       },
       0, plain.bid, {}},
      {"last index page cut off", [](QByteArray& f) { f.chop(4096); }, 0, 0, {}},
      {"cut in half", [](QByteArray& f) { f.truncate(f.size() / 2); }, -1, 0, {}},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    QByteArray bytes = sound;
    v.damage(bytes);
    const QString path = Shared().dir.filePath("damaged.ost");
    WriteFile(path, bytes);
    FolderItems read;
    QString reason;
    const bool opened = ReadWithLibrary(path, &read, &reason);
    if (v.mayDiffer < 0) {
      // Nothing to keep is promised; a refusal says why.
      if (!opened) {
        EXPECT_FALSE(reason.isEmpty());
      }
      continue;
    }
    ASSERT_TRUE(opened) << reason.toStdString();
    EXPECT_EQ(ItemCount(read), items);
    EXPECT_LE(Differences(expected, read), v.mayDiffer);
    if (!v.attachmentPrefix.isEmpty()) {
      bool found = false;
      for (const auto& folder : read)
        for (const ItemSummary& item : folder)
          for (const QByteArray& data : item.attachmentData) found |= data == v.attachmentPrefix;
      EXPECT_TRUE(found) << "the attachment is not read up to the size its block declares";
    }
    if (v.damagedBid) {
      NodeDatabase db;
      QString detail;
      ASSERT_TRUE(db.Open(path, &reason, &detail));
      QByteArray data;
      db.ReadBlock(v.damagedBid, &data);
      EXPECT_LE(data.size(), 0xFFFF);
      EXPECT_GE(db.Salvage().badBlocks, 1);
      // Inflated ahead of a listing, the block reads as it does alone.
      NodeDatabase ahead;
      ASSERT_TRUE(ahead.Open(path, &reason, &detail));
      ahead.KeepInflated(std::vector<uint64_t>{v.damagedBid});
      EXPECT_EQ(ahead.ReadDataBlocks(v.damagedBid, true), std::vector<QByteArray>{data});
      EXPECT_EQ(ahead.ReadDataBlocks(v.damagedBid), std::vector<QByteArray>{data});
    }
  }
  QFile::remove(Shared().dir.filePath("damaged.ost"));
}

// Every deflated block of a file, inflated side by side ahead of a listing, reads as it does
// alone, for the listing's reads and for the whole read after them.
TEST(Ost4k, BlocksInflatedAheadReadAsAlone) {
  Ost4kResult result;
  const QString ost = MakeOst("ahead.ost", CompressAll(), &result);
  ASSERT_GT(result.compressed.size(), 32u);
  std::vector<uint64_t> bids;
  for (const Ost4kBlock& block : result.compressed) bids.push_back(block.bid);
  NodeDatabase alone, ahead;
  QString reason, detail;
  ASSERT_TRUE(alone.Open(ost, &reason, &detail)) << reason.toStdString();
  ASSERT_TRUE(ahead.Open(ost, &reason, &detail)) << reason.toStdString();
  ahead.KeepInflated(bids);
  for (const bool listing : {true, false}) {
    for (uint64_t bid : bids) {
      QByteArray expected;
      ASSERT_TRUE(alone.ReadBlock(bid, &expected));
      EXPECT_EQ(ahead.ReadDataBlocks(bid, listing), std::vector<QByteArray>{expected}) << bid;
    }
  }
  EXPECT_EQ(ahead.Salvage().badBlocks, 0);
  QFile::remove(ost);
}

// The damaged corpus's recipe over a deflated file: every variant reads without a crash, and
// damage to what only indexes blocks, names properties or maps space costs no item. (This
// small file's node index is a single page: losing it loses the nodes, so it is not among them.)
TEST(Ost4k, CorpusVariantsReadWhole) {
  const QString ost = MakeOst("corpus.ost", CompressAll(), nullptr);
  const OurFigures sound = ReadEverything(ost);
  ASSERT_TRUE(sound.opened);
  QTemporaryDir dir;
  int variants = 0;
  for (const DamageVariant& v : DamageRecipe(ost, false)) {
    SCOPED_TRACE(v.name.toStdString());
    const QString path = WriteVariant(ost, v, dir.path());
    ASSERT_FALSE(path.isEmpty());
    const OurFigures got = ReadEverything(path);
    if (v.name.startsWith("name-to-id-map") || v.name.startsWith("bbt-root") || v.name.startsWith("amap")) {
      EXPECT_TRUE(got.opened);
      EXPECT_EQ(got.items, sound.items);
    }
    QFile::remove(path);
    ++variants;
  }
  EXPECT_GE(variants, 10);
}

// A listing reads a few values of each message and keeps its inflated blocks for the opening
// that follows: the values and the opened message are those a reader that listed nothing gets.
TEST(Ost4k, ListedMessagesOpenAsUnlistedOnes) {
  const QString ost = MakeOst("listed.ost", CompressAll(), nullptr);
  MessageStore listed, fresh;
  QString reason, detail;
  ASSERT_TRUE(listed.Open(ost, &reason, &detail)) << reason.toStdString();
  ASSERT_TRUE(fresh.Open(ost, &reason, &detail)) << reason.toStdString();
  const auto same = [](const PropertyValue* a, const PropertyValue* b) {
    return (a == nullptr) == (b == nullptr) && (!a || (a->type == b->type && a->data == b->data));
  };
  const std::vector<uint16_t> ids{kPidSubject, kPidSenderName, 0x0042};
  std::vector<uint32_t> messages;
  for (const NodeEntry& e : listed.Nodes().AllNodes())
    if (NidTypeOf(e.nid) == kNidTypeNormalMessage) messages.push_back(e.nid);
  ASSERT_GT(messages.size(), 5u);
  for (uint32_t nid : messages) {
    PropertyContext values;
    ASSERT_TRUE(listed.ListingProperties(nid, ids, &values));
    const Message expected = fresh.OpenMessage(nid);
    for (uint16_t id : ids) EXPECT_TRUE(same(values.Find(id), expected.Find(id))) << nid << " " << id;
  }
  // Opened after all of them were listed: each as a reader that listed nothing opens it.
  for (uint32_t nid : messages) {
    const Message got = listed.OpenMessage(nid), expected = fresh.OpenMessage(nid);
    ASSERT_EQ(got.Properties().size(), expected.Properties().size()) << nid;
    for (size_t i = 0; i < got.Properties().size(); ++i) {
      EXPECT_EQ(got.Properties()[i].id, expected.Properties()[i].id);
      EXPECT_TRUE(same(&got.Properties()[i], &expected.Properties()[i])) << nid;
    }
  }
  QFile::remove(ost);
}
