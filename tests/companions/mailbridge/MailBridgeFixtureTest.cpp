// Mail items built from every message of the sample files, fetched through the engine, and
// read back by independent readers.

#include "companions/mapi/CodePageText.h"
#include "engine/MailLibrary.h"
#include "tests/companions/mapi/MimeSummary.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pstengine::test;

namespace {

// What the record says the written files must show.
struct Expected {
  QString label;
  QString subject;
  bool transportHeaders = false;  // readers take To and Cc from the original headers then
  QString senderAddress;
  QStringList toAddresses;
  QString bodyStart;
  QMap<QString, qint64> files;  // attachment file name -> size
  int embedded = 0;
};

// Compared without control characters (headers cannot hold them) and with white space folded.
QString Simplified(QString text) {
  text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != '\n' && c != '\t' && c != '\r'; });
  return text.simplified();
}

Expected Expect(const CQMMessageInfo& info, const QString& label) {
  Expected e;
  e.label = label;
  const CQMPropertyBag* props = info.GetProperties();
  e.subject = Simplified(props->GetString(0x0037));
  e.transportHeaders = !props->GetString(0x007D).isEmpty();
  const QString sender = props->GetString(0x0C1F);
  if (sender.contains('@') && props->GetString(0x0C1E).compare("SMTP", Qt::CaseInsensitive) == 0)
    e.senderAddress = sender;
  e.bodyStart = Simplified(props->GetString(0x1000)).left(30);
  if (const CQMRecipientList* recipients = info.GetRecipients()) {
    for (int i = 0; i < recipients->GetCount(); ++i) {
      const CQMPropertyBag* r = recipients->GetAt(i)->m_pProps;
      if (r && r->GetULong(0x0C15) == 1 && r->GetString(0x3002).compare("SMTP", Qt::CaseInsensitive) == 0 &&
          r->GetString(0x3003).contains('@'))
        e.toAddresses << r->GetString(0x3003);
    }
  }
  if (const CQMAttachmentList* attachments = info.GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i) {
      const CQMAttachmentInfo* a = attachments->GetAt(i);
      const QFileInfo file(a->m_strFile);
      if (!file.isFile()) continue;
      if (a->IsEmbeddedMessage()) ++e.embedded;
      else if (!a->GetFileName().isEmpty()) e.files.insert(a->GetFileName(), file.size());
    }
  }
  return e;
}

