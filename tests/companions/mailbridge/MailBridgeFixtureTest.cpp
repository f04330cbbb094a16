// Mail items built from every message of the sample files, fetched through the engine, and
// read back by independent readers.

#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/pstengine/PstEngineExports.h"
#include "engine/MailLibrary.h"
#include "tests/companions/mapi/CalendarSummary.h"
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
#include <iostream>

using namespace pstengine::test;

namespace {

// What the record says the written files must show.
struct Expected {
  // The sample file's name, the folder, and the message's index within that folder; it is used in
  // SCOPED_TRACE.
  QString label;
  QString subject;
  bool transportHeaders = false;  // readers take To and Cc from the original headers then
  QString senderAddress;
  QString authorAddress;  // the address a mail sent on behalf of another names as its author
  QStringList toAddresses;
  // The first 30 characters of the simplified body text.
  QString bodyStart;
  QMap<QString, qint64> files;  // attachment file name -> size
  // Embedded messages that are not counted as changed occurrences.
  int embedded = 0;
  int exceptions = 0;  // an appointment's changed occurrences
};

// Compared without control characters (headers cannot hold them) and with white space folded.
QString Simplified(QString text) {
  // Drops characters below 0x20 except newline, tab and CR; simplified() then folds those into
  // single spaces. For example, "A\x01B\n  C" becomes "AB C".
  text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != '\n' && c != '\t' && c != '\r'; });
  return text.simplified();
}

// Everything is read from the message's properties, so it must run before RelesePSTData. The
// sender is kept only for an SMTP type with an '@' in the address; recipients are kept only when
// their 0x0C15 value is 1, their type is SMTP and the address holds an '@'.
Expected Expect(const CQMMessageInfo& info, const QString& label) {
  Expected e;
  e.label = label;
  const CQMPropertyBag* props = info.GetProperties();
  e.subject = Simplified(props->GetString(0x0037));
  e.transportHeaders = !props->GetString(0x007D).isEmpty();
  const QString sender = props->GetString(0x0C1F);
  if (sender.contains('@') && props->GetString(0x0C1E).compare("SMTP", Qt::CaseInsensitive) == 0)
    e.senderAddress = sender;
  if (props->GetString(0x0065).contains('@')) e.authorAddress = props->GetString(0x0065);
  // The prefix is cut after simplifying, so line breaks in the body do not shift it.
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
      // An attachment whose saved file is missing is skipped entirely: it counts as no exception,
      // no embedded message and no file.
      if (!file.isFile()) continue;
      // An appointment keeps each changed occurrence in an embedded message marked as an exception
      // (attachment flag 0x2) or hidden: part of its recurrence, not shown as an attachment.
      const CQMPropertyBag* ap = a->GetProperties();
      const bool appointment = props->GetString(0x001A).startsWith("IPM.Appointment", Qt::CaseInsensitive);
      // Exceptions are tested first, so an embedded message counts as embedded only when neither
      // flag test matches. Files are keyed by name, so a repeated name keeps the last size.
      if (a->IsEmbeddedMessage() && ap && ((ap->GetULong(0x7FFD) & 0x2) || (appointment && (ap->GetULong(0x7FFE) & 0xFF))))
        ++e.exceptions;
      else if (a->IsEmbeddedMessage()) ++e.embedded;
      else if (!a->GetFileName().isEmpty()) e.files.insert(a->GetFileName(), file.size());
    }
  }
  return e;
}

// An 8-bit file holds only what its code page can: a character the expected text has outside
// ASCII may read back as itself or as '?'.
bool ContainsAs8Bit(const QString& haystack, const QString& needle) {
  // Tries every start position and compares character by character, accepting '?' wherever the
  // needle has a character above 0x7F. An empty needle matches at start 0, so the result is true.
  for (qsizetype start = 0; start + needle.size() <= haystack.size(); ++start) {
    qsizetype i = 0;
    while (i < needle.size() && (haystack[start + i] == needle[i] || (needle[i].unicode() > 0x7F && haystack[start + i] == '?')))
      ++i;
    if (i == needle.size()) return true;
  }
  return false;
}

