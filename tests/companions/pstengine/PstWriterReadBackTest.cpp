// Files made by our PST writer, read back through the engine as a user would see them.
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/MessageStore.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/TableContext.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>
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

namespace {

// A file of one folder of that many messages ("Row 0", ...), none with recipients or attachments.
void WriteRows(const QString& path, int messages) {
  pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, "Many", QString(), &error)) << error.toStdString();
  const auto inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
  ASSERT_NE(inbox, 0u) << error.toStdString();
  for (int i = 0; i < messages; ++i)
    ASSERT_TRUE(writer.AppendMessage(inbox, MakeMessage(QString("Row %1").arg(i), 0, 0, false), &error));
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// The folder whose contents table has that many rows, loaded into table; 0 where none has.
uint32_t FolderOfRows(pstformat::MessageStore& store, int rows, pstformat::TableContext* table) {
  std::vector<uint32_t> folders{pstformat::kNidRootFolder};
  for (size_t f = 0; f < folders.size(); ++f) {
    for (uint32_t child : store.SubFolders(folders[f])) folders.push_back(child);
    if (store.ContentsTable(folders[f], table) && table->RowCount() == rows) return folders[f];
  }
  return 0;
}

// Each row of the table: the message it names and its subject.
std::vector<std::pair<uint32_t, QString>> RowsOf(pstformat::MessageStore& store, const pstformat::TableContext& table) {
  std::vector<std::pair<uint32_t, QString>> read;
  for (int r = 0; r < table.RowCount(); ++r) {
    pstformat::PropertyValue subject;
    read.emplace_back(table.RowId(r), table.Cell(store.Nodes(), r, 0x0037, &subject) ? pstformat::PropertyString(&subject)
                                                                                      : QString());
  }
  return read;
}

// Whether each row gives the subject of the message it names, and the rows name every message once.
void ExpectEachMessageOnce(pstformat::MessageStore& store, const std::vector<std::pair<uint32_t, QString>>& rows,
                           int messages) {
  std::set<QString> subjects;
  for (const auto& [nid, subject] : rows) {
    const pstformat::Message message = store.OpenMessage(nid);
    ASSERT_TRUE(message.IsValid()) << nid;
    EXPECT_EQ(pstformat::PropertyString(message.Find(0x0037)), subject);
    subjects.insert(subject);
  }
  EXPECT_EQ(subjects.size(), size_t(messages));
}

}  // namespace

// A folder's table of many rows is read where the file holds it (our writer stores blocks as
// they are): each of its rows gives the message it names, and the table reads the same after its
// file is closed, as a listing that outlives a reopen of the file needs.
TEST(PstWriterReadBack, AContentsTableOfManyBlocksReadsInPlaceAndAfterItsFileIsClosed) {
  const QString dir = pelinor::test::SandboxDir() + "/table-in-place";
  QDir().mkpath(dir);
  const QString path = dir + "/many.pst";
  constexpr int kMessages = 600;  // a row matrix of several blocks
  ASSERT_NO_FATAL_FAILURE(WriteRows(path, kMessages));
  pstformat::MessageStore store;
  QString reason, detail;
  ASSERT_TRUE(store.Open(path, &reason, &detail)) << detail.toStdString();
  pstformat::TableContext table;
  ASSERT_NE(FolderOfRows(store, kMessages, &table), 0u);
  const auto open = RowsOf(store, table);
  ExpectEachMessageOnce(store, open, kMessages);
  store.Close();
  EXPECT_EQ(RowsOf(store, table), open);
}

// A row matrix whose blocks hold different numbers of rows (its last, short block named first
// by a damaged data tree): rows are found block by block, each read once and whole.
TEST(PstWriterReadBack, ARowMatrixOfBlocksOfDifferentSizesGivesEachRowOnce) {
  const QString dir = pelinor::test::SandboxDir() + "/uneven-matrix";
  QDir().mkpath(dir);
  const QString path = dir + "/uneven.pst";
  constexpr int kMessages = 600;
  ASSERT_NO_FATAL_FAILURE(WriteRows(path, kMessages));
  pstformat::BlockEntry tree;
  {
    pstformat::MessageStore store;
    QString reason, detail;
    ASSERT_TRUE(store.Open(path, &reason, &detail)) << detail.toStdString();
    pstformat::TableContext table;
    const uint32_t folder = FolderOfRows(store, kMessages, &table);
    ASSERT_NE(folder, 0u);
    pstformat::NodeDatabase& db = store.Nodes();
    const auto node = db.FindNode(pstformat::NidWithType(folder, pstformat::kNidTypeContentsTable));
    ASSERT_TRUE(node.has_value());
    // The matrix is the table's only subnode of more than one block.
    for (const auto& [nid, sub] : db.Subnodes(node->bidSub))
      if (sub.bidData & 2) tree = db.FindBlock(sub.bidData).value_or(tree);
    ASSERT_NE(tree.cb, 0u);
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  file.close();
  // The data tree (type, level, count, total size, then the blocks' ids) names its last block
  // first; its trailer is sealed again.
  char* block = bytes.data() + tree.ib;
  const int count = qFromLittleEndian<uint16_t>(block + 2);
  ASSERT_GE(count, 2);
  const uint64_t first = qFromLittleEndian<uint64_t>(block + 8), last = qFromLittleEndian<uint64_t>(block + 8 * count);
  qToLittleEndian<uint64_t>(last, block + 8);
  qToLittleEndian<uint64_t>(first, block + 8 * count);
  constexpr int kTrailer = pstformat::kBlockTrailerUnicode.size;
  const qsizetype trailer = qsizetype(tree.ib) +
                            (tree.cb + kTrailer + pstformat::kBlockAlign - 1) / pstformat::kBlockAlign * pstformat::kBlockAlign - kTrailer;
  qToLittleEndian<uint32_t>(pstformat::FormatCrc(block, tree.cb), bytes.data() + trailer + 4);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();

  pstformat::MessageStore store;
  QString reason, detail;
  ASSERT_TRUE(store.Open(path, &reason, &detail)) << detail.toStdString();
  pstformat::TableContext table;
  ASSERT_NE(FolderOfRows(store, kMessages, &table), 0u);
  ExpectEachMessageOnce(store, RowsOf(store, table), kMessages);
}