// An 8-bit file holds only what its code page can: a character the expected text has outside
// ASCII may read back as itself or as '?'.
bool ContainsAs8Bit(const QString& haystack, const QString& needle) {
  for (qsizetype start = 0; start + needle.size() <= haystack.size(); ++start) {
    qsizetype i = 0;
    while (i < needle.size() && (haystack[start + i] == needle[i] || (needle[i].unicode() > 0x7F && haystack[start + i] == '?')))
      ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

TEST(MailBridgeFixtureTest, EveryFixtureMessageSavesAsMsgAndMhtml) {
  PELINOR_REQUIRE_FIXTURES();
  CMailLibrary mail(QCoreApplication::applicationDirPath() + "/mailbridge.so");
  QString error;
  ASSERT_EQ(mail.OpenPSTSession(error), 1) << error.toStdString();
  CMailItemFileSaver saver(mail);
  CPSTEngineLibrary::SetEmbeddedMessageSaver(&saver);

  QTemporaryDir out;
  out.setAutoRemove(qEnvironmentVariableIsEmpty("PELINOR_KEEP_SANDBOX"));
  std::vector<Expected> expected;
  QStringList unicodeFiles, ansiFiles, mhtFiles;
  int embeddedInFixtures = 0;
  for (const QString& pst : AllSampleFiles()) {
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(pst);
    if (Engine().OpenPSTFile(pst, QString(), 0) != 1) continue;
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const auto folders = tree.FolderPaths(pstItem);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      int index = 0;
      for (const MessageCollector::Item& header : ListFolder(folder.value())) {
        const QString label = QFileInfo(pst).fileName() + ":" + folder.key() + "#" + QString::number(index);
        const QString base = out.filePath(QString::number(expected.size()));
        QDir().mkpath(base + "-att");
        CQMMessageInfo info;
        Engine().GetPSTMessageInformation(header.locator3, header.locator1, header.locator2, &info,
                                          header.marked ? 1 : 0);
        Engine().MapPSTNamedProperty(&info);
        ++index;
        if (!info.GetProperties()) {
          Engine().RelesePSTData(&info);
          continue;
        }
        if (CQMAttachmentList* attachments = info.GetAttachments())
          for (int i = 0; i < attachments->GetCount(); ++i)
            attachments->GetAt(i)->m_strFile = Engine().SavePSTAttachment(base + "-att", attachments->GetAt(i));
        DispatchDriver item;
        const BYTE built = mail.CreateMailInPST(&item, &info, error, 0);
        const Expected e = Expect(info, label);
        Engine().RelesePSTData(&info);
        ASSERT_EQ(built, 1) << label.toStdString() << ": " << error.toStdString();
        embeddedInFixtures += e.embedded;
        expected.push_back(e);
        unicodeFiles << base + "-u.msg";
        ansiFiles << base + "-a.msg";
        mhtFiles << base + ".mht";
        item.InvokeHelper(72, DISPATCH_METHOD, {Variant(unicodeFiles.last()), Variant(9)});
        item.InvokeHelper(72, DISPATCH_METHOD, {Variant(ansiFiles.last()), Variant(3)});
        ASSERT_EQ(mail.SaveRDOMailInMHTFormate(&item, mhtFiles.last()), 1) << mail.GetPSTError().toStdString();
        mail.ReleaseRedemptionPointer(&item);
      }
    }
    Engine().ClosePSTFile(pst);
  }
  CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr);
  ASSERT_FALSE(expected.empty());
  EXPECT_GT(embeddedInFixtures, 0) << "no fixture message has an embedded message";

  const QList<QJsonObject> unicode = pelinor::test::SummarizeMsgFiles(unicodeFiles, &error);
  ASSERT_EQ(unicode.size(), qsizetype(expected.size())) << error.toStdString();
  const QList<QJsonObject> ansi = pelinor::test::SummarizeMsgFiles(ansiFiles, &error);
  ASSERT_EQ(ansi.size(), qsizetype(expected.size())) << error.toStdString();
  const QList<QJsonObject> mht = pelinor::test::SummarizeMimeFiles(mhtFiles, &error);
  ASSERT_EQ(mht.size(), qsizetype(expected.size())) << error.toStdString();

  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.label.toStdString());
    for (const QJsonObject* s : {&unicode[qsizetype(i)], &ansi[qsizetype(i)]}) {
      const bool isAnsi = s == &ansi[qsizetype(i)];
      const QString subject = Simplified(s->value("subject").toString());
      if (isAnsi) {
        EXPECT_TRUE(subject.size() == e.subject.size() && ContainsAs8Bit(subject, e.subject)) << subject.toStdString();
      } else {
        EXPECT_EQ(subject, e.subject);
      }
      if (!e.senderAddress.isEmpty()) {
        EXPECT_TRUE(s->value("from").toString().contains(e.senderAddress));
      }
      for (const QString& to : e.transportHeaders ? QStringList() : e.toAddresses)
        EXPECT_TRUE(s->value("to").toString().contains(to)) << to.toStdString() << " in " << s->value("to").toString().toStdString();
      if (!e.bodyStart.isEmpty()) {
        bool found = false;
        for (const QJsonValue& text : s->value("texts").toArray())
          found = found || (isAnsi ? ContainsAs8Bit(Simplified(text.toString()), e.bodyStart)
                                   : Simplified(text.toString()).contains(e.bodyStart));
        EXPECT_TRUE(found) << (isAnsi ? "8-bit: " : "Unicode: ") << e.bodyStart.toStdString() << " in "
                           << QJsonDocument(s->value("texts").toArray()).toJson().left(300).toStdString();
      }
      QMap<QString, qint64> files;
      for (const QJsonValue& part : s->value("parts").toArray())
        if (!part.toObject().value("filename").toString().isEmpty())
          files.insert(part.toObject().value("filename").toString(), part.toObject().value("size").toInteger());
      for (auto file = e.files.begin(); file != e.files.end(); ++file)
        EXPECT_EQ(files.value(file.key(), -1), file.value()) << file.key().toStdString();
      EXPECT_EQ(s->value("embedded").toArray().size(), e.embedded);
    }
    const QJsonObject& m = mht[qsizetype(i)];
    EXPECT_EQ(m.value("content_type").toString(), "multipart/related");
    EXPECT_EQ(Simplified(m.value("subject").toString()), e.subject);
    ASSERT_FALSE(m.value("parts").toArray().isEmpty());
    EXPECT_EQ(m.value("parts").toArray().at(0).toObject().value("content_type").toString(), "text/html");
  }
}

}  // namespace
