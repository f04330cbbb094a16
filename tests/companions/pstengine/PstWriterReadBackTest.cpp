// Files made by our PST writer, read back through the engine as a user would see them.
#include "companions/pstformat/MessageStore.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/TableContext.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <map>
#include <set>

using namespace pstengine::test;
namespace pst = pelinor::pst;

namespace {

pst::PstMessage MakeMessage(const QString& subject, int recipients, int attachments, bool embedded) {
  pst::PstMessage message;
  message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
  message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
  message.properties.Set(pst::prop::kBody, pst::PropertyValue::String("Body of " + subject));
  message.properties.Set(pst::prop::kSenderName, pst::PropertyValue::String(QString::fromUtf8("Zoë Ångström")));
  message.properties.Set(pst::prop::kMessageDeliveryTime,
                         pst::PropertyValue::Time(QDateTime(QDate(2024, 5, 17), QTime(9, 30), Qt::UTC)));
  for (int i = 0; i < recipients; ++i) {
    pst::PstRecipient recipient;
    recipient.properties.Set(pst::prop::kRecipientType, pst::PropertyValue::Int32(1));
    recipient.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String(QString("Person %1").arg(i)));
    recipient.properties.Set(pst::prop::kAddressType, pst::PropertyValue::String("SMTP"));
    recipient.properties.Set(pst::prop::kEmailAddress,
                             pst::PropertyValue::String(QString("person%1@example.org").arg(i)));
    message.recipients.push_back(recipient);
  }
  for (int i = 0; i < attachments; ++i) {
    pst::PstAttachment attachment;
    attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
    attachment.properties.Set(pst::prop::kAttachLongFilename,
                              pst::PropertyValue::String(QString("file%1.txt").arg(i)));
    attachment.data = QByteArray(1000 + i, char('a' + i));
    message.attachments.push_back(attachment);
  }
  if (embedded) {
    pst::PstAttachment attachment;
    attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(5));
    attachment.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String("Inner"));
    attachment.embedded = std::make_shared<pst::PstMessage>(MakeMessage("Inner message", 1, 2, false));
    message.attachments.push_back(attachment);
  }
  return message;
}

struct Expected {
  int recipients = 0;
  int attachments = 0;
};

}  // namespace

// Written in two sessions: a new file, then the same file opened again and added to.
TEST(PstWriterReadBack, TheEngineListsAndFetchesWhatTheWriterWrote) {
  const QString dir = pelinor::test::SandboxDir() + "/writer-readback";
  QDir().mkpath(dir);
  const QString path = dir + "/written.pst";

  // Folder name -> subject -> what the message carries.
  std::map<QString, std::map<QString, Expected>> written;
  {
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QString::fromUtf8("Récupéré"), QString(), &error)) << error.toStdString();
    const auto inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    ASSERT_NE(inbox, 0u) << error.toStdString();
    for (int i = 0; i < 3; ++i) {
      const QString subject = QString::fromUtf8("Réunion n°%1 — ☃").arg(i);
      ASSERT_TRUE(writer.AppendMessage(inbox, MakeMessage(subject, i, i % 3, false), &error));
      written["Inbox"][subject] = {i, i % 3};
    }
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  {
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Open(path, QString(), &error)) << error.toStdString();
    const auto inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    const auto nested = writer.GetOrCreateFolderPath({"Inbox", QString::fromUtf8("Année 2024")}, {"IPF.Note", "IPF.Note"}, &error);
    ASSERT_NE(inbox, 0u) << error.toStdString();
    ASSERT_NE(nested, 0u) << error.toStdString();
    for (int i = 3; i < 5; ++i) {
      const QString subject = QString::fromUtf8("Réunion n°%1 — ☃").arg(i);
      ASSERT_TRUE(writer.AppendMessage(inbox, MakeMessage(subject, i, i % 3, false), &error));
      written["Inbox"][subject] = {i, i % 3};
    }
    ASSERT_TRUE(writer.AppendMessage(nested, MakeMessage("With embedded", 2, 1, true), &error));
    written[QString::fromUtf8("Année 2024")]["With embedded"] = {2, 2};
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }

  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  ASSERT_EQ(Engine().OpenPSTFile(path, QString(), 0), 1) << Engine().GetPSTErrorMessage().toStdString();
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  const QMap<QString, HTREEITEM> folders = tree.FolderPaths(pstItem);

  for (const auto& [folderName, messages] : written) {
    SCOPED_TRACE(folderName.toStdString());
    HTREEITEM folder = nullptr;
    for (auto it = folders.begin(); it != folders.end(); ++it)
      if (it.key().section('/', -1) == folderName) folder = it.value();
    ASSERT_NE(folder, nullptr) << QStringList(folders.keys()).join(" | ").toStdString();

    const auto items = ListFolder(folder);
    ASSERT_EQ(items.size(), messages.size());
    for (const auto& item : items) {
      SCOPED_TRACE(item.subject.toStdString());
      CQMMessageInfo info;
      Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, item.marked ? 1 : 0);
      ASSERT_NE(info.GetProperties(), nullptr);
      const QString subject = info.GetProperties()->GetString(0x0037);
      ASSERT_EQ(messages.count(subject), 1u) << subject.toStdString();
      EXPECT_EQ(item.subject, subject);
      EXPECT_EQ(item.sender, QString::fromUtf8("Zoë Ångström")) << "the listed header has no sender";
      const Expected& expected = messages.at(subject);
      EXPECT_EQ(info.GetRecipients() ? int(info.GetRecipients()->GetCount()) : 0, expected.recipients);
      EXPECT_EQ(info.GetAttachments() ? int(info.GetAttachments()->GetCount()) : 0, expected.attachments);
      EXPECT_EQ(info.GetProperties()->GetString(0x1000), "Body of " + subject);
      // Data of an attachment of an embedded message is found again in the file when saved.
      for (CQMAttachmentInfo* attachment : *info.GetAttachments()->m_pList) {
        if (!attachment->IsEmbeddedMessage()) continue;
        CQMMessageInfo inner;
        ASSERT_EQ(Engine().GetPSTEmbededAttachmentInfo(attachment, &inner), 1);
        ASSERT_TRUE(inner.GetAttachments() && inner.GetAttachments()->GetCount() == 2);
        const QString saved = Engine().SavePSTAttachment(dir, inner.GetAttachments()->GetAt(1));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << saved.toStdString();
        EXPECT_EQ(file.readAll(), QByteArray(1001, 'b'));
        Engine().RelesePSTData(&inner);
      }
      Engine().RelesePSTData(&info);
    }
  }
  Engine().ClosePSTFile(path);
}

