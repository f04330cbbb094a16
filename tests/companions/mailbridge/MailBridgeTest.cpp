// The mail session library through the program's client: mail items from message records.

#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/formats/MsgFileReader.h"
#include "companions/mapi/formats/MsgFileWriter.h"
#include "companions/mapi/objects/RdoMail.h"
#include "engine/MailLibrary.h"
#include "platform/Library.h"
#include "platform/UiHooks.h"
#include "tests/companions/mapi/MimeSummary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using pelinor::test::SummarizeMime;
using pelinor::test::SummarizeMsg;

namespace {

constexpr std::uint32_t kUnicode = 0x001F;
constexpr std::uint32_t kString8 = 0x001E;
constexpr std::uint32_t kLong = 0x0003;
constexpr std::uint32_t kBinary = 0x0102;

QString MailBridgePath() { return QCoreApplication::applicationDirPath() + "/mailbridge.so"; }

class RecordingHooks : public UiHooks {
 public:
  int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString&, UINT) override {
    shown << (kind == MessageBoxKind::Framework ? "F:" : "K:") + text;
    return IDOK;
  }
  QStringList shown;
};

void AddText(CQMPropertyBag* bag, std::int32_t id, const QString& text) {
  bag->AddTagged(id, kUnicode, text.utf16(), std::uint32_t(text.size() * 2));
}

void AddLong(CQMPropertyBag* bag, std::int32_t id, std::uint32_t value) { bag->AddTagged(id, kLong, &value, 4); }

CQMPropertyBag* Recipient(CQMMessageInfo& info, const QString& name, const QString& address, std::uint32_t type) {
  if (!info.m_pRecipients) {
    info.m_pRecipients = new CQMRecipientList;
    info.m_pRecipients->m_pList = new CQMRecipientPtrList;
  }
  auto* recipient = new CQMRecipient;
  recipient->m_pProps = new CQMPropertyBag;
  AddText(recipient->m_pProps, 0x3001, name);
  AddText(recipient->m_pProps, 0x3002, "SMTP");
  AddText(recipient->m_pProps, 0x3003, address);
  AddLong(recipient->m_pProps, 0x0C15, type);
  info.m_pRecipients->m_pList->append(recipient);
  return recipient->m_pProps;
}

CQMAttachmentInfo* Attachment(CQMMessageInfo& info, const QString& file, std::uint32_t method) {
  if (!info.m_pAttachments) {
    info.m_pAttachments = new CQMAttachmentList;
    info.m_pAttachments->m_pList = new CQMAttachmentPtrList;
  }
  auto* attachment = new CQMAttachmentInfo;
  attachment->m_pProps = new CQMPropertyBag;
  attachment->m_strFile = file;
  AddLong(attachment->m_pProps, 0x3705, method);
  info.m_pAttachments->m_pList->append(attachment);
  return attachment;
}

QByteArray WriteFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
  return data;
}

class MailBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_previous = SetUiHooks(&m_hooks);
  }
  void TearDown() override { SetUiHooks(m_previous); }

  // A record as the engine fills it: an 8-bit subject with its marker bytes, a Unicode body,
  // two recipients, a named property, a file attachment and an embedded message saved earlier.
  void FillRecord(CQMMessageInfo& info) {
    info.m_pProps = new CQMPropertyBag;
    const QByteArray subject = QByteArray("\x01\x05") + QString("Grüße aus Köln").toLatin1();
    info.m_pProps->AddTagged(0x0037, kString8, subject.constData(), std::uint32_t(subject.size()));
    AddText(info.m_pProps, 0x0C1A, "Alice Example");
    AddText(info.m_pProps, 0x0C1E, "SMTP");
    AddText(info.m_pProps, 0x0C1F, "alice@example.org");
    AddText(info.m_pProps, 0x1000, "Hello Bob,\r\nthe plan is attached.");
    const QByteArray html("<html><body><p>Hello <b>Bob</b></p><img src=\"cid:chart@x\"></body></html>");
    info.m_pProps->AddTagged(0x1013, kBinary, html.constData(), std::uint32_t(html.size()));
    const std::uint32_t cpid = 1252;
    info.m_pProps->AddTagged(0x3FDE, kLong, &cpid, 4);
    const QString category = "Recovered";
    info.m_pProps->AddNamed(0x8001, kUnicode, category.utf16(), std::uint32_t(category.size() * 2),
                            "{00020329-0000-0000-C000-000000000046}", "Keywords");
    Recipient(info, "Bob Builder", "bob@example.org", 1);
    Recipient(info, "Carol Singer", "carol@example.org", 2);

    m_planData = WriteFile(m_dir.filePath("plan.bin"), QByteArray("plan\x00\x01\x02 data", 12));
    CQMAttachmentInfo* plan = Attachment(info, m_dir.filePath("plan.bin"), 1);
    AddText(plan->m_pProps, 0x3707, "plan.bin");
    CQMAttachmentInfo* chart = Attachment(info, m_dir.filePath("chart.png"), 1);
    WriteFile(m_dir.filePath("chart.png"), "\x89PNG chart");
    AddText(chart->m_pProps, 0x3707, "chart.png");
    AddText(chart->m_pProps, 0x370E, "image/png");
    AddText(chart->m_pProps, 0x3712, "chart@x");

    // The engine saves an embedded message as a message file before the item is built.
    mapi::MapiMessage inner;
    inner.props.Set(mapi::PR_SUBJECT, mapi::MapiValue::Text("Forwarded minutes"));
    inner.props.Set(mapi::PR_BODY, mapi::MapiValue::Text("minutes of the meeting"));
    const QString innerPath = m_dir.filePath("Forwarded minutes.msg");
    ASSERT_TRUE(mapi::MsgFileWriter::Write(inner, innerPath, mapi::MsgFileWriter::Format::Unicode, nullptr));
    CQMAttachmentInfo* embedded = Attachment(info, innerPath, 5);
    AddText(embedded->m_pProps, 0x3001, "Forwarded minutes");
    // One the engine left out (it loops in the file): no file, and no message in the item.
    CQMAttachmentInfo* leftOut = Attachment(info, QString(), 5);
    AddText(leftOut->m_pProps, 0x3001, "Loops");
  }

  QTemporaryDir m_dir;
  RecordingHooks m_hooks;
  UiHooks* m_previous = nullptr;
  QByteArray m_planData;
};

