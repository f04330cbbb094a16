// The folder tree found by walking only the low part of the node index (where the header's folder
// counters say every folder lies) is the tree a walk of the whole index gives: on every sample,
// on a file with folders that no hierarchy table lists, and on a header whose counters lie.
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

struct Walks {
  bool opened = false;
  uint32_t bound = 0;  // where the fill walked part of the index; 0: the whole index
  bool headerCrcBad = false;
  std::set<std::pair<uint32_t, uint32_t>> part, whole;
};

Walks WalkBothWays(const QString& path) {
  Walks w;
  MessageStore store, reference;
  if (!store.Open(path, nullptr, nullptr) || !reference.Open(path, nullptr, nullptr)) return w;
  w.opened = true;
  w.part = FolderLinks(store);
  w.bound = store.Nodes().FolderNidBound();
  w.headerCrcBad = store.Nodes().Salvage().headerCrcBad;
  reference.Nodes().DistrustFolderBound();
  w.whole = FolderLinks(reference);
  return w;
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

// A generated PST: folders "Inbox" and "Archive", and copies of Inbox's folder node below Archive
// that no hierarchy table lists: one with the id the header's counter gives, and where asked one
// far past every counter.
struct Generated {
  QString path;
  uint32_t inbox = 0, archive = 0, unlistedBelow = 0, unlistedAbove = 0;
};

bool Generate(const QString& path, bool farAbove, Generated* g) {
  g->path = path;
  {
    pst::PstWriter writer;
    QString error;
    if (!writer.Create(path, "Walk", QString(), &error)) return false;
    writer.SetSyncOnFlush(false);
    g->inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    g->archive = writer.GetOrCreateFolderPath({"Archive"}, {"IPF.Note"}, &error);
    if (!g->inbox || !g->archive || !writer.Close(&error)) return false;
  }
  pst::PstNodeDatabase db;
  QString error;
  if (!db.Open(path, &error)) return false;
  const pst::NodeEntry* inbox = db.FindNode(g->inbox);
  if (!inbox) return false;
  const pst::NodeRef ref{inbox->bidData, inbox->bidSub};
  g->unlistedBelow = db.AllocateNid(kNidTypeNormalFolder);
  db.SetNode(g->unlistedBelow, g->archive, ref);
  if (!db.Commit(false, &error) || !db.Close()) return false;
  if (!farAbove) return true;
  // The writer raises its counter to every id it is given: the header is set back after.
  const auto [normal, search] = FolderCounters(path);
  if (!db.Open(path, &error)) return false;
  g->unlistedAbove = MakeNid(kNidTypeNormalFolder, search + 0x2000);
  db.SetNode(g->unlistedAbove, g->archive, ref);
  return db.Commit(false, &error) && db.Close() && SetFolderCounters(path, normal, search, true);
}

}  // namespace

// Every sample keeps its folders below the header's counters: the fill walks part of its index
// and finds the tree the whole index gives.
TEST(FolderWalk, EverySampleGivesTheWholeIndexTreeFromPartOfIt) {
  PELINOR_REQUIRE_FIXTURES();
  for (const QString& path : test::SampleFiles()) {
    SCOPED_TRACE(path.toStdString());
    const Walks w = WalkBothWays(path);
    ASSERT_TRUE(w.opened);
    // A header whose checksum fails is not taken at its word.
    EXPECT_NE(w.bound != 0, w.headerCrcBad) << "the header's folder counters were not trusted";
    EXPECT_FALSE(w.whole.empty());
    EXPECT_EQ(w.part, w.whole);
  }
}

// Folders that only their own nodes name, with a header that is sound, whose counters lie, or
// whose checksum fails: each is in the tree.
TEST(FolderWalk, FoldersNoTableListsAreInTheTree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    bool farAbove;      // an unlisted folder far past the counters
    bool lie;           // counters set below the folders the file holds
    bool fixChecksums;  // the header's checksums made to match its counters
    bool trusted;       // the fill may walk part of the index
  };
  const Case cases[] = {
      {"sound", false, false, true, true},
      {"unlisted-past-the-counters", true, false, true, false},
      // The counters end at the top of the personal folders; the header still checks out.
      {"counters-too-small", false, true, true, false},
      {"counters-too-small-checksum-wrong", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Generated g;
    ASSERT_TRUE(Generate(dir.filePath(QString::fromLatin1(c.name) + ".pst"), c.farAbove, &g));
    if (c.lie) {
      ASSERT_TRUE(SetFolderCounters(g.path, NidIndex(kNidTopOfPersonalFolders), NidIndex(kNidTopOfPersonalFolders), c.fixChecksums));
    }
    const Walks w = WalkBothWays(g.path);
    ASSERT_TRUE(w.opened);
    EXPECT_EQ(w.bound != 0, c.trusted);
    EXPECT_EQ(w.part, w.whole);
    EXPECT_TRUE(Contains(w.part, g.inbox));
    EXPECT_TRUE(w.part.count({g.archive, g.unlistedBelow})) << "the unlisted folder beside the counter is missing";
    if (c.farAbove) {
      EXPECT_TRUE(w.part.count({g.archive, g.unlistedAbove})) << "the unlisted folder past the counters is missing";
    }
  }
}
