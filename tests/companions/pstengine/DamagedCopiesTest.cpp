// One-change copies of a sample OST that the free tools still read whole: the engine opens
// every item they open, says what it could not read, and its "Recovered Items" holds each lost
// message a person would see, once.
#include "tests/companions/pstengine/EngineTestSupport.h"

#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/FileLayout.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstformat/DamagedCorpus.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <set>

using namespace pstengine::test;
using pelinor::test::FixturePst;

namespace {

struct Change {
  qint64 offset;
  QByteArray was;  // what the sample holds there, checked before the change
  QByteArray now;
};

QString MakeCopy(const QString& name, const std::vector<Change>& changes, const char* sample = "aspose-test.ost") {
  QFile in(FixturePst(sample));
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray data = in.readAll();
  for (const Change& c : changes) {
    if (data.mid(c.offset, c.was.size()) != c.was) return {};
    data.replace(c.offset, c.now.size(), c.now);
  }
  const QString path = MakeDamagedCopy(FixturePst(sample), name, -1, {});
  QFile out(path);
  if (path.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size())
    return {};
  return path;
}

// The changes, and the index page at pageAt sealed again after them: its checksum matches, so
// that the page reads as sound.
std::vector<Change> SealedPage(const QByteArray& sound, qint64 pageAt, std::vector<Change> changes) {
  QByteArray page = sound.mid(pageAt, pstformat::kBTPageUnicode.size);
  for (const Change& c : changes) page.replace(c.offset - pageAt, c.now.size(), c.now);
  constexpr int kCrcAt = pstformat::kBTPageUnicode.trailerAt + pstformat::kPageTrailerUnicode.crcAt;
  const uint32_t crc = pstformat::FormatCrc(page.constData(), pstformat::kBTPageUnicode.trailerAt);
  changes.push_back({pageAt + kCrcAt, sound.mid(pageAt + kCrcAt, 4), QByteArray(reinterpret_cast<const char*>(&crc), 4)});
  return changes;
}

QString FolderEndingWith(const Reading& r, const QString& name) {
  for (const QString& folder : r.folders)
    if (folder == name || folder.endsWith("/" + name)) return folder;
  return {};
}

QByteArray Garbage(int size) {
  QRandomGenerator random(20261215);
  QByteArray bytes(size, '\0');
  for (char& b : bytes) b = char(random.bounded(256));
  return bytes;
}

// The changes, then the checksum of each 512-byte index page they touch made to match again, so
// that the pages read as sound.
std::vector<Change> Sealed(const QByteArray& sound, std::vector<Change> changes) {
  std::map<qint64, QByteArray> pages;
  for (const Change& c : changes) {
    const qint64 page = c.offset & ~qint64(511);
    auto it = pages.try_emplace(page, sound.mid(page, 512)).first;
    it->second.replace(c.offset - page, c.now.size(), c.now);
  }
  constexpr int kCrcAt = pstformat::kBTPageUnicode.trailerAt + pstformat::kPageTrailerUnicode.crcAt;
  for (const auto& [page, bytes] : pages) {
    const uint32_t crc = pstformat::FormatCrc(bytes.constData(), pstformat::kBTPageUnicode.trailerAt);
    changes.push_back({page + kCrcAt, sound.mid(page + kCrcAt, 4), QByteArray(reinterpret_cast<const char*>(&crc), 4)});
  }
  return changes;
}

QByteArray Le32(uint32_t value) { return QByteArray(reinterpret_cast<const char*>(&value), 4); }

// The engine opened at least as many items of the file as readpst and pffexport write out.
void ExpectAtLeastWhatThePeersOpen(const QString& path, int opened) {
  const int readpst = pstformat::test::ReadPstItemCount(path);
  const int pffexport = pstformat::test::PffExportItemCount(path);
  ASSERT_GE(readpst, 0) << "readpst did not run";
  EXPECT_GE(opened, readpst);
  EXPECT_GE(opened, pffexport);
}

QString LastName(const QString& folder) { return folder.section('/', -1); }

}  // namespace

