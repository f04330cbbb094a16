// Files that change under the program or carry hostile values: a PST cut short while it is open
// fails the reads of what it no longer holds and nothing else, and an attachment name with a NUL
// in it keeps what follows the NUL.
#include "tests/companions/pstengine/EngineTestSupport.h"

#include "companions/pstengine/SnapshotFile.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/NodeDatabase.h"
#include "engine/records/QMRecords.h"
#include "tests/support/LostParts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

using namespace pstengine::test;
namespace pst = pelinor::pst;

namespace {

pst::PstMessage Mail(const QString& subject, const QString& body) {
  pst::PstMessage message;
  message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
  message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
  message.properties.Set(pst::prop::kBody, pst::PropertyValue::String(body));
  return message;
}

bool WriteMails(const QString& path, const std::vector<pst::PstMessage>& messages) {
  pst::PstWriter writer;
  QString error;
  if (!writer.Create(path, "Crafted", QString(), &error)) return false;
  writer.SetSyncOnFlush(false);
  const uint32_t folder = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, &error);
  for (const pst::PstMessage& m : messages)
    if (!folder || !writer.AppendMessage(folder, m, &error)) return false;
  return writer.Close(&error);
}

// A file opened as the program opens it, its folder tree filled.
struct OpenFile {
  explicit OpenFile(const QString& p) : path(p) {
    pstItem = tree.AddPst(path);
    opened = Engine().OpenPSTFile(path, QString(), 0) == 1;
    if (opened) Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  }
  ~OpenFile() { Engine().ClosePSTFile(path); }
  std::vector<MessageCollector::Item> Inbox() const { return ListFolder(tree.FolderPaths(pstItem).value("Inbox")); }
  QString path;
  FolderTree tree;
  HTREEITEM pstItem = nullptr;
  bool opened = false;
};

// The items whose record comes with their whole body.
int WholeItems(const std::vector<MessageCollector::Item>& items, const QString& body, QStringList* errors) {
  int whole = 0;
  for (const auto& item : items) {
    CQMMessageInfo info;
    Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, 0);
    if (info.GetProperties() && info.GetProperties()->GetString(0x1000) == body)
      ++whole;
    else if (errors)
      *errors << Engine().GetPSTErrorMessage();
    Engine().RelesePSTData(&info);
  }
  return whole;
}

// Reads the record of the file's one mail in its Inbox as the program reads it; false when the Inbox
// does not hold one mail or its record has no properties.
bool ReadOnlyMail(const OpenFile& file, CQMMessageInfo* info) {
  const auto items = file.Inbox();
  if (items.size() != 1) return false;
  Engine().GetPSTMessageInformation(items[0].locator3, items[0].locator1, items[0].locator2, info, 0);
  return info->GetProperties() != nullptr;
}

}  // namespace

// The file is cut to a tenth while open, as a pulled stick or a share that goes away leaves it:
// the program goes on, each read of what is gone fails with a sentence (a listing of the folder
// too), and another open file still reads whole.
TEST(CraftedFiles, APstCutShortWhileOpenFailsItsReadsAndNothingElse) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/shrink-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  QString body;
  for (int i = 0; body.size() < 20000; ++i) body += QStringLiteral("line %1 of a long body\n").arg(i);
  std::vector<pst::PstMessage> mails;
  for (int i = 0; i < 200; ++i) mails.push_back(Mail(QStringLiteral("Mail %1").arg(i), body));
  const QString shrinking = dir.filePath("shrinking.pst"), other = dir.filePath("other.pst");
  ASSERT_TRUE(WriteMails(shrinking, mails));
  ASSERT_TRUE(WriteMails(other, {mails.begin(), mails.begin() + 20}));

  OpenFile cut(shrinking), sound(other);
  ASSERT_TRUE(cut.opened && sound.opened);
  const auto items = cut.Inbox();
  ASSERT_EQ(items.size(), 200u);
  ASSERT_EQ(WholeItems({items.begin(), items.begin() + 1}, body, nullptr), 1);

  QFile file(shrinking);
  const qint64 size = file.size();
  ASSERT_TRUE(file.resize(size / 10));
  QStringList errors;
  const int whole = WholeItems(items, body, &errors);
  EXPECT_LT(whole, 100);
  ASSERT_FALSE(errors.isEmpty());
  for (const QString& e : errors) EXPECT_FALSE(e.isEmpty());
  // Listing the folder again neither ends the program nor passes over what is gone without a
  // word: a listing short of the folder's items says the folder could not be read whole.
  MessageCollector listed;
  Engine().SetPSTParentGUI(listed.GetSafeHwnd(), HWND());
  QString failure;
  Engine().GetAllPSTItemFromFolder(cut.tree.FolderPaths(cut.pstItem).value("Inbox"), nullptr, &failure);
  EXPECT_LT(listed.items.size(), 200u);
  EXPECT_FALSE(failure.isEmpty());
  const auto others = sound.Inbox();
  EXPECT_EQ(WholeItems(others, body, nullptr), 20);
}

