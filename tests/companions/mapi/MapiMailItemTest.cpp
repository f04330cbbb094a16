// Mail items of the MAPI stand-in: message files and MHTML read back by independent readers.

#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/formats/CodePageText.h"
#include "companions/mapi/formats/MsgFileReader.h"
#include "companions/mapi/formats/MsgFileWriter.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/formats/RtfBody.h"
#include "platform/automation/ClassRegistry.h"
#include "platform/automation/DispatchDriver.h"
#include "tests/companions/mapi/MimeSummary.h"

#include <QCryptographicHash>
#include <QFile>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>

using namespace mapi;
using pelinor::test::SummarizeMime;
using pelinor::test::SummarizeMsg;

namespace {

// The explicit length of 24 keeps every byte after the embedded zero bytes; without it the
// constructor would stop at the first zero. The high bytes and zeros check that attachment data
// passes through as binary rather than as text.
const QByteArray kBinaryData("PK\x03\x04\x00\x00\xFF\xFE binary \x00 payload", 24);

// Builds an SMTP recipient of the given MAPI type, such as MAPI_TO or MAPI_CC, as the tests below
// set them.
MapiRecipient Recipient(const QString& name, const QString& address, std::int32_t type) {
  MapiRecipient r;
  r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(name));
  r.props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(address));
  r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(type));
  return r;
}

// A content ID is written only when one is given. An empty one leaves PR_ATTACH_CONTENT_ID unset,
// which in the MHTML test keeps an attachment from being referenced by the body.
MapiAttachment FileAttachment(const QString& name, const QByteArray& data, const QString& mime,
                              const QString& contentId = QString()) {
  MapiAttachment a;
  a.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  a.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(name));
  a.props.Set(PR_ATTACH_DATA, MapiValue::Binary(data));
  a.props.Set(PR_ATTACH_MIME_TAG, MapiValue::Text(mime));
  if (!contentId.isEmpty()) a.props.Set(PR_ATTACH_CONTENT_ID, MapiValue::Text(contentId));
  return a;
}

// One message holding a subject, sender, plain body, code page, submit time, one string-named and
// one numeric named property, a To and a Cc recipient, a binary attachment, and an embedded
// message with its own attachment. The read-back tests check each of these kinds, so every test
// that calls this depends on this exact shape and order.
MapiMessage SampleMessage(const QString& subject) {
  MapiMessage m;
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Alice Example")));
  m.props.Set(PR_SENDER_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("alice@example.org")));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("First line\r\nSecond line")));
  m.props.Set(PR_INTERNET_CPID, MapiValue::Long(1252));
  // 2024-03-01 10:00:00 UTC
  m.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(133537176000000000LL, PT_SYSTIME));
  // The boolean selects a string-named key, looked up by "Keywords", over a numeric one. The
  // read-back test tells the two apart by that flag.
  m.props.SetNamed({QUuid(QStringLiteral("{00020329-0000-0000-C000-000000000046}")), true, 0, QStringLiteral("Keywords")},
                   MapiValue::Text(QStringLiteral("recovered")));
  m.props.SetNamed({QUuid(QStringLiteral("{00062008-0000-0000-C000-000000000046}")), false, 0x8554, QString()},
                   MapiValue::Long(7));
  m.recipients.push_back(Recipient(QStringLiteral("Bob Builder"), QStringLiteral("bob@example.org"), MAPI_TO));
  m.recipients.push_back(Recipient(QStringLiteral("Carol Singer"), QStringLiteral("carol@example.org"), MAPI_CC));
  m.attachments.push_back(FileAttachment(QStringLiteral("report.bin"), kBinaryData, QStringLiteral("application/octet-stream")));

  // The inner message is held through shared_ptr in the attachment's embedded field. The readers
  // report it as a nested message, not as a file part.
  auto inner = std::make_shared<MapiMessage>();
  inner->props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Inner note")));
  inner->props.Set(PR_BODY, MapiValue::Text(QStringLiteral("inside the inner note")));
  inner->props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Dave")));
  inner->props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("dave@example.org")));
  inner->attachments.push_back(FileAttachment(QStringLiteral("inner.txt"), "hello inner", QStringLiteral("text/plain")));
  MapiAttachment embedded;
  embedded.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Inner note")));
  embedded.embedded = inner;
  m.attachments.push_back(embedded);
  return m;
}