// Each copy loses nothing the free tools read: myInbox keeps its 18 contacts.
TEST(PstEngineDamagedCopies, EveryItemThePeersReadOpens) {
  PELINOR_REQUIRE_FIXTURES();
  QFile sample(FixturePst("aspose-test.ost"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray sound = sample.readAll();
  struct Case {
    const char* name;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      // A bit in the unused tail of a node-index leaf page: only its checksum notices.
      {"index-page-checksum.ost", {{0x85BB, QByteArray(1, '\x00'), QByteArray(1, '\x01')}}},
      // A bit of the hierarchy table of the top of the folders (node 0x802D's block).
      {"hierarchy-row-bit.ost", {{0x5950, QByteArray(1, '\x36'), QByteArray(1, '\x26')}}},
      // Garbage over the end of myInbox's contents-table row matrix and the trailer of its
      // block (at 0x11A00, 4572 bytes): the table no longer loads.
      {"contents-rows-tail-garbage.ost", {{0x12A65, sound.mid(0x12A65, 409), Garbage(409)}}},
      // Garbage over the whole row matrix, its block's trailer kept: the table loads, and every
      // row names nothing.
      {"contents-rows-garbage.ost", {{0x11A00, sound.mid(0x11A00, 4572), Garbage(4572)}}},
      // The heap header of one of myInbox's messages (its block at 0x8880): the message is
      // given by its row in the contents table.
      {"message-heap-zeroed.ost", {{0x8880, sound.mid(0x8880, 16), QByteArray(16, '\0')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = MakeCopy(c.name, c.changes);
    ASSERT_FALSE(path.isEmpty()) << "the sample is not the one the changes were made for";
    const Reading ours = ReadThroughEngine(path, 0);
    ASSERT_TRUE(ours.opened);
    const QString inbox = FolderEndingWith(ours, "myInbox");
    EXPECT_FALSE(inbox.isEmpty()) << "myInbox is missing";
    EXPECT_EQ(ours.openedPerFolder.value(inbox), 18);
    EXPECT_TRUE(ours.errors.isEmpty()) << ours.errors.first().toStdString();
    ExpectAtLeastWhatThePeersOpen(path, ours.openedItems);
  }
}

// A branch key is the lowest node id of the page below it, of whatever type: this OST's node index
// has branch keys and leaf entries of types past the common ones (0x14-0x16). One bit in the unused
// tail of a branch page fails only its checksum; the pages below those keys, and Inbox/sub2 with
// its 29 messages, are still read.
TEST(PstEngineDamagedCopies, ABranchPageFailingItsChecksumKeepsChildrenOfEveryKeyType) {
  PELINOR_REQUIRE_FIXTURES();
  const QString path = MakeCopy("branch-page-checksum.ost", {{0x1F79C8, QByteArray(1, '\x87'), QByteArray(1, '\x86')}},
                                "aspose-SampleOstFile.ost");
  ASSERT_FALSE(path.isEmpty()) << "the sample is not the one the change was made for";
  const Reading sound = ReadThroughEngine(FixturePst("aspose-SampleOstFile.ost"), 0);
  ASSERT_TRUE(sound.opened);
  const Reading ours = ReadThroughEngine(path, 0);
  ASSERT_TRUE(ours.opened);
  const QString sub2 = FolderEndingWith(ours, "sub2");
  EXPECT_FALSE(sub2.isEmpty()) << "Inbox/sub2 is missing: " << ours.folders.join(" | ").toStdString();
  EXPECT_TRUE(sub2.endsWith("Inbox/sub2")) << sub2.toStdString();
  EXPECT_EQ(ours.openedPerFolder.value(sub2), 29);
  for (const QString& folder : sound.folders) EXPECT_TRUE(ours.folders.contains(folder)) << "missing: " << folder.toStdString();
  EXPECT_EQ(ours.openedItems, sound.openedItems);
  ExpectAtLeastWhatThePeersOpen(path, ours.openedItems);
}

// Rows of a contents table whose messages are gone are counted and told, never listed as items.
TEST(PstEngineDamagedCopies, AFolderSaysHowManyOfItsItemsCouldNotBeRead) {
  PELINOR_REQUIRE_FIXTURES();
  // Three of myInbox's message nodes (in the index page at 0x8400) name a data block the file
  // does not have; the page is sealed again, so that it reads as sound. The folder's contents
  // table still lists all 18.
  QFile sample(FixturePst("aspose-test.ost"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray sound = sample.readAll();
  std::vector<Change> changes;
  for (qint64 entry : {1, 4, 6}) {
    const qint64 at = 0x8400 + entry * 32 + 8;
    changes.push_back({at, sound.mid(at, 8), QByteArray::fromHex("7cffffffffffff00")});
  }
  const QString path = MakeCopy("contents-rows-without-messages.ost", Sealed(sound, changes));
  ASSERT_FALSE(path.isEmpty());
  const Reading ours = ReadThroughEngine(path, 1);
  ASSERT_TRUE(ours.opened);
  const QString inbox = FolderEndingWith(ours, "myInbox");
  ASSERT_FALSE(inbox.isEmpty());
  EXPECT_EQ(ours.openedPerFolder.value(inbox), 15);
  EXPECT_EQ(ours.errors.value(inbox), "3 of 18 items of this folder could not be read.");
}

// On every sample the recovered list holds items a person would see, each with some content,
// each once.
TEST(PstEngineDamagedCopies, RecoveredItemsHoldNoBlankAndNoRepeat) {
  PELINOR_REQUIRE_FIXTURES();
  int recovered = 0;
  for (const QString& path : AllSampleFiles()) {
    SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(path);
    if (Engine().OpenPSTFile(path, QString(), 1) != 1) continue;
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const HTREEITEM folder = tree.FolderPaths(pstItem).value("Recovered Items");
    std::set<uint64_t> identifiers;
    std::set<QString> identities;
    for (const auto& item : folder ? ListFolder(folder) : std::vector<MessageCollector::Item>()) {
      ++recovered;
      CQMMessageInfo info;
      Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, 1);
      const CQMPropertyBag* props = info.GetProperties();
      ASSERT_NE(props, nullptr) << "a recovered item that does not open";
      const QString messageClass = props->GetString(0x001A);
      EXPECT_TRUE(messageClass.startsWith("IPM", Qt::CaseInsensitive) || messageClass.startsWith("REPORT.IPM"))
          << messageClass.toStdString();
      EXPECT_FALSE(messageClass.startsWith("IPM.Configuration.") || messageClass.startsWith("IPM.Microsoft."))
          << messageClass.toStdString();
      const bool content = !props->GetString(0x0037).trimmed().isEmpty() ||
                           !props->GetString(0x0C1A).trimmed().isEmpty() ||
                           !props->GetString(0x0042).trimmed().isEmpty() ||
                           !props->GetString(0x1000).trimmed().isEmpty() || props->FindProperty(0x1013) ||
                           props->FindProperty(0x1009) || (info.GetRecipients() && info.GetRecipients()->GetCount()) ||
                           (info.GetAttachments() && info.GetAttachments()->GetCount());
      EXPECT_TRUE(content) << "a blank item of class " << messageClass.toStdString();
      EXPECT_TRUE(identifiers.insert(item.locator1).second) << item.locator1;
      if (const CQMPropertyData* key = props->FindProperty(0x300B); key && key->m_nSize)
        EXPECT_TRUE(identities.insert(QString::fromLatin1(key->ReadValue().toHex())).second)
            << "repeated: " << props->GetString(0x0037).toStdString();
      Engine().RelesePSTData(&info);
    }
    Engine().ClosePSTFile(path);
  }
  EXPECT_GT(recovered, 0);
}

// Nothing of the sound samples is said to be lost, and their folder trees are filled without a
// word: the notes are kept for what the file names and cannot give.
TEST(PstEngineDamagedCopies, NothingOfASoundSampleIsSaidToBeLost) {
  PELINOR_REQUIRE_FIXTURES();
  for (const QString& path : AllSampleFiles()) {
    if (path.contains("passworded")) continue;
    SCOPED_TRACE(path.toStdString());
    const Reading ours = ReadThroughEngine(path, 0);
    ASSERT_TRUE(ours.opened);
    EXPECT_TRUE(ours.lost.isEmpty()) << ours.lost.join('\n').toStdString();
    // Of the samples only this one's block index is damaged (the root page of its block index
    // fails its checksum): the user is told so for it, and for no other.
    const bool damagedIndex = path.contains("AddingBulkMessagesWithImprovedPerformance");
    EXPECT_EQ(ours.fillNote.startsWith("The file's index is damaged"), damagedIndex) << ours.fillNote.toStdString();
  }
}

// One-change copies of samples of each format (4 KiB-page OST, Unicode OST and PST, ANSI PST),
// one for each kind of index damage, made at test time: two entries of a leaf swapped, a count
// raised (by one, to 20, to 255), a first key made too large, a subnode pointer bent, a block's
// trailer changed, two damages together, bytes inserted or deleted and a run of garbage. The
// engine opens at least as many items as readpst and pffexport, and where the change leaves the
// file's layout in place every folder of the sound file is there.
TEST(PstEngineDamagedCopies, EachKindOfIndexDamageKeepsWhatThePeersRead) {
  PELINOR_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QStringList kinds;
  for (const char* sample : {"aspose-test.ost", "pstsdk-sample1.pst", "tika-testPST_variousBodyTypes.pst",
                             "pstextractor-outlook-4k.ost"}) {
    SCOPED_TRACE(sample);
    const QString source = FixturePst(sample);
    const Reading sound = ReadThroughEngine(source, 0);
    ASSERT_TRUE(sound.opened);
    const auto variants = pstformat::test::IndexDamage(source, 20261216);
    ASSERT_GE(variants.size(), 15u);
    for (const auto& v : variants) {
      SCOPED_TRACE(v.name.toStdString());
      kinds << v.name.section('-', 0, -2);
      const QString path = pstformat::test::WriteVariant(source, v, dir.path());
      ASSERT_FALSE(path.isEmpty());
      const Reading ours = ReadThroughEngine(path, 0);
      ExpectAtLeastWhatThePeersOpen(path, ours.openedItems);
      if (v.insertAt < 0 && v.deleteAt < 0) {
        for (const QString& folder : sound.folders)
          EXPECT_TRUE(ours.folders.contains(folder)) << "missing: " << folder.toStdString() << " of " << ours.folders.join(" | ").toStdString();
      }
      QFile::remove(path);
    }
  }
  kinds.removeDuplicates();
  EXPECT_GE(kinds.size(), 15) << kinds.join(' ').toStdString();
}

// Entries of a node-index branch page that point at the wrong pages: one entry given the next
// entry's page (and the key after it, so that two entries share a key), with the page's checksum
// failing or made to match; two entries' pages swapped under a matching checksum, so that the keys
// the page gives its pages do not fit them; two entries swapped whole under a matching checksum, so
// that the keys do not rise. The walk keeps what every page it reaches holds, looks for the pages
// it could not reach among the file's pages, and lookups that miss find their nodes there: every
// folder and item of the sound file opens, at least what readpst and pffexport read,
// and the user is told that the index was damaged.
TEST(PstEngineDamagedCopies, BranchEntriesPointingAtTheWrongPagesLoseNothing) {
  PELINOR_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* name;
    const char* sample;
    std::function<std::vector<Change>(const QByteArray&)> changes;
  };
  // The node index's level-1 page of the Unicode OST (at 0x1F7800): entry 7 given entry 8's page
  // offset and entry 9's key (the bytes from 0x1F78D0 over 0x1F78B8), or entry 8's whole page
  // reference (the bytes from 0x1F78C8 over 0x1F78B0).
  const auto nextPage = [](const QByteArray& sound) {
    return std::vector<Change>{{0x1F78B8, sound.mid(0x1F78B8, 16), sound.mid(0x1F78D0, 16)}};
  };
  const auto samePage = [](const QByteArray& sound) {
    return std::vector<Change>{{0x1F78B0, sound.mid(0x1F78B0, 16), sound.mid(0x1F78C8, 16)}};
  };
  // The node index's root of the PST (at 0x47600): the page references of entries 0 and 4 swapped.
  const auto swapped = [](const QByteArray& sound) {
    return SealedPage(sound, 0x47600,
                      {{0x47608, sound.mid(0x47608, 16), sound.mid(0x47668, 16)},
                       {0x47668, sound.mid(0x47668, 16), sound.mid(0x47608, 16)}});
  };
  // The same root with entries 0 and 4 swapped whole, keys and all: its keys no longer rise.
  const auto keysSwapped = [](const QByteArray& sound) {
    return SealedPage(sound, 0x47600,
                      {{0x47600, sound.mid(0x47600, 24), sound.mid(0x47660, 24)},
                       {0x47660, sound.mid(0x47660, 24), sound.mid(0x47600, 24)}});
  };
  // The node index's level-1 page of the 4 KiB-page OST (at 0x250000): entry 0, over the store's
  // own nodes, given entry 3's page reference.
  const auto firstEntry = [](const QByteArray& sound) {
    return std::vector<Change>{{0x250008, sound.mid(0x250008, 16), sound.mid(0x250050, 16)}};
  };
  // The node index's root of the Unicode OST (at 0x1F9000, three levels): entry 0 given the page
  // reference of the first entry of the level-1 page it points to (the bytes from 0x1F7808), a
  // leaf whose ids fit the entry's range; or its key (0x21) raised to 0x40022, below entry 1's.
  const auto levelSkipped = [](const QByteArray& sound) {
    return SealedPage(sound, 0x1F9000, {{0x1F9008, sound.mid(0x1F9008, 16), sound.mid(0x1F7808, 16)}});
  };
  const auto rootKeyRaised = [](const QByteArray& sound) {
    return SealedPage(sound, 0x1F9000, {{0x1F9000, sound.mid(0x1F9000, 8), QByteArray::fromHex("2200040000000000")}});
  };
  // The block index's root of the PST (at 0x47200, two levels): entry 0's key (4) raised to 0x62,
  // below entry 1's: the first blocks of the file lie below every key of the root.
  const auto blockKeyRaised = [](const QByteArray& sound) {
    return SealedPage(sound, 0x47200, {{0x47200, sound.mid(0x47200, 8), QByteArray::fromHex("6200000000000000")}});
  };
  const Case cases[] = {
      {"branch-level-skipped-sealed.ost", "aspose-SampleOstFile.ost", levelSkipped},
      {"branch-root-key-raised-sealed.ost", "aspose-SampleOstFile.ost", rootKeyRaised},
      {"block-branch-key-raised-sealed.pst", "tika-testPST.pst", blockKeyRaised},
      {"branch-first-entry-wrong-page.ost", "pstextractor-outlook-4k.ost", firstEntry},
      {"branch-next-page.ost", "aspose-SampleOstFile.ost", nextPage},
      {"branch-same-page.ost", "aspose-SampleOstFile.ost", samePage},
      {"branch-next-page-sealed.ost", "aspose-SampleOstFile.ost",
       [&](const QByteArray& sound) { return SealedPage(sound, 0x1F7800, nextPage(sound)); }},
      {"branch-same-page-sealed.ost", "aspose-SampleOstFile.ost",
       [&](const QByteArray& sound) { return SealedPage(sound, 0x1F7800, samePage(sound)); }},
      {"branch-pages-swapped-sealed.pst", "tika-testPST.pst", swapped},
      {"branch-keys-swapped-sealed.pst", "tika-testPST.pst", keysSwapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile sample(FixturePst(c.sample));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const Reading sound = ReadThroughEngine(FixturePst(c.sample), 0);
    ASSERT_TRUE(sound.opened);
    const QString path = MakeCopy(c.name, c.changes(sample.readAll()), c.sample);
    ASSERT_FALSE(path.isEmpty()) << "the sample is not the one the changes were made for";
    const Reading ours = ReadThroughEngine(path, 0);
    ASSERT_TRUE(ours.opened);
    for (const QString& folder : sound.folders)
      EXPECT_TRUE(ours.folders.contains(folder)) << "missing: " << folder.toStdString();
    EXPECT_EQ(ours.openedPerFolder, sound.openedPerFolder);
    EXPECT_TRUE(ours.errors.isEmpty()) << ours.errors.first().toStdString();
    EXPECT_TRUE(ours.fillNote.startsWith("The file's index is damaged")) << ours.fillNote.toStdString();
    const int readpst = pstformat::test::ReadPstItemCount(path);
    const int pffexport = pstformat::test::PffExportItemCount(path);
    ASSERT_GE(readpst, 0) << "readpst did not run";
    EXPECT_GE(ours.openedItems, readpst);
    EXPECT_GE(ours.openedItems, pffexport);
  }
}

// A message whose subnode pointer (0 in the sound file) was given a bit opens in its folder, as in
// the sound file, and says that its recipients could not be recovered.
TEST(PstEngineDamagedCopies, ABentSubnodePointerLosesOnlyTheSubnodes) {
  PELINOR_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString source = FixturePst("aspose-test.ost");
  const Reading sound = ReadThroughEngine(source, 0);
  ASSERT_TRUE(sound.opened);
  ASSERT_TRUE(sound.lost.isEmpty());
  int checked = 0;
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (const auto& v : pstformat::test::IndexDamage(source, seed)) {
      if (!v.name.startsWith("subnode-pointer")) continue;
      SCOPED_TRACE(v.name.toStdString());
      const QString path = pstformat::test::WriteVariant(source, v, dir.path());
      ASSERT_FALSE(path.isEmpty());
      const Reading ours = ReadThroughEngine(path, 0);
      ASSERT_TRUE(ours.opened);
      EXPECT_EQ(ours.openedPerFolder, sound.openedPerFolder);
      ASSERT_EQ(ours.lost.size(), 1) << ours.lost.join('\n').toStdString();
      EXPECT_TRUE(ours.lost.front().contains("The recipients could not be recovered.")) << ours.lost.front().toStdString();
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3);
}

// Folders whose place in the tree the index no longer gives (aspose-test.ost: myInbox 0x8082 with
// its 18 contacts, and Inbox 0x80A2, both below the top 0x8022, whose hierarchy table is the block
// at 0x5800): their parents loop or are lost, and where the top's table is zeroed no table that is
// read lists them. Each folder of the sound file is in the tree once, below a place the tree
// reaches, with its items, and the user is told which folder is shown elsewhere. A folder whose
// node is gone from the index but that the top's table still names is shown by the name of its
// row, with its items, and said to be recovered in part.
TEST(PstEngineDamagedCopies, FoldersWhoseParentsLoopOrAreLostAreEachShownOnce) {
  PELINOR_REQUIRE_FIXTURES();
  QFile sample(FixturePst("aspose-test.ost"));
  ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
  const QByteArray sound = sample.readAll();
  // Node-index leaf entries: myInbox's is entry 6 of the page at 0xAC00, Inbox's entry 2 of the
  // page at 0x6A00; an entry's node id is at 0, its parent at 24.
  constexpr qint64 kMyInbox = 0xAC00 + 6 * 32, kInbox = 0x6A00 + 2 * 32;
  const auto parent = [&](qint64 entry, uint32_t nid) { return Change{entry + 24, sound.mid(entry + 24, 4), Le32(nid)}; };
  const Change topTableZeroed{0x5800, sound.mid(0x5800, 370), QByteArray(370, '\0')};
  struct Case {
    const char* name;
    std::vector<Change> changes;
    const char* told;  // what the note after the fill says, where it must say something
  };
  const Case cases[] = {
      {"folder-parent-cycle.ost", Sealed(sound, {parent(kMyInbox, 0x80A2), parent(kInbox, 0x8082)}), nullptr},
      {"folder-parent-cycle-top-table-zeroed.ost",
       Sealed(sound, {parent(kMyInbox, 0x80A2), parent(kInbox, 0x8082), topTableZeroed}), "is shown below the top"},
      {"folder-self-parent-top-table-zeroed.ost", Sealed(sound, {parent(kInbox, 0x80A2), topTableZeroed}),
       "The folder \"Inbox\" is shown below the top"},
      {"folder-parent-lost-top-table-zeroed.ost", Sealed(sound, {parent(kMyInbox, 0x7FE2), topTableZeroed}),
       "The folder \"myInbox\" is shown below the top"},
      // myInbox's node id made one that is no folder's (the entry keeps its place in key order).
      {"folder-node-gone.ost", Sealed(sound, {{kMyInbox, sound.mid(kMyInbox, 4), Le32(0x8081)}}),
       "The folder \"myInbox\" could not be recovered completely"},
  };
  const Reading whole = ReadThroughEngine(FixturePst("aspose-test.ost"), 0);
  ASSERT_TRUE(whole.opened);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = MakeCopy(c.name, c.changes);
    ASSERT_FALSE(path.isEmpty()) << "the sample is not the one the changes were made for";
    const Reading ours = ReadThroughEngine(path, 0);
    ASSERT_TRUE(ours.opened);
    for (const QString& folder : whole.folders) {
      if (folder.isEmpty()) continue;
      const auto times = std::count_if(ours.folders.begin(), ours.folders.end(),
                                       [&](const QString& f) { return LastName(f) == LastName(folder); });
      EXPECT_EQ(times, 1) << LastName(folder).toStdString() << " in " << ours.folders.join(" | ").toStdString();
    }
    EXPECT_EQ(ours.folders.size(), whole.folders.size()) << ours.folders.join(" | ").toStdString();
    EXPECT_EQ(ours.openedPerFolder.value(FolderEndingWith(ours, "myInbox")), 18);
    if (c.told) EXPECT_TRUE(ours.fillNote.contains(c.told)) << ours.fillNote.toStdString();
    ExpectAtLeastWhatThePeersOpen(path, ours.openedItems);
  }
}

// With the advanced scan no message listed in its folder is listed again under "Orphan Items",
// on one-change copies of each kind of index damage (on tika-testPST.pst a block trailer and part
// of a node leaf together lose the node of the top folder, which holds 7 messages of its own).
TEST(PstEngineDamagedCopies, NoItemListedInAFolderIsListedAgainAsAnOrphan) {
  PELINOR_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int orphansSeen = 0;
  for (const auto& [sample, seed] : {std::pair{"tika-testPST.pst", 90417u}, std::pair{"aspose-test.ost", 20261216u}}) {
    SCOPED_TRACE(sample);
    const QString source = FixturePst(sample);
    for (const auto& v : pstformat::test::IndexDamage(source, seed)) {
      SCOPED_TRACE(v.name.toStdString());
      const QString path = pstformat::test::WriteVariant(source, v, dir.path());
      ASSERT_FALSE(path.isEmpty());
      FolderTree tree;
      const HTREEITEM pstItem = tree.AddPst(path);
      if (Engine().OpenPSTFile(path, QString(), 1) != 1) continue;
      Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
      std::set<uint64_t> inFolders;
      std::vector<uint64_t> orphans;
      const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
      for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (it.key() == "Recovered Items") continue;
        for (const auto& item : ListFolder(it.value())) {
          if (it.key() == "Orphan Items") orphans.push_back(item.locator1);
          else inFolders.insert(item.locator1);
        }
      }
      Engine().ClosePSTFile(path);
      orphansSeen += int(orphans.size());
      for (uint64_t orphan : orphans) EXPECT_FALSE(inFolders.count(orphan)) << "listed twice: " << orphan;
      QFile::remove(path);
    }
  }
  RecordProperty("orphans", orphansSeen);
}