// An attachment named "a" NUL "b.exe" is saved with its extension, and keeps it in the mail that
// a save or an export writes: the NUL goes, not what follows.
TEST(CraftedFiles, AnAttachmentNameKeepsWhatFollowsANul) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/nul-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  pst::PstMessage mail = Mail("Name with a NUL", "body");
  pst::PstAttachment attachment;
  attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
  attachment.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(QString("a") + QChar(0) + "b.exe"));
  attachment.data = "MZ";
  mail.attachments.push_back(attachment);
  const QString path = dir.filePath("nul.pst");
  ASSERT_TRUE(WriteMails(path, {mail}));
  OpenFile file(path);
  ASSERT_TRUE(file.opened);
  const auto items = file.Inbox();
  ASSERT_EQ(items.size(), 1u);
  CQMMessageInfo info;
  Engine().GetPSTMessageInformation(items[0].locator3, items[0].locator1, items[0].locator2, &info, 0);
  ASSERT_TRUE(info.GetAttachments() && info.GetAttachments()->GetCount() == 1);
  CQMAttachmentInfo* saved = info.GetAttachments()->GetAt(0);
  EXPECT_EQ(saved->GetFileName(), "ab.exe");
  // The name the record gives the writers of saved and exported mail.
  EXPECT_EQ(saved->GetProperties()->GetString(0x3707), "ab.exe");
  const QString target = dir.filePath("saved");
  ASSERT_TRUE(QDir().mkpath(target));
  EXPECT_EQ(Engine().SavePSTAttachment(target, saved), target + "/ab.exe");
  EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList{"ab.exe"});
  Engine().RelesePSTData(&info);
}

// A mail whose own property block is damaged (its property tree names a root that is not there)
// is no mail without properties: its row in the folder's table gives its subject, its recipients
// are still read, and its record says that its own properties could not be read, which the
// jobs and the list tell. The mails beside it are whole and said to lack nothing.
TEST(CraftedFiles, AMailWhosePropertiesCannotBeReadIsGivenByItsRowAndSaysSo) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/props-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("lost-properties.pst");
  const QStringList subjects{"Whole before", "Lost its own", "Whole after"};
  QString error;
  ASSERT_TRUE(pelinor::test::WriteLostPropertiesPst(path, subjects, "Lost its own", &error)) << error.toStdString();
  OpenFile file(path);
  ASSERT_TRUE(file.opened);
  const auto items = file.Inbox();
  ASSERT_EQ(items.size(), 3u);
  QStringList seen;
  for (const auto& item : items) {
    SCOPED_TRACE(item.subject.toStdString());
    CQMMessageInfo info;
    Engine().GetPSTMessageInformation(item.locator3, item.locator1, item.locator2, &info, 0);
    ASSERT_NE(info.GetProperties(), nullptr) << Engine().GetPSTErrorMessage().toStdString();
    const CQMPropertyBag* props = info.GetProperties();
    const QString subject = props->GetString(0x0037);
    seen << subject;
    EXPECT_EQ(info.GetRecipients() ? info.GetRecipients()->GetCount() : 0, 1);
    if (subject == "Lost its own") {
      ASSERT_EQ(props->m_lstLost.size(), 1);
      EXPECT_EQ(props->m_lstLost[0].m_nId, CQMLostValue::kOwnProperties);
      EXPECT_TRUE(DescribeLostValues(props->m_lstLost).startsWith("The item's own properties could not be read"));
      EXPECT_TRUE(props->GetString(0x1000).isEmpty());
    } else {
      EXPECT_TRUE(props->m_lstLost.isEmpty()) << DescribeLostValues(props->m_lstLost).toStdString();
      EXPECT_EQ(props->GetString(0x1000), "The body of " + subject);
    }
    Engine().RelesePSTData(&info);
  }
  seen.sort();
  QStringList expected = subjects;
  expected.sort();
  EXPECT_EQ(seen, expected);
}

