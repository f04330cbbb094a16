// The engine against libpff's own export tool, over every sample file.
#include "tests/companions/pstengine/EngineTestSupport.h"

#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSet>

using namespace pstengine::test;

namespace {

// The export tool names folders after the file's names, with these characters replaced.
QString ExportName(QString path) {
  for (QChar c : QStringLiteral("\\:*?\"<>|~")) path.replace(c, '_');
  return path;
}

int AttachmentsOf(const MessageCollector::Item& item) {
  CQMMessageInfo info;
  Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info,
                                    item.marked ? 1 : 0);
  const int count = info.GetAttachments() ? info.GetAttachments()->GetCount() : -1;
  Engine().RelesePSTData(&info);
  return count;
}

}  // namespace

TEST(PstEngineConformance, FoldersItemsAndAttachmentsMatchTheReferenceExport) {
  PELINOR_REQUIRE_FIXTURES();
  const QStringList files = AllSampleFiles();
  ASSERT_FALSE(files.isEmpty());
  int comparedInAll = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const ReferenceExport reference = RunReferenceExport(file, "items");
    ASSERT_TRUE(reference.ran) << "pffexport did not run";
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(file);
    const BYTE opened = Engine().OpenPSTFile(file, QString(), 0);
    if (!reference.opened) {
      // What libpff cannot open fails with its reasons, never a crash.
      EXPECT_EQ(opened, 0);
      EXPECT_FALSE(Engine().GetPSTErrorMessage().isEmpty());
      EXPECT_TRUE(Engine().m_strSelectedPST.isEmpty());
      Engine().ClosePSTFile(file);
      continue;
    }
    ASSERT_EQ(opened, 1) << Engine().GetPSTErrorMessage().toStdString();
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);
    QMap<QString, HTREEITEM> byExportName;
    for (auto it = folders.begin(); it != folders.end(); ++it)
      byExportName.insert(ExportName(it.key()), it.value());

    int compared = 0;
    for (auto it = reference.folders.begin(); it != reference.folders.end(); ++it) {
      SCOPED_TRACE(it.key().toStdString());
      ASSERT_TRUE(byExportName.contains(it.key()))
          << "folder missing in the engine's tree: "
          << QStringList(byExportName.keys()).join(" | ").toStdString()
          << Engine().GetPSTErrorMessage().toStdString();
      const auto items = ListFolder(byExportName.value(it.key()));
      for (auto item = it.value().begin(); item != it.value().end(); ++item) {
        ASSERT_LT(item.key(), int(items.size()));
        EXPECT_FALSE(items[size_t(item.key())].marked);
        const int attachments = AttachmentsOf(items[size_t(item.key())]);
        EXPECT_GE(attachments, 0) << "item " << item.key() << " cannot be fetched";
        if (item.value() >= 0) {
          EXPECT_EQ(attachments, item.value()) << "item " << item.key();
        }
        ++compared;
      }
    }
    // The tool exports every folder below the root; the engine shows no folder it does not.
    EXPECT_EQ(folders.size(), reference.folders.size() + (reference.folders.contains("") ? 0 : 1));
    int exported = 0;
    for (const auto& items : reference.folders) exported += int(items.size());
    EXPECT_EQ(compared, exported);
    comparedInAll += compared;
    Engine().ClosePSTFile(file);
  }
  EXPECT_GT(comparedInAll, 0) << "no item was compared";
}

TEST(PstEngineConformance, AdvancedScanListsTheRecoveredItemsAsMarked) {
  PELINOR_REQUIRE_FIXTURES();
  const QStringList files = AllSampleFiles();
  ASSERT_FALSE(files.isEmpty());
  int openedByTheTool = 0;
  int compared = 0;
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    const ReferenceExport reference = RunReferenceExport(file, "recovered");
    ASSERT_TRUE(reference.ran) << "pffexport did not run";
    openedByTheTool += reference.opened ? 1 : 0;
    if (!reference.opened) continue;
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(file);
    ASSERT_EQ(Engine().OpenPSTFile(file, QString(), 1), 1);
    MessageCollector progress;
    Engine().SetPSTParentGUI(HWND(), progress.GetSafeHwnd());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    EXPECT_EQ(progress.progress, (std::vector<WPARAM>{PST_PROGRESS_RECOVERY_BEGIN,
                                                      PST_PROGRESS_RECOVERY_END}));

    const HTREEITEM root = tree.tree.GetChildItem(pstItem);
    for (const auto& [folderName, expected] :
         {std::pair{QStringLiteral("Recovered Items"), reference.recovered},
          std::pair{QStringLiteral("Orphan Items"), reference.orphans}}) {
      SCOPED_TRACE(folderName.toStdString());
      const HTREEITEM folder = tree.FindChild(root, folderName);
      if (expected.isEmpty()) continue;
      ASSERT_NE(folder, nullptr);
      const quintptr data = tree.tree.GetItemData(folder);
      EXPECT_NE(data, 0u);
      EXPECT_NE(data, 12u);
      EXPECT_NE(data, 13u);
      QMap<int, MessageCollector::Item> listed;
      for (const auto& item : ListFolder(folder)) {
        EXPECT_TRUE(item.marked);
        listed.insert(int(item.locator3 & 0xFFFFFFFF), item);
      }
      for (auto it = expected.begin(); it != expected.end(); ++it) {
        ASSERT_TRUE(listed.contains(it.key())) << "recovered item " << it.key() << " not listed";
        // The tool leaves out attachments it cannot read; the engine still names them.
        EXPECT_GE(AttachmentsOf(listed.value(it.key())), it.value()) << "item " << it.key();
        ++compared;
      }
    }
    Engine().ClosePSTFile(file);
  }
  EXPECT_GT(openedByTheTool, 0) << "the tool opened no sample file";
  EXPECT_GT(compared, 0) << "no recovered item was compared";
}