// Builds the mail item of every message of every sample file and hands it, with what its record
// says and a base path for its files in out, to onItem.
template <typename OnItem>
void ForEachFixtureItem(CMailLibrary& mail, const QTemporaryDir& out, OnItem onItem) {
  QString error;
  // count advances only for items that were built, so base paths are numbered in build order,
  // while index counts every header in the folder.
  int count = 0;
  for (const QString& pst : AllSampleFiles()) {
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(pst);
    // A sample file the engine does not open with 1 is skipped.
    if (Engine().OpenPSTFile(pst, QString(), 0) != 1) continue;
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const auto folders = tree.FolderPaths(pstItem);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      int index = 0;
      for (const MessageCollector::Item& header : ListFolder(folder.value())) {
        const QString label = QFileInfo(pst).fileName() + ":" + folder.key() + "#" + QString::number(index);
        const QString base = out.filePath(QString::number(count));
        // The attachment folder must exist before SavePSTAttachment writes into it.
        QDir().mkpath(base + "-att");
        CQMMessageInfo info;
        Engine().GetPSTMessageInformation(header.locator3, header.locator1, header.locator2, &info,
                                          header.marked ? 1 : 0);
        Engine().MapPSTNamedProperty(&info);
        ++index;
        // A message without properties is released and skipped; index has already advanced, so
        // labels keep each header's position.
        if (!info.GetProperties()) {
          Engine().RelesePSTData(&info);
          continue;
        }
        if (CQMAttachmentList* attachments = info.GetAttachments())
          for (int i = 0; i < attachments->GetCount(); ++i)
            attachments->GetAt(i)->m_strFile = Engine().SavePSTAttachment(base + "-att", attachments->GetAt(i));
        DispatchDriver item;
        const BYTE built = mail.CreateMailInPST(&item, &info, error, 0);
        // Expected and the message class are taken before the release below, because they read
        // info's properties.
        const Expected e = Expect(info, label);
        const QString messageClass = info.GetProperties()->GetString(0x001A);
        Engine().RelesePSTData(&info);
        // Checked after the release, so a failed build still releases info; a failure returns from
        // the whole walk.
        ASSERT_EQ(built, 1) << label.toStdString() << ": " << error.toStdString();
        ++count;
        onItem(item, e, messageClass, base);
        // The item is released once onItem returns, so onItem must not keep it.
        mail.ReleaseRedemptionPointer(&item);
      }
    }
    Engine().ClosePSTFile(pst);
  }
}

// The attachment files (name -> size) and embedded messages a MIME summary shows. A message file
// keeps an appointment whole, its changed occurrences too; a mail shows only the user's own messages.
void ExpectAttachments(const QJsonObject& s, const Expected& e, bool messageFile) {
  // Only parts with a file name count. An expected name that is absent reads as -1, which never
  // equals a size; extra parts are not checked. For example, with 1 embedded message and 2
  // exceptions, a message file must show 3 and a MIME file 1.
  QMap<QString, qint64> files;
  for (const QJsonValue& part : s.value("parts").toArray())
    if (!part.toObject().value("filename").toString().isEmpty())
      files.insert(part.toObject().value("filename").toString(), part.toObject().value("size").toInteger());
  for (auto file = e.files.begin(); file != e.files.end(); ++file)
    EXPECT_EQ(files.value(file.key(), -1), file.value()) << file.key().toStdString();
  EXPECT_EQ(s.value("embedded").toArray().size(), e.embedded + (messageFile ? e.exceptions : 0));
}

class MailBridgeFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the session opens, SetUp ends when the sample files are absent.
    PELINOR_REQUIRE_FIXTURES();
    QString error;
    ASSERT_EQ(m_mail.OpenPSTSession(error), 1) << error.toStdString();
    // Installed for the whole test and removed in TearDown, so no test leaves a saver behind.
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);
    // The output is kept for inspection when PELINOR_KEEP_SANDBOX is set.
    m_out.setAutoRemove(qEnvironmentVariableIsEmpty("PELINOR_KEEP_SANDBOX"));
  }
  void TearDown() override { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }

  // Declared before m_saver, so it is constructed first; m_saver is built from it.
  CMailLibrary m_mail{QCoreApplication::applicationDirPath() + "/mailbridge.so"};
  CMailItemFileSaver m_saver{m_mail};
  QTemporaryDir m_out;
};

TEST_F(MailBridgeFixtureTest, EveryFixtureMessageSavesAsMsgAndMhtml) {
  std::vector<Expected> expected;
  QStringList unicodeFiles, ansiFiles, mhtFiles;
  int embeddedInFixtures = 0;
  QString error;
  // Only file paths are collected during the walk. The summaries are read afterwards, in the same
  // order, so index i pairs each summary with expected[i].
  ForEachFixtureItem(m_mail, m_out, [&](DispatchDriver& item, const Expected& e, const QString&, const QString& base) {
    embeddedInFixtures += e.embedded;
    expected.push_back(e);
    unicodeFiles << base + "-u.msg";
    ansiFiles << base + "-a.msg";
    mhtFiles << base + ".mht";
    // The two save-as calls write the -u.msg and -a.msg files with format numbers 9 and 3. Unlike
    // SaveAs below, they do not catch DispatchException.
    item.InvokeHelper(72, DISPATCH_METHOD, {Variant(unicodeFiles.last()), Variant(9)});
    item.InvokeHelper(72, DISPATCH_METHOD, {Variant(ansiFiles.last()), Variant(3)});
    ASSERT_EQ(m_mail.SaveRDOMailInMHTFormate(&item, mhtFiles.last()), 1) << m_mail.GetPSTError().toStdString();
  });
  ASSERT_FALSE(expected.empty());
  // Without some embedded message, the embedded count check would never be put to work.
  EXPECT_GT(embeddedInFixtures, 0) << "no fixture message has an embedded message";

  const QList<QJsonObject> unicode = pelinor::test::SummarizeMsgFiles(unicodeFiles, &error);
  // The sizes must match, or the index pairing below would compare the wrong items.
  ASSERT_EQ(unicode.size(), qsizetype(expected.size())) << error.toStdString();
  const QList<QJsonObject> ansi = pelinor::test::SummarizeMsgFiles(ansiFiles, &error);
  ASSERT_EQ(ansi.size(), qsizetype(expected.size())) << error.toStdString();
  const QList<QJsonObject> mht = pelinor::test::SummarizeMimeFiles(mhtFiles, &error);
  ASSERT_EQ(mht.size(), qsizetype(expected.size())) << error.toStdString();

  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.label.toStdString());
    for (const QJsonObject* s : {&unicode[qsizetype(i)], &ansi[qsizetype(i)]}) {
      // The 8-bit summary is told apart from the Unicode one by its address in the array.
      const bool isAnsi = s == &ansi[qsizetype(i)];
      const QString subject = Simplified(s->value("subject").toString());
      if (isAnsi) {
        // The 8-bit subject must have the same length, and every non-ASCII character may read back
        // as '?'.
        EXPECT_TRUE(subject.size() == e.subject.size() && ContainsAs8Bit(subject, e.subject)) << subject.toStdString();
      } else {
        EXPECT_EQ(subject, e.subject);
      }
      // msgconvert keeps an item's original From, the author where the mail was sent on behalf.
      if (!e.senderAddress.isEmpty()) {
        const QString from = s->value("from").toString();
        EXPECT_TRUE(from.contains(e.senderAddress) || (e.transportHeaders && !e.authorAddress.isEmpty() &&
                                                        from.contains(e.authorAddress)))
            << from.toStdString();
      }
      // Skipped when transport headers exist, since readers then take To from them.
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
      ExpectAttachments(*s, e, true);
    }
    const QJsonObject& m = mht[qsizetype(i)];
    // The MHTML file must be multipart/related, with the HTML body as its first part.
    EXPECT_EQ(m.value("content_type").toString(), "multipart/related");
    EXPECT_EQ(Simplified(m.value("subject").toString()), e.subject);
    ASSERT_FALSE(m.value("parts").toArray().isEmpty());
    EXPECT_EQ(m.value("parts").toArray().at(0).toObject().value("content_type").toString(), "text/html");
  }
}

}  // namespace

