// Deleted messages: a file written by our writer, then edited as a mail program deletes messages
// (their rows leave the folder's contents table and their entries the node index, while their
// blocks stay in the file). The advanced scan must bring back each of them once, and at least
// what libpff's recovery (pffexport -m recovered) brings back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cstring>
#include <set>

#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/NodeDatabase.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace pstengine::test;
namespace pst = pelinor::pst;
using namespace pstformat;

namespace {

constexpr int kPageSize = kBTPageUnicode.size;
constexpr int kPageTrailer = kBTPageUnicode.trailerAt;
constexpr int kPageEntriesEnd = kBTPageUnicode.countAt;

// Recomputes the CRC over the page's bytes up to its trailer and stores it in the trailer. Every
// edit to a page's entries or map bits has to be followed by this call, or the stored checksum no
// longer matches the page.
void ResealPage(QByteArray& file, qsizetype ib) {
  Put32(file, ib + kPageTrailer + kPageTrailerUnicode.crcAt, FormatCrc(file.constData() + ib, kPageTrailer));
}

// The leaf page of a Unicode B-tree that holds key, by file offset; -1 where the path breaks.
qsizetype LeafPage(const QByteArray& file, uint64_t rootIb, uint64_t key) {
  // Walks down from the root page. The cap of eight levels turns a looping or corrupt chain of
  // child offsets into -1 instead of an endless walk.
  qsizetype ib = qsizetype(rootIb);
  for (int depth = 0; depth < 8; ++depth) {
    const QByteArray page = file.mid(ib, kPageSize);
    // A page cut short by the end of the file breaks the path.
    if (page.size() != kPageSize) return -1;
    // Level 0 marks a leaf, which is the result.
    if (U8(page, kBTPageUnicode.levelAt) == 0) return ib;
    const int count = U8(page, kPageEntriesEnd), size = U8(page, kBTPageUnicode.entrySizeAt);
    int chosen = 0;
    // Picks the last entry whose key is at or below the wanted key, since keys rise through the
    // page. For example, with keys 0x20, 0x40 and 0x60, key 0x50 picks entry 1. A key below the
    // first entry still picks entry 0.
    for (int i = 0; i < count && U64(page, i * size) <= key; ++i) chosen = i;
    // The 64-bit value eight bytes past the entry's child reference is read as the child page's
    // file offset.
    ib = qsizetype(U64(page, chosen * size + kEntriesUnicode.BTChild() + 8));
  }
  return -1;
}

// data arrives by value, so the caller's bytes stay as they were. EncodeBlock transforms this copy
// in place with the given key.
QByteArray EncodeAs(Encoding encoding, QByteArray data, uint32_t key) {
  EncodeBlock(encoding, reinterpret_cast<uint8_t*>(data.data()), size_t(data.size()), key);
  return data;
}

// Leaves a copy of an index page as it is now in free space, as when a mail program writes the
// changed page elsewhere and frees the old one. false when the allocation map has no room.
bool StashPage(QByteArray& file, qsizetype page, std::set<qsizetype>* used) {
  // With no set, stashing is switched off and counts as success, so callers go straight to
  // editing.
  if (!used) return true;
  constexpr qsizetype kFirstMap = kFirstAMapOffset, kMapSpan = kAMapCoverage;
  // Tries page-aligned offsets counted from the first allocation map, starting one page past it.
  for (qsizetype at = kFirstMap + kPageSize; at + kPageSize <= file.size(); at += kPageSize) {
    // Skips pages already holding a stash and pages the caller reserved.
    if (used->count(at)) continue;
    // Rounds down to the start of the span this offset falls in; that start holds the span's
    // allocation map, so a map page is never taken.
    const qsizetype map = kFirstMap + (at - kFirstMap) / kMapSpan * kMapSpan;
    if (at == map) continue;
    bool free = true;
    // Each kBlockAlign unit of the candidate page must have a clear bit, counted most significant
    // first in each byte. For example, unit 10 is byte 1 with mask 0x80 >> 2 = 0x20.
    for (qsizetype ib = at; ib < at + kPageSize && free; ib += kBlockAlign) {
      const qsizetype bit = (ib - map) / kBlockAlign;
      free = !(uint8_t(file[map + bit / 8]) & (0x80 >> (bit % 8)));
    }
    if (!free) continue;
    // Recorded so a later stash cannot overwrite this copy.
    used->insert(at);
    // The copy is taken before the caller edits the page, so it keeps the pre-deletion entries.
    // Its map bits stay clear, so the copy sits in free space.
    std::memcpy(file.data() + at, file.constData() + page, kPageSize);
    return true;
  }
  return false;
}

// Drops the rows of nids from the row index of a one-block contents table, laying the heap out
// again, and writes the smaller block back in place with its trailer and index entry.
bool DropTableRows(QByteArray& file, NodeDatabase& db, uint32_t folderNid,
                   const std::set<uint32_t>& nids, QString* why) {
  const auto node = db.FindNode(NidWithType(folderNid, kNidTypeContentsTable));
  // A data block id with the value-2 bit set is refused here as a table spread over more than one
  // block.
  if (!node || (node->bidData & 2)) return *why = "contents table not in one block", false;
  const auto block = db.FindBlock(node->bidData);
  if (!block) return *why = "contents table block not indexed", false;
  QByteArray heap;
  if (!db.ReadBlock(node->bidData, &heap)) return *why = "contents table unreadable", false;

  // The heap's first 16-bit value is the offset of its allocation map. The map holds the item
  // count, then from byte 4 a run of start offsets, and item i runs from offset i to offset i+1.
  // For example, count 3 with offsets 12, 20, 40, 52 gives items of 8, 20 and 12 bytes.
  const uint16_t mapAt = U16(heap, 0);
  const int allocated = U16(heap, mapAt);
  std::vector<QByteArray> items;
  for (int i = 0; i < allocated; ++i) {
    const uint16_t start = U16(heap, mapAt + 4 + 2 * i), end = U16(heap, mapAt + 6 + 2 * i);
    items.push_back(heap.mid(start, end - start));
  }
  // Bits 5 to 15 of a heap id are a 1-based item index, so hid 0x40 gives index 2, which is
  // items[1]. at() throws when the index is out of range.
  const auto item = [&](uint32_t hid) -> QByteArray& { return items.at(((hid >> 5) & 0x7FF) - 1); };
  // The 32-bit value at heap offset 4 names the table info item. That item's 32-bit value at
  // offset 10 names the row index header.
  const QByteArray& info = item(U32(heap, 4));
  const QByteArray& bth = item(U32(info, 10));
  // A row record is the header's key size plus its value size.
  const int recordSize = U8(bth, 1) + U8(bth, 2);
  // Only a one-level row index whose root is a heap item is handled; an id with nonzero high 16
  // bits is rejected.
  if (U8(bth, 3) != 0 || (U32(bth, 4) >> 16) != 0) return *why = "row index spans levels", false;
  QByteArray& leaf = item(U32(bth, 4));
  QByteArray kept;
  for (qsizetype at = 0; at + recordSize <= leaf.size(); at += recordSize)
    if (!nids.count(U32(leaf, at))) kept += leaf.mid(at, recordSize);
  // leaf refers into items, so this replaces the item that gets written back.
  leaf = kept;

  // The 12-byte heap header is kept. The items are packed again in their old order, so every heap
  // id still resolves to the same item.
  QByteArray out = heap.left(12);
  std::vector<uint16_t> starts;
  for (const QByteArray& i : items) {
    starts.push_back(uint16_t(out.size()));
    out += i;
  }
  // One final offset closes the last item, giving count + 1 offsets as the map layout needs.
  starts.push_back(uint16_t(out.size()));
  // Pads to an even length so the map that follows starts on a 2-byte boundary.
  if (out.size() % 2) out += '\0';
  // The header now points at the map appended below.
  Put16(out, 0, uint16_t(out.size()));
  QByteArray map(4 + 2 * qsizetype(starts.size()), '\0');
  Put16(map, 0, uint16_t(allocated));
  for (size_t i = 0; i < starts.size(); ++i) Put16(map, 4 + 2 * qsizetype(i), starts[i]);
  out += map;

  constexpr int kTrailer = kBlockTrailerUnicode.size;
  // A block's slot is its data plus its trailer, rounded up to kBlockAlign.
  const auto slot = [](qsizetype cb) { return (cb + kTrailer + kBlockAlign - 1) / kBlockAlign * kBlockAlign; };
  const qsizetype ib = qsizetype(block->ib);
  // The block is stored in the file's data encoding, keyed by its block id.
  const QByteArray stored = EncodeAs(db.DataEncoding(), out, uint32_t(block->bid));
  // Zeroes the whole old slot first. The new block is no larger, so it fits, and its trailer moves
  // to the end of its own, possibly smaller slot.
  std::memset(file.data() + ib, 0, size_t(slot(block->cb)));
  std::memcpy(file.data() + ib, stored.constData(), size_t(stored.size()));
  const qsizetype trailer = ib + slot(stored.size()) - kTrailer;
  Put16(file, trailer + kTrailerDataSizeAt, uint16_t(stored.size()));
  Put16(file, trailer + kTrailerSignatureAt, BlockSignature(block->ib, block->bid));
  Put32(file, trailer + kBlockTrailerUnicode.crcAt, FormatCrc(stored.constData(), size_t(stored.size())));
  Put64(file, trailer + kBlockTrailerUnicode.bidAt, block->bid);

  // Lookup and match both clear the lowest bit of the block id, so an index entry that stores the
  // id with that bit set still matches.
  const qsizetype page = LeafPage(file, db.BlockTreeRootOffset(), block->bid & ~uint64_t(1));
  if (page < 0) return *why = "block index path broken", false;
  for (int i = 0; i < U8(file, page + kPageEntriesEnd); ++i) {
    const qsizetype at = page + i * U8(file, page + kBTPageUnicode.entrySizeAt);
    if ((U64(file, at) & ~uint64_t(1)) != (block->bid & ~uint64_t(1))) continue;
    // Only the size in the block's index entry changes; its offset and id stay.
    Put16(file, at + kEntriesUnicode.BbtSize(), uint16_t(stored.size()));
    ResealPage(file, page);
    return true;
  }
  return *why = "block not in its index page", false;
}

// Removes each node's entry from its leaf page of the node index, moving the later entries up;
// the page's last slot keeps what it held, as in files a mail program has written. Taken from
// the highest id down, the entries of the newest messages stay past the page's count.
bool DropNodes(QByteArray& file, NodeDatabase& db, const std::set<uint32_t>& nids,
               std::set<qsizetype>* stashed, QString* why) {
  // changed records which pages were already met, so each page is stashed once, before its first
  // edit, and the stash shows the page as it was before the deletion.
  std::set<qsizetype> changed;
  // Takes node ids from the highest down.
  for (auto it = nids.rbegin(); it != nids.rend(); ++it) {
    const uint32_t nid = *it;
    const qsizetype page = LeafPage(file, db.NodeTreeRootOffset(), nid);
    if (page < 0) return *why = "node index path broken", false;
    if (changed.insert(page).second && !StashPage(file, page, stashed))
      return *why = "no free space", false;
    const int count = U8(file, page + kPageEntriesEnd), size = U8(file, page + kBTPageUnicode.entrySizeAt);
    int found = -1;
    // The low 32 bits of each 64-bit key are compared with the node id; if more than one matches,
    // the last one is used.
    for (int i = 0; i < count; ++i)
      if (uint32_t(U64(file, page + i * size)) == nid) found = i;
    if (found < 0) return *why = QString("node %1 not in its page").arg(nid, 0, 16), false;
    // Shifts the later entries up over the removed one without clearing the old last slot. For
    // example, with count 5 and found 1, entries 2 to 4 move to slots 1 to 3, and slot 4 still
    // holds the old entry 4.
    std::memmove(file.data() + page + found * size, file.constData() + page + (found + 1) * size,
                 size_t((count - found - 1) * size));
    // The count is a single byte, stored one lower.
    file[page + kPageEntriesEnd] = char(count - 1);
    ResealPage(file, page);
  }
  return true;
}

// Every block a node's data and subnodes use.
void CollectBlocks(NodeDatabase& db, uint64_t bidData, uint64_t bidSub, int depth,
                   std::set<uint64_t>* out) {
  // Ids are stored with the lowest bit cleared, matching the form FreeBlocks compares.
  if (bidData) out->insert(bidData & ~uint64_t(1));
  for (uint64_t bid : db.DataBlockIds(bidData)) out->insert(bid & ~uint64_t(1));
  // Recursion stops past depth 3. Nodes at depth 4 add their data blocks but not their subnodes,
  // which bounds the walk on a looping subnode tree.
  if (!bidSub || depth > 3) return;
  out->insert(bidSub & ~uint64_t(1));
  for (const auto& [nid, sub] : db.Subnodes(bidSub))
    CollectBlocks(db, sub.bidData, sub.bidSub, depth + 1, out);
}

// Frees blocks as a mail program does when nothing refers to them any more: their entries leave
// the block index and their space is marked free in the allocation map; their bytes stay.
bool FreeBlocks(QByteArray& file, NodeDatabase& db, const std::set<uint64_t>& bids,
                std::set<qsizetype>* stashed, QString* why) {
  constexpr qsizetype kFirstMap = kFirstAMapOffset, kMapSpan = kAMapCoverage;
  std::set<qsizetype> changed;
  // Frees blocks from the highest id down.
  for (auto it = bids.rbegin(); it != bids.rend(); ++it) {
    const auto block = db.FindBlock(*it);
    if (!block) return *why = "block not indexed", false;
    // End of the block's slot: data plus trailer, rounded up to kBlockAlign.
    const qsizetype end = qsizetype(block->ib) + (block->cb + kBlockTrailerUnicode.size + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    for (qsizetype ib = qsizetype(block->ib); ib < end; ib += kBlockAlign) {
      // The same map arithmetic as StashPage. Each unit's bit is cleared and the map page
      // resealed, since map pages carry the same page trailer.
      const qsizetype map = kFirstMap + (ib - kFirstMap) / kMapSpan * kMapSpan;
      const qsizetype bit = (ib - map) / kBlockAlign;
      file[map + bit / 8] = char(uint8_t(file[map + bit / 8]) & ~(0x80 >> (bit % 8)));
      ResealPage(file, map);
    }
    const qsizetype page = LeafPage(file, db.BlockTreeRootOffset(), *it);
    if (page < 0) return *why = "block index path broken", false;
    // The leaf page is stashed before its first edit, just as in DropNodes.
    if (changed.insert(page).second && !StashPage(file, page, stashed))
      return *why = "no free space", false;
    const int count = U8(file, page + kPageEntriesEnd), size = U8(file, page + kBTPageUnicode.entrySizeAt);
    for (int i = 0; i < count; ++i) {
      // Only the first matching entry is removed. A block with no entry in its leaf page is left
      // listed and reported as success.
      if ((U64(file, page + i * size) & ~uint64_t(1)) != *it) continue;
      std::memmove(file.data() + page + i * size, file.constData() + page + (i + 1) * size,
                   size_t((count - i - 1) * size));
      file[page + kPageEntriesEnd] = char(count - 1);
      ResealPage(file, page);
      break;
    }
  }
  return true;
}

// keepOldPages leaves the index pages as they were before the deletion in free space.
bool DeleteMessages(const QString& path, uint32_t folderNid, const std::set<uint32_t>& nids,
                    bool keepOldPages, QString* why) {
  // The whole file is read into memory and every edit is made on this copy. NodeDatabase reads the
  // unchanged file on disk, so all its lookups see the state before the deletion.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return *why = "cannot read", false;
  QByteArray file = f.readAll();
  f.close();
  {
    NodeDatabase db;
    QString reason, detail;
    if (!db.Open(path, &reason, &detail)) return *why = reason, false;
    // All page and trailer constants used here are those of the Unicode layout.
    if (db.Format() != FileFormat::Unicode) return *why = "not a 512-byte-page Unicode file", false;
    std::set<uint64_t> blocks;
    // Node ids not found in the node index add no blocks.
    for (uint32_t nid : nids)
      if (const auto node = db.FindNode(nid))
        CollectBlocks(db, node->bidData, node->bidSub, 0, &blocks);
    // Old copies of the changed index pages go where nothing else will be freed.
    std::set<qsizetype> stashed;
    // Reserves every page-sized stretch that a block about to be freed touches. This keeps stashed
    // pages from landing on the deleted messages' bytes once their map bits are cleared.
    for (uint64_t bid : blocks)
      if (const auto block = db.FindBlock(bid))
        for (qsizetype at = qsizetype(block->ib) / kPageSize * kPageSize;
             at < qsizetype(block->ib + block->cb + kBlockTrailerUnicode.size); at += kPageSize)
          stashed.insert(at);
    // A null set turns stashing off in DropNodes and FreeBlocks.
    std::set<qsizetype>* stash = keepOldPages ? &stashed : nullptr;
    // Table rows go first, then node entries, then blocks. The first failure stops the chain and
    // leaves the file on disk as it was.
    if (!DropTableRows(file, db, folderNid, nids, why) || !DropNodes(file, db, nids, stash, why) ||
        !FreeBlocks(file, db, blocks, stash, why))
      return false;
  }
  // Rewrites the file in full and succeeds only when every byte is written.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return *why = "cannot write", false;
  return f.write(file) == file.size();
}

pst::PstMessage Message(const QString& subject, bool withAttachment) {
  pst::PstMessage message;
  message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
  message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
  message.properties.Set(pst::prop::kBody, pst::PropertyValue::String("Body of " + subject));
  message.properties.Set(pst::prop::kSenderName, pst::PropertyValue::String("Sender"));
  if (withAttachment) {
    pst::PstAttachment attachment;
    attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
    attachment.properties.Set(pst::prop::kAttachLongFilename,
                              pst::PropertyValue::String("data.bin"));
    // Attachment bytes end with the subject, so each attachment can be matched to its own message.
    attachment.data = QByteArray(20000, 'x') + subject.toUtf8();
    message.attachments.push_back(attachment);
  }
  return message;
}

}  // namespace

// Without the old index pages only the blocks are left, which libpff's recovery does not look
// at; with them, it finds the messages through their old index entries.
TEST(PstDeletedMessages, AdvancedScanRecoversEachDeletedMessageOnceAndWhatLibpffRecovers) {
  // Runs once with only the blocks left behind, and once with stashed copies of the old index
  // pages.
  for (const bool keepOldPages : {false, true}) {
    SCOPED_TRACE(keepOldPages ? "old index pages kept" : "blocks only");
    const QString dir = pelinor::test::SandboxDir() + "/deleted-messages";
    QDir().mkpath(dir);
    const QString path = dir + "/deleted.pst";
    // Clears the previous pass's file so the writer creates a fresh one.
    QFile::remove(path);

    QSet<QString> kept, deleted, withAttachment;
    uint32_t inbox = 0;
    std::set<uint32_t> gone;
    {
      pst::PstWriter writer;
      QString error;
      ASSERT_TRUE(writer.Create(path, "Deleted test", QString(), &error)) << error.toStdString();
      writer.SetSyncOnFlush(false);
      inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
      ASSERT_NE(inbox, 0u) << error.toStdString();
      for (int i = 0; i < 12; ++i) {
        // Of the twelve messages, i = 0, 3, 6 and 9 are kept and the other eight deleted. Even i
        // carry an attachment, so the deleted 2, 4, 8 and 10 have one.
        const bool remove = i % 3 != 0;
        const QString subject = QString(remove ? "Deleted %1" : "Kept %1").arg(i);
        uint32_t nid = 0;
        ASSERT_TRUE(writer.AppendMessage(inbox, Message(subject, i % 2 == 0), &error, &nid))
            << error.toStdString();
        (remove ? deleted : kept).insert(subject);
        if (i % 2 == 0) withAttachment.insert(subject);
        // The node id that AppendMessage reports is the one DeleteMessages removes.
        if (remove) gone.insert(nid);
      }
      ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
    }
    QString why;
    // Runs only after the writer has closed the file.
    ASSERT_TRUE(DeleteMessages(path, inbox, gone, keepOldPages, &why)) << why.toStdString();

    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(path);
    ASSERT_EQ(Engine().OpenPSTFile(path, QString(), 1), 1)
        << Engine().GetPSTErrorMessage().toStdString();
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
    HTREEITEM inboxItem = nullptr, recoveredItem = nullptr;
    for (auto it = folders.begin(); it != folders.end(); ++it) {
      // Folders are matched by the last segment of their path.
      if (it.key().section('/', -1) == "Inbox") inboxItem = it.value();
      if (it.key().section('/', -1) == "Recovered Items") recoveredItem = it.value();
    }
    ASSERT_NE(inboxItem, nullptr);
    ASSERT_NE(recoveredItem, nullptr) << QStringList(folders.keys()).join(" | ").toStdString();

    QSet<QString> listed;
    for (const auto& item : ListFolder(inboxItem)) listed.insert(item.subject);
    // The folder must list exactly the kept subjects.
    EXPECT_EQ(listed, kept) << "the folder still lists deleted messages";

    QStringList recovered;
    int attachmentsRecovered = 0;
    for (const auto& item : ListFolder(recoveredItem)) {
      EXPECT_TRUE(item.marked);
      EXPECT_FALSE(item.subject.isEmpty()) << "a blank row";
      recovered << item.subject;
      CQMMessageInfo info;
      Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, 1);
      ASSERT_NE(info.GetProperties(), nullptr);
      // Property 0x1000 is compared with the body text written for that subject.
      EXPECT_EQ(info.GetProperties()->GetString(0x1000), "Body of " + item.subject);
      // Each deleted message comes back with its own attachment (bytes, name and size) and none
      // comes back with another's.
      const int attachmentCount = info.GetAttachments() ? info.GetAttachments()->GetCount() : 0;
      EXPECT_EQ(attachmentCount, withAttachment.contains(item.subject) ? 1 : 0)
          << item.subject.toStdString();
      if (attachmentCount > 0) {
        ++attachmentsRecovered;
        CQMAttachmentInfo* attachment = info.GetAttachments()->m_pList->first();
        EXPECT_EQ(attachment->GetFileName(), "data.bin");
        // At least the written length, since the reported size may count more than the data.
        EXPECT_GE(attachment->GetSize(), uint32_t(20000 + item.subject.toUtf8().size()));
        const QString saved = Engine().SavePSTAttachment(dir, attachment);
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString();
        EXPECT_EQ(file.readAll(), QByteArray(20000, 'x') + item.subject.toUtf8());
        file.close();
        file.remove();
      }
      Engine().RelesePSTData(&info);
    }
    // A snapshot carries the recovered items' attachments (copied in and out in chunks).
    const QString snapshot = dir + "/deleted.svspt";
    ASSERT_TRUE(Engine().SavePSTSnapIn(path, snapshot)) << Engine().GetPSTErrorMessage().toStdString();
    Engine().ClosePSTFile(path);
    {
      ASSERT_EQ(Engine().LoadPSTSnapIn(snapshot), 1) << Engine().GetPSTErrorMessage().toStdString();
      FolderTree restoredTree;
      const HTREEITEM restoredPst = restoredTree.AddPst(path);
      Engine().FillAllPstFolderInTree(&restoredTree.tree, restoredPst, &restoredTree.status,
                                      &restoredTree.progress);
      HTREEITEM restored = nullptr;
      for (const auto& [folderPath, folder] : restoredTree.FolderPaths(restoredPst).asKeyValueRange())
        if (folderPath.section('/', -1) == "Recovered Items") restored = folder;
      ASSERT_NE(restored, nullptr);
      int attachments = 0;
      for (const auto& item : ListFolder(restored)) {
        CQMMessageInfo info;
        Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, 1);
        if (info.GetAttachments() && info.GetAttachments()->GetCount() > 0) {
          const QString saved = Engine().SavePSTAttachment(dir, info.GetAttachments()->m_pList->first());
          EXPECT_TRUE(Engine().GetPSTErrorMessage().isEmpty()) << Engine().GetPSTErrorMessage().toStdString();
          QFile file(saved);
          ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString();
          EXPECT_EQ(file.readAll(), QByteArray(20000, 'x') + item.subject.toUtf8());
          file.remove();
          ++attachments;
        }
        Engine().RelesePSTData(&info);
      }
      // The snapshot round trip must yield as many attachments as the direct read.
      EXPECT_EQ(attachments, attachmentsRecovered);
      Engine().ClosePSTFile(path);
    }
    // Checks that no subject is listed twice.
    QStringList unique = recovered;
    unique.removeDuplicates();
    EXPECT_EQ(unique.size(), recovered.size())
        << "listed twice: " << recovered.join(", ").toStdString();
    for (const QString& subject : deleted)
      EXPECT_TRUE(recovered.contains(subject)) << subject.toStdString();

    const ReferenceExport reference = RunReferenceExport(path, "recovered");
    ASSERT_TRUE(reference.ran) << "pffexport did not run";
    std::printf("%s: deleted %lld, recovered by the engine %lld, by pffexport -m recovered %lld\n",
                keepOldPages ? "old index pages kept" : "blocks only", qlonglong(deleted.size()),
                qlonglong(recovered.size()), qlonglong(reference.recoveredSubjects.size()));
    // Each subject pffexport reports must be among the engine's recovered or kept ones. Blank
    // subjects are skipped.
    for (const QString& subject : reference.recoveredSubjects)
      if (!subject.isEmpty())
        EXPECT_TRUE(recovered.contains(subject) || kept.contains(subject)) << subject.toStdString();
    // The engine must bring back at least as many messages as pffexport.
    EXPECT_GE(recovered.size(), reference.recoveredSubjects.size());
  }
}
