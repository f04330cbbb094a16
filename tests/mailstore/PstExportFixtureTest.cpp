// Every message of the sample files, fetched through the engine and made a mail item by the
// mail library, copied into a new PST through the PST session, and read back by libpff.

#include "engine/MailLibrary.h"
#include "mailstore/PstTargetSession.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/mailstore/MailStoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

using namespace pstengine::test;
namespace readback = pelinor::pst::readback;

namespace {

// Separator that GetOrCreateTargetFolder expects between levels, and also at the end of a path.
// For example, "Inbox/Old" becomes "Inbox" + T + "Old" + T.
const QString T = QStringLiteral("<<QvFolderTag>>");

// Records what the source message reported. The entries are compared, by position, with the
// messages read back from the same folder of the written file.
struct ExpectedItem {
  QString subject;
  int recipients = 0;
  int attachments = 0;
  QList<qint64> fileSizes;  // of the attachments that are files, sorted
};

// The subject as the written file holds it (no control characters).
QString Clean(QString text) {
  // Drops every code unit below 0x20, so "A\tB" becomes "AB". Both the expected subject and the
  // written subject pass through this function.
  text.removeIf([](QChar c) { return c.unicode() < 0x20; });
  return text;
}

const readback::Folder* FindFolder(const readback::Folder& top, const QStringList& names) {
  const readback::Folder* folder = &top;
  // After one level is missing, the result stays null for the rest of the walk; an empty list of
  // names returns top itself.
  for (const QString& name : names) folder = folder ? folder->Sub(name) : nullptr;
  return folder;
}

class PstExportFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    mailstore::test::ResetStandIn();
    QString error;
    // The PST session must report 1; any other value stops the test and prints the error text.
    ASSERT_EQ(m_mail.OpenPSTSession(error), 1) << error.toStdString();
    // Embedded messages are handed to this fixture's saver. TearDown unregisters it, because the
    // saver is destroyed together with the fixture.
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);
  }
  void TearDown() override { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }

  CMailLibrary m_mail{QCoreApplication::applicationDirPath() + "/mailbridge.so"};
  // The saver is built from m_mail, so m_mail has to be declared first; members are constructed in
  // declaration order.
  CMailItemFileSaver m_saver{m_mail};
  QTemporaryDir m_out;
};