// Returns the first part whose filename matches, or an empty object. A missing part then yields an
// empty "data" string, so the comparison fails cleanly rather than crashing.
QJsonObject PartNamed(const QJsonObject& summary, const QString& fileName) {
  for (const QJsonValue& part : summary.value(QStringLiteral("parts")).toArray())
    if (part.toObject().value(QStringLiteral("filename")).toString() == fileName) return part.toObject();
  return {};
}

class MapiMailItemTest : public ::testing::Test {
 protected:
  // MapiStandInControl is one instance shared by all tests, so faults injected by an earlier test
  // are cleared before each test starts.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QString error;
    ASSERT_TRUE(m_session.Open(m_dir.filePath(QStringLiteral("SESSPSTOST.Pst")), &error)) << error.toStdString();
    MapiStandInControl::Instance().ClearFaults();
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and only
  // compile in functions returning void. On failure the returned driver is empty and the caller's
  // later calls fail.
  DispatchDriver MakeItem(const MapiMessage& message) {
    QString error;
    DispatchDriver item;
    item.AttachDispatch(m_session.CreateMail(message, &error));
    EXPECT_TRUE(item) << error.toStdString();
    return item;
  }

  QTemporaryDir m_dir;
  MapiSession m_session;
};

// Writes the sample item in both message-file formats and checks that an independent reader sees
// the same subject, addresses, body, binary attachment and nested message.
TEST_F(MapiMailItemTest, MessageFilesReadBackByMsgconvert) {
  struct Case {
    std::int32_t format;
    QString subject;
  };
  // The Unicode case uses Cyrillic and CJK text that no single 8-bit code page holds. The 8-bit
  // case keeps to text that fits in code page 1252.
  const Case cases[] = {
      {olMSGUnicode, QStringLiteral("Grüße – Отчёт 報告")},
      {olMSG, QStringLiteral("Grüße – café report")},  // all of it in code page 1252
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    DispatchDriver item = MakeItem(SampleMessage(c.subject));
    const QString path = m_dir.filePath(QStringLiteral("item%1.msg").arg(c.format));
    item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(c.format)});

    QString error;
    const QJsonObject s = SummarizeMsg(path, &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_EQ(s.value("subject").toString(), c.subject);
    EXPECT_TRUE(s.value("from").toString().contains("alice@example.org")) << s.value("from").toString().toStdString();
    EXPECT_TRUE(s.value("to").toString().contains("bob@example.org")) << s.value("to").toString().toStdString();
    EXPECT_TRUE(s.value("cc").toString().contains("carol@example.org")) << s.value("cc").toString().toStdString();
    ASSERT_FALSE(s.value("texts").toArray().isEmpty());
    EXPECT_TRUE(s.value("texts").toArray().at(0).toString().contains("Second line"));
    const QJsonObject report = PartNamed(s, "report.bin");
    // toLatin1 recovers the original bytes only if the summary maps each byte to the character
    // with the same code.
    EXPECT_EQ(report.value("data").toString().toLatin1(), kBinaryData);

    // The embedded message must be reported as one nested message with its own sender and
    // attachment, not as a file part.
    const QJsonArray embedded = s.value("embedded").toArray();
    ASSERT_EQ(embedded.size(), 1);
    const QJsonObject inner = embedded.at(0).toObject();
    EXPECT_EQ(inner.value("subject").toString(), "Inner note");
    EXPECT_TRUE(inner.value("from").toString().contains("dave@example.org"));
    EXPECT_EQ(PartNamed(inner, "inner.txt").value("data").toString(), "hello inner");
  }
}

