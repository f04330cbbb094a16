// The folder tree comes from the whole node index, whatever the header's folder counters say: on
// every sample each folder node whose parent is in the tree is in it, and on a generated file a
// folder that no hierarchy table lists, far up the index past the counters, is in the tree with
// its messages, as are messages of the top folder that no table lists.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <map>
#include <set>

#include "companions/pstformat/NodeDatabaseWriter.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/MessageStore.h"
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace pstformat;
namespace pst = pelinor::pst;

namespace {

// Every (parent, folder) link of the tree below the root, as the folder fill finds it.
std::set<std::pair<uint32_t, uint32_t>> FolderLinks(MessageStore& store) {
  std::set<std::pair<uint32_t, uint32_t>> links;
  std::set<uint32_t> seen;
  std::vector<uint32_t> pending{kNidRootFolder};
  while (!pending.empty()) {
    const uint32_t nid = pending.back();
    pending.pop_back();
    if (!seen.insert(nid).second) continue;
    for (uint32_t sub : store.SubFolders(nid)) {
      links.insert({nid, sub});
      pending.push_back(sub);
    }
  }
  return links;
}

bool Contains(const std::set<std::pair<uint32_t, uint32_t>>& links, uint32_t folder) {
  for (const auto& link : links)
    if (link.second == folder) return true;
  return false;
}

// Sets the header's normal and search folder counters, with its checksums made to match or not.
bool SetFolderCounters(const QString& path, uint32_t normal, uint32_t search, bool fixChecksums) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray h = file.read(kHeaderUnicode.size);
  if (h.size() != kHeaderUnicode.size || qFromLittleEndian<uint16_t>(h.constData() + kHeaderVersionAt) < 23) return false;
  qToLittleEndian<uint32_t>(normal, h.data() + kHeaderUnicode.nidCounters + 4 * kNidTypeNormalFolder);
  qToLittleEndian<uint32_t>(search, h.data() + kHeaderUnicode.nidCounters + 4 * kNidTypeSearchFolder);
  if (fixChecksums) {
    qToLittleEndian<uint32_t>(FormatCrc(h.constData() + kHeaderClientAt, kHeaderPartialCrcBytes),
                              h.data() + kHeaderCrcPartialAt);
    qToLittleEndian<uint32_t>(FormatCrc(h.constData() + kHeaderClientAt, kHeaderFullCrcBytes), h.data() + kHeaderCrcFullAt);
  }
  return file.seek(0) && file.write(h) == h.size();
}

// The header's normal and search folder counters.
std::pair<uint32_t, uint32_t> FolderCounters(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray h = file.read(kHeaderUnicode.size);
  if (h.size() != kHeaderUnicode.size) return {};
  return {qFromLittleEndian<uint32_t>(h.constData() + kHeaderUnicode.nidCounters + 4 * kNidTypeNormalFolder),
          qFromLittleEndian<uint32_t>(h.constData() + kHeaderUnicode.nidCounters + 4 * kNidTypeSearchFolder)};
}

// A generated PST: folders "Inbox" (with enough messages that the index spans many leaf pages)
// and "Archive", and copies of Inbox's folder node below Archive that no hierarchy table lists: one
// with the id the header's counter gives, and where asked one far up the index, past every
// message, holding two messages, with the header's counters set back as they were and its
// checksums made to match. Two more messages name the top folder, which no table lists.
struct Generated {
  QString path;
  uint32_t top = 0, inbox = 0, archive = 0, unlistedBelow = 0, unlistedAbove = 0;
  std::vector<uint32_t> aboveMessages, topMessages;
};