// A mail whose property tree lost one of its two leaves keeps what the other holds (its subject and
// body) and says that some of its own properties could not be recovered.
TEST(CraftedFiles, AMailThatLostPartOfItsPropertiesSaysSo) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/props-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("lost-some-properties.pst");
  QString error;
  ASSERT_TRUE(pelinor::test::WriteLostPropertiesPst(path, {"Lost some"}, "Lost some", &error, true)) << error.toStdString();
  OpenFile file(path);
  ASSERT_TRUE(file.opened);
  CQMMessageInfo info;
  ASSERT_TRUE(ReadOnlyMail(file, &info)) << Engine().GetPSTErrorMessage().toStdString();
  const CQMPropertyBag* props = info.GetProperties();
  EXPECT_EQ(props->GetString(0x0037), "Lost some");
  EXPECT_EQ(props->GetString(0x1000), "The body of Lost some");
  EXPECT_EQ(props->GetULong(0x6000), 0x6000u);
  EXPECT_EQ(DescribeLostValues(props->m_lstLost), "Some of the item's own properties could not be recovered.");
  Engine().RelesePSTData(&info);
}

// A snapshot loads only with the file it was made from, found from the snapshot's own folder
// where it names it by a relative path, and says what is wrong otherwise: the file is gone, or
// another file (or a later state of it) of the same size stands in its place.
TEST(CraftedFiles, ASnapshotLoadsOnlyWithTheFileItWasMadeFrom) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/snapshot-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("mail.pst"), other = dir.filePath("other.pst");
  ASSERT_TRUE(WriteMails(path, {Mail("Mail A", "one"), Mail("Mail B", "two")}));
  ASSERT_TRUE(WriteMails(other, {Mail("Mail C", "one"), Mail("Mail D", "two")}));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray sound = file.readAll();
  const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
  file.close();
  const QString snapshot = dir.filePath("mail.svspt");
  {
    OpenFile open(path);
    ASSERT_TRUE(open.opened);
    ASSERT_TRUE(Engine().SavePSTSnapIn(path, snapshot)) << Engine().GetPSTErrorMessage().toStdString();
  }
  ASSERT_EQ(Engine().LoadPSTSnapIn(snapshot), 1) << Engine().GetPSTErrorMessage().toStdString();
  Engine().ClosePSTFile(path);

  // The file as it is put back for each case: its bytes, with its modification time as saved.
  const auto putBack = [&](const QByteArray& bytes, const QDateTime& modified) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() &&
           f.setFileTime(modified, QFileDevice::FileModificationTime);
  };
  QFile otherFile(other);
  ASSERT_TRUE(otherFile.open(QIODevice::ReadOnly));
  const QByteArray otherBytes = otherFile.readAll();
  ASSERT_EQ(otherBytes.size(), sound.size());
  pstformat::NodeDatabase db;
  QString reason, detail;
  ASSERT_TRUE(db.Open(path, &reason, &detail));
  const qint64 nodeRoot = qint64(db.NodeTreeRootOffset());
  db.Close();
  QByteArray rootChanged = sound;
  rootChanged[nodeRoot + 500] = char(rootChanged[nodeRoot + 500] ^ 0x5A);  // in the page's trailer

  const QString notThere = QStringLiteral("The file \"%1\" that the snapshot was made from is not there").arg(path);
  const QString notTheOne = QStringLiteral("The file \"%1\" is not the one the snapshot was made from").arg(path);
  struct Case {
    const char* name;
    std::function<bool()> change;
    QString told;  // empty: it loads
  };
  const Case cases[] = {
      {"the file itself", [&] { return putBack(sound, written); }, QString()},
      {"the file gone", [&] { return QFile::remove(path); }, notThere},
      {"another file of the same size", [&] { return putBack(otherBytes, written.addSecs(60)); }, notTheOne},
      {"its index root changed, its size and time kept", [&] { return putBack(rootChanged, written); }, notTheOne},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.change());
    const BYTE loaded = Engine().LoadPSTSnapIn(snapshot);
    const QString error = Engine().GetPSTErrorMessage();
    Engine().ClosePSTFile(path);
    if (c.told.isEmpty()) {
      EXPECT_EQ(loaded, 1) << error.toStdString();
    } else {
      EXPECT_EQ(loaded, 0);
      EXPECT_TRUE(error.startsWith(c.told)) << error.toStdString();
    }
  }

  // A snapshot naming its file by a relative path finds it beside itself, whatever the current
  // folder is.
  ASSERT_TRUE(putBack(sound, written));
  const QString moved = dir.filePath("sub");
  ASSERT_TRUE(QDir().mkpath(moved + "/data"));
  ASSERT_TRUE(QFile::copy(path, moved + "/data/mail.pst"));
  pstengine::Snapshot relative;
  relative.pstPath = "data/mail.pst";
  relative.pstSize = sound.size();
  QString error;
  ASSERT_TRUE(pstengine::WriteSnapshot(moved + "/relative.svspt", relative, &error)) << error.toStdString();
  ASSERT_EQ(Engine().LoadPSTSnapIn(moved + "/relative.svspt"), 1) << Engine().GetPSTErrorMessage().toStdString();
  EXPECT_EQ(Engine().ClosePSTFile(moved + "/data/mail.pst"), 1);
}