// Writes the message file through the item, then reads it back into a MapiMessage with the
// project's own reader. This checks property types, raw time bytes, named properties, recipients
// and attachments in their original order.
TEST_F(MapiMailItemTest, MessageFilesReadBackIntoItems) {
  for (std::int32_t format : {olMSGUnicode, olMSG}) {
    SCOPED_TRACE(format);
    DispatchDriver item = MakeItem(SampleMessage(QStringLiteral("Grüße")));
    const QString path = m_dir.filePath(QStringLiteral("back%1.msg").arg(format));
    item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(format)});
    MapiMessage back;
    QString error;
    ASSERT_TRUE(MsgFileReader::Read(path, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.props.Text(PR_SUBJECT), "Grüße");
    // The stored string type follows the file format: 8-bit files give PT_STRING8, Unicode files
    // give PT_UNICODE.
    EXPECT_EQ(back.props.Find(PR_SUBJECT)->type, format == olMSG ? PT_STRING8 : PT_UNICODE);
    // The submit time is compared as raw bytes, so any change to the 64-bit value fails. The
    // subject does not matter here, which is why an empty one is used.
    EXPECT_EQ(back.props.Bytes(PR_CLIENT_SUBMIT_TIME), SampleMessage("").props.Bytes(PR_CLIENT_SUBMIT_TIME));
    // Both named properties must survive. The loop tells them apart by isString, since the map's
    // order is not relied on.
    ASSERT_EQ(back.props.Named().size(), 2u);
    for (const auto& [key, value] : back.props.Named()) {
      if (key.isString) {
        EXPECT_EQ(key.name, "Keywords");
        EXPECT_EQ(value.text, "recovered");
      } else {
        EXPECT_EQ(key.lid, 0x8554u);
        EXPECT_EQ(key.guid, QUuid("{00062008-0000-0000-C000-000000000046}"));
        EXPECT_EQ(value.ToLong(), 7);
      }
    }
    ASSERT_EQ(back.recipients.size(), 2u);
    EXPECT_EQ(back.recipients[1].props.Text(PR_EMAIL_ADDRESS), "carol@example.org");
    ASSERT_EQ(back.attachments.size(), 2u);
    EXPECT_EQ(back.attachments[0].props.Bytes(PR_ATTACH_DATA), kBinaryData);
    ASSERT_TRUE(back.attachments[1].embedded);
    EXPECT_EQ(back.attachments[1].embedded->props.Text(PR_SUBJECT), "Inner note");
    ASSERT_EQ(back.attachments[1].embedded->attachments.size(), 1u);
    EXPECT_EQ(back.attachments[1].embedded->attachments[0].props.Bytes(PR_ATTACH_DATA), "hello inner");
  }
  // Reading a file that does not exist must fail and fill in the error text.
  MapiMessage none;
  QString error;
  EXPECT_FALSE(MsgFileReader::Read(m_dir.filePath("missing.msg"), &none, &error));
  EXPECT_FALSE(error.isEmpty());
}

// A text its code page cannot hold is kept in the Unicode form rather than lost to "?".
TEST_F(MapiMailItemTest, EightBitFileKeepsCharactersOutsideItsCodePageAsUnicode) {
  // Cyrillic has no form in code page 1252, yet the 8-bit file must still give the independent
  // reader the exact subject.
  DispatchDriver item = MakeItem(SampleMessage(QStringLiteral("Отчёт")));
  const QString path = m_dir.filePath(QStringLiteral("ansi.msg"));
  item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(olMSG)});
  QString error;
  const QJsonObject s = SummarizeMsg(path, &error);
  ASSERT_FALSE(s.isEmpty()) << error.toStdString();
  EXPECT_EQ(s.value("subject").toString(), QStringLiteral("Отчёт"));
}

