// The attachment tab against the real engine and a sample file: the row's attachment is
// fetched again, saved and opened through the engine.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>

#include "browse/preview/AttachmentSource.h"
#include "browse/preview/DlgPriviewAttachment.h"
#include "browse/preview/QMPriviewAttach.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

using namespace pstengine::test;

// Opens a sample PST through the loaded engine, fills a folder tree with its folders, and scans
// the folder listings for the first message whose record has at least one attachment. That
// message's locators become the selected row of an EngineAttachmentSource, and the attachment page
// is filled from one record fetched through it. The first grid row is then saved into a temporary
// folder and opened, both through the scripted UI hooks. The checks compare the saved file with
// the grid's name and listed size, and require that it has no execute bits and that the opened
// file matches its size.
TEST(AttachmentTabEngine, SavesAndOpensTheSampleMessagesAttachment) {
  PELINOR_REQUIRE_FIXTURES();
  const QString pst = pelinor::test::FixturePst(QStringLiteral("pstsdk-sample1.pst"));
  ASSERT_TRUE(Engine().IsLoaded()) << Engine().m_strLoadError.toStdString();
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(pst);
  // The open must return 1, and it has to come before the folder fill, which reads from this open
  // file.
  ASSERT_EQ(Engine().OpenPSTFile(pst, QString(), 0), 1);
  Engine().SetPSTParentGUI(HWND(), HWND());
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);

  // The first message with an attachment stands for the item list's selected row.
  SelectedItemLocators selected;
  bool found = false;
  for (HTREEITEM folder : tree.FolderPaths(pstItem)) {
    for (const MessageCollector::Item& item : ListFolder(folder)) {
      CQMMessageInfo info;
      // Each candidate is loaded with its marked flag passed as 1 or 0 and released right after
      // the check, so only its locators outlive the loop.
      Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, item.marked ? 1 : 0);
      const bool hasAttachment = info.GetAttachments() && info.GetAttachments()->GetCount() > 0;
      Engine().RelesePSTData(&info);
      if (!hasAttachment) continue;
      // The locators are stored in the order 1, 2, 3 and then the flag, which is not the argument
      // order of GetPSTMessageInformation above.
      selected = {item.locator1, item.locator2, item.locator3, std::uint8_t(item.marked ? 1 : 0)};
      found = true;
      break;
    }
    if (found) break;
  }
  ASSERT_TRUE(found);

  // Both callbacks run on demand; the row callback always succeeds and hands back the message
  // found above.
  EngineAttachmentSource source([] { return &Engine(); },
                                [&](SelectedItemLocators& row) { row = selected; return true; });
  CDlgPriviewAttachment page;
  page.Grid()->SetAttachmentSource(&source);
  {
    // This record is released once the grid is filled, so the save and open below work only
    // through what the source fetches again.
    std::unique_ptr<CQMMessageInfo> record = source.FetchSelectedMessage();
    ASSERT_TRUE(record);
    page.FillAttachments(record.get());
    source.ReleaseMessage(record.get());
  }
  ASSERT_GE(page.Grid()->GetRowCount(), 1);
  const QString name = page.Grid()->Rows().item(0, 1)->text();
  const qint64 size = page.Grid()->Rows().item(0, 3)->text().toLongLong();
  EXPECT_FALSE(name.isEmpty());

  auto& hooks = pelinor::test::TestUiHooks();
  QTemporaryDir target;
  page.Grid()->selectRow(0);
  hooks.QueueFolder(target.path());
  page.Grid()->SaveSelectedAttachments();
  ASSERT_EQ(hooks.MessageTexts().size(), 1);
  EXPECT_TRUE(hooks.MessageTexts()[0].startsWith(QStringLiteral("1 attachment(s) saved"))) << hooks.MessageTexts()[0].toStdString();
  const QFileInfoList files = QDir(target.path()).entryInfoList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(files[0].fileName(), name);
  EXPECT_GT(files[0].size(), 0);
  // The listed size is an upper bound only when it is positive; with a listed size of 0 the file
  // is compared with itself, so the check always passes.
  EXPECT_LE(files[0].size(), size > 0 ? size : files[0].size());
  EXPECT_FALSE(files[0].permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));

  page.Grid()->OpenSelectedAttachment();
  ASSERT_EQ(hooks.ShellOpened().size(), 1);
  const QFileInfo opened(hooks.ShellOpened()[0]);
  EXPECT_TRUE(opened.isFile());
  EXPECT_EQ(opened.size(), files[0].size());

  Engine().ClosePSTFile(pst);
}