bool Generate(const QString& path, bool farAbove, Generated* g) {
  g->path = path;
  uint32_t firstMessage = 0;
  {
    pst::PstWriter writer;
    QString error;
    if (!writer.Create(path, "Walk", QString(), &error)) return false;
    writer.SetSyncOnFlush(false);
    g->inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    g->archive = writer.GetOrCreateFolderPath({"Archive"}, {"IPF.Note"}, &error);
    if (!g->inbox || !g->archive) return false;
    for (int i = 0; i < 200; ++i) {
      pst::PstMessage m;
      m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
      m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(QStringLiteral("message %1").arg(i)));
      if (!writer.AppendMessage(g->inbox, m, &error, i == 0 ? &firstMessage : nullptr)) return false;
    }
    if (!writer.Close(&error)) return false;
  }
  MessageStore reader;
  if (!reader.Open(path, nullptr, nullptr)) return false;
  const std::vector<uint32_t> top = reader.SubFolders(kNidRootFolder);
  g->top = top.empty() ? 0 : top.front();
  reader.Close();
  pst::PstNodeDatabase db;
  QString error;
  if (!db.Open(path, &error)) return false;
  const pst::NodeEntry* inbox = db.FindNode(g->inbox);
  const pst::NodeEntry* message = db.FindNode(firstMessage);
  if (!inbox || !message || !g->top) return false;
  const pst::NodeRef folderRef{inbox->bidData, inbox->bidSub};
  const pst::NodeRef messageRef{message->bidData, message->bidSub};
  g->unlistedBelow = db.AllocateNid(kNidTypeNormalFolder);
  db.SetNode(g->unlistedBelow, g->archive, folderRef);
  for (int i = 0; i < 2; ++i) {
    g->topMessages.push_back(db.AllocateNid(kNidTypeNormalMessage));
    db.SetNode(g->topMessages.back(), g->top, messageRef);
  }
  if (!db.Commit(false, &error) || !db.Close()) return false;
  if (!farAbove) return true;
  // The writer raises its counters to every id it is given: the header is set back after.
  const auto [normal, search] = FolderCounters(path);
  if (!db.Open(path, &error)) return false;
  for (int i = 0; i < 2; ++i) g->aboveMessages.push_back(db.AllocateNid(kNidTypeNormalMessage));
  g->unlistedAbove = MakeNid(kNidTypeNormalFolder, NidIndex(g->aboveMessages.back()) + 0x2000);
  db.SetNode(g->unlistedAbove, g->archive, folderRef);
  for (uint32_t nid : g->aboveMessages) db.SetNode(nid, g->unlistedAbove, messageRef);
  return db.Commit(false, &error) && db.Close() && SetFolderCounters(path, normal, search, true);
}

}  // namespace

// On every sample, every folder node of the index whose parent is in the tree is in the tree, no
// folder is stray (each chain of parents reaches the root), and no orphan is a message that a
// folder of the tree lists.
TEST(FolderWalk, EveryFolderOfTheIndexIsInTheTree) {
  PELINOR_REQUIRE_FIXTURES();
  for (const QString& path : test::SampleFiles()) {
    SCOPED_TRACE(path.toStdString());
    MessageStore store;
    ASSERT_TRUE(store.Open(path, nullptr, nullptr));
    const auto links = FolderLinks(store);
    EXPECT_FALSE(links.empty());
    std::set<uint32_t> inTree{kNidRootFolder};
    for (const auto& link : links) inTree.insert(link.second);
    for (const NodeEntry& e : store.Nodes().AllNodes())
      if (IsFolderNid(e.nid) && e.nid != e.nidParent && inTree.count(e.nidParent)) {
        EXPECT_TRUE(inTree.count(e.nid)) << "folder " << std::hex << e.nid << " is missing";
      }
    EXPECT_TRUE(store.StrayFolders().empty());
    const std::set<uint32_t> tree = store.TreeFolders();
    for (uint32_t orphan : store.OrphanMessages()) {
      const auto node = store.Nodes().FindNode(orphan);
      ASSERT_TRUE(node);
      EXPECT_FALSE(tree.count(node->nidParent)) << "message " << std::hex << orphan << " is listed in its folder";
    }
  }
}

// Folders and messages that only their own nodes name, with a header that is sound, whose
// counters lie, or whose checksum fails: each folder is in the tree and holds its messages.
TEST(FolderWalk, FoldersNoTableListsAreInTheTree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    bool farAbove;      // an unlisted folder far up the index, past the counters
    bool lie;           // counters set below the folders the file holds
    bool fixChecksums;  // the header's checksums made to match its counters
  };
  const Case cases[] = {
      {"sound", false, false, true},
      {"unlisted-past-the-counters", true, false, true},
      // The counters end at the top of the personal folders; the header still checks out.
      {"counters-too-small", true, true, true},
      {"counters-too-small-checksum-wrong", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Generated g;
    ASSERT_TRUE(Generate(dir.filePath(QString::fromLatin1(c.name) + ".pst"), c.farAbove, &g));
    if (c.lie) {
      ASSERT_TRUE(SetFolderCounters(g.path, NidIndex(kNidTopOfPersonalFolders), NidIndex(kNidTopOfPersonalFolders), c.fixChecksums));
    }
    MessageStore store;
    ASSERT_TRUE(store.Open(g.path, nullptr, nullptr));
    const auto links = FolderLinks(store);
    EXPECT_TRUE(Contains(links, g.inbox));
    EXPECT_EQ(store.FolderMessages(g.inbox).size(), 200u);
    EXPECT_TRUE(links.count({g.archive, g.unlistedBelow})) << "the unlisted folder beside the counter is missing";
    // The top's own messages, which its empty table does not list, are there.
    EXPECT_TRUE(store.HoldsMessages(g.top));
    EXPECT_EQ(store.FolderMessages(g.top), g.topMessages);
    if (c.farAbove) {
      EXPECT_TRUE(links.count({g.archive, g.unlistedAbove})) << "the unlisted folder past the counters is missing";
      EXPECT_TRUE(store.HoldsMessages(g.unlistedAbove));
      EXPECT_EQ(store.FolderMessages(g.unlistedAbove), g.aboveMessages);
    }
  }
}