TEST_F(MailBridgeTest, ItemsFromRecordsSaveAsMessageFilesAndMhtml) {
  CMailLibrary library(MailBridgePath());
  ASSERT_TRUE(library.m_hModule) << library.m_strLoadError.toStdString();
  QString error;
  ASSERT_EQ(library.OpenPSTSession(error), 1) << error.toStdString();

  DispatchDriver item;
  {
    CQMMessageInfo info;
    FillRecord(info);
    ASSERT_EQ(library.CreateMailInPST(&item, &info, error, 0), 1) << error.toStdString();
    // The item keeps nothing of the record or its files.
    info.ReleaseParts();
    QDir(m_dir.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(m_dir.path()));
  }
  ASSERT_TRUE(item);

  for (std::int32_t format : {mapi::olMSGUnicode, mapi::olMSG}) {
    SCOPED_TRACE(format);
    const QString path = m_dir.filePath(QString("item%1.msg").arg(format));
    item.InvokeHelper(mapi::RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(format)});
    const QJsonObject s = SummarizeMsg(path, &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_EQ(s.value("subject").toString(), "Grüße aus Köln");
    EXPECT_TRUE(s.value("from").toString().contains("alice@example.org"));
    EXPECT_TRUE(s.value("to").toString().contains("bob@example.org"));
    EXPECT_TRUE(s.value("cc").toString().contains("carol@example.org"));
    EXPECT_TRUE(s.value("texts").toArray().at(0).toString().contains("the plan is attached"));
    bool planFound = false;
    for (const QJsonValue& part : s.value("parts").toArray())
      if (part.toObject().value("filename") == "plan.bin") {
        planFound = true;
        EXPECT_EQ(part.toObject().value("data").toString().toLatin1(), m_planData);
      }
    EXPECT_TRUE(planFound);
    ASSERT_EQ(s.value("embedded").toArray().size(), 1);
    EXPECT_EQ(s.value("embedded").toArray().at(0).toObject().value("subject").toString(), "Forwarded minutes");
  }
  const QString eml = m_dir.filePath("item.eml");
  item.InvokeHelper(mapi::RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(eml), Variant(mapi::olRFC822)});
  const QJsonObject mime = SummarizeMime(eml, &error);
  ASSERT_FALSE(mime.isEmpty()) << error.toStdString();
  ASSERT_EQ(mime.value("embedded").toArray().size(), 1) << QJsonDocument(mime).toJson().toStdString();
  EXPECT_EQ(mime.value("embedded").toArray().at(0).toObject().value("subject").toString(), "Forwarded minutes");

  const QString mht = m_dir.filePath("preview.mht");
  ASSERT_EQ(library.SaveRDOMailInMHTFormate(&item, mht), 1) << library.GetPSTError().toStdString();
  const QJsonObject s = SummarizeMime(mht, &error);
  ASSERT_FALSE(s.isEmpty()) << error.toStdString();
  EXPECT_EQ(s.value("content_type").toString(), "multipart/related");
  EXPECT_EQ(s.value("subject").toString(), "Grüße aus Köln");
  const QJsonArray parts = s.value("parts").toArray();
  ASSERT_EQ(parts.size(), 2);  // the HTML and the picture it shows; plan.bin is not referenced
  EXPECT_TRUE(parts.at(0).toObject().value("text").toString().contains("Hello <b>Bob</b>"));
  EXPECT_EQ(parts.at(1).toObject().value("content_id").toString(), "chart@x");

  EXPECT_EQ(library.SaveRDOMailInMHTFormate(&item, m_dir.filePath("no/such/dir/x.mht")), 0);
  EXPECT_TRUE(library.GetPSTError().contains("no/such/dir")) << library.GetPSTError().toStdString();

  library.ReleaseRedemptionPointer(&item);
  EXPECT_FALSE(item);
  EXPECT_TRUE(m_hooks.shown.isEmpty());
}