// A folder's table of many rows is read where the file holds it (our writer stores blocks as
// they are): each of its rows gives the message it names, and the table reads the same after its
// file is closed, as a listing that outlives a reopen of the file needs.
TEST(PstWriterReadBack, AContentsTableOfManyBlocksReadsInPlaceAndAfterItsFileIsClosed) {
  const QString dir = pelinor::test::SandboxDir() + "/table-in-place";
  QDir().mkpath(dir);
  const QString path = dir + "/many.pst";
  constexpr int kMessages = 600;  // a row matrix of several blocks
  {
    pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, "Many", QString(), &error)) << error.toStdString();
    const auto inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
    ASSERT_NE(inbox, 0u) << error.toStdString();
    for (int i = 0; i < kMessages; ++i)
      ASSERT_TRUE(writer.AppendMessage(inbox, MakeMessage(QString("Row %1").arg(i), 0, 0, false), &error));
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }
  pstformat::MessageStore store;
  QString reason, detail;
  ASSERT_TRUE(store.Open(path, &reason, &detail)) << detail.toStdString();
  // The folder of the messages, found by its table.
  pstformat::TableContext table;
  std::vector<uint32_t> folders{pstformat::kNidRootFolder};
  bool found = false;
  for (size_t f = 0; f < folders.size() && !found; ++f) {
    for (uint32_t child : store.SubFolders(folders[f])) folders.push_back(child);
    found = store.ContentsTable(folders[f], &table) && table.RowCount() == kMessages;
  }
  ASSERT_TRUE(found);
  const auto rows = [&] {
    std::vector<std::pair<uint32_t, QString>> read;
    for (int r = 0; r < table.RowCount(); ++r) {
      pstformat::PropertyValue subject;
      read.emplace_back(table.RowId(r), table.Cell(store.Nodes(), r, 0x0037, &subject)
                                            ? pstformat::PropertyString(&subject)
                                            : QString());
    }
    return read;
  };
  const auto open = rows();
  std::set<QString> subjects;
  for (const auto& [nid, subject] : open) {
    const pstformat::Message message = store.OpenMessage(nid);
    ASSERT_TRUE(message.IsValid()) << nid;
    EXPECT_EQ(pstformat::PropertyString(message.Find(0x0037)), subject);
    subjects.insert(subject);
  }
  EXPECT_EQ(subjects.size(), size_t(kMessages));
  store.Close();
  EXPECT_EQ(rows(), open);
}