// Each bad argument must become a DispatchException whose message contains the expected text.
// Reaching ADD_FAILURE means the call did not throw.
TEST_F(MapiMailItemTest, SaveAsFailuresRaiseDispatchExceptions) {
  DispatchDriver item = MakeItem(SampleMessage(QStringLiteral("x")));
  const QString path = m_dir.filePath(QStringLiteral("x.msg"));
  struct Case {
    VariantList args;
    const char* expected;
  };
  // An unsupported format number, a directory that does not exist, and an empty path each take a
  // different failure path.
  const Case cases[] = {
      {{Variant(path), Variant(4)}, "save format 4 is not supported"},
      {{Variant(m_dir.filePath("missing/x.msg")), Variant(olMSGUnicode)}, "Cannot write the file"},
      {{Variant(QString()), Variant(olMSG)}, "The file path is empty."},
  };
  for (const Case& c : cases) {
    try {
      item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, c.args);
      ADD_FAILURE() << "no exception for " << c.expected;
    } catch (const DispatchException& e) {
      EXPECT_TRUE(e.GetErrorMessage().contains(QLatin1String(c.expected))) << e.GetErrorMessage().toStdString();
    }
  }
  // A missing format argument and an unknown dispatch ID fail in the dispatch layer itself, so
  // they raise OleException rather than DispatchException.
  EXPECT_THROW(item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path)}), OleException);
  EXPECT_THROW(item.InvokeHelper(0x7777, DISPATCH_METHOD), OleException);

  // An injected fault hits the next call only; the call is logged either way.
  MapiStandInControl::Instance().ClearCalls();
  // A fault keyed by object name and dispatch ID makes the next matching call fail with the given
  // MAPI error name.
  MapiStandInControl::Instance().InjectFault("Mail", RdoMail::kSaveAs, "MAPI_E_NO_SUPPORT");
  EXPECT_THROW(item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(olMSGUnicode)}),
               DispatchException);
  // The same call succeeds once the fault has been used up.
  EXPECT_NO_THROW(item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(olMSGUnicode)}));
  const auto calls = MapiStandInControl::Instance().Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The log records arguments as strings. The format olMSGUnicode appears as "9", and both the
  // failed and the successful call are logged.
  EXPECT_EQ(calls[0].args, QStringList({path, "9"}));
}

TEST_F(MapiMailItemTest, ItemsNeedAnOpenSession) {
  MapiSession closed;
  QString error;
  // A session that was never opened refuses to create items and explains why. Opening a store in a
  // folder that does not exist fails too.
  EXPECT_EQ(closed.CreateMail(SampleMessage("x"), &error), nullptr);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(closed.Open(m_dir.filePath("no/such/folder/S.Pst"), &error));

  DispatchDriver item = MakeItem(SampleMessage(QStringLiteral("Fields")));
  // Property tags read back through Fields. The first returns the subject given, and the second
  // returns the class "IPM.Note", which SampleMessage never sets.
  EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, DISPATCH_PROPERTYGET, {Variant(0x0037001F)}).ToString(), "Fields");
  EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, DISPATCH_PROPERTYGET, {Variant(0x001A001F)}).ToString(), "IPM.Note");
}

// A compressed RTF body made of one dictionary reference ("{\rtf1") and literals.
QByteArray CompressedRtf(const QByteArray& afterPrefix) {
  // A token is either a two-byte dictionary reference word or one literal byte. The low four bits
  // of a word hold the length minus 2: 0x0004 gives 6, 0x000F gives 17. The upper twelve bits hold
  // the offset.
  struct Token { bool ref; int word; char literal; };
  std::vector<Token> tokens{{true, 0x0004, 0}};  // offset 0, length 6
  for (char c : afterPrefix) tokens.push_back({false, 0, c});
  // The closing reference points at the dictionary position just past all written output, wrapped
  // to 12 bits, and DecompressRtf stops there. For a 10-byte afterPrefix: (207 + 6 + 10) & 0xFFF =
  // 223, and 223 << 4 = 3568, with a length field of 0.
  const int end = (207 + 6 + static_cast<int>(afterPrefix.size())) & 0xFFF;
  tokens.push_back({true, end << 4, 0});
  QByteArray body;
  // Tokens go out in groups of up to 8, each group led by a control byte. Bit k set marks token k
  // as a reference.
  for (size_t i = 0; i < tokens.size(); i += 8) {
    uchar control = 0;
    QByteArray run;
    for (size_t k = 0; k < 8 && i + k < tokens.size(); ++k) {
      const Token& t = tokens[i + k];
      if (t.ref) {
        control |= uchar(1 << k);
        // Reference words are written high byte first.
        run.append(char(t.word >> 8)).append(char(t.word & 0xFF));
      } else {
        run.append(t.literal);
      }
    }
    body.append(char(control)).append(run);
  }
  // The header holds four little-endian 32-bit fields. The first is the body size plus 12, the
  // second is the expanded size (6 prefix bytes plus the literals), and the third is the signature
  // value that DecompressRtf treats as compressed. The fourth stays zero.
  QByteArray header(16, 0);
  qToLittleEndian<quint32>(quint32(body.size() + 12), header.data());
  qToLittleEndian<quint32>(quint32(6 + afterPrefix.size()), header.data() + 4);
  qToLittleEndian<quint32>(0x75465A4C, header.data() + 8);
  return header + body;
}

