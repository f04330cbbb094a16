// Our reader against libpff's and libpst's export tools over every sample file: folders,
// items, subjects, bodies, recipients and attachment bytes.
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>

using namespace pstformat;
using namespace pstformat::test;

namespace {

// Our folder whose path ends with the given path (readpst starts below the IPM subtree).
const std::vector<ItemSummary>* FolderBySuffix(const FolderItems& ours, const QString& rel) {
  for (auto it = ours.begin(); it != ours.end(); ++it) {
    if (it.key().endsWith("/" + rel)) return &it.value();
  }
  return nullptr;
}

}  // namespace

TEST(PstFormatConformance, FoldersItemsAndContentMatchLibpffExport) {
  const QStringList files = SampleFiles();
  PELINOR_REQUIRE(!files.isEmpty(), "no sample PST files");
  int compared = 0, attachmentsCompared = 0, bodiesCompared = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    const OracleRun pff = RunPffExport(file);
    ASSERT_TRUE(pff.ran) << "pffexport did not run";
    FolderItems ours;
    QString reason;
    const bool opened = ReadWithLibrary(file, &ours, &reason);
    if (!pff.opened) {
      // What libpff refuses we may still read; a refusal must say why in one sentence.
      if (!opened) {
        EXPECT_FALSE(reason.isEmpty());
      }
      continue;
    }
    ASSERT_TRUE(opened) << reason.toStdString();
    {
      // A sound file reads through its index: every page and block checksum holds.
      MessageStore store;
      QString detail;
      ASSERT_TRUE(store.Open(file, &reason, &detail));
      store.FolderMessages(kNidRootFolder);
      const SalvageReport salvage = store.Nodes().Salvage();
      EXPECT_FALSE(salvage.nodeTreeDamaged);
      EXPECT_FALSE(salvage.blockTreeDamaged);
      EXPECT_TRUE(store.NamesReadable());
    }
    for (auto folder = pff.folders.begin(); folder != pff.folders.end(); ++folder) {
      SCOPED_TRACE(folder.key().toStdString());
      ASSERT_TRUE(ours.contains(folder.key()))
          << "folder missing: " << QStringList(ours.keys()).join(" | ").toStdString();
      const auto& mine = ours[folder.key()];
      // The tool skips item kinds it does not know (free/busy data) and writes nothing for
      // them, so at the end of a folder we may list more; every exported index must match.
      ASSERT_GE(mine.size(), folder.value().size());
      for (size_t i = 0; i < folder.value().size(); ++i) {
        SCOPED_TRACE(i);
        const ItemSummary& ref = folder.value()[i];
        if (ref.kind.isEmpty()) continue;  // an item the tool could not export
        if (ref.hasSubject && mine[i].subject != ref.subject) {
          EXPECT_EQ(mine[i].subjectWithoutPrefix, ref.subject);
        }
        // For meetings and appointments libpff lists attendees that the recipient table does
        // not hold; we give the table's rows, as readpst does.
        if (ref.recipients >= 0 && ref.kind == "Message") {
          EXPECT_EQ(mine[i].recipients, ref.recipients);
        }
        if (ref.attachments >= 0) {
          EXPECT_EQ(mine[i].attachments, ref.attachments);
        }
        if (!ref.body.isEmpty()) {
          EXPECT_EQ(NormalizedBody(mine[i].body), NormalizedBody(ref.body));
          ++bodiesCompared;
        }
        for (const QByteArray& data : ref.attachmentData) {
          bool found = false;
          for (const QByteArray& m : mine[i].attachmentData) found |= m == data;
          EXPECT_TRUE(found) << "attachment of " << data.size() << " bytes not read alike";
          ++attachmentsCompared;
        }
        ++compared;
      }
    }
    // Every folder we read, libpff exports too.
    for (auto it = ours.begin(); it != ours.end(); ++it)
      if (!it.key().isEmpty()) {
        EXPECT_TRUE(pff.folders.contains(it.key())) << it.key().toStdString();
      }
  }
  EXPECT_GT(compared, 50);
  EXPECT_GT(attachmentsCompared, 5);
  EXPECT_GT(bodiesCompared, 10);
}

// readpst writes only folders that hold items, and its top folder is the store's IPM subtree.
// Where it and libpff disagree on what an item is (readpst leaves out some item kinds), we
// follow libpff, which reads every row of the contents table; readpst must not find more.
TEST(PstFormatConformance, ItemCountsCoverReadpst) {
  const QStringList files = SampleFiles();
  PELINOR_REQUIRE(!files.isEmpty(), "no sample PST files");
  int compared = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    const OracleRun readpst = RunReadPst(file);
    ASSERT_TRUE(readpst.ran) << "readpst did not run";
    FolderItems ours;
    if (!ReadWithLibrary(file, &ours)) continue;
    for (auto folder = readpst.folders.begin(); folder != readpst.folders.end(); ++folder) {
      if (folder.key().isEmpty()) continue;
      SCOPED_TRACE(folder.key().toStdString());
      const auto* mine = FolderBySuffix(ours, folder.key());
      ASSERT_NE(mine, nullptr);
      EXPECT_GE(mine->size(), folder.value().size());
      compared += int(folder.value().size());
    }
  }
  EXPECT_GT(compared, 20);
}

// What a folder's list shows comes from its contents table: every cell must be the message's
// own value. Where a table holds a column of garbage (Outlook leaves some in offline files: cells
// naming the table's own structures), the column is set apart and nothing of it is shown.
TEST(PstFormatConformance, EveryContentsTableCellIsTheMessagesOwn) {
  const QStringList files = SampleFiles();
  PELINOR_REQUIRE(!files.isEmpty(), "no sample PST files");
  int compared = 0, setApart = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(QFileInfo(file).fileName().toStdString());
    MessageStore store;
    QString reason, detail;
    if (!store.Open(file, &reason, &detail)) continue;
    std::vector<uint32_t> folders = {kNidRootFolder};
    for (size_t f = 0; f < folders.size() && f < 1000; ++f) {
      for (uint32_t child : store.SubFolders(folders[f]))
        if (std::find(folders.begin(), folders.end(), child) == folders.end()) folders.push_back(child);
      TableContext table;
      if (!store.ContentsTable(folders[f], &table)) continue;
      setApart += int(table.UntrustedColumns().size());
      for (int row = 0; row < table.RowCount(); ++row) {
        const Message message = store.OpenMessage(table.RowId(row));
        if (!message.IsValid()) continue;
        for (const PropertyValue& cell : table.Row(store.Nodes(), row)) {
          const PropertyValue* own = message.Find(cell.id);
          // The size a table keeps is the server's count, which a later change of the message
          // does not always bring up to date.
          if (!own || own->type != cell.type || cell.id == 0x0E08) continue;
          ++compared;
          EXPECT_EQ(cell.data.toHex().toStdString(), own->data.toHex().toStdString())
              << store.FolderName(folders[f]).toStdString() << " row " << row << " property 0x"
              << QString::number((uint32_t(cell.id) << 16) | cell.type, 16).toStdString();
        }
      }
    }
  }
  EXPECT_GT(compared, 2000);
  EXPECT_GT(setApart, 0) << "no sample has a garbage column any more: the check proves nothing";
}