TEST_F(PstExportFixtureTest, EverySampleMessageArrivesInItsFolder) {
  CPstTargetSession session;
  QString error;
  ASSERT_TRUE(session.OpenSession(error, HWND())) << error.toStdString();
  int exported = 0;
  for (const QString& pst : AllSampleFiles()) {
    SCOPED_TRACE(QFileInfo(pst).fileName().toStdString());
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(pst);
    // Samples the engine cannot open are skipped without any check, so exported counts only the
    // files that did open.
    if (Engine().OpenPSTFile(pst, QString(), 0) != 1) continue;
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const QString target = m_out.filePath(QFileInfo(pst).completeBaseName() + ".pst");
    // Closing first gives each sample a target file of its own.
    session.ClosePst();
    ASSERT_TRUE(session.OpenTargetPst(target, "Export", error, QString())) << error.toStdString();

    std::map<QString, std::vector<ExpectedItem>> expected;
    const auto folders = tree.FolderPaths(pstItem);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      if (folder.key().isEmpty()) continue;  // the store's item is no folder of its own
      const std::vector<MessageCollector::Item> headers = ListFolder(folder.value());
      // Empty folders are never created in the target. Because of that, expected gets keys only
      // for folders that held messages, and only those folders are checked later.
      if (headers.empty()) continue;
      const QString path = folder.key().split('/').join(T) + T;
      ASSERT_TRUE(session.GetOrCreateTargetFolder(path, QString(), error)) << error.toStdString();
      const QString base = m_out.filePath("att");
      for (const MessageCollector::Item& header : headers) {
        CQMMessageInfo info;
        Engine().GetPSTMessageInformation(header.locator3, header.locator1, header.locator2, &info,
                                          header.marked ? 1 : 0);
        Engine().MapPSTNamedProperty(&info);
        // A message with no properties is released and skipped; it never enters expected.
        if (!info.GetProperties()) {
          Engine().RelesePSTData(&info);
          continue;
        }
        ExpectedItem e;
        e.subject = Clean(info.GetProperties()->GetString(0x0037));
        if (const CQMRecipientList* recipients = info.GetRecipients()) e.recipients = recipients->GetCount();
        QDir().mkpath(base);
        if (CQMAttachmentList* attachments = info.GetAttachments())
          for (int i = 0; i < attachments->GetCount(); ++i) {
            // The saved path is stored on the attachment itself before CreateMailInPST builds the
            // item. An attachment whose save produced no file is left out of both counts.
            attachments->GetAt(i)->m_strFile = Engine().SavePSTAttachment(base, attachments->GetAt(i));
            const QFileInfo file(attachments->GetAt(i)->m_strFile);
            if (!file.isFile()) continue;
            ++e.attachments;
            if (!attachments->GetAt(i)->IsEmbeddedMessage()) e.fileSizes << file.size();
          }
        // Sorting makes the size comparison independent of attachment order, because the read-back
        // sizes are sorted the same way.
        std::sort(e.fileSizes.begin(), e.fileSizes.end());
        DispatchDriver item;
        QString itemError;
        const BYTE built = m_mail.CreateMailInPST(&item, &info, itemError, 0);
        // The engine data is released before the assertion, so a failed build still frees it.
        Engine().RelesePSTData(&info);
        ASSERT_EQ(built, 1) << itemError.toStdString();
        CTargetStoreEngine writer;
        // A failed copy does not stop the run. Its ExpectedItem is still recorded, so the loss
        // later shows up as a count mismatch in that folder.
        EXPECT_TRUE(writer.CopyItemToFolder(QString(), item, session.m_engine.m_targetFolder, itemError))
            << e.subject.toStdString() << ": " << itemError.toStdString();
        m_mail.ReleaseRedemptionPointer(&item);
        expected[folder.key()].push_back(e);
        ++exported;
      }
      // The session's target folder is cleared before the next folder path is looked up or
      // created.
      session.DropTargetFolder();
    }
    Engine().ClosePSTFile(pst);
    session.ClosePst();

    // The file is read only after ClosePst, so the read sees everything the session wrote.
    const readback::Store store = readback::Read(target);
    ASSERT_TRUE(store.ok) << store.error.toStdString();
    EXPECT_FALSE(store.corrupted);
    const readback::Folder* top = store.root.Sub("Top of Personal Folders");
    ASSERT_TRUE(top);
    for (const auto& [path, items] : expected) {
      SCOPED_TRACE(path.toStdString());
      const readback::Folder* folder = FindFolder(*top, path.split('/'));
      ASSERT_TRUE(folder);
      // Messages are matched by index, so the written order must equal the export order.
      ASSERT_EQ(folder->messages.size(), items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        const readback::Item& written = folder->messages[i];
        EXPECT_EQ(Clean(written.String(0x0037)), items[i].subject);
        EXPECT_EQ(static_cast<int>(written.recipients.size()), items[i].recipients) << items[i].subject.toStdString();
        EXPECT_EQ(static_cast<int>(written.attachments.size()), items[i].attachments) << items[i].subject.toStdString();
        QList<qint64> sizes;
        for (const auto& attachment : written.attachments)
          if (attachment.type == 'd') sizes << attachment.data.size();
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, items[i].fileSizes) << items[i].subject.toStdString();
      }
    }
  }
  // This guards against a run where every sample was skipped and the test passed without checking
  // anything.
  EXPECT_GT(exported, 0);
  std::cout << "exported " << exported << " items\n";
  session.CloseAll();
}

}  // namespace