TEST(RtfBodyTest, DecompressesAndRenders) {
  const QByteArray rtf = "\\ansi\\ansicpg1252 {\\fonttbl{\\f0 Arial;}}Hello \\'e9t\\'e9 \\{x\\}\\par second\\u8364?\\par}";
  const QByteArray expanded = DecompressRtf(CompressedRtf(rtf));
  EXPECT_EQ(expanded, "{\\rtf1" + rtf);
  const QString html = RtfToHtml(expanded, 1252);
  EXPECT_TRUE(html.contains(QStringLiteral("Hello été {x}<br>\nsecond€"))) << html.toStdString();
  EXPECT_FALSE(html.contains("Arial"));

  // With this other signature value and a declared size of 5, the 5 bytes after the header come
  // back unchanged.
  QByteArray uncompressed(16, 0);
  qToLittleEndian<quint32>(0x414C454D, uncompressed.data() + 8);
  qToLittleEndian<quint32>(5, uncompressed.data() + 4);
  EXPECT_EQ(DecompressRtf(uncompressed + "{\\rtf"), "{\\rtf");
  // Input shorter than the 16-byte header, and a 40-byte input whose signature field is not
  // recognised, both give an empty result.
  EXPECT_TRUE(DecompressRtf("short").isEmpty());
  EXPECT_TRUE(DecompressRtf(QByteArray(40, 'x')).isEmpty());

  // In RTF that wraps HTML, the htmltag groups give back the original markup, and text between
  // \htmlrtf and \htmlrtf0 is dropped. The result must be exactly the paragraph.
  const QByteArray wrapped = "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <p class=\"a\">}\\htmlrtf {\\f0 junk}\\htmlrtf0 "
                             "Hi there{\\*\\htmltag20 </p>}}";
  EXPECT_EQ(RtfToHtml(wrapped, 1252), "<p class=\"a\">Hi there</p>");
}

