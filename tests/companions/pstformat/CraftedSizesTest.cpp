// Sizes a damaged or crafted file claims: a data tree that declares gigabytes, names one block
// over and over, names an index block as data or names itself. Reading such a file must never
// allocate more than the file holds (checked in a child process with little address space),
// and gives what the blocks still hold.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/HeapOnNode.h"
#include "companions/pstformat/MessageStore.h"

using namespace pstformat;
namespace pst = pelinor::pst;

namespace {

constexpr int kTrailerSize = kBlockTrailerUnicode.size;

struct Written {
  uint32_t message = 0;
  QString body;
  QByteArray attachment;
};

bool WriteSample(const QString& path, Written* w) {
  pst::PstWriter writer;
  QString error;
  if (!writer.Create(path, "Crafted", QString(), &error)) return false;
  writer.SetSyncOnFlush(false);
  const uint32_t folder = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
  w->body.clear();
  for (int i = 0; w->body.size() < 40000; ++i) w->body += QStringLiteral("line %1 of the body\n").arg(i);
  for (int i = 0; w->attachment.size() < 100000; ++i) w->attachment += QByteArray::number(i * 7919);
  pst::PstMessage message;
  message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
  message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String("Crafted sizes"));
  message.properties.Set(pst::prop::kBody, pst::PropertyValue::String(w->body));
  pst::PstAttachment attachment;
  attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
  attachment.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String("data.bin"));
  attachment.data = w->attachment;
  message.attachments.push_back(attachment);
  return folder && writer.AppendMessage(folder, message, &error, &w->message) && writer.Close(&error);
}

// The data trees (blocks of block ids) that hold the message's body and its attachment's data.
struct Trees {
  BlockEntry body, attachment;
};

std::optional<BlockEntry> OnlyTree(NodeDatabase& db, const SubnodeMap& subnodes) {
  std::optional<BlockEntry> found;
  for (const auto& [nid, e] : subnodes) {
    if (!(e.bidData & 2)) continue;
    if (found) return std::nullopt;
    found = db.FindBlock(e.bidData);
  }
  return found;
}

bool FindTrees(const QString& path, uint32_t message, Trees* trees) {
  NodeDatabase db;
  QString reason, detail;
  if (!db.Open(path, &reason, &detail)) return false;
  const auto node = db.FindNode(message);
  if (!node) return false;
  const SubnodeMap subnodes = db.Subnodes(node->bidSub);
  const auto body = OnlyTree(db, subnodes);
  std::optional<BlockEntry> data;
  for (const auto& [nid, e] : subnodes)
    if (NidTypeOf(nid) == kNidTypeAttachment) data = OnlyTree(db, db.Subnodes(e.bidSub));
  if (!body || !data) return false;
  *trees = {*body, *data};
  return true;
}

// Rewrites the block at e with what change makes of it and seals its trailer again.
void Patch(QByteArray& file, const BlockEntry& e, const std::function<void(char*)>& change) {
  char* block = file.data() + e.ib;
  change(block);
  const qsizetype trailer = qsizetype(e.ib) + (e.cb + kTrailerSize + kBlockAlign - 1) / kBlockAlign * kBlockAlign - kTrailerSize;
  qToLittleEndian<uint32_t>(FormatCrc(block, e.cb), file.data() + trailer + 4);
}

// The sample, written in a folder of its own, with its data trees and the file's bytes.
struct Sample {
  QTemporaryDir dir;
  Written w;
  Trees trees;
  QByteArray sound;

  bool Write() {
    const QString source = dir.filePath("sound.pst");
    QFile f(source);
    if (!WriteSample(source, &w) || !FindTrees(source, w.message, &trees) || !f.open(QIODevice::ReadOnly)) return false;
    sound = f.readAll();
    return true;
  }
  // A copy of the file whose block at tree is what change makes of it; its path, empty when it
  // cannot be written.
  QString Crafted(const BlockEntry& tree, const std::function<void(char*)>& change) const {
    QByteArray crafted = sound;
    Patch(crafted, tree, change);
    const QString path = dir.filePath("crafted.pst");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(crafted) != crafted.size()) return {};
    return path;
  }
};