namespace {

// Saves through the item's save-as; the error text when it fails.
QString SaveAs(DispatchDriver& item, const QString& path, int format) {
  // A DispatchException becomes its message, or "failed" when the message is empty, so a failure
  // never looks like the empty success value.
  try {
    item.InvokeHelper(72, DISPATCH_METHOD, {Variant(path), Variant(format)});
  } catch (const DispatchException& e) {
    return e.GetErrorMessage().isEmpty() ? QStringLiteral("failed") : e.GetErrorMessage();
  }
  return QString();
}

// True wherever the needle appears in the simplified text, not only at its start.
bool StartsWith(const QString& text, const QString& needle) { return Simplified(text).contains(needle); }

}  // namespace

TEST_F(MailBridgeFixtureTest, EveryFixtureMessageSavesInEveryFittingFormat) {
  std::vector<Expected> expected;
  QStringList emlFiles, vobjectFiles;
  // Parallel to vobjectFiles: entry i names the expected item and the kind of file i.
  std::vector<std::pair<size_t, QString>> vobjectOwners;  // expected index, kind ("vcs", "vcf")
  int calendarItems = 0;
  ForEachFixtureItem(m_mail, m_out, [&](DispatchDriver& item, const Expected& e, const QString& messageClass, const QString& base) {
    SCOPED_TRACE(e.label.toStdString() + " " + messageClass.toStdString());
    expected.push_back(e);
    emlFiles << base + ".eml";
    ASSERT_EQ(SaveAs(item, emlFiles.last(), PST_FORMAT_EML), QString());
    ASSERT_EQ(SaveAs(item, base + ".rtf", PST_FORMAT_RTF), QString());
    QFile rtf(base + ".rtf");
    ASSERT_TRUE(rtf.open(QIODevice::ReadOnly));
    // An RTF file starts with "{\rtf".
    EXPECT_TRUE(rtf.read(5) == "{\\rtf");
    ASSERT_EQ(SaveAs(item, base + ".html", PST_FORMAT_HTML), QString());
    QFile html(base + ".html");
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString htmlText = Simplified(mapi::HtmlToText(QString::fromUtf8(html.readAll())));
    // The HTML, read as text, must hold a "Subject: " line with the subject, unless the subject is
    // empty.
    EXPECT_TRUE(htmlText.contains("Subject: " + e.subject) || e.subject.isEmpty()) << htmlText.left(300).toStdString();

    // IPM.Task must match exactly or be followed by "."; so "IPM.TaskRequest" is not a calendar
    // item, while "IPM.Task.Custom" is.
    const bool calendar = messageClass.startsWith("IPM.Appointment", Qt::CaseInsensitive) ||
                          messageClass.startsWith("IPM.Schedule.Meeting", Qt::CaseInsensitive) ||
                          messageClass.compare("IPM.Task", Qt::CaseInsensitive) == 0 ||
                          messageClass.startsWith("IPM.Task.", Qt::CaseInsensitive);
    const bool contact = messageClass.compare("IPM.Contact", Qt::CaseInsensitive) == 0 ||
                         messageClass.startsWith("IPM.Contact.", Qt::CaseInsensitive);
    // iCalendar is tried for every item: calendar items must save, and others must refuse with
    // that text and leave no file behind.
    const QString ics = SaveAs(item, base + ".ics", PST_FORMAT_ICAL);
    if (calendar) {
      ++calendarItems;
      ASSERT_EQ(ics, QString());
      QString error;
      const QJsonObject s = pelinor::test::SummarizeICalendar(base + ".ics", &error);
      ASSERT_FALSE(s.isEmpty()) << error.toStdString();
      EXPECT_EQ(Simplified(s["summary"].toString()), e.subject);
      if (!e.bodyStart.isEmpty()) EXPECT_TRUE(StartsWith(s["description"].toString(), e.bodyStart));
      ASSERT_EQ(SaveAs(item, base + ".vcs", PST_FORMAT_VCAL), QString());
      vobjectFiles << base + ".vcs";
      // The current item is the last one pushed.
      vobjectOwners.push_back({expected.size() - 1, "vcs"});
    } else {
      EXPECT_TRUE(ics.contains("cannot be saved as iCalendar")) << ics.toStdString();
      EXPECT_FALSE(QFileInfo::exists(base + ".ics"));
    }
    // vCard is tried for every item too; for non-contacts only the refusal text is checked.
    const QString vcf = SaveAs(item, base + ".vcf", PST_FORMAT_VCARD);
    if (contact) {
      ASSERT_EQ(vcf, QString());
      vobjectFiles << base + ".vcf";
      vobjectOwners.push_back({expected.size() - 1, "vcf"});
    } else {
      EXPECT_TRUE(vcf.contains("cannot be saved as vCard")) << vcf.toStdString();
    }
  });
  ASSERT_FALSE(expected.empty());
  std::cout << expected.size() << " items, " << calendarItems << " calendar items, "
            << vobjectFiles.size() << " vCard/vCalendar files\n";

  QString error;
  const QList<QJsonObject> eml = pelinor::test::SummarizeMimeFiles(emlFiles, &error);
  ASSERT_EQ(eml.size(), qsizetype(expected.size())) << error.toStdString();
  for (size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const QJsonObject& s = eml[qsizetype(i)];
    SCOPED_TRACE(e.label.toStdString());
    EXPECT_EQ(Simplified(s.value("subject").toString()), e.subject);
    // From names the author a mail was sent for where the item has one, else the sender.
    if (!e.senderAddress.isEmpty())
      EXPECT_TRUE(s.value("from").toString().contains(e.authorAddress.isEmpty() ? e.senderAddress : e.authorAddress) ||
                  s.value("from").toString().contains(e.senderAddress));
    // Unlike the message files, EML always lists the recipients, even with transport headers.
    for (const QString& to : e.toAddresses) EXPECT_TRUE(s.value("to").toString().contains(to)) << to.toStdString();
    if (!e.bodyStart.isEmpty()) {
      bool found = false;
      for (const QJsonValue& text : s.value("texts").toArray()) found = found || StartsWith(text.toString(), e.bodyStart);
      EXPECT_TRUE(found) << e.bodyStart.toStdString();
    }
    // false: an EML file does not show changed occurrences as embedded messages.
    ExpectAttachments(s, e, false);
  }

  const QList<QJsonObject> cards = pelinor::test::SummarizeVObjectFiles(vobjectFiles, &error);
  ASSERT_EQ(cards.size(), vobjectFiles.size()) << error.toStdString();
  for (qsizetype i = 0; i < cards.size(); ++i) {
    // Maps each vCard or vCalendar summary back to the item it was saved from.
    const Expected& e = expected[vobjectOwners[size_t(i)].first];
    SCOPED_TRACE(e.label.toStdString() + " " + vobjectFiles[i].toStdString());
    ASSERT_FALSE(cards[i].contains("error")) << cards[i]["error"].toString().toStdString();
    // A vCalendar holds one event for the series and one for each changed occurrence.
    if (vobjectOwners[size_t(i)].second == "vcs") {
      // The series, then each changed occurrence as an event of its own.
      ASSERT_EQ(cards[i]["items"].toArray().size(), 1 + e.exceptions);
      EXPECT_EQ(Simplified(cards[i]["items"].toArray()[0].toObject()["summary"].toString()), e.subject);
    } else {
      // A vCard must carry a formatted name.
      EXPECT_FALSE(cards[i]["fn"].toString().isEmpty());
    }
  }
}