// Each case reshapes the sample message, saves it as MHTML and checks which body becomes the HTML
// part and which attachments go with it.
TEST_F(MapiMailItemTest, MhtmlCarriesTheBestBodyAndReferencedImages) {
  const QByteArray png("\x89PNG\r\n\x1a\n fake image", 19);
  struct Case {
    const char* name;
    std::function<void(MapiMessage&)> shape;
    QString expectedText;
    QStringList expectedFiles;
  };
  const Case cases[] = {
      {"html with an inline image",
       [&](MapiMessage& m) {
         // An HTML body is preferred even though the sample's plain body is still set. The cid
         // reference pulls in the attachment whose content ID matches it.
         m.props.Set(PR_HTML, MapiValue::Binary("<html><body><b>Bold</b><img src=\"cid:img1@x\"></body></html>"));
         // The content ID is stored with angle brackets, but the summary reports it without them,
         // as "img1@x".
         m.attachments.push_back(FileAttachment("logo.png", png, "image/png", "<img1@x>"));
       },
       "<b>Bold</b>", {"logo.png"}},
      {"text only, escaped",
       [](MapiMessage& m) { m.props.Set(PR_BODY, MapiValue::Text("a <b> & c\r\nnext")); },
       "a &lt;b&gt; &amp; c<br>\nnext", {}},
      {"rtf only",
       [](MapiMessage& m) {
         // With the plain body removed and no HTML set, only the compressed RTF remains to be
         // rendered.
         m.props.Remove(PR_BODY);
         m.props.Set(PR_RTF_COMPRESSED, MapiValue::Binary(CompressedRtf("\\ansi rtf words\\par}")));
       },
       "rtf words", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapiMessage m = SampleMessage(QStringLiteral("Vorschau für dich"));
    c.shape(m);
    DispatchDriver item = MakeItem(m);
    // Every case writes to the same path, so each save overwrites the file from the previous case.
    const QString path = m_dir.filePath(QStringLiteral("preview.mht"));
    item.InvokeHelper(RdoMail::kSaveAs, DISPATCH_METHOD, {Variant(path), Variant(olMHTML)});
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray raw = written.readAll();
    // Equal counts mean that every line feed has a carriage return before it.
    EXPECT_EQ(raw.count("\n"), raw.count("\r\n")) << "MHTML lines end in CR-LF";
    QString error;
    const QJsonObject s = SummarizeMime(path, &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_EQ(s.value("content_type").toString(), "multipart/related");
    EXPECT_EQ(s.value("subject").toString(), "Vorschau für dich");
    EXPECT_TRUE(s.value("from").toString().contains("alice@example.org"));
    EXPECT_TRUE(s.value("to").toString().contains("Bob Builder <bob@example.org>"));
    EXPECT_TRUE(s.value("cc").toString().contains("carol@example.org"));
    EXPECT_FALSE(s.value("date").toString().isEmpty());
    const QJsonArray parts = s.value("parts").toArray();
    // The sample's binary attachment and embedded message are not referenced by the body, so only
    // the HTML part and the referenced images are expected.
    ASSERT_EQ(parts.size(), 1 + c.expectedFiles.size());  // unreferenced attachments stay out
    EXPECT_EQ(parts.at(0).toObject().value("content_type").toString(), "text/html");
    EXPECT_TRUE(parts.at(0).toObject().value("text").toString().contains(c.expectedText))
        << parts.at(0).toObject().value("text").toString().toStdString();
    for (const QString& file : c.expectedFiles) {
      const QJsonObject part = PartNamed(s, file);
      EXPECT_EQ(part.value("content_id").toString(), "img1@x");
      EXPECT_EQ(part.value("data").toString().toLatin1(), png);
    }
  }
}

}  // namespace

// Damaged compressed bodies: the output never grows past the size the header declares.
TEST(RtfBodyTest, ExpansionStopsAtTheDeclaredRawSize) {
  // Every token copies 17 bytes from the dictionary and none ends the data: unbounded without
  // the header's limit.
  QByteArray body;
  // 200 control bytes of 0xFF, each followed by eight references with offset 0 and length 17. That
  // makes 1600 copies, up to 27200 bytes, with no end reference anywhere.
  for (int group = 0; group < 200; ++group) {
    body.append(char(0xFF));
    for (int k = 0; k < 8; ++k) body.append(char(0x00)).append(char(0x0F));
  }
  // Declared sizes from zero up to 1000 all lie below what the body could expand to, so only the
  // header limit can stop the output.
  for (const quint32 declared : {0u, 1u, 64u, 1000u}) {
    SCOPED_TRACE(declared);
    QByteArray header(16, 0);
    qToLittleEndian<quint32>(quint32(body.size() + 12), header.data());
    qToLittleEndian<quint32>(declared, header.data() + 4);
    qToLittleEndian<quint32>(0x75465A4C, header.data() + 8);
    // The output must stop exactly at the declared size: no more, and no less.
    EXPECT_EQ(DecompressRtf(header + body).size(), qsizetype(declared));
  }
}

TEST(MapiStandInControlTest, CallLogKeepsOnlyTheNewestCalls) {
  MapiStandInControl& control = MapiStandInControl::Instance();
  control.ClearCalls();
  // 100 calls more than the cap, so the oldest 100 must be dropped.
  const int total = int(MapiStandInControl::kMaxLoggedCalls) + 100;
  for (int i = 0; i < total; ++i) control.Enter(QStringLiteral("Mail"), i, 0, {});
  const std::vector<MapiCall> calls = control.Calls();
  ASSERT_EQ(calls.size(), MapiStandInControl::kMaxLoggedCalls);
  EXPECT_EQ(calls.back().dispid, total - 1);
  // With the cap written as N, the calls were numbered 0 to N + 99. The first call kept is
  // therefore number 100, and the last is N + 99.
  EXPECT_EQ(calls.front().dispid, total - int(MapiStandInControl::kMaxLoggedCalls));
  // The shared log is cleared so that later tests see no leftover calls.
  control.ClearCalls();
}

// An item whose internet code page (UTF-8) differs from its message code page: the 8-bit file
// holds its texts in the code page it declares, and its text body in the internet code page.
TEST_F(MapiMailItemTest, EightBitFileWritesTextsInTheCodePageItDeclares) {
  // Every character here exists in code page 1252. The euro and trademark signs added to the body
  // check that they keep going through the internet code page.
  const QString subject = QStringLiteral("Caf\u00e9 \u201cna\u00efve\u201d \u2013 r\u00e9sum\u00e9");
  MapiMessage message = SampleMessage(subject);
  message.props.Set(PR_BODY, MapiValue::Text(subject + QStringLiteral(" \u20ac\u2122")));
  // The internet code page is 65001 while the message code page is 1252. The file must use 1252
  // for the subject and UTF-8 for the body.
  message.props.Set(PR_INTERNET_CPID, MapiValue::Long(65001));
  message.props.Set(PR_MESSAGE_CODEPAGE, MapiValue::Long(1252));
  const QString path = m_dir.filePath(QStringLiteral("declared.msg"));
  QString error;
  ASSERT_TRUE(MsgFileWriter::Write(message, path, MsgFileWriter::Format::Ansi, &error)) << error.toStdString();

  GError* gerr = nullptr;
  GsfInput* input = gsf_input_stdio_new(QFile::encodeName(path).constData(), &gerr);
  ASSERT_TRUE(input);
  GsfInfile* root = gsf_infile_msole_new(input, &gerr);
  ASSERT_TRUE(root);
  // Reads a stream from the root storage and drops trailing zero bytes, since a stored string may
  // end in a terminator. A missing stream gives an empty array, so the comparison fails.
  const auto streamBytes = [root](const char* name) {
    GsfInput* stream = gsf_infile_child_by_name(root, name);
    if (!stream) return QByteArray();
    QByteArray raw(qsizetype(gsf_input_size(stream)), '\0');
    gsf_input_read(stream, size_t(raw.size()), reinterpret_cast<guint8*>(raw.data()));
    g_object_unref(stream);
    while (raw.endsWith('\0')) raw.chop(1);
    return raw;
  };
  // The 8-bit subject stream must hold the 1252 bytes, not UTF-8.
  EXPECT_EQ(streamBytes("__substg1.0_0037001E"), EncodeCodePage(subject, 1252));
  EXPECT_EQ(streamBytes("__substg1.0_1000001E"), message.props.Text(PR_BODY).toUtf8());
  // The storage is released before the input it was opened from.
  g_object_unref(root);
  g_object_unref(input);

  MapiMessage back;
  ASSERT_TRUE(MsgFileReader::Read(path, &back, &error)) << error.toStdString();
  EXPECT_EQ(back.props.Text(PR_SUBJECT), subject);
  EXPECT_EQ(back.props.Text(PR_BODY), message.props.Text(PR_BODY));
  EXPECT_EQ(back.props.Long(PR_MESSAGE_CODEPAGE), 1252);
}

// An item with thousands of attachments, one of them larger than the header's share of the
// allocation table can map and some either side of the mini stream's size limit: every one is read
// back, in its place, with its bytes.
TEST_F(MapiMailItemTest, MessageFileWithThousandsOfAttachmentsReadsBack) {
  MapiMessage message = SampleMessage(QStringLiteral("Many attachments"));
  constexpr int kMany = 3000;
  // Index 0 is empty, 1 to 3 lie either side of 4096 bytes, and 4 is a large pattern. All others
  // are short and numbered, so no two attachments hold the same data.
  const auto content = [](int i) {
    switch (i) {
      case 0: return QByteArray();
      case 1: return QByteArray(4095, 'a');
      case 2: return QByteArray(4096, 'b');
      case 3: return QByteArray(4097, 'c');
      case 4: {
        QByteArray large(8 * 1024 * 1024 + 3, '\0');
        // The k * 7 byte alone would repeat every 256 bytes, making blocks at different offsets
        // identical. The k / 4093 term shifts the pattern, so data read from the wrong place
        // differs from what is expected.
        for (qsizetype k = 0; k < large.size(); ++k) large[k] = char(k * 7 + k / 4093);
        return large;
      }
      default: return QByteArray("%PDF-1.4 ") + QByteArray::number(i);
    }
  };
  // The new attachments follow the sample's two, so attachment i ends up at index i + 2.
  for (int i = 0; i < kMany; ++i)
    message.attachments.push_back(FileAttachment(QStringLiteral("scan %1.pdf").arg(i), content(i),
                                                 QStringLiteral("application/pdf")));
  for (const auto format : {MsgFileWriter::Format::Unicode, MsgFileWriter::Format::Ansi}) {
    SCOPED_TRACE(int(format));
    const QString path = m_dir.filePath(QStringLiteral("many%1.msg").arg(int(format)));
    QString error;
    ASSERT_TRUE(MsgFileWriter::Write(message, path, format, &error)) << error.toStdString();

    MapiMessage back;
    ASSERT_TRUE(MsgFileReader::Read(path, &back, &error)) << error.toStdString();
    EXPECT_EQ(back.props.Text(PR_SUBJECT), "Many attachments");
    EXPECT_EQ(back.props.Named().size(), 2u);
    ASSERT_EQ(back.recipients.size(), 2u);
    ASSERT_EQ(back.attachments.size(), size_t(kMany) + 2);
    EXPECT_EQ(back.attachments[0].props.Bytes(PR_ATTACH_DATA), kBinaryData);
    ASSERT_TRUE(back.attachments[1].embedded);
    EXPECT_EQ(back.attachments[1].embedded->attachments.at(0).props.Bytes(PR_ATTACH_DATA), "hello inner");
    int wrong = 0;
    for (int i = 0; i < kMany; ++i) {
      const MapiAttachment& a = back.attachments[size_t(i) + 2];
      // The name, the bytes and PR_ATTACH_NUM must all match the position. The Long default of -1
      // makes a missing number fail.
      if (a.props.Text(PR_ATTACH_LONG_FILENAME) != QStringLiteral("scan %1.pdf").arg(i) ||
          a.props.Bytes(PR_ATTACH_DATA) != content(i) || a.props.Long(PR_ATTACH_NUM, -1) != i + 2)
        ADD_FAILURE() << "attachment " << i << " read back wrong" << (++wrong > 5 ? "; giving up" : "");
      // The loop stops after six reported mismatches to keep the output short.
      if (wrong > 5) break;
    }

    // olefile, an independent reader, walks each storage's children by recursion.
    QProcess olefile;
    // The script lists only top-level storages whose names start with "__attach_", sorted by name.
    // For each it prints the SHA-1 of the data stream, or "embedded" when that stream is absent.
    olefile.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import hashlib, olefile, sys
ole = olefile.OleFileIO(sys.argv[1])
for entry in sorted(e for e in ole.listdir(streams=False, storages=True) if len(e) == 1 and e[0].startswith('__attach_')):
    data = '/'.join(entry) + '/__substg1.0_37010102'
    print(entry[0], hashlib.sha1(ole.openstream(data).read()).hexdigest() if ole.exists(data) else 'embedded')
)"), path});
    // The script must finish within 60 seconds, or the test stops here.
    ASSERT_TRUE(olefile.waitForFinished(60000));
    QByteArray expected;
    // Names are the index as 8 upper-case hex digits, zero-padded, so sorting by name equals
    // sorting by number: index 10 gives 0000000A, and index 16 gives 00000010. Index 1 is the
    // embedded message, and index 0 holds kBinaryData.
    for (int i = 0; i < kMany + 2; ++i) {
      const QByteArray data = i == 0 ? kBinaryData : content(i - 2);
      expected += "__attach_version1.0_#" + QByteArray::number(i, 16).toUpper().rightJustified(8, '0') + ' ' +
                  (i == 1 ? QByteArray("embedded") : QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()) +
                  '\n';
    }
    EXPECT_EQ(olefile.exitCode(), 0) << olefile.readAllStandardError().right(500).toStdString();
    // Compared as one boolean, so a failure does not print both 3002-line outputs.
    EXPECT_TRUE(olefile.readAllStandardOutput() == expected);
  }
}