TEST_F(MailBridgeTest, EmbeddedMessageFilesFallBackToEightBit) {
  CMailLibrary library(MailBridgePath());
  QString error;
  ASSERT_EQ(library.OpenPSTSession(error), 1) << error.toStdString();
  using ControlFn = mapi::MapiStandInControl* (*)();
  auto control = reinterpret_cast<ControlFn>(GetLibraryFunction(library.m_hModule, "GetMapiStandInControl"))();
  ASSERT_TRUE(control);
  control->ClearFaults();
  control->ClearCalls();
  CMailItemFileSaver saver(library);

  struct Case {
    int faults;        // failing save-as calls before one succeeds
    bool written;
    std::uint16_t subjectType;
  };
  const Case cases[] = {{0, true, mapi::PT_UNICODE}, {1, true, mapi::PT_STRING8}, {2, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    control->ClearFaults();
    if (c.faults) control->InjectFault("Mail", mapi::RdoMail::kSaveAs, "MAPI_E_NO_SUPPORT", c.faults);
    CQMMessageInfo info;
    FillRecord(info);
    const QString path = m_dir.filePath(QString("embedded%1.msg").arg(c.faults));
    EXPECT_EQ(saver.SaveMessageFile(info, path), c.written);
    EXPECT_EQ(QFileInfo::exists(path), c.written);
    if (!c.written) continue;
    mapi::MapiMessage back;
    ASSERT_TRUE(mapi::MsgFileReader::Read(path, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.props.Text(mapi::PR_SUBJECT), "Grüße aus Köln");
    EXPECT_EQ(back.props.Find(mapi::PR_SUBJECT)->type, c.subjectType);
  }
  // The Unicode save type first, then the 8-bit one.
  const auto calls = control->Calls();
  QStringList formats;
  for (const mapi::MapiCall& call : calls)
    if (call.dispid == mapi::RdoMail::kSaveAs) formats << call.args.value(1);
  EXPECT_EQ(formats, QStringList({"9", "9", "3", "9", "3"}));
  control->ClearFaults();
}

TEST_F(MailBridgeTest, FailuresCarryTheLibraryText) {
  CMailLibrary library(MailBridgePath());
  QString error;
  ASSERT_EQ(library.OpenPSTSession(error), 1) << error.toStdString();
  DispatchDriver item;
  CQMMessageInfo empty;
  error = "before";
  EXPECT_EQ(library.CreateMailInPST(&item, &empty, error, 0), 0);
  EXPECT_EQ(error, "The message has no properties to build a mail item from.");
  EXPECT_FALSE(item);
  EXPECT_EQ(library.SaveRDOMailInMHTFormate(&item, m_dir.filePath("x.mht")), 0);

  // After the session closes no item can be made.
  library.ClosePSTSession();
  CQMMessageInfo info;
  FillRecord(info);
  EXPECT_EQ(library.CreateMailInPST(&item, &info, error, 0), 0);
  EXPECT_EQ(error, "The temporary store is not open.");
}

TEST_F(MailBridgeTest, MissingLibraryShowsItsTextAndGivesDefaults) {
  const QString missing = m_dir.filePath("mailbridge.so");
  CMailLibrary library(missing);
  EXPECT_FALSE(library.m_hModule);
  ASSERT_EQ(m_hooks.shown.size(), 1);
  EXPECT_TRUE(m_hooks.shown[0].startsWith("F:"));
  EXPECT_TRUE(library.m_strLoadError.endsWith(
      " (Please verify \"mailbridge.so\" in program file or reinstall the software)"))
      << library.m_strLoadError.toStdString();
  EXPECT_EQ(m_hooks.shown[0], "F:" + library.m_strLoadError);

  // Opening the session tries once more and shows the message again.
  QString error;
  EXPECT_EQ(library.OpenPSTSession(error), 0);
  EXPECT_EQ(error, library.m_strLoadError);
  EXPECT_EQ(m_hooks.shown.size(), 2);

  DispatchDriver item;
  CQMMessageInfo info;
  error.clear();
  EXPECT_EQ(library.CreateMailInPST(&item, &info, error, 0), 0);
  EXPECT_EQ(error, library.m_strLoadError);
  EXPECT_EQ(library.GetPSTError(), library.m_strLoadError);
  EXPECT_EQ(library.SaveRDOMailInMHTFormate(&item, m_dir.filePath("x.mht")), 0);
  library.ReleaseRedemptionPointer(&item);
  library.ClosePSTSession();
  EXPECT_EQ(m_hooks.shown.size(), 2);
}

TEST_F(MailBridgeTest, LibraryWithoutTheExportsLeavesTheCallerText) {
  // Any loadable library without the exports stands for an outdated mailbridge.so.
  CMailLibrary library(QCoreApplication::applicationDirPath() + "/libpelinor_platform.so");
  ASSERT_TRUE(library.m_hModule) << library.m_strLoadError.toStdString();
  QString error = "caller text";
  EXPECT_EQ(library.OpenPSTSession(error), 0);
  EXPECT_EQ(error, "caller text");
  DispatchDriver item;
  CQMMessageInfo info;
  EXPECT_EQ(library.CreateMailInPST(&item, &info, error, 0), 0);
  EXPECT_EQ(error, "caller text");
  EXPECT_EQ(library.GetPSTError(), "");
  EXPECT_TRUE(m_hooks.shown.isEmpty());
}

}  // namespace