struct Read {
  bool opened = false;
  QString body;
  int64_t attachmentSize = -1;
  QByteArray attachment;
};

Read ReadMessage(const QString& path, uint32_t nid) {
  Read r;
  MessageStore store;
  QString reason, detail;
  if (!store.Open(path, &reason, &detail)) return r;
  const Message message = store.OpenMessage(nid);
  r.opened = message.IsValid();
  r.body = PropertyString(message.Find(kPidBody));
  if (message.AttachmentCount() > 0) {
    AttachmentStream stream;
    if (message.OpenAttachmentData(message.AttachmentAt(0), &stream)) {
      r.attachmentSize = stream.Size();
      stream.ReadAll(&r.attachment);
    }
  }
  return r;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;  // the sanitizers map memory of their own as they go
#else
constexpr bool kLimitAddressSpace = true;
#endif

// Reads the message in a child whose address space ends 256 MB above what it uses now: a
// size taken from the file at its word would fail there.
int ReadWithLittleMemory(const QString& path, uint32_t nid) {
  const pid_t child = fork();
  if (child == 0 && !kLimitAddressSpace) _exit(ReadMessage(path, nid).opened ? 0 : 2);
  if (child == 0) {
    QFile status("/proc/self/status");
    qint64 vmKb = 0;
    if (status.open(QIODevice::ReadOnly))
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:")) vmKb = line.mid(7).trimmed().split(' ').first().toLongLong();
    const rlimit limit{rlim_t(vmKb + 256 * 1024) * 1024, rlim_t(vmKb + 256 * 1024) * 1024};
    if (vmKb == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(ReadMessage(path, nid).opened ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(PstCraftedSizes, DataTreesClaimingMoreThanTheFileHoldsStayWithinIt) {
  Sample sample;
  ASSERT_TRUE(sample.Write());
  const Written& w = sample.w;
  const Trees& trees = sample.trees;
  const QByteArray& sound = sample.sound;
  const QByteArray bodyBytes(reinterpret_cast<const char*>(w.body.utf16()), w.body.size() * 2);

  // What each damage does to a data tree (an XBLOCK: type, level, count, total size, ids).
  enum class Expect { Whole, Prefix, Empty };
  struct Case {
    const char* name;
    std::function<void(char* block, uint64_t bid)> change;
    Expect expect;
  };
  const auto count = [](const char* b) { return int(qFromLittleEndian<uint16_t>(b + 2)); };
  const auto setIds = [&](char* b, uint64_t id) {
    for (int i = 0; i < count(b); ++i) qToLittleEndian<uint64_t>(id, b + 8 + 8 * i);
  };
  const auto claim4Gb = [](char* b) { qToLittleEndian<uint32_t>(0xFFFFFFF0u, b + 4); };
  const std::vector<Case> cases = {
      {"declares 4 GB", [&](char* b, uint64_t) { claim4Gb(b); }, Expect::Whole},
      {"declares 4 GB and names its first block over and over",
       [&](char* b, uint64_t) {
         claim4Gb(b);
         setIds(b, qFromLittleEndian<uint64_t>(b + 8));
       },
       Expect::Prefix},
      {"names an index block as data",
       [&](char* b, uint64_t) { setIds(b, qFromLittleEndian<uint64_t>(b + 8) | 2); }, Expect::Empty},
      {"declares 4 GB and names itself two levels deep",
       [&](char* b, uint64_t bid) {
         claim4Gb(b);
         b[1] = 2;
         setIds(b, bid);
       },
       Expect::Empty},
  };

  for (const Case& c : cases) {
    for (const bool onBody : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (onBody ? " (body)" : " (attachment)"));
      const BlockEntry tree = onBody ? trees.body : trees.attachment;
      const QString path = sample.Crafted(tree, [&](char* b) { c.change(b, tree.bid); });
      ASSERT_FALSE(path.isEmpty());

      EXPECT_EQ(ReadWithLittleMemory(path, w.message), 0);
      const Read r = ReadMessage(path, w.message);
      ASSERT_TRUE(r.opened);
      const QByteArray readBody(reinterpret_cast<const char*>(r.body.utf16()), r.body.size() * 2);
      const QByteArray& got = onBody ? readBody : r.attachment;
      const QByteArray& whole = onBody ? bodyBytes : w.attachment;
      // The value not damaged reads whole.
      EXPECT_EQ(onBody ? r.attachment : readBody, onBody ? w.attachment : bodyBytes);
      EXPECT_LE(r.attachmentSize, sound.size());
      switch (c.expect) {
        case Expect::Whole: EXPECT_EQ(got, whole); break;
        case Expect::Prefix:
          EXPECT_FALSE(got.isEmpty());
          EXPECT_LT(got.size(), whole.size());
          EXPECT_TRUE(whole.startsWith(got));
          break;
        case Expect::Empty: EXPECT_TRUE(got.isEmpty()) << got.size(); break;
      }
    }
  }
}

// A B-tree on a heap (a property or table index) whose index node names itself, or one leaf over
// and over: each node is read once, so that its records come once, not as often as the names
// multiply over the levels the header claims.
TEST(PstCraftedSizes, HeapTreesNamingTheirNodesAgainGiveEachRecordOnce) {
  // A heap of one block: its header, the items, then the page map. Item 1 is the tree's header,
  // item 2 its root, item 3 a leaf of three 8-byte records.
  const auto heap = [](const QByteArray& root, int levels) {
    const QByteArray leaf(24, 'r');
    QByteArray header(kBthHeaderSize, '\0');
    header[kBthTypeAt] = char(kHeapClientBTree);
    header[kBthKeySizeAt] = 2;
    header[kBthDataSizeAt] = 6;
    header[kBthLevelsAt] = char(levels);
    qToLittleEndian<uint32_t>(2 << 5, header.data() + kBthRootAt);
    QByteArray block(kHeapHeaderSize, '\0');
    block[kHeapSignatureAt] = char(kHeapSignature);
    block[kHeapClientAt] = char(kHeapClientProperties);
    qToLittleEndian<uint32_t>(1 << 5, block.data() + kHeapUserRootAt);
    std::vector<uint16_t> starts;
    for (const QByteArray& item : {header, root, leaf}) {
      starts.push_back(uint16_t(block.size()));
      block += item;
    }
    starts.push_back(uint16_t(block.size()));
    qToLittleEndian<uint16_t>(uint16_t(block.size()), block.data() + kHeapPageMapAt);
    QByteArray map(kPageMapOffsetsAt, '\0');
    qToLittleEndian<uint16_t>(3, map.data() + kPageMapCountAt);
    for (uint16_t at : starts) map += QByteArray(reinterpret_cast<const char*>(&at), 2);
    return HeapOnNode({block + map});
  };
  // An index node of entries that each name node (a key of two bytes, then the node's heap id).
  const auto naming = [](uint32_t node, int times) {
    QByteArray entries;
    for (int i = 0; i < times; ++i) {
      QByteArray entry(6, '\0');
      qToLittleEndian<uint16_t>(uint16_t(i), entry.data());
      qToLittleEndian<uint32_t>(node, entry.data() + 2);
      entries += entry;
    }
    return entries;
  };
  struct Case {
    const char* name;
    QByteArray root;
    int levels;
    size_t records;
  };
  const Case cases[] = {
      {"the root names itself, three levels claimed", naming(2 << 5, 40), 3, 0},
      {"the root names one leaf forty times", naming(3 << 5, 40), 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeapOnNode h = heap(c.root, c.levels);
    ASSERT_TRUE(h.IsValid());
    EXPECT_EQ(h.BTreeRecords(h.UserRoot()).size(), c.records);
  }
}

// A data tree whose walk leaves something out — it names itself, names a block again, names a
// block the file does not hold, or (one level up) names a branch again — gives what its blocks
// hold and says it is not whole, so that a save marks the data incomplete. The value not damaged
// reads whole.
TEST(PstCraftedSizes, DataTreesThatLoopOrRepeatABlockAreReadShortAndNotWhole) {
  Sample sample;
  ASSERT_TRUE(sample.Write());
  const Written& w = sample.w;
  const QByteArray bodyBytes(reinterpret_cast<const char*>(w.body.utf16()), w.body.size() * 2);

  const auto count = [](const char* b) { return int(qFromLittleEndian<uint16_t>(b + 2)); };
  const auto setLast = [&](char* b, uint64_t id) { qToLittleEndian<uint64_t>(id, b + 8 + 8 * (count(b) - 1)); };
  struct Case {
    const char* name;
    std::function<void(char* block, uint64_t bid, const BlockEntry& other)> change;
    bool onBody;  // the body's tree is damaged too (a value says it is short by its size)
  };
  const std::vector<Case> cases = {
      {"names itself as its last block", [&](char* b, uint64_t bid, const BlockEntry&) { setLast(b, bid); }, true},
      {"names its first block again as its last",
       [&](char* b, uint64_t, const BlockEntry&) { setLast(b, qFromLittleEndian<uint64_t>(b + 8)); }, true},
      {"names a block not in the file as its last", [&](char* b, uint64_t, const BlockEntry&) { setLast(b, 0x0FFFFFFC); }, true},
      // Two levels: the other value's tree, then itself; it declares what the other one holds.
      {"two levels deep names another tree, then itself",
       [&](char* b, uint64_t bid, const BlockEntry& other) {
         b[1] = 2;
         qToLittleEndian<uint16_t>(2, b + 2);
         std::memcpy(b + 4, sample.sound.constData() + other.ib + 4, 4);
         qToLittleEndian<uint64_t>(other.bid, b + 8);
         qToLittleEndian<uint64_t>(bid, b + 16);
       },
       false},
  };
  for (const Case& c : cases) {
    for (const bool onBody : {true, false}) {
      if (onBody && !c.onBody) continue;
      SCOPED_TRACE(std::string(c.name) + (onBody ? " (body)" : " (attachment)"));
      const BlockEntry tree = onBody ? sample.trees.body : sample.trees.attachment;
      const BlockEntry other = onBody ? sample.trees.attachment : sample.trees.body;
      const QString path = sample.Crafted(tree, [&](char* b) { c.change(b, tree.bid, other); });
      ASSERT_FALSE(path.isEmpty());

      MessageStore store;
      QString reason, detail;
      ASSERT_TRUE(store.Open(path, &reason, &detail)) << reason.toStdString();
      const Message message = store.OpenMessage(w.message);
      ASSERT_TRUE(message.IsValid());
      const PropertyValue* body = message.Find(kPidBody);
      ASSERT_TRUE(body);
      ASSERT_EQ(message.AttachmentCount(), 1);
      AttachmentStream stream;
      ASSERT_TRUE(message.OpenAttachmentData(message.AttachmentAt(0), &stream));
      QByteArray data;
      const bool readWhole = stream.ReadAll(&data);
      if (onBody) {
        EXPECT_FALSE(body->readable);
        EXPECT_TRUE(bodyBytes.startsWith(body->data) && body->data.size() < bodyBytes.size()) << body->data.size();
        EXPECT_TRUE(readWhole && stream.Readable());
        EXPECT_EQ(data, w.attachment);
      } else {
        EXPECT_FALSE(stream.Readable());
        EXPECT_FALSE(readWhole);
        if (c.onBody) EXPECT_TRUE(w.attachment.startsWith(data) && data.size() < w.attachment.size()) << data.size();
        EXPECT_TRUE(body->readable);
        EXPECT_EQ(body->data, bodyBytes);
      }
    }
  }
}