// A snapshot cut short anywhere past its header is said to be damaged; a file of the header's
// size that is no snapshot is said to be none.
TEST(CraftedFiles, ASnapshotCutShortIsDamagedNotAnotherFile) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/snapcut-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  pstengine::Snapshot snapshot;
  snapshot.pstPath = dir.filePath("named.pst");
  snapshot.pstSize = 1234;
  const QString whole = dir.filePath("whole.svspt");
  QString error;
  ASSERT_TRUE(pstengine::WriteSnapshot(whole, snapshot, &error, {}, {})) << error.toStdString();
  QFile in(whole);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  const auto readCut = [&](const QByteArray& content) {
    const QString cut = dir.filePath("cut.svspt");
    QFile out(cut);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()) return QString();
    out.close();
    pstengine::Snapshot loaded;
    QString why;
    return pstengine::ReadSnapshot(cut, &loaded, &why) ? QStringLiteral("loaded") : why.section('"', 2);
  };
  for (const qsizetype length : {qsizetype(pstengine::kSnapshotHeaderSize + 2), bytes.size() / 2, bytes.size() - 7}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(readCut(bytes.left(length)), " is damaged.");
  }
  EXPECT_EQ(readCut(QByteArray(pstengine::kSnapshotHeaderSize + 100, 'x')), " is not a recovery snapshot.");
}

// A mail of hundreds of attachments keeps its subnodes in a tree of two levels. Where the tree's
// first entry names the tree itself, its walk stops there and what that entry held is lost, the
// recipient and attachment tables among it: the record says its recipients and attachments could
// not be recovered, as for a tree that cannot be read at all, not that the mail has none.
TEST(CraftedFiles, ASubnodeTreeThatNamesItselfSaysWhatItLost) {
  QTemporaryDir dir(pelinor::test::SandboxDir() + "/subloop-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  pst::PstMessage mail = Mail("Many attachments", "body");
  mail.properties.Set(pst::prop::kMessageFlags, pst::PropertyValue::Int32(int32_t(pstformat::kMessageFlagHasAttach)));
  for (int i = 0; i < 400; ++i) {
    pst::PstAttachment attachment;
    attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
    attachment.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(QString("a%1.txt").arg(i)));
    attachment.data = QByteArray::number(i);
    mail.attachments.push_back(attachment);
  }
  const QString path = dir.filePath("subloop.pst");
  ASSERT_TRUE(WriteMails(path, {mail}));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  pstformat::BlockEntry tree;
  {
    pstformat::NodeDatabase db;
    QString reason, detail;
    ASSERT_TRUE(db.Open(path, &reason, &detail)) << reason.toStdString();
    for (const pstformat::NodeEntry& e : db.AllNodes())
      if (pstformat::NidTypeOf(e.nid) == pstformat::kNidTypeNormalMessage) tree = db.FindBlock(e.bidSub).value_or(tree);
  }
  char* block = bytes.data() + tree.ib;
  ASSERT_TRUE(tree.cb > 0 && block[0] == 2 && block[1] == 1) << "the subnodes are not in a tree of two levels";
  // Unicode: the header, then entries of a node id and a block id.
  qToLittleEndian<uint64_t>(tree.bid, block + 8 + 8);
  const qint64 slot = (qint64(tree.cb) + pstformat::kBlockTrailerUnicode.size + pstformat::kBlockAlign - 1) /
                      pstformat::kBlockAlign * pstformat::kBlockAlign;
  qToLittleEndian<uint32_t>(pstformat::FormatCrc(block, tree.cb), block + slot - pstformat::kBlockTrailerUnicode.size + 4);
  ASSERT_TRUE(file.seek(0) && file.write(bytes) == bytes.size());
  file.close();

  OpenFile open(path);
  ASSERT_TRUE(open.opened);
  CQMMessageInfo info;
  ASSERT_TRUE(ReadOnlyMail(open, &info)) << Engine().GetPSTErrorMessage().toStdString();
  const QString lost = DescribeLostValues(info.GetProperties()->m_lstLost);
  EXPECT_TRUE(lost.contains("The recipients could not be recovered.")) << lost.toStdString();
  EXPECT_TRUE(lost.contains("attachments", Qt::CaseInsensitive)) << lost.toStdString();
  Engine().RelesePSTData(&info);
}
