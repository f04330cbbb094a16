// The mail item's save-as formats beyond the message file: EML, RTF, HTML, iCalendar, vCalendar
// and vCard, each read back by a reader that is not ours.

#include "companions/mapi/formats/InertHtml.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/imap/ImapMime.h"
#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/formats/RtfBody.h"
#include "tests/companions/mapi/CalendarSummary.h"
#include "tests/companions/mapi/MachineZone.h"
#include "tests/companions/mapi/MimeSummary.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <ctime>

using namespace mapi;
using pelinor::test::ICalendarOccurrences;
using pelinor::test::MachineZone;
using pelinor::test::SummarizeICalendar;
using pelinor::test::SummarizeMime;
using pelinor::test::SummarizeVObjectFiles;

namespace {

// Bytes for the picture attachments. The length is passed explicitly so that the embedded zero
// byte stays in the array, since the constructor that takes a bare char pointer would stop at it.
// Tests compare saved or decoded data with this array byte for byte.
const QByteArray kPng("\x89PNG\r\n\x1a\n\x00\x01 picture", 19);
// A photo of real size, every byte value: its base64 text folds over many lines.
QByteArray PhotoBytes() {
  // Four fixed leading bytes, then 4096 generated ones.
  QByteArray bytes("\xFF\xD8\xFF\xE0", 4);
  // Because 7 is odd, it shares no factor with 256, so i * 7 % 256 hits every byte value once in
  // each run of 256 steps. For example, i = 0, 1, 2 and 37 give 0, 7, 14 and 3. The 4096 steps
  // cover each value 16 times, and the vCard test compares a SHA-256 of the whole array.
  for (int i = 0; i < 4096; ++i) bytes += char(i * 7 % 256);
  return bytes;
}

// Data with NUL, 0xFF and 0xFE bytes, so an attachment that passed through any text conversion
// would no longer compare equal. The explicit length again keeps the embedded zeros.
const QByteArray kBinary("PK\x03\x04\x00\xFF\xFE binary \x00 data", 22);
constexpr qint64 kMarch1At10Utc = 133537608000000000LL;  // 2024-03-01 10:00 UTC as FILETIME
// One hour in FILETIME units of 100 nanoseconds: 3600 seconds × 10,000,000 = 36,000,000,000.
// Durations below are multiples of it, such as 48 * kHour for a due date two days after the start.
constexpr qint64 kHour = 36000000000LL;

// Stores value as a named property keyed by the property set GUID and the numeric id lid, with the
// name string left empty. The appointment, task and contact fields below are all set this way.
void SetNamed(MapiMessage& m, const QUuid& set, std::uint32_t lid, const MapiValue& value) {
  m.props.SetNamed({set, false, lid, QString()}, value);
}

// Builds an SMTP recipient from a display name, an address and a recipient type such as MAPI_TO or
// MAPI_CC.
MapiRecipient Person(const QString& name, const QString& address, std::int32_t type, std::int32_t track = 0) {
  MapiRecipient r;
  r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(name));
  r.props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(address));
  r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(type));
  // The 0x5FFF value is written only when track is nonzero. The iCalendar test reads track 3 back
  // as partstat ACCEPTED and track 4 as DECLINED.
  if (track) r.props.Set(0x5FFF, MapiValue::Long(track));
  return r;
}

// Builds an attachment stored by value, with a long file name, the data and a MIME tag.
MapiAttachment File(const QString& name, const QByteArray& data, const QString& mime, const QString& cid = QString()) {
  MapiAttachment a;
  a.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_BY_VALUE));
  a.props.Set(PR_ATTACH_LONG_FILENAME, MapiValue::Text(name));
  a.props.Set(PR_ATTACH_DATA, MapiValue::Binary(data));
  a.props.Set(PR_ATTACH_MIME_TAG, MapiValue::Text(mime));
  // An empty cid leaves the content-id property out entirely, so the HTML cannot reference that
  // attachment through cid:.
  if (!cid.isEmpty()) a.props.Set(PR_ATTACH_CONTENT_ID, MapiValue::Text(cid));
  return a;
}

// The base every test item starts from: the given class and subject, a sender whose name has a
// non-ASCII letter, and a fixed submit time. The EML test expects that time back in a Date header
// containing "1 Mar 2024 10:00:00".
MapiMessage Item(const QString& messageClass, const QString& subject) {
  MapiMessage m;
  m.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(messageClass));
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Zoë Sender")));
  m.props.Set(PR_SENDER_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("zoe@example.org")));
  m.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(kMarch1At10Utc, PT_SYSTIME));
  return m;
}

// A mail that exercises each part of the EML save: plain and HTML bodies, threading ids, a To and
// a Cc, a binary attachment, an inline picture referenced from the HTML, and an embedded message
// with an attachment of its own.
MapiMessage Mail() {
  MapiMessage m = Item(QStringLiteral("IPM.Note"), QStringLiteral("Grüße – the report"));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Plain words here\r\nsecond line")));
  m.props.Set(PR_HTML, MapiValue::Binary("<html><body><p>Rich words here</p><img src=\"cid:logo@x\"></body></html>"));
  m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral("<msg-2@example.org>")));
  // The EML test expects tag 0x1042 back as In-Reply-To and tag 0x1039 on the next line back as
  // References, in the order written.
  m.props.Set(0x1042, MapiValue::Text(QStringLiteral("<msg-1@example.org>")));
  m.props.Set(0x1039, MapiValue::Text(QStringLiteral("<msg-0@example.org> <msg-1@example.org>")));
  m.recipients.push_back(Person(QStringLiteral("Bob Builder"), QStringLiteral("bob@example.org"), MAPI_TO));
  m.recipients.push_back(Person(QStringLiteral("Carol Åström"), QStringLiteral("carol@example.org"), MAPI_CC));
  m.attachments.push_back(File(QStringLiteral("data.bin"), kBinary, QStringLiteral("application/octet-stream")));
  // The name holds "../" and ":" to test how file names are cleaned. The content id is stored in
  // angle brackets, while the HTML refers to it as cid:logo@x without them; the EML reader reports
  // it as logo@x.
  m.attachments.push_back(File(QStringLiteral("../logo:1.png"), kPng, QStringLiteral("image/png"), QStringLiteral("<logo@x>")));
  // The embedded message is shared through the attachment's embedded member. Its own attachment
  // checks that nesting is followed more than one level down.
  auto inner = std::make_shared<MapiMessage>(Item(QStringLiteral("IPM.Note"), QStringLiteral("Inner note")));
  inner->props.Set(PR_BODY, MapiValue::Text(QStringLiteral("inside the inner note")));
  inner->attachments.push_back(File(QStringLiteral("inner.txt"), "hello inner", QStringLiteral("text/plain")));
  MapiAttachment embedded;
  embedded.props.Set(PR_ATTACH_METHOD, MapiValue::Long(ATTACH_EMBEDDED_MSG));
  embedded.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Inner note")));
  embedded.embedded = inner;
  m.attachments.push_back(embedded);
  return m;
}

// Wraps readable RTF text in the 16-byte header of an RTF stream stored without compression, so
// tests can fill PR_RTF_COMPRESSED from plain text.
QByteArray UncompressedRtf(const QByteArray& rtf) {
  QByteArray header(16, 0);
  // The first word counts the bytes after it: the 12 remaining header bytes plus the text. A
  // 40-byte text gives 52 here and 40 in the second word.
  qToLittleEndian<quint32>(quint32(rtf.size() + 12), header.data());
  qToLittleEndian<quint32>(quint32(rtf.size()), header.data() + 4);
  // The third word marks the uncompressed form. The fourth word keeps the zeros the header was
  // created with.
  qToLittleEndian<quint32>(0x414C454D, header.data() + 8);
  return header + rtf;
}

// A weekly recurrence on Monday and Wednesday, ten times.
QByteArray WeeklyPattern() {
  QByteArray blob;
  // u16 and u32 append each value's bytes in the order the host stores them. The calendar tests
  // read this blob back as FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE in iCalendar and as W1 MO WE #10 in
  // vCalendar.
  const auto u16 = [&blob](quint16 v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  const auto u32 = [&blob](quint32 v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  u16(0x3004), u16(0x3004), u16(0x200B), u16(1), u16(0);
  u32(0), u32(1), u32(0), u32(0x02 | 0x08);
  u32(0x2022), u32(10), u32(1), u32(0), u32(0), u32(0), u32(0);
  return blob;
}

// The appointment the calendar tests share. messageClass selects a plain appointment, a meeting
// request or a cancellation, and allDay changes both the times and the all-day flag.
MapiMessage Appointment(const QString& messageClass, bool allDay) {
  MapiMessage m = Item(messageClass, QStringLiteral("Planning – Q2"));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Agenda: budget, staff")));
  // The location the iCalendar and vCalendar tests expect back unchanged, including its comma and
  // non-ASCII letter.
  SetNamed(m, PsetidAppointment(), 0x8208, MapiValue::Text(QStringLiteral("Room 4, Zürich")));
  const qint64 start = allDay ? kMarch1At10Utc - 11 * kHour : kMarch1At10Utc;  // 23:00 UTC = local midnight at +1
  SetNamed(m, PsetidAppointment(), 0x820D, MapiValue::Int64(start, PT_SYSTIME));
  // The end is one hour after the start, or 24 hours for allDay. The all-day case therefore
  // expects DTSTART 20240301 and DTEND 20240302.
  SetNamed(m, PsetidAppointment(), 0x820E, MapiValue::Int64(start + (allDay ? 24 : 1) * kHour, PT_SYSTIME));
  SetNamed(m, PsetidAppointment(), 0x8215, MapiValue::Bool(allDay));
  SetNamed(m, PsetidAppointment(), 0x8223, MapiValue::Bool(true));
  SetNamed(m, PsetidAppointment(), 0x8216, MapiValue::Binary(WeeklyPattern()));
  // Together with the 15 stored under 0x8501, the tests expect this flag back as an alarm 15
  // minutes before the start: a trigger of -15 in iCalendar and an alarm at 09:45 UTC in
  // vCalendar.
  SetNamed(m, PsetidCommon(), 0x8503, MapiValue::Bool(true));
  SetNamed(m, PsetidCommon(), 0x8501, MapiValue::Long(15));
  // The To comes back as a required participant and the Cc as an optional one. The comma in
  // "Builder, Bob" must survive as part of a single name.
  m.recipients.push_back(Person(QStringLiteral("Builder, Bob"), QStringLiteral("bob@example.org"), MAPI_TO, 3));
  m.recipients.push_back(Person(QStringLiteral("Carol Åström"), QStringLiteral("carol@example.org"), MAPI_CC, 4));
  return m;
}

// A task starting at kMarch1At10Utc and due 48 hours later, which the tests expect back as DUE
// 20240303T100000Z.
MapiMessage Task() {
  MapiMessage m = Item(QStringLiteral("IPM.Task"), QStringLiteral("File the returns"));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("before the deadline")));
  SetNamed(m, PsetidTask(), 0x8104, MapiValue::Int64(kMarch1At10Utc, PT_SYSTIME));
  SetNamed(m, PsetidTask(), 0x8105, MapiValue::Int64(kMarch1At10Utc + 48 * kHour, PT_SYSTIME));
  // The tests expect the 1 stored here back as STATUS IN-PROCESS, and the double stored under
  // 0x8102 back as PERCENT-COMPLETE 50.
  SetNamed(m, PsetidTask(), 0x8101, MapiValue::Long(1));
  // The double's 64 bits go in through Int64, with PT_DOUBLE as the value's type.
  SetNamed(m, PsetidTask(), 0x8102, MapiValue::Int64(0x3FE0000000000000LL, PT_DOUBLE));  // 0.5
  return m;
}

// A contact for the vCard tests, with non-ASCII names, phones, a postal address, two e-mail
// addresses and a picture.
MapiMessage Contact() {
  MapiMessage m = Item(QStringLiteral("IPM.Contact"), QStringLiteral("Müller, Jörg"));
  m.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Jörg Müller")));
  // The vCard test expects 0x3A06 back as the given name and 0x3A11 as the family name.
  m.props.Set(0x3A06, MapiValue::Text(QStringLiteral("Jörg")));
  m.props.Set(0x3A11, MapiValue::Text(QStringLiteral("Müller")));
  // The company name holds a semicolon and a comma, both of which vCard uses as separators. The
  // test still expects it back as a single ORG value.
  m.props.Set(0x3A16, MapiValue::Text(QStringLiteral("Acme; Widgets, Inc.")));
  m.props.Set(0x3A17, MapiValue::Text(QStringLiteral("Engineer")));
  // The two numbers come back typed WORK,VOICE and CELL,VOICE. The street, city, postal code and
  // country below come back as one HOME address.
  m.props.Set(0x3A08, MapiValue::Text(QStringLiteral("+41 44 123 45 67")));
  m.props.Set(0x3A1C, MapiValue::Text(QStringLiteral("+41 79 765 43 21")));
  m.props.Set(0x3A5D, MapiValue::Text(QStringLiteral("Bahnhofstrasse 1")));
  m.props.Set(0x3A59, MapiValue::Text(QStringLiteral("Zürich")));
  m.props.Set(0x3A5B, MapiValue::Text(QStringLiteral("8001")));
  m.props.Set(0x3A5A, MapiValue::Text(QStringLiteral("Switzerland")));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Met at the fair\r\nlikes tea")));
  // The two e-mail addresses, expected back in this order.
  SetNamed(m, PsetidAddress(), 0x8083, MapiValue::Text(QStringLiteral("joerg@example.ch")));
  SetNamed(m, PsetidAddress(), 0x8093, MapiValue::Text(QStringLiteral("jm@home.example")));
  MapiAttachment photo = File(QStringLiteral("ContactPicture.jpg"), PhotoBytes(), QStringLiteral("image/jpeg"));
  // Setting the 0x7FFF flag makes this attachment the contact's picture. The vCard test compares
  // the SHA-256 of the decoded photo with that of PhotoBytes().
  photo.props.Set(0x7FFF, MapiValue::Bool(true));
  m.attachments.push_back(photo);
  return m;
}

// Each test gets a fresh fixture and so a fresh temporary folder. This matters for the tests that
// list every file in it or that expect a file name not yet taken.
class ItemFormatsTest : public ::testing::Test {
 protected:
  // Saves through the item's save-as; the error text when it fails.
  QString Save(const MapiMessage& m, const QString& name, std::int32_t format) {
    // The item is copy-constructed into the shared_ptr, so a save never alters the caller's
    // message.
    RdoMail item(std::make_shared<MapiMessage>(m));
    try {
      // A failed save throws DispatchException, and its text is returned so tests can compare it.
      // An empty string means the save succeeded.
      item.SaveAs(m_dir.filePath(name), format);
    } catch (const DispatchException& e) {
      return e.GetErrorMessage();
    }
    return QString();
  }
  // Full path of a file name inside the test's temporary folder.
  QString Path(const QString& name) const { return m_dir.filePath(name); }
  // Saves m as base.eml and base.mht and writes the message a live mailbox is sent as base-imap.eml.
  bool SaveMimeForms(const MapiMessage& m, const QString& base) {
    // Returns false as soon as either save fails, in which case the IMAP form is not written.
    if (!Save(m, base + ".eml", olRFC822).isEmpty() || !Save(m, base + ".mht", olMHTML).isEmpty()) return false;
    QFile imap(Path(base + "-imap.eml"));
    // The IMAP file counts as written only if it opened and at least one byte went out. Tests then
    // read all three forms the same way.
    return imap.open(QIODevice::WriteOnly) && imap.write(BuildImapMime(m, QStringLiteral("marker"))) > 0;
  }
  // Returns an empty array when the file cannot be opened, so a missing file shows up as a failed
  // comparison with the expected bytes.
  static QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The folder is removed together with its contents when the fixture is destroyed.
  QTemporaryDir m_dir;
};

// Returns the first part of summary whose file name equals fileName, or an empty object if there
// is none. Indexing that empty object yields empty values, so a missing part shows up as a failed
// comparison.
QJsonObject PartNamed(const QJsonObject& summary, const QString& fileName) {
  for (const QJsonValue& part : summary.value("parts").toArray())
    if (part.toObject().value("filename").toString() == fileName) return part.toObject();
  return {};
}

TEST_F(ItemFormatsTest, EmlReadsBackWithEveryHeaderBodyAndAttachment) {
  ASSERT_EQ(Save(Mail(), "mail.eml", olRFC822), QString());
  const QByteArray raw = Read(Path("mail.eml"));
  // Header lines with non-ASCII text must go out as 7-bit encoded words. A raw 0xC3, the UTF-8
  // lead byte of ü, ß and ë, would mean the subject or sender name was written unencoded.
  for (const QByteArray& line : raw.split('\n'))
    if (line.startsWith("Subject:") || line.startsWith("From:")) EXPECT_TRUE(QString::fromLatin1(line).isSimpleText() && !line.contains("\xC3")) << line.constData();
  QString error;
  // An empty summary means the reader could not parse the file, and error then holds its message.
  const QJsonObject s = SummarizeMime(Path("mail.eml"), &error);
  ASSERT_FALSE(s.isEmpty()) << error.toStdString();
  // A mail with attachments is multipart/mixed. The RTF-only mail below, which has none, is
  // expected as multipart/alternative.
  EXPECT_EQ(s["content_type"].toString(), "multipart/mixed");
  EXPECT_EQ(s["subject"].toString(), "Grüße – the report");
  EXPECT_EQ(s["from"].toString(), "Zoë Sender <zoe@example.org>");
  EXPECT_EQ(s["to"].toString(), "Bob Builder <bob@example.org>");
  EXPECT_EQ(s["cc"].toString(), "Carol Åström <carol@example.org>");
  EXPECT_TRUE(s["date"].toString().contains("1 Mar 2024 10:00:00")) << s["date"].toString().toStdString();
  EXPECT_EQ(s["message_id"].toString(), "<msg-2@example.org>");
  EXPECT_EQ(s["in_reply_to"].toString(), "<msg-1@example.org>");
  EXPECT_EQ(s["references"].toString(), "<msg-0@example.org> <msg-1@example.org>");
  // texts holds the plain body first and the HTML body second.
  const QJsonArray texts = s["texts"].toArray();
  ASSERT_EQ(texts.size(), 2);
  // The reader may return the body's CRLF as a bare LF, so either form passes.
  EXPECT_TRUE(texts[0].toString().contains("Plain words here\nsecond line") || texts[0].toString().contains("Plain words here\r\nsecond line"));
  EXPECT_TRUE(texts[1].toString().contains("<p>Rich words here</p>"));
  // The data comes back as text. toLatin1 maps each character back to one byte, so the binary
  // attachment can be compared with kBinary.
  EXPECT_EQ(PartNamed(s, "data.bin")["data"].toString().toLatin1(), kBinary);
  // The attachment is looked up under its name as stored, "../logo:1.png". The EML keeps that
  // name, while the HTML save below cleans it.
  const QJsonObject logo = PartNamed(s, "../logo:1.png");
  EXPECT_EQ(logo["data"].toString().toLatin1(), kPng);
  EXPECT_EQ(logo["content_id"].toString(), "logo@x");
  EXPECT_EQ(logo["disposition"].toString(), "inline");  // shown where the HTML references it
  EXPECT_EQ(PartNamed(s, "data.bin")["disposition"].toString(), "attachment");
  // The embedded message comes back as a nested summary with its own subject and parts.
  const QJsonArray embedded = s["embedded"].toArray();
  ASSERT_EQ(embedded.size(), 1);
  EXPECT_EQ(embedded[0]["subject"].toString(), "Inner note");
  EXPECT_EQ(PartNamed(embedded[0].toObject(), "inner.txt")["data"].toString(), "hello inner");
}

TEST_F(ItemFormatsTest, EmlTurnsAnRtfOnlyBodyIntoTextAndHtml) {
  MapiMessage m = Item(QStringLiteral("IPM.Note"), QStringLiteral("rtf only"));
  // The item has neither PR_BODY nor PR_HTML, only this RTF. \'e9 is the escape for é in the ANSI
  // code page.
  m.props.Set(PR_RTF_COMPRESSED, MapiValue::Binary(UncompressedRtf("{\\rtf1\\ansi Only rich \\'e9t\\'e9\\par words}")));
  ASSERT_EQ(Save(m, "rtf.eml", olRFC822), QString());
  QString error;
  const QJsonObject s = SummarizeMime(Path("rtf.eml"), &error);
  ASSERT_FALSE(s.isEmpty()) << error.toStdString();
  // With no attachments, the plain and HTML bodies made from the RTF form a multipart/alternative.
  EXPECT_EQ(s["content_type"].toString(), "multipart/alternative");
  const QJsonArray texts = s["texts"].toArray();
  ASSERT_EQ(texts.size(), 2);
  // simplified collapses the \par break and any trailing newline into single spaces.
  EXPECT_EQ(texts[0].toString().simplified(), "Only rich été words");
  EXPECT_TRUE(texts[1].toString().contains("Only rich été")) << texts[1].toString().toStdString();
}

TEST_F(ItemFormatsTest, RtfIsTheItemsOwnBodyWithTheHeaderBlockElseADocumentMadeOfBoth) {
  MapiMessage own = Mail();
  // The item's own RTF body. Its bold control words must reach the saved file unchanged.
  const QByteArray body = "{\\rtf1\\ansi The item's own \\b rich\\b0  body\\par}";
  own.props.Set(PR_RTF_COMPRESSED, MapiValue::Binary(UncompressedRtf(body)));
  ASSERT_EQ(Save(own, "own.rtf", olRTF), QString());
  const QByteArray saved = Read(Path("own.rtf"));
  // The header block is inserted right after the opening "{\rtf1\ansi " of the item's own body,
  // and the body's text then follows to the end.
  EXPECT_TRUE(saved.startsWith("{\\rtf1\\ansi {\\pard\\plain")) << saved.toStdString();
  EXPECT_TRUE(saved.endsWith("The item's own \\b rich\\b0  body\\par}")) << saved.toStdString();
  EXPECT_TRUE(saved.contains("{\\b Subject:} Gr\\u252?\\u223?e")) << saved.toStdString();

  // Mail() has no RTF, so the save builds a document from the headers and the plain body. It is
  // checked by converting it back to HTML with code page 1252.
  ASSERT_EQ(Save(Mail(), "made.rtf", olRTF), QString());
  const QByteArray made = Read(Path("made.rtf"));
  EXPECT_TRUE(made.startsWith("{\\rtf1"));
  const QString html = RtfToHtml(made, 1252);
  // The CRLF inside the plain body comes back as a line break.
  for (const char* expected : {"From:", "Zoë Sender &lt;zoe@example.org&gt;", "Subject:", "Grüße – the report",
                               "Carol Åström", "Plain words here<br>\nsecond line"})
    EXPECT_TRUE(html.contains(QString::fromUtf8(expected))) << expected << " in " << html.toStdString();
}

TEST_F(ItemFormatsTest, HtmlSavesReferencedPicturesBesideItUnderCleanNames) {
  ASSERT_EQ(Save(Mail(), "mail.html", olHTML), QString());
  const QString html = QString::fromUtf8(Read(Path("mail.html")));
  EXPECT_TRUE(html.contains("<b>Subject:</b></td><td>Grüße – the report")) << html.toStdString();
  EXPECT_TRUE(html.contains("<p>Rich words here</p>"));
  // No cid: reference may remain, because a browser opening the saved page has nothing to resolve
  // it against.
  EXPECT_FALSE(html.contains("cid:"));
  // The name "../logo:1.png" is cleaned into the item's folder; the reference follows it.
  EXPECT_TRUE(html.contains("src=\"logo1.png\"")) << html.toStdString();
  const QFileInfo picture(Path("logo1.png"));
  ASSERT_TRUE(picture.isFile());
  EXPECT_EQ(Read(picture.filePath()), kPng);
  // The written picture carries no execute permission for owner, group or others.
  EXPECT_FALSE(picture.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
  // Nothing is written into the parent folder, which is where the "../" in the name would have
  // led.
  EXPECT_FALSE(QFileInfo(QFileInfo(m_dir.path()).dir().filePath("logo1.png")).exists());

  // A second save keeps the first picture and numbers the new one.
  ASSERT_EQ(Save(Mail(), "mail2.html", olHTML), QString());
  // logo1.png already exists from the first save, so a 1 is appended to the base name "logo1",
  // giving logo11.png.
  EXPECT_TRUE(QString::fromUtf8(Read(Path("mail2.html"))).contains("src=\"logo11.png\""));

  // A text-only item: its plain body is HTML-escaped, so "<b>" shows as text and is never read as
  // markup.
  MapiMessage text = Item(QStringLiteral("IPM.Note"), QStringLiteral("text"));
  text.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("a <b> & c")));
  ASSERT_EQ(Save(text, "text.html", olHTML), QString());
  EXPECT_TRUE(QString::fromUtf8(Read(Path("text.html"))).contains("a &lt;b&gt; &amp; c"));
}

TEST_F(ItemFormatsTest, ICalendarReadsBackWithLibical) {
  // One case per kind of item. status defaults to the empty string, which is what an event that is
  // not cancelled reads back as.
  struct Case {
    const char* name;
    MapiMessage item;
    const char* kind;
    const char* method;
    const char* start;
    const char* end;
    const char* status = "";
  };
  // A cancelled meeting, or an appointment whose state says cancelled, is cancelled (RFC 5546).
  MapiMessage cancelledAppointment = Appointment("IPM.Appointment", false);
  SetNamed(cancelledAppointment, PsetidAppointment(), 0x8217, MapiValue::Long(0x0005));  // a meeting, cancelled
  // The appointment and meeting classes differ only in the METHOD they yield: PUBLISH, REQUEST or
  // CANCEL.
  const Case cases[] = {
      {"appointment", Appointment("IPM.Appointment", false), "VEVENT", "PUBLISH", "20240301T100000Z", "20240301T110000Z"},
      {"all-day", Appointment("IPM.Appointment", true), "VEVENT", "PUBLISH", "20240301", "20240302"},
      {"meeting request", Appointment("IPM.Schedule.Meeting.Request", false), "VEVENT", "REQUEST", "20240301T100000Z", "20240301T110000Z"},
      {"meeting cancelled", Appointment("IPM.Schedule.Meeting.Canceled", false), "VEVENT", "CANCEL", "20240301T100000Z",
       "20240301T110000Z", "CANCELLED"},
      {"appointment cancelled", cancelledAppointment, "VEVENT", "PUBLISH", "20240301T100000Z", "20240301T110000Z", "CANCELLED"},
      {"task", Task(), "VTODO", "PUBLISH", "20240301T100000Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is saved under a file named after it.
    const QString file = QString::fromLatin1(c.name) + ".ics";
    ASSERT_EQ(Save(c.item, file, olICal), QString());
    QString error;
    const QJsonObject s = SummarizeICalendar(Path(file), &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_EQ(s["kind"].toString(), c.kind);
    EXPECT_EQ(s["method"].toString(), c.method);
    // The summary and description must equal the item's subject and body exactly.
    EXPECT_EQ(s["summary"].toString(), c.item.props.Text(PR_SUBJECT));
    EXPECT_EQ(s["description"].toString(), c.item.props.Text(PR_BODY));
    EXPECT_EQ(s["dtstart"].toString().toStdString(), c.start);
    // Tasks carry a DUE and no DTEND, location or attendees, so their checks end here and the loop
    // moves on to the next case.
    if (s["kind"] == "VTODO") {
      EXPECT_EQ(s["due"].toString().toStdString(), "20240303T100000Z");
      EXPECT_EQ(s["status"].toString(), "IN-PROCESS");
      EXPECT_EQ(s["percent"].toInt(), 50);
      continue;
    }
    EXPECT_EQ(s["dtend"].toString().toStdString(), c.end);
    EXPECT_EQ(s["status"].toString().toStdString(), c.status);
    // Only the case named "all-day" has dates without a time. Every other case expects all_day to
    // be false.
    EXPECT_EQ(s["all_day"].toBool(), QByteArray(c.name) == "all-day");
    EXPECT_EQ(s["location"].toString(), "Room 4, Zürich");
    EXPECT_EQ(s["organizer"].toString(), "mailto:zoe@example.org");
    // The blob from WeeklyPattern, written as an RRULE.
    EXPECT_EQ(s["rrule"].toString(), "FREQ=WEEKLY;COUNT=10;BYDAY=MO,WE");
    EXPECT_EQ(s["trigger_minutes"].toInt(), -15);
    // Attendees come in recipient order. The sender is the organizer and is not among them.
    const QJsonArray attendees = s["attendees"].toArray();
    ASSERT_EQ(attendees.size(), 2);
    EXPECT_EQ(attendees[0]["value"].toString(), "mailto:bob@example.org");
    EXPECT_EQ(attendees[0]["cn"].toString(), "Builder, Bob");
    EXPECT_EQ(attendees[0]["role"].toString(), "REQ-PARTICIPANT");
    EXPECT_EQ(attendees[0]["partstat"].toString(), "ACCEPTED");
    EXPECT_EQ(attendees[1]["cn"].toString(), "Carol Åström");
    EXPECT_EQ(attendees[1]["role"].toString(), "OPT-PARTICIPANT");
    EXPECT_EQ(attendees[1]["partstat"].toString(), "DECLINED");
  }
}

// A time past the year 3000 is left out rather than written as a null time no reader takes; a
// task's 1 January 4501 is its owner's "None" and is no date at all.
TEST_F(ItemFormatsTest, FarDatesReadBackAndATasksNoneDateIsLeftOut) {
  constexpr qint64 kJanuary5Of3001At9Utc = 441800676000000000;
  constexpr qint64 kNoneDate = 915151392000000000;
  MapiMessage far = Appointment("IPM.Appointment", false);
  SetNamed(far, PsetidAppointment(), 0x820D, MapiValue::Int64(kJanuary5Of3001At9Utc, PT_SYSTIME));
  SetNamed(far, PsetidAppointment(), 0x820E, MapiValue::Int64(kJanuary5Of3001At9Utc + kHour, PT_SYSTIME));
  // The task's start and due are both set to the "None" date.
  MapiMessage undated = Task();
  SetNamed(undated, PsetidTask(), 0x8104, MapiValue::Int64(kNoneDate, PT_SYSTIME));
  SetNamed(undated, PsetidTask(), 0x8105, MapiValue::Int64(kNoneDate, PT_SYSTIME));
  ASSERT_EQ(Save(far, "far.ics", olICal), QString());
  ASSERT_EQ(Save(undated, "undated.ics", olICal), QString());
  // The undated task is saved as vCalendar too, so the second reader can check the same rule.
  ASSERT_EQ(Save(undated, "undated.vcs", olVCal), QString());

  QString error;
  const QJsonObject event = SummarizeICalendar(Path("far.ics"), &error);
  ASSERT_FALSE(event.isEmpty()) << error.toStdString();
  EXPECT_EQ(event["summary"].toString(), far.props.Text(PR_SUBJECT));
  // Start and end beyond the year 3000 are left out, while the summary still reads back.
  EXPECT_EQ(event["dtstart"].toString(), QString());
  EXPECT_EQ(event["dtend"].toString(), QString());
  // A rule without the start it repeats from places nothing: it is left out with the start.
  EXPECT_EQ(event["rrule"].toString(), QString());
  const QJsonObject task = SummarizeICalendar(Path("undated.ics"), &error);
  ASSERT_FALSE(task.isEmpty()) << error.toStdString();
  EXPECT_EQ(task["dtstart"].toString(), QString());
  EXPECT_EQ(task["due"].toString(), QString());
  // Each file is read by a second reader, giving one summary per file. A summary holds an "error"
  // member when its file failed.
  const QList<QJsonObject> vcs = SummarizeVObjectFiles({Path("undated.vcs")}, &error);
  ASSERT_EQ(vcs.size(), 1) << error.toStdString();
  ASSERT_FALSE(vcs[0].contains("error")) << vcs[0]["error"].toString().toStdString();
  // The first item of the calendar is the task.
  const QJsonObject vtodo = vcs[0]["items"].toArray()[0].toObject();
  EXPECT_EQ(vtodo["due"].toString(), QString());
  EXPECT_EQ(vtodo["dtstart"].toString(), QString());
}

// Reply entries as an item keeps them: a FLATENTRYLIST of one-off entry ids, each padded to four bytes.
QByteArray FlatEntryList(const QList<QByteArray>& entries) {
  // Eight header bytes: the entry count, then the byte size of everything after the header. Both
  // are filled in once all entries have been appended.
  QByteArray list(8, 0);
  for (const QByteArray& entry : entries) {
    QByteArray size(4, 0);
    qToLittleEndian<quint32>(quint32(entry.size()), size.data());
    // Each entry is its 4-byte size, its bytes and zero padding up to a multiple of four. A
    // 10-byte entry gets (4 - 10 % 4) % 4 = 2 padding bytes, and a 12-byte one gets (4 - 0) % 4 =
    // 0.
    list += size + entry + QByteArray((4 - entry.size() % 4) % 4, 0);
  }
  qToLittleEndian<quint32>(quint32(entries.size()), list.data());
  // Subtracting 8 leaves the header itself out of the size it records.
  qToLittleEndian<quint32>(quint32(list.size() - 8), list.data() + 4);
  return list;
}

// From is the one the item was sent for, Sender the one who sent it, Reply-To the item's reply
// entries; each by its SMTP address, never by an Exchange address that happens to hold an "@".
TEST_F(ItemFormatsTest, FromSenderAndReplyToAreTheItemsOwnPeopleByTheirSmtpAddresses) {
  // One person of the item: name, address type and the address, which MAPI keeps after its type.
  const auto setPerson = [](MapiMessage& m, std::uint16_t nameId, std::uint16_t typeId, const QString& name,
                            const QString& type, const QString& address) {
    m.props.Set(nameId, MapiValue::Text(name));
    m.props.Set(typeId, MapiValue::Text(type));
    m.props.Set(std::uint16_t(typeId + 1), MapiValue::Text(address));
  };
  MapiMessage behalf = Mail();
  behalf.attachments.clear();
  // behalf: an assistant sends the item for a boss, so From and Sender are two different people.
  setPerson(behalf, PR_SENDER_NAME, PR_SENDER_ADDRTYPE, "Assistant", "SMTP", "assistant@example.org");
  setPerson(behalf, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_ADDRTYPE, "Boss", "SMTP", "boss@example.org");
  // Two reply entries: one SMTP and one Exchange-style whose text happens to hold an "@". Only the
  // SMTP entry is expected back in Reply-To.
  behalf.props.Set(0x004F, MapiValue::Binary(FlatEntryList(
      {OneOffEntryId(QStringLiteral("Help Desk"), QStringLiteral("SMTP"), QStringLiteral("help@example.org")),
       OneOffEntryId(QStringLiteral("Old Queue"), QStringLiteral("EX"), QStringLiteral("/O=ORG/CN=queue@corp"))})));
  // The reply names as one text separated by semicolons, matching the two entries.
  behalf.props.Set(0x0050, MapiValue::Text(QStringLiteral("Help Desk;Old Queue")));

  // The same person in both roles is one From, with the SMTP address either role holds.
  MapiMessage self = Mail();
  self.attachments.clear();
  // The sender role holds only an Exchange address, and the represented role holds the SMTP one.
  // The expected result is a From with the SMTP address and no Sender header.
  setPerson(self, PR_SENDER_NAME, PR_SENDER_ADDRTYPE, "Zoë Sender", "EX", "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=zoe@corp");
  setPerson(self, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_ADDRTYPE, "Zoë Sender", "SMTP", "zoe@example.org");
  // Bob becomes an Exchange recipient, so the To line must then carry no "CN=" text.
  self.recipients[0].props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("EX")));
  self.recipients[0].props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("/O=ORG/OU=SITE/CN=RECIPIENTS/CN=bob@corp")));

  // One directory entry in both roles, its names spelled two ways, is one person too.
  MapiMessage spelled = Mail();
  spelled.attachments.clear();
  // Both roles point at one Exchange address, written once in capitals and once in lower case,
  // with the name in two orders. Together with the SMTP address under 0x5D01, this must yield one
  // From and no Sender.
  setPerson(spelled, PR_SENDER_NAME, PR_SENDER_ADDRTYPE, "Zoë Sender", "EX", "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ZOE");
  setPerson(spelled, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_ADDRTYPE, "Sender, Zoë", "EX", "/o=org/ou=site/cn=recipients/cn=zoe");
  spelled.props.Set(0x5D01, MapiValue::Text(QStringLiteral("zoe@example.org")));  // the sender's SMTP address

  ASSERT_TRUE(SaveMimeForms(behalf, "behalf"));
  ASSERT_TRUE(SaveMimeForms(self, "self"));
  ASSERT_TRUE(SaveMimeForms(spelled, "spelled"));
  // Each case is checked in all three MIME forms: the EML, the single-page MHT and the message
  // built for a live mailbox.
  for (const char* form : {".eml", ".mht", "-imap.eml"}) {
    SCOPED_TRACE(form);
    QString error;
    const QJsonObject b = SummarizeMime(Path(QStringLiteral("behalf") + form), &error);
    ASSERT_FALSE(b.isEmpty()) << error.toStdString();
    // from_mailboxes lists [name, address] pairs as the reader parsed them.
    EXPECT_EQ(b["from_mailboxes"].toArray(), (QJsonArray{QJsonArray{"Boss", "boss@example.org"}}));
    EXPECT_EQ(b["sender_mailboxes"].toArray(), (QJsonArray{QJsonArray{"Assistant", "assistant@example.org"}}));
    EXPECT_EQ(b["reply_to_mailboxes"].toArray(), (QJsonArray{QJsonArray{"Help Desk", "help@example.org"}}));
    const QJsonObject o = SummarizeMime(Path(QStringLiteral("self") + form), &error);
    ASSERT_FALSE(o.isEmpty()) << error.toStdString();
    EXPECT_EQ(o["from_mailboxes"].toArray(), (QJsonArray{QJsonArray{"Zoë Sender", "zoe@example.org"}}));
    // The Sender list is empty because the two roles were recognised as one person.
    EXPECT_EQ(o["sender_mailboxes"].toArray(), QJsonArray());
    EXPECT_EQ(o["reply_to_mailboxes"].toArray(), QJsonArray());
    EXPECT_FALSE(o["to"].toString().contains("CN=")) << o["to"].toString().toStdString();
    const QJsonObject one = SummarizeMime(Path(QStringLiteral("spelled") + form), &error);
    EXPECT_EQ(one["from_mailboxes"].toArray(), (QJsonArray{QJsonArray{"Zoë Sender", "zoe@example.org"}}));
    EXPECT_EQ(one["sender_mailboxes"].toArray(), QJsonArray());
  }
  // The documents show the same people.
  ASSERT_EQ(Save(behalf, "behalf.rtf", olRTF), QString());
  ASSERT_EQ(Save(self, "self.rtf", olRTF), QString());
  const QByteArray behalfRtf = Read(Path("behalf.rtf"));
  EXPECT_TRUE(behalfRtf.contains("Boss <boss@example.org>")) << behalfRtf.constData();
  EXPECT_TRUE(behalfRtf.contains("Assistant <assistant@example.org>")) << behalfRtf.constData();
  EXPECT_FALSE(Read(Path("self.rtf")).contains("CN=")) << Read(Path("self.rtf")).constData();
}

TEST_F(ItemFormatsTest, APersonWithoutAnAddressIsKeptByNameWithNoAddressMadeUp) {
  // The organizer has a name alone, Bob an address that is none, Carol a name that is an address.
  MapiMessage m = Appointment("IPM.Schedule.Meeting.Request", false);
  // The organizer's only address is an Exchange one, with no SMTP form.
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("/O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=ZOE")));
  m.props.Set(PR_SENDER_ADDRTYPE, MapiValue::Text(QStringLiteral("EX")));
  // Bob's address contains no "@" at all.
  m.recipients[0].props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("Bob at the front desk")));
  m.recipients[1].props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("carol@example.org")));
  // Carol's only address is the one in her display name.
  m.recipients[1].props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QString()));
  ASSERT_EQ(Save(m, "nameonly.ics", olICal), QString());
  // A second save of the same item, used to compare the ids each person gets.
  ASSERT_EQ(Save(m, "again.ics", olICal), QString());
  const QByteArray raw = Read(Path("nameonly.ics"));
  // No made-up placeholder address may appear anywhere in the file.
  for (const char* placeholder : {"invalid", "nomail", "Unknown", "@unknown"}) EXPECT_FALSE(raw.contains(placeholder)) << placeholder;

  // libical: a name-only person is an id that is no mail address, with the name as CN; the same
  // person has the same id in every save.
  QString error;
  const QJsonObject s = SummarizeICalendar(Path("nameonly.ics"), &error);
  ASSERT_FALSE(s.isEmpty()) << error.toStdString();
  // A urn:uuid URI with lower-case hex groups of 8-4-4-4-12 digits. This is the form expected for
  // a person without a mail address.
  static const QRegularExpression uuid(QStringLiteral("^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  const QString organizer = s["organizer"].toString();
  EXPECT_TRUE(uuid.match(organizer).hasMatch()) << organizer.toStdString();
  EXPECT_EQ(s["organizer_cn"].toString(), "Zoë Sender");
  const QJsonArray attendees = s["attendees"].toArray();
  ASSERT_EQ(attendees.size(), 2);
  EXPECT_TRUE(uuid.match(attendees[0]["value"].toString()).hasMatch()) << attendees[0]["value"].toString().toStdString();
  // Bob and the organizer are different people, so their ids differ.
  EXPECT_NE(attendees[0]["value"].toString(), organizer);
  EXPECT_EQ(attendees[0]["cn"].toString(), "Builder, Bob");
  // Carol's name is a valid address, so it becomes her mailto: value.
  EXPECT_EQ(attendees[1]["value"].toString(), "mailto:carol@example.org");
  const QJsonObject again = SummarizeICalendar(Path("again.ics"), &error);
  // The second save must give every person the same id as the first, so one person matches across
  // files.
  EXPECT_EQ(again["organizer"].toString(), organizer);
  EXPECT_EQ(again["attendees"].toArray(), attendees);

  // vobject reads the same people with the same parameters.
  const QList<QJsonObject> read = SummarizeVObjectFiles({Path("nameonly.ics")}, &error);
  ASSERT_EQ(read.size(), 1) << error.toStdString();
  ASSERT_FALSE(read[0].contains("error")) << read[0]["error"].toString().toStdString();
  // The first item of the calendar is the event.
  const QJsonObject event = read[0]["items"].toArray().at(0).toObject();
  const QJsonArray organizers = event["organizers"].toArray();
  ASSERT_EQ(organizers.size(), 1);
  EXPECT_EQ(organizers[0]["value"].toString(), organizer);
  EXPECT_EQ(organizers[0]["params"]["CN"].toString(), "Zoë Sender");
  const QJsonArray people = event["attendees"].toArray();
  ASSERT_EQ(people.size(), 2);
  EXPECT_EQ(people[0]["value"].toString(), attendees[0]["value"].toString());
  EXPECT_EQ(people[0]["params"]["CN"].toString(), "Builder, Bob");

  // The vCalendar names them as the item does, each once.
  ASSERT_EQ(Save(m, "nameonly.vcs", olVCal), QString());
  const QList<QJsonObject> vcs = SummarizeVObjectFiles({Path("nameonly.vcs")}, &error);
  ASSERT_EQ(vcs.size(), 1) << error.toStdString();
  const QJsonArray vcsPeople = vcs[0]["items"].toArray().at(0)["attendees"].toArray();
  // vCalendar lists the organizer as the first of three attendees, each by the text the item holds
  // for them.
  ASSERT_EQ(vcsPeople.size(), 3);
  EXPECT_EQ(vcsPeople[0]["value"].toString(), "Zoë Sender");
  EXPECT_EQ(vcsPeople[1]["value"].toString(), "Builder, Bob");
  EXPECT_EQ(vcsPeople[2]["value"].toString(), "carol@example.org");
}

// Outlook's time-zone rule: biases in minutes (UTC = local + bias), then the SYSTEMTIMEs of the
// changes to standard and to daylight time (year, month, day of week, week 1-5, hour, ...).
QByteArray ZoneRule(qint32 bias, qint32 daylightBias, const QList<quint16>& standard, const QList<quint16>& daylight) {
  QByteArray rule;
  const auto put = [&rule](auto v) { rule.append(reinterpret_cast<const char*>(&v), sizeof v); };
  // The standard bias between the two given biases is always written as 0.
  put(bias), put(qint32(0)), put(daylightBias);
  for (const QList<quint16>& date : {standard, daylight})
    for (int i = 0; i < 8; ++i) put(quint16(date.value(i)));
  return rule;
}

// The same rule as a time-zone structure and as a one-rule time-zone definition.
QByteArray ZoneStruct(const QByteArray& rule) { return rule.left(12) + QByteArray(2, 0) + rule.mid(12, 16) + QByteArray(2, 0) + rule.mid(28); }
QByteArray ZoneDefinition(const QByteArray& rule, const QString& key = QStringLiteral("Zone")) {
  // The header starts with two fixed bytes, followed by the size of the fields block.
  QByteArray header("\x02\x01", 2);
  QByteArray fields("\x02\x00", 2);
  // The key length is counted in characters and, like every size here, written as one byte
  // followed by a zero. Keys and blocks must therefore stay below 256.
  fields += char(key.size()) + QByteArray(1, 0);
  // Each character is written as its low byte followed by a zero byte. "Büro" fits, since ü is
  // 0xFC.
  for (const QChar c : key) fields += char(c.unicode()) + QByteArray(1, 0);
  fields += QByteArray("\x01\x00", 2);  // one rule
  // For the key "Zone" the fields take 2 + 2 + 8 + 2 = 14 bytes, so the header reads 02 01 0E 00
  // before them.
  header += char(fields.size()) + QByteArray(1, 0) + fields;
  // The rule follows a fixed 8-byte rule header and 14 zero bytes.
  return header + QByteArray("\x02\x01\x3E\x00\x02\x00\xE8\x07", 8) + QByteArray(14, 0) + rule;
}

TEST_F(ItemFormatsTest, AnAllDayEventStaysOnItsDayInItsOwnTimeZone) {
  // Auckland: +12, +13 from the last Sunday of September to the first Sunday of April.
  const QByteArray auckland = ZoneRule(-720, -60, {0, 4, 0, 1, 3}, {0, 9, 0, 5, 2});
  // Kiritimati: a bias of -840, so UTC+14, with no change dates.
  const QByteArray kiritimati = ZoneRule(-840, 0, {}, {});
  // Honolulu: a bias of 600, so UTC-10, with no change dates.
  const QByteArray honolulu = ZoneRule(600, 0, {}, {});
  struct Case {
    const char* name;
    std::uint32_t lid;  // 0: no zone
    QByteArray zone;
    QDateTime start;  // local midnight as UTC
    const char* day;
  } const cases[] = {
      {"Auckland summer, definition", 0x825E, ZoneDefinition(auckland), QDateTime(QDate(2024, 1, 14), QTime(11, 0), Qt::UTC), "20240115"},
      {"Auckland winter, definition", 0x825E, ZoneDefinition(auckland), QDateTime(QDate(2024, 7, 14), QTime(12, 0), Qt::UTC), "20240715"},
      {"Auckland summer, structure", 0x8233, ZoneStruct(auckland), QDateTime(QDate(2024, 1, 14), QTime(11, 0), Qt::UTC), "20240115"},
      {"Kiritimati", 0x8233, ZoneStruct(kiritimati), QDateTime(QDate(2024, 2, 29), QTime(10, 0), Qt::UTC), "20240301"},
      {"Honolulu", 0x8233, ZoneStruct(honolulu), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC), "20240301"},
      {"no zone", 0, QByteArray(), QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC), "20240301"},
  };
  // Each start is local midnight expressed in UTC. Auckland in summer is +13, so 14 Jan 11:00 UTC
  // is 15 Jan 00:00, and in winter +12 turns 14 Jul 12:00 UTC into 15 Jul. Kiritimati takes 29 Feb
  // 10:00 UTC to 1 Mar, and Honolulu takes 1 Mar 10:00 UTC to 1 Mar 00:00.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapiMessage m = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Holiday"));
    // Milliseconds since 1970 times 10,000 give 100-ns ticks. Adding the tick count from 1601 to
    // 1970 makes a FILETIME.
    const qint64 start = c.start.toMSecsSinceEpoch() * 10000 + 116444736000000000LL;
    SetNamed(m, PsetidAppointment(), 0x820D, MapiValue::Int64(start, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x820E, MapiValue::Int64(start + 24 * kHour, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x8215, MapiValue::Bool(true));
    // The "no zone" case has lid 0 and sets no zone property; its start is already midnight UTC.
    if (c.lid) SetNamed(m, PsetidAppointment(), c.lid, MapiValue::Binary(c.zone));
    ASSERT_EQ(Save(m, "day.ics", olICal), QString());
    QString error;
    const QJsonObject s = SummarizeICalendar(Path("day.ics"), &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_EQ(s["dtstart"].toString().toStdString(), c.day);
    EXPECT_TRUE(s["all_day"].toBool());
    // Removed so that the next case writes a fresh day.ics.
    QFile::remove(Path("day.ics"));
  }
}

// A weekly recurrence on Mondays from one local day to another; deleted days are taken out and
// each moved occurrence (original start, new start, in local minutes of the day) is held as an
// exception with no changed text. The series starts at startMinute of its first local day.
struct MovedOccurrence {
  QDate day;
  int fromMinute, toMinute, minutes;
};
QByteArray MondaysPattern(QDate first, QDate last, const QList<QDate>& deleted, const QList<MovedOccurrence>& moved,
                          int startMinute = 0) {
  QByteArray blob;
  const auto u16 = [&blob](quint16 v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  const auto u32 = [&blob](quint32 v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  // Minutes from 1 January 1601 to the start of the given day, so each following day adds 1440.
  const auto minutes = [](QDate day) { return quint32(QDate(1601, 1, 1).daysTo(day) * 1440); };
  u16(0x3004), u16(0x3004), u16(0x200B), u16(1), u16(0);
  u32(0), u32(1), u32(0), u32(0x02);
  // This word sits at byte 26, after five 16-bit and four 32-bit fields, and the next one at byte
  // 30. The year-3000 test overwrites both at those offsets.
  u32(0x2021), u32(0), u32(1);
  // The first list holds the deleted and moved days together, as start-of-day minutes. The second
  // list holds the moved days alone.
  u32(quint32(deleted.size() + moved.size()));
  for (QDate day : deleted) u32(minutes(day));
  for (const MovedOccurrence& m : moved) u32(minutes(m.day));
  u32(quint32(moved.size()));
  for (const MovedOccurrence& m : moved) u32(minutes(m.day));
  // Then the first and the last day of the series.
  u32(minutes(first)), u32(minutes(last));
  // The occurrences' start minute and their end one hour later, in local time.
  u32(0x3006), u32(0x3008), u32(quint32(startMinute)), u32(quint32(startMinute + 60));
  // A 16-bit count, then one record per moved occurrence.
  u16(quint16(moved.size()));
  for (const MovedOccurrence& m : moved) {
    // Each record holds the new start, the new end and the original start, all in minutes since
    // 1601. For 13 April 2026 with toMinute 840 and minutes 60, that is the day plus 840 and plus
    // 900, i.e. 14:00 to 15:00.
    u32(minutes(m.day) + quint32(m.toMinute)), u32(minutes(m.day) + quint32(m.toMinute + m.minutes));
    u32(minutes(m.day) + quint32(m.fromMinute)), u16(0);
  }
  // A final zero word ends the blob.
  u32(0);
  return blob;
}

TEST_F(ItemFormatsTest, ASeriesKeepsItsLocalTimeAcrossAChangeToDaylightTime) {
  // Berlin changes to daylight time on 29 March 2026, New York on 8 March.
  const QByteArray berlin = ZoneRule(-60, -60, {0, 10, 0, 5, 3}, {0, 3, 0, 5, 2});
  // New York: a bias of 300, so UTC-5, which puts 14:00 UTC on 2 March at 09:00 local.
  const QByteArray newYork = ZoneRule(300, -60, {0, 11, 0, 1, 2}, {0, 3, 0, 2, 2});
  struct Case {
    const char* name;
    const char* zone;  // IANA name the occurrences are read in
    std::uint32_t lid;
    QByteArray definition;
    QDateTime start;  // the first occurrence, UTC
    QDate last;
    QList<QDate> deleted;
    QList<MovedOccurrence> moved;
    QStringList occurrences;
  } const cases[] = {
      {"Berlin, by definition", "Europe/Berlin", 0x825E, ZoneDefinition(berlin, QStringLiteral("Büro")),
       QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC), QDate(2026, 4, 20), {QDate(2026, 4, 6)},
       {{QDate(2026, 4, 13), 600, 840, 60}},
       {"2026-03-02 10:00", "2026-03-09 10:00", "2026-03-16 10:00", "2026-03-23 10:00", "2026-03-30 10:00",
        "2026-04-13 14:00", "2026-04-20 10:00"}},
      {"New York, by structure", "America/New_York", 0x8233, ZoneStruct(newYork),
       QDateTime(QDate(2026, 3, 2), QTime(14, 0), Qt::UTC), QDate(2026, 3, 23), {QDate(2026, 3, 16)}, {},
       {"2026-03-02 09:00", "2026-03-09 09:00", "2026-03-23 09:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapiMessage m = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Weekly sync"));
    const qint64 start = c.start.toMSecsSinceEpoch() * 10000 + 116444736000000000LL;
    SetNamed(m, PsetidAppointment(), 0x820D, MapiValue::Int64(start, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x820E, MapiValue::Int64(start + kHour, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x8223, MapiValue::Bool(true));
    // The pattern is built from the UTC start's date, which in both cases is also the local date.
    SetNamed(m, PsetidAppointment(), 0x8216, MapiValue::Binary(MondaysPattern(c.start.date(), c.last, c.deleted, c.moved)));
    // The Berlin case sets a definition and the New York case a structure, each under its own lid.
    SetNamed(m, PsetidAppointment(), c.lid, MapiValue::Binary(c.definition));
    ASSERT_EQ(Save(m, "series.ics", olICal), QString());
    QString error;
    const QString expected = c.occurrences.join(QStringLiteral(", "));
    // The saved series is expanded in the named IANA zone. Berlin's 10:00 on both sides of 29
    // March shows the series keeps its local time rather than a fixed UTC offset; 6 April is
    // deleted and 13 April moves to 14:00.
    EXPECT_EQ(ICalendarOccurrences(Path("series.ics"), QString::fromLatin1(c.zone), &error).join(QStringLiteral(", ")).toStdString(),
              expected.toStdString())
        << error.toStdString();
    // libical reads the same file as one calendar with the series first.
    EXPECT_FALSE(SummarizeICalendar(Path("series.ics"), &error).isEmpty()) << error.toStdString();

    // The calendar part of the EML comes from the same builder and repeats the same way.
    ASSERT_EQ(Save(m, "series.eml", olRFC822), QString());
    const QJsonObject message = SummarizeMime(Path("series.eml"), &error);
    ASSERT_FALSE(message.isEmpty()) << error.toStdString();
    // The text of the last text/calendar part is copied into its own file, so the same expansion
    // can run on it.
    QByteArray calendar;
    for (const QJsonValue& part : message["parts"].toArray())
      if (part["content_type"].toString() == "text/calendar") calendar = part["text"].toString().toUtf8();
    QFile part(Path("series-part.ics"));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly) && part.write(calendar) == calendar.size());
    part.close();
    EXPECT_EQ(ICalendarOccurrences(Path("series-part.ics"), QString::fromLatin1(c.zone), &error).join(QStringLiteral(", ")).toStdString(),
              expected.toStdString())
        << error.toStdString();

    // vCalendar: local times beside the zone's TZ and DAYLIGHT lines, so that the rule repeats
    // on local times; the deleted day is a local time too.
    ASSERT_EQ(Save(m, "series.vcs", olVCal), QString());
    const QList<QJsonObject> read = SummarizeVObjectFiles({Path("series.vcs")}, &error);
    ASSERT_EQ(read.size(), 1) << error.toStdString();
    const QJsonObject event = read[0]["items"].toArray().at(0).toObject();
    const QString firstLocal = c.occurrences.first();
    // The vCalendar start, cut to "yyyy-MM-dd HH:mm", must equal the first expected local time.
    EXPECT_EQ(event["dtstart"].toString().left(16).toStdString(), firstLocal.toStdString())
        << QJsonDocument(read[0]).toJson().toStdString();
    EXPECT_FALSE(read[0]["tz"].toString().isEmpty());
    EXPECT_FALSE(read[0]["daylight"].toArray().isEmpty());
    QStringList exdates;
    for (const QJsonValue& x : event["exdates"].toArray()) exdates << x.toString();
    // The deleted day's entry must carry the series' local time: "2026-04-06 10:00" for Berlin and
    // "2026-03-16 09:00" for New York.
    EXPECT_TRUE(exdates.join(QLatin1Char(' ')).contains(c.deleted.first().toString(QStringLiteral("yyyy-MM-dd")) +
                                                       QStringLiteral(" ") + firstLocal.mid(11, 5)))
        << exdates.join(QLatin1Char(' ')).toStdString();
    // The files are removed so that each case starts without them.
    for (const char* name : {"series.ics", "series.eml", "series-part.ics", "series.vcs"}) QFile::remove(Path(QString::fromLatin1(name)));
  }
}

// A series without a time zone of its own (none, or one that cannot be read) repeats on UTC
// instants; its deleted and moved occurrences are named on that clock too, so that the rule makes
// them, whatever zone the machine that saves it is in.
TEST_F(ItemFormatsTest, ASeriesWithoutItsOwnZoneNamesItsExceptionsOnTheRulesClock) {
  // A structure with a bias of 5000 minutes, which this test treats as unreadable. The rest
  // matches New York.
  const QByteArray damaged = ZoneStruct(ZoneRule(5000, -60, {0, 11, 0, 1, 2}, {0, 3, 0, 2, 2}));
  const QDateTime first(QDate(2024, 1, 8), QTime(14, 0), Qt::UTC);  // 09:00 where it was made
  const QDate last(2024, 7, 29), deleted(2024, 7, 8), moved(2024, 7, 15);
  // Built one week at a time from 8 January. 8 July is skipped, and 15 July moves by 7200 seconds,
  // the two hours between the moved occurrence's 540 and 660 minutes.
  QStringList expected;  // UTC; the moved one two hours later
  for (QDateTime at = first; at.date() <= last; at = at.addDays(7))
    if (at.date() != deleted) expected << at.addSecs(at.date() == moved ? 7200 : 0).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
  struct Case {
    const char* name;
    QByteArray zone;  // a time-zone structure; empty: none
  } const cases[] = {{"no zone", QByteArray()}, {"damaged zone", damaged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapiMessage m = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Weekly sync"));
    const qint64 start = first.toMSecsSinceEpoch() * 10000 + 116444736000000000LL;
    SetNamed(m, PsetidAppointment(), 0x820D, MapiValue::Int64(start, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x820E, MapiValue::Int64(start + kHour, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x8223, MapiValue::Bool(true));
    // startMinute 540 makes each occurrence start at 09:00 on its day.
    SetNamed(m, PsetidAppointment(), 0x8216, MapiValue::Binary(MondaysPattern(first.date(), last, {deleted}, {{moved, 540, 660, 60}}, 540)));
    // The "no zone" case sets no structure at all.
    if (!c.zone.isEmpty()) SetNamed(m, PsetidAppointment(), 0x8233, MapiValue::Binary(c.zone));
    QByteArray ics[2], vcs[2];
    const char* machines[] = {"UTC", "America/New_York"};
    // The same item is saved under each zone in machines. Byte-identical files show that the saved
    // times do not depend on the machine's zone.
    for (int i = 0; i < 2; ++i) {
      MachineZone zone(machines[i]);
      ASSERT_EQ(Save(m, "series.ics", olICal), QString());
      ASSERT_EQ(Save(m, "series.vcs", olVCal), QString());
      ics[i] = Read(Path("series.ics"));
      vcs[i] = Read(Path("series.vcs"));
    }
    EXPECT_EQ(ics[1].toStdString(), ics[0].toStdString());
    EXPECT_EQ(vcs[1].toStdString(), vcs[0].toStdString());

    // The files last written (machine in New York) as the readers expand them.
    QString error;
    // Expanded in UTC, the series must match expected exactly.
    EXPECT_EQ(ICalendarOccurrences(Path("series.ics"), QStringLiteral("UTC"), &error).join(QStringLiteral(", ")).toStdString(),
              expected.join(QStringLiteral(", ")).toStdString())
        << error.toStdString();
    EXPECT_FALSE(SummarizeICalendar(Path("series.ics"), &error).isEmpty()) << error.toStdString();
    const QList<QJsonObject> read = SummarizeVObjectFiles({Path("series.vcs")}, &error);
    ASSERT_EQ(read.size(), 1) << error.toStdString();
    const QJsonObject event = read[0]["items"].toArray().at(0).toObject();
    EXPECT_EQ(event["dtstart"].toString().toStdString(), "2024-01-08 14:00:00+00:00");
    QStringList exdates;
    for (const QJsonValue& x : event["exdates"].toArray()) exdates << x.toString();
    // Both the deleted day and the moved occurrence's original start are excluded, each at 14:00
    // UTC, the series' own time.
    EXPECT_EQ(exdates.join(QLatin1Char(' ')).toStdString(), "2024-07-08 14:00:00+00:00 2024-07-15 14:00:00+00:00");
  }
}

// libical holds no time past the year 3000: a series whose deleted occurrences lie beyond it ends
// there, so that none of them comes back, whether it ends by a count or on a date.
TEST_F(ItemFormatsTest, ASeriesRunningPastTheYear3000EndsThereWithoutItsDeletedOccurrences) {
  // ZoneStruct inserts two zero bytes after the 12 bytes of biases and two after the first 16-byte
  // date, so the 44-byte rule becomes 48 bytes.
  const QByteArray newYork = ZoneStruct(ZoneRule(300, -60, {0, 11, 0, 1, 2}, {0, 3, 0, 2, 2}));
  const QDateTime first(QDate(3000, 12, 1), QTime(14, 0), Qt::UTC);  // Mondays 09:00 New York
  const QDate last(3001, 2, 2);
  // Only the Mondays of December 3000 remain. The series is cut at the end of that year, before
  // the deleted 5 January 3001.
  const QStringList expected{"3000-12-01 09:00", "3000-12-08 09:00", "3000-12-15 09:00", "3000-12-22 09:00", "3000-12-29 09:00"};
  for (const bool byCount : {true, false}) {
    SCOPED_TRACE(byCount ? "ending after 10 times" : "ending on a date");
    QByteArray pattern = MondaysPattern(first.date(), last, {QDate(3001, 1, 5)}, {}, 540);
    if (byCount) {
      // Rewriting the words at bytes 26 and 30 turns the ending on a date into an ending after 10
      // times. WeeklyPattern writes the same two values at that point.
      qToLittleEndian<quint32>(0x2022, pattern.data() + 26);
      qToLittleEndian<quint32>(10, pattern.data() + 30);
    }
    MapiMessage m = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Far sync"));
    const qint64 start = first.toMSecsSinceEpoch() * 10000 + 116444736000000000LL;
    SetNamed(m, PsetidAppointment(), 0x820D, MapiValue::Int64(start, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x820E, MapiValue::Int64(start + kHour, PT_SYSTIME));
    SetNamed(m, PsetidAppointment(), 0x8223, MapiValue::Bool(true));
    SetNamed(m, PsetidAppointment(), 0x8216, MapiValue::Binary(pattern));
    SetNamed(m, PsetidAppointment(), 0x8233, MapiValue::Binary(newYork));
    ASSERT_EQ(Save(m, "far.ics", olICal), QString());
    QString error;
    EXPECT_EQ(ICalendarOccurrences(Path("far.ics"), QStringLiteral("America/New_York"), &error).join(QStringLiteral(", ")).toStdString(),
              expected.join(QStringLiteral(", ")).toStdString())
        << error.toStdString() << Read(Path("far.ics")).toStdString();
    const QJsonObject series = SummarizeICalendar(Path("far.ics"), &error);
    ASSERT_FALSE(series.isEmpty()) << error.toStdString();
    // Both endings come out as the same UNTIL, at the last second of the year 3000.
    EXPECT_EQ(series["rrule"].toString().toStdString(), "FREQ=WEEKLY;UNTIL=30001231T235959Z;BYDAY=MO");
    QFile::remove(Path("far.ics"));
  }
}

TEST_F(ItemFormatsTest, VCardAndVCalendarReadBackWithVobject) {
  ASSERT_EQ(Save(Contact(), "contact.vcf", olVCard), QString());
  ASSERT_EQ(Save(Appointment("IPM.Appointment", false), "event.vcs", olVCal), QString());
  ASSERT_EQ(Save(Task(), "task.vcs", olVCal), QString());
  QString error;
  // One summary per path, in the order the paths are given.
  const QList<QJsonObject> s = SummarizeVObjectFiles({Path("contact.vcf"), Path("event.vcs"), Path("task.vcs")}, &error);
  ASSERT_EQ(s.size(), 3) << error.toStdString();

  const QJsonObject& card = s[0];
  ASSERT_FALSE(card.contains("error")) << card["error"].toString().toStdString();
  // The contact is written as vCard 3.0, and the calendars below as vCalendar 1.0.
  EXPECT_EQ(card["version"].toString(), "3.0");
  EXPECT_EQ(card["fn"].toString(), "Jörg Müller");
  EXPECT_EQ(card["given"].toString(), "Jörg");
  EXPECT_EQ(card["family"].toString(), "Müller");
  EXPECT_EQ(card["emails"].toArray(), QJsonArray({"joerg@example.ch", "jm@home.example"}));
  EXPECT_EQ(card["org"].toArray(), QJsonArray({"Acme; Widgets, Inc."}));
  EXPECT_EQ(card["title"].toString(), "Engineer");
  // The note's CRLF reads back as a single LF.
  EXPECT_EQ(card["note"].toString(), "Met at the fair\nlikes tea");
  EXPECT_EQ(card["tels"].toArray(), QJsonArray({QJsonArray{"+41 44 123 45 67", "WORK,VOICE"}, QJsonArray{"+41 79 765 43 21", "CELL,VOICE"}}));
  EXPECT_EQ(card["adr"].toArray(), QJsonArray({QJsonArray{"Bahnhofstrasse 1", "Zürich", "8001", "Switzerland", "HOME"}}));
  // The photo is compared by hash, so PhotoBytes must come back whole after base64 folding.
  EXPECT_EQ(card["photo_sha256"].toString().toLatin1(), QCryptographicHash::hash(PhotoBytes(), QCryptographicHash::Sha256).toHex());

  ASSERT_FALSE(s[1].contains("error")) << s[1]["error"].toString().toStdString();
  EXPECT_EQ(s[1]["version"].toString(), "1.0");
  ASSERT_EQ(s[1]["items"].toArray().size(), 1);
  const QJsonObject event = s[1]["items"].toArray()[0].toObject();
  EXPECT_EQ(event["kind"].toString(), "vevent");
  EXPECT_EQ(event["summary"].toString(), "Planning – Q2");
  EXPECT_EQ(event["location"].toString(), "Room 4, Zürich");
  EXPECT_EQ(event["description"].toString(), "Agenda: budget, staff");
  EXPECT_EQ(event["dtstart"].toString().toStdString(), "2024-03-01 10:00:00+00:00");
  EXPECT_EQ(event["dtend"].toString().toStdString(), "2024-03-01 11:00:00+00:00");
  // Weekly, every week on Monday and Wednesday, for 10 occurrences.
  EXPECT_EQ(event["rrule"].toString(), "W1 MO WE #10");
  // The alarm falls at 10:00 minus 15 minutes, which is 09:45 UTC.
  EXPECT_EQ(event["aalarm"].toString(), "20240301T094500Z;;0;");
  const QJsonArray attendees = event["attendees"].toArray();
  ASSERT_EQ(attendees.size(), 3);
  // vCalendar puts the organizer among the attendees with ROLE ORGANIZER, and writes each person
  // as "name <address>".
  EXPECT_EQ(attendees[0]["value"].toString(), "Zoë Sender <zoe@example.org>");
  EXPECT_EQ(attendees[0]["params"]["ROLE"].toString(), "ORGANIZER");
  // A person is no text value: a comma in the name stays as it is.
  EXPECT_EQ(attendees[1]["value"].toString().toStdString(), "Builder, Bob <bob@example.org>");
  EXPECT_EQ(attendees[2]["value"].toString(), "Carol Åström <carol@example.org>");
  EXPECT_EQ(attendees[2]["params"]["STATUS"].toString(), "DECLINED");

  const QJsonObject task = s[2]["items"].toArray()[0].toObject();
  EXPECT_EQ(task["kind"].toString(), "vtodo");
  EXPECT_EQ(task["summary"].toString(), "File the returns");
  EXPECT_EQ(task["due"].toString().toStdString(), "2024-03-03 10:00:00+00:00");
}

TEST_F(ItemFormatsTest, AFormatThatDoesNotFitTheItemFailsWithAClearText) {
  struct Case {
    const char* name;
    MapiMessage item;
    std::int32_t format;
    const char* expected;
  };
  const Case cases[] = {
      {"mail.vcf", Mail(), olVCard, "The item (IPM.Note) cannot be saved as vCard."},
      {"contact.ics", Contact(), olICal, "The item (IPM.Contact) cannot be saved as iCalendar."},
      {"mail.vcs", Mail(), olVCal, "The item (IPM.Note) cannot be saved as vCalendar."},
      {"appointment.vcf", Appointment("IPM.Appointment", false), olVCard, "The item (IPM.Appointment) cannot be saved as vCard."},
  };
  for (const Case& c : cases) {
    // The error text names the item's class and the format it cannot take.
    EXPECT_EQ(Save(c.item, c.name, c.format), c.expected);
    // A refused save leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(Path(c.name))) << c.name;
  }
  // Every type fits a mail, a contact and an appointment as a document.
  for (std::int32_t format : {olRFC822, olRTF, olHTML})
    for (const MapiMessage& item : {Contact(), Task()}) EXPECT_EQ(Save(item, "doc", format), QString()) << format;
  // A folder that does not exist: the error names the file, nothing is left behind.
  EXPECT_TRUE(Save(Mail(), "missing/mail.eml", olRFC822).contains("missing/mail.eml"));
  // For a format the item does not fit, the format error is reported even though the folder is
  // also missing.
  EXPECT_TRUE(Save(Mail(), "missing/mail.ics", olICal).contains("cannot be saved as iCalendar"));
}

// Values a damaged or hostile file can hold in any text: line breaks that would start a line of
// their own (another card, another event), NUL, quotes, backslashes and separators, 8-bit text and
// a value longer than any line.
QStringList HostileTexts() {
  // Each value is appended to ordinary field text, so a line break in it would start a new line
  // that a reader could take as a property, a new card or a new event.
  const QString card = QStringLiteral("\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Injected Person\r\nEMAIL:evil@example.net\r\n");
  const QString event = QStringLiteral("\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:evil\r\nSUMMARY:Injected\r\nMETHOD:X-EVIL\r\nEND:VEVENT\r\n"
                                       "BEGIN:VEVENT\r\nUID:evil-2\r\n");
  // Bare LF and bare CR variants as well, then quotes and separators, 8-bit and control
  // characters, and 1000 characters, longer than any folded line.
  return {card, event, QStringLiteral("\nMETHOD:X-EVIL\nX:"), QStringLiteral("\rEND:VEVENT\rBEGIN:VEVENT\r"),
          QStringLiteral("a") + QChar(0) + QStringLiteral("\r\nEND:VCARD"), QStringLiteral("\"quoted\" \\\"; back\\slash;semi,comma:"),
          QStringLiteral("Grüße ✓ \u00A0\u0001\u001B"), QStringLiteral("x").repeated(1000)};
}

// The text a reader gets back: line ends as LF, controls but LF and tab gone.
QString AsReadBack(QString text) {
  // CRLF is replaced before lone CR, because the other order would turn each CRLF into two LFs.
  // "a\r\nb\rc" becomes "a\nb\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // Removes NUL, ESC, U+0001 and the other C0 controls, while U+00A0 and every character above it
  // stay.
  text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t'); });
  return text;
}

// For values a reader returns on a single line, such as URLs and parameters: each line break of
// the read-back text becomes a space.
QString AsOneLine(QString text) {
  text = AsReadBack(text);
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

TEST_F(ItemFormatsTest, AContactsHostileValuesReadBackAsOneCardWithThoseValues) {
  const QStringList hostile = HostileTexts();
  QStringList paths;
  // One contact per hostile value, each saved to its own file.
  for (qsizetype i = 0; i < hostile.size(); ++i) {
    MapiMessage contact = Contact();
    contact.props.Set(0x3A51, MapiValue::Text(QStringLiteral("http://a.example/") + hostile[i]));  // business home page
    contact.props.Set(0x3A50, MapiValue::Text(QStringLiteral("http://b.example/") + hostile[i]));  // personal home page
    contact.props.Set(0x3A17, MapiValue::Text(QStringLiteral("Engineer") + hostile[i]));
    contact.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("note") + hostile[i]));
    const QString name = QStringLiteral("card%1.vcf").arg(i);
    ASSERT_EQ(Save(contact, name, olVCard), QString());
    paths << Path(name);
  }
  QString error;
  // All cards are read in one call, giving one summary per file in order.
  const QList<QJsonObject> cards = SummarizeVObjectFiles(paths, &error);
  ASSERT_EQ(cards.size(), hostile.size()) << error.toStdString();
  for (qsizetype i = 0; i < hostile.size(); ++i) {
    // The trace shows the value percent-encoded, since it holds controls and line breaks.
    SCOPED_TRACE(hostile[i].left(60).toUtf8().toPercentEncoding().toStdString());
    const QJsonObject& card = cards[i];
    ASSERT_FALSE(card.contains("error")) << card["error"].toString().toStdString();
    // One component per file: no text broke out into a second card.
    EXPECT_EQ(card["components"].toInt(), 1);
    EXPECT_EQ(card["fn"].toString(), "Jörg Müller");
    EXPECT_EQ(card["emails"].toArray(), QJsonArray({"joerg@example.ch", "jm@home.example"}));
    EXPECT_EQ(card["note"].toString().toStdString(), AsReadBack((QStringLiteral("note") + hostile[i]).trimmed()).toStdString());
    EXPECT_EQ(card["title"].toString().toStdString(), AsReadBack(QStringLiteral("Engineer") + hostile[i]).toStdString());
    const QJsonArray urls = card["urls"].toArray();
    ASSERT_EQ(urls.size(), 2);
    // URLs come back on one line, trimmed.
    EXPECT_EQ(urls[0].toString().toStdString(), AsOneLine(QStringLiteral("http://a.example/") + hostile[i]).trimmed().toStdString());
    EXPECT_EQ(urls[1].toString().toStdString(), AsOneLine(QStringLiteral("http://b.example/") + hostile[i]).trimmed().toStdString());
  }
}

TEST_F(ItemFormatsTest, AnAppointmentsHostileValuesReadBackAsOneEventWithThoseValues) {
  const QStringList hostile = HostileTexts();
  QStringList vcalendars, icalendars;
  for (qsizetype i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].left(60).toUtf8().toPercentEncoding().toStdString());
    MapiMessage m = Appointment("IPM.Schedule.Meeting.Request", false);
    const QString& v = hostile[i];
    // The hostile text follows the sender's and Bob's addresses, so neither is a valid address any
    // more. Carol's hostile text goes into her name instead.
    m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("zoe@example.org") + v));
    m.props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Planning") + v));
    m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("Agenda") + v));
    SetNamed(m, PsetidAppointment(), 0x8208, MapiValue::Text(QStringLiteral("Room 4") + v));
    m.recipients[0].props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("bob@example.org") + v));
    m.recipients[1].props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Carol") + v));

    const QString ics = QStringLiteral("event%1.ics").arg(i);
    ASSERT_EQ(Save(m, ics, olICal), QString());
    QString error;
    const QJsonObject s = SummarizeICalendar(Path(ics), &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    // One item in the calendar, whatever the text tried to add.
    EXPECT_EQ(s["items"].toInt(), 1);
    EXPECT_EQ(s["method"].toString(), "REQUEST");
    EXPECT_EQ(s["summary"].toString().toStdString(), AsReadBack(QStringLiteral("Planning") + v).toStdString());
    EXPECT_EQ(s["location"].toString().toStdString(), AsReadBack(QStringLiteral("Room 4") + v).toStdString());
    EXPECT_EQ(s["description"].toString().toStdString(), AsReadBack(QStringLiteral("Agenda") + v).toStdString());
    // An address that is no address is left out; the person stays by name.
    EXPECT_TRUE(s["organizer"].toString().startsWith("urn:uuid:")) << s["organizer"].toString().toStdString();
    EXPECT_EQ(s["organizer_cn"].toString(), "Zoë Sender");
    const QJsonArray attendees = s["attendees"].toArray();
    ASSERT_EQ(attendees.size(), 2);
    EXPECT_TRUE(attendees[0]["value"].toString().startsWith("urn:uuid:")) << attendees[0]["value"].toString().toStdString();
    EXPECT_EQ(attendees[0]["cn"].toString(), "Builder, Bob");
    EXPECT_EQ(attendees[1]["value"].toString(), "mailto:carol@example.org");
    // Carol's name is a parameter, so it comes back on one line and trimmed.
    EXPECT_EQ(attendees[1]["cn"].toString().toStdString(), AsOneLine(QStringLiteral("Carol") + v).trimmed().toStdString());

    // The calendar part a live mailbox gets: one event, and the part's method is the calendar's.
    const QString eml = QStringLiteral("event%1.eml").arg(i);
    QFile file(Path(eml));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The message a live mailbox gets, built from the same item.
    const QByteArray mime = BuildImapMime(m, QStringLiteral("marker"));
    file.write(mime);
    file.close();
    const QJsonObject message = SummarizeMime(Path(eml), &error);
    ASSERT_FALSE(message.isEmpty()) << error.toStdString();
    int calendars = 0;
    for (const QJsonValue& part : message["parts"].toArray()) {
      if (part["content_type"].toString() != "text/calendar") continue;
      ++calendars;
      const QString calendar = part["text"].toString();
      // With MultilineOption, $ matches before each LF, and \r? lets CRLF lines match too.
      static const QRegularExpression eventLine(QStringLiteral("^BEGIN:VEVENT\r?$"), QRegularExpression::MultilineOption);
      static const QRegularExpression methodLine(QStringLiteral("^METHOD:"), QRegularExpression::MultilineOption);
      EXPECT_EQ(calendar.count(eventLine), 1);
      EXPECT_EQ(calendar.count(methodLine), 1);
    }
    EXPECT_EQ(calendars, 1);
    // The calendar part's header runs from its Content-Type up to the first blank line.
    const qsizetype typeAt = mime.indexOf("Content-Type: text/calendar");
    ASSERT_GE(typeAt, 0);
    const QByteArray partHeader = mime.mid(typeAt, mime.indexOf("\r\n\r\n", typeAt) - typeAt);
    // The header's method must be the calendar's REQUEST, with nothing taken from the hostile
    // text.
    EXPECT_TRUE(partHeader.contains("method=REQUEST")) << partHeader.constData();
    EXPECT_FALSE(partHeader.contains("X-EVIL")) << partHeader.constData();

    const QString vcs = QStringLiteral("event%1.vcs").arg(i);
    ASSERT_EQ(Save(m, vcs, olVCal), QString());
    vcalendars << Path(vcs);
    icalendars << Path(ics);
  }
  // A second reader of the iCalendar files counts one calendar of one event as well.
  QString error;
  // The iCalendar files are read a second time by the vobject reader.
  const QList<QJsonObject> ical = SummarizeVObjectFiles(icalendars, &error);
  ASSERT_EQ(ical.size(), hostile.size()) << error.toStdString();
  for (const QJsonObject& calendar : ical) {
    ASSERT_FALSE(calendar.contains("error")) << calendar["error"].toString().toStdString();
    EXPECT_EQ(calendar["components"].toInt(), 1);
    EXPECT_EQ(calendar["items"].toArray().size(), 1);
  }
  const QList<QJsonObject> read = SummarizeVObjectFiles(vcalendars, &error);
  ASSERT_EQ(read.size(), hostile.size()) << error.toStdString();
  for (qsizetype i = 0; i < hostile.size(); ++i) {
    SCOPED_TRACE(hostile[i].left(60).toUtf8().toPercentEncoding().toStdString());
    ASSERT_FALSE(read[i].contains("error")) << read[i]["error"].toString().toStdString();
    EXPECT_EQ(read[i]["components"].toInt(), 1);
    const QJsonArray items = read[i]["items"].toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]["summary"].toString().toStdString(), AsReadBack(QStringLiteral("Planning") + hostile[i]).toStdString());
    const QJsonArray attendees = items[0]["attendees"].toArray();
    ASSERT_EQ(attendees.size(), 3);
    // The organizer and Bob appear by name alone, and Carol as her one-line name followed by her
    // address.
    EXPECT_EQ(attendees[0]["value"].toString(), "Zoë Sender");
    EXPECT_EQ(attendees[1]["value"].toString(), "Builder, Bob");
    EXPECT_EQ(attendees[2]["value"].toString().toStdString(),
              (AsOneLine(QStringLiteral("Carol") + hostile[i]).trimmed() + " <carol@example.org>").toStdString());
  }
}

TEST_F(ItemFormatsTest, LongIdsAreFoldedAndASubjectReadsBackAsItsOwnText) {
  MapiMessage m = Mail();
  // Text that looks like MIME encoded words must come back literally, not decoded by the reader.
  const QString subject = QStringLiteral("=?utf-8?B?SW5qZWN0ZWQ=?= and =?iso-8859-1?q?caf=E9?= stay as written");
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  QStringList ids;
  // Sixty ids of 56 or 57 characters each, about 3400 in all, so References has to be folded.
  for (int i = 0; i < 60; ++i) ids << QStringLiteral("<%1.reference-%2@example.org>").arg(QString(30, QLatin1Char('r'))).arg(i);
  m.props.Set(0x1039, MapiValue::Text(ids.join(QLatin1Char(' '))));
  // A message id of more than 3000 characters, which no header line can hold.
  const QString longId = QStringLiteral("<") + QString(3000, QLatin1Char('m')) + QStringLiteral("@example.org>");
  m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(longId));
  ASSERT_TRUE(SaveMimeForms(m, "long"));
  for (const char* name : {"long.eml", "long-imap.eml", "long.mht"}) {
    SCOPED_TRACE(name);
    const QByteArray raw = Read(Path(name));
    // Splitting on LF leaves each line's CR in place, so 999 allows 998 characters before the CR.
    for (const QByteArray& line : raw.split('\n')) EXPECT_LE(line.size(), 999) << line.left(40).constData();
    QString error;
    const QJsonObject s = SummarizeMime(Path(name), &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_EQ(s["subject"].toString(), subject);
    if (QByteArray(name) != "long.mht") {  // a single page keeps no thread
      EXPECT_EQ(s["references"].toString().simplified(), ids.join(QLatin1Char(' ')));
    }
    // An id no header line can hold is left out, not cut or broken over lines.
    EXPECT_EQ(s["message_id"].toString(), QString());
  }
}

TEST_F(ItemFormatsTest, EveryHeaderLineFitsAndReadsBackAsTheItemsOwnText) {
  MapiMessage m = Mail();
  const QString lookAlike = QStringLiteral("=?utf-8?B?SW5qZWN0ZWQ=?=");
  const QString longName = QString(1200, QLatin1Char('n'));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Long Sender")));
  // A sender address of 1212 characters is dropped, while the sender's name is kept.
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QString(1200, QLatin1Char('x')) + QStringLiteral("@example.org")));
  m.recipients.clear();
  m.recipients.push_back(Person(lookAlike, QStringLiteral("bob@example.org"), MAPI_TO));
  m.recipients.push_back(Person(longName, QStringLiteral("carol@example.org"), MAPI_CC));
  // Dan's address holds ">, " and a second address, so it is not one address.
  m.recipients.push_back(Person(QStringLiteral("Dan"), QStringLiteral("dan@example.org>, eve@evil.example"), MAPI_CC));
  // Ids with text after them, blanks, format controls or 8-bit are no ids.
  m.props.Set(PR_INTERNET_MESSAGE_ID, MapiValue::Text(QStringLiteral("<mid@example.org>x")));
  m.props.Set(0x1042, MapiValue::Text(QStringLiteral("<a\u202E@example.org>")));
  // Of the five references only r1 and r5 are valid: r 2 holds a blank, r3 has text after it, and
  // r4 has an 8-bit letter.
  m.props.Set(0x1039, MapiValue::Text(QStringLiteral("<r1@example.org> <r 2@example.org> <r3@example.org>x <r4@exämple.org><r5@example.org>")));
  const QString fileName = lookAlike + QStringLiteral(".txt");
  // Four cid references: a plain one, one holding U+202E, one of 1200 characters, and logo@x,
  // which Mail() supplies.
  m.props.Set(PR_HTML, MapiValue::Binary("<p>pictures</p><img src=\"cid:ok@x\"><img src=\"cid:c\xE2\x80\xAEid@x\"><img src=\"cid:" +
                                         QByteArray(1200, 'c') + "@x\"><img src=\"cid:logo@x\">"));
  // The attachment's name also looks like an encoded word and must read back unchanged.
  m.attachments.push_back(File(fileName, "one", QStringLiteral("image/png"), QStringLiteral("<ok@x>")));
  m.attachments.push_back(File(QStringLiteral("two.png"), "two", QStringLiteral("image/png"), QStringLiteral("<c\u202Eid@x>")));
  m.attachments.push_back(File(QStringLiteral("three.png"), "three", QStringLiteral("image/png"), QString(1200, QLatin1Char('c')) + QStringLiteral("@x")));
  ASSERT_TRUE(SaveMimeForms(m, "headers"));
  for (const char* name : {"headers.eml", "headers-imap.eml", "headers.mht"}) {
    SCOPED_TRACE(name);
    const QByteArray raw = Read(Path(name));
    for (const QByteArray& line : raw.split('\n')) {
      EXPECT_LE(line.size(), 999) << line.left(40).constData();
      // Content-, Message-, In-Reply and Ref header lines must be pure ASCII.
      if (!line.startsWith("Content-") && !line.startsWith("Message-") && !line.startsWith("In-Reply") && !line.startsWith("Ref")) continue;
      for (const char c : line) EXPECT_TRUE(uchar(c) < 0x80) << line.constData();
    }
    QString error;
    const QJsonObject s = SummarizeMime(Path(name), &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    EXPECT_FALSE(s["from"].toString().contains("xxx"));
    EXPECT_TRUE(s["from"].toString().contains("Long Sender"));
    // The To holds only Bob.
    EXPECT_EQ(s["to_addresses"].toArray().size(), 1);
    EXPECT_EQ(s["to"].toString(), lookAlike + " <bob@example.org>");
    // Python's reader keeps the blanks between a phrase's encoded words.
    // A name whose address is no mail address stands beside the reserved unknown one.
    EXPECT_EQ(s["cc"].toString().remove(QLatin1Char(' ')), longName + "<carol@example.org>,Dan<unknown@unknown.invalid>");
    EXPECT_EQ(s["message_id"].toString(), QString());
    if (QByteArray(name) != "headers.mht") {
      EXPECT_EQ(s["in_reply_to"].toString(), QString());
      EXPECT_EQ(s["references"].toString(), "<r1@example.org> <r5@example.org>");
    }
    const QJsonObject named = PartNamed(s, fileName);
    EXPECT_EQ(named["data"].toString(), "one");
    EXPECT_EQ(named["content_id"].toString(), "ok@x");
    for (const QJsonValue& part : s["parts"].toArray()) {
      const QString data = part["data"].toString();
      if (data == "two" || data == "three") {
        // The content ids holding U+202E or 1200 characters are dropped, but their attachments
        // stay.
        EXPECT_EQ(part["content_id"].toString(), QString()) << data.toStdString();
      }
    }
  }
}

TEST_F(ItemFormatsTest, AnAttachmentsTypeIsWrittenOnlyAsALeafsTypeAndSubtype) {
  struct Case {
    QString tag;
    const char* written;
  };
  // Each case gives the stored tag and the type expected in the EML. Only a plain type/subtype
  // that is not multipart or message is kept, lower-cased and without parameters; anything else
  // falls back to application/octet-stream.
  const Case cases[] = {
      {QStringLiteral("multipart/mixed"), "application/octet-stream"},
      {QStringLiteral("Multipart/Alternative; boundary=x"), "application/octet-stream"},
      {QStringLiteral("message/rfc822"), "application/octet-stream"},
      {QStringLiteral("text/plain\r\nX-Injected: yes"), "application/octet-stream"},
      {QStringLiteral("image/p\"ng"), "application/octet-stream"},
      {QStringLiteral("text/"), "application/octet-stream"},
      {QStringLiteral("/plain"), "application/octet-stream"},
      {QStringLiteral("picture"), "application/octet-stream"},
      {QStringLiteral("Image/PNG; name=a.png"), "image/png"},
      {QStringLiteral("application/vnd.ms-excel"), "application/vnd.ms-excel"},
      {QStringLiteral("x-custom/thing+xml"), "x-custom/thing+xml"},
  };
  MapiMessage m = Item(QStringLiteral("IPM.Note"), QStringLiteral("types"));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("body")));
  int i = 0;
  // Each attachment gets the name file<i>.bin, so the check can find it again by index.
  for (const Case& c : cases) m.attachments.push_back(File(QStringLiteral("file%1.bin").arg(i++), kBinary, c.tag));
  ASSERT_EQ(Save(m, "types.eml", olRFC822), QString());
  QString error;
  const QJsonObject s = SummarizeMime(Path("types.eml"), &error);
  ASSERT_FALSE(s.isEmpty()) << error.toStdString();
  i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.toStdString());
    const QJsonObject part = PartNamed(s, QStringLiteral("file%1.bin").arg(i++));
    EXPECT_EQ(part["content_type"].toString(), c.written);
    EXPECT_EQ(part["data"].toString().toLatin1(), kBinary);
  }
}

// A reader shows U+202E "txt.exe" as "exe.txt": the name a mail gives its attachment is the one
// its file gets on disk, without the characters that show as nothing.
TEST_F(ItemFormatsTest, AnAttachmentsFileNameCarriesNoCharacterThatMakesItShowAsAnother) {
  const struct {
    QString name;
    QString written;
  } cases[] = {
      {QStringLiteral("\u202Etxt.exe"), QStringLiteral("txt.exe")},
      {QStringLiteral("report\u200B\u2066.pdf\u2069"), QStringLiteral("report.pdf")},
      {QStringLiteral("\uFEFFRésumé\u200F of the whole quarter, with every figure and table\u202Egpj.exe"),
       QStringLiteral("Résumé of the whole quarter, with every figure and tablegpj.exe")},
  };
  MapiMessage m = Item(QStringLiteral("IPM.Note"), QStringLiteral("names"));
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("body")));
  for (const auto& c : cases) m.attachments.push_back(File(c.name, kBinary, QStringLiteral("application/octet-stream")));
  ASSERT_TRUE(SaveMimeForms(m, "names"));
  // Only the EML and IMAP forms are checked here.
  for (const char* file : {"names.eml", "names-imap.eml"}) {
    QString error;
    const QJsonObject s = SummarizeMime(Path(file), &error);
    ASSERT_FALSE(s.isEmpty()) << error.toStdString();
    // Each attachment is looked up under its cleaned name and must hold the full data.
    for (const auto& c : cases)
      EXPECT_EQ(PartNamed(s, c.written)["data"].toString().toLatin1(), kBinary) << file << " " << c.written.toStdString();
  }
}

// What Python's HTML parser reads in a saved page.
QJsonObject HtmlSummary(const QString& path) {
  QProcess process;
  // The script path is fixed at compile time from PELINOR_SOURCE_DIR, and the page path is passed
  // as its argument.
  process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/html_summary.py"), path});
  // A run longer than 60 seconds or a nonzero exit gives an empty object, which the tests assert
  // against.
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

TEST_F(ItemFormatsTest, TheHtmlSaveRunsNothingAndFetchesNothingRemote) {
  MapiMessage m = Mail();
  // The markup tries each way a page can run script or load remote content. These include refresh,
  // script, stylesheet, base, event handlers and javascript: links disguised by entities and
  // controls. Also remote pictures, SVG script and animation, frames, objects, forms, CSS urls, a
  // split script tag and a conditional comment.
  m.props.Set(PR_HTML, MapiValue::Binary(R"html(<!DOCTYPE html><html><head>
<meta http-equiv="refresh" content="0;url=http://tracker.example/r"><script>alert(1)</script>
<link rel=stylesheet href="http://tracker.example/s.css"><base href="http://tracker.example/">
<style><!-- p { color: blue } --></style></head>
<body onload="alert(2)"><p style="color:red" onclick=alert(3)>Rich words here</p>
<a href="javascript:alert(4)">bad link</a> <a href="jav&#x61;script:alert(5)">second</a> <a href=" &#14;java&Tab;script&colon;alert(6)">third</a>
<a href="https://example.org/page">good link</a>
<img src="http://tracker.example/pixel.gif" alt="pixel"><img src="cid:logo@x"><IMG SRC=//tracker.example/p2.gif><img src="cid:missing@x">
<svg><script>alert(7)</script><a xlink:href="javascript:alert(8)"><text>svg text</text></a><set attributeName="href" to="javascript:alert(9)"/></svg>
<iframe src="http://tracker.example/frame"></iframe><object data="http://tracker.example/o">fallback</object>
<form action="http://tracker.example/post"><input type=image src="http://tracker.example/i.png" formaction="http://tracker.example/x"></form>
<div style="background:url(http://tracker.example/bg.png)">styled</div><table background="http://tracker.example/t.png"><tr><td>cell</td></tr></table>
<<script>x</script>script>alert(10)</script><!--[if gte mso 9]><script>alert(11)</script><![endif]-->
</body></html>)html"));
  ASSERT_EQ(Save(m, "page.html", olHTML), QString());
  const QJsonObject s = HtmlSummary(Path("page.html"));
  ASSERT_FALSE(s.isEmpty());
  const QJsonArray tags = s["tags"].toArray();
  ASSERT_FALSE(tags.isEmpty());
  // The charset and the policy come first: no script source at all, nothing fetched but pictures
  // beside the page.
  const QJsonObject first = tags[1].toObject();
  EXPECT_EQ(first["tag"].toString(), "meta");
  const QJsonArray policy = first["attrs"].toArray();
  // The policy tag carries exactly two attributes: http-equiv and content.
  ASSERT_EQ(policy.size(), 2);
  EXPECT_EQ(policy[0].toArray()[1].toString().toLower(), "content-security-policy");
  const QString rules = policy[1].toArray()[1].toString();
  EXPECT_TRUE(rules.startsWith("default-src 'none'")) << rules.toStdString();
  EXPECT_FALSE(rules.contains("script-src"));
  int pictures = 0;
  for (const QJsonValue& value : tags) {
    const QString tag = value["tag"].toString();
    EXPECT_FALSE(QStringList({"script", "iframe", "object", "embed", "link", "base", "set"}).contains(tag)) << tag.toStdString();
    for (const QJsonValue& pair : value["attrs"].toArray()) {
      const QString name = pair.toArray()[0].toString();
      QString url = pair.toArray()[1].toString().toLower();
      // Blanks and controls are removed and the value lower-cased. "java&Tab;script&colon;", which
      // the parser reads as java, a tab, script and a colon, still matches javascript:.
      url.removeIf([](QChar c) { return c.unicode() <= 0x20; });
      SCOPED_TRACE(tag.toStdString() + " " + name.toStdString() + "=" + url.toStdString());
      EXPECT_FALSE(name.startsWith("on"));
      EXPECT_FALSE(url.contains("javascript:"));
      // The tracker host may remain only in href, a link the reader must click. No src, style or
      // action may point at it.
      EXPECT_FALSE(url.contains("tracker.example") && name != "href");
      if (tag == "meta" && name == "http-equiv") {
        EXPECT_NE(url, "refresh");
      }
      if (name == "src") {
        // Every picture the page shows is a file beside it.
        ++pictures;
        EXPECT_TRUE(QFileInfo(Path(pair.toArray()[1].toString())).isFile());
      }
    }
  }
  // Only cid:logo@x becomes a picture; cid:missing@x has no attachment behind it.
  EXPECT_EQ(pictures, 1);
  const QString text = s["text"].toString();
  // Text inside removed or changed elements stays readable.
  for (const char* kept : {"Rich words here", "bad link", "second", "third", "good link", "svg text", "fallback", "styled", "cell"})
    EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept << " in " << text.toStdString();
  const QString html = QString::fromUtf8(Read(Path("page.html")));
  // A style block is kept verbatim, comment markers included.
  EXPECT_TRUE(html.contains("<style><!-- p { color: blue } --></style>")) << html.toStdString();
  EXPECT_TRUE(html.contains("<a href=\"https://example.org/page\">good link</a>"));
}

TEST_F(ItemFormatsTest, TheHtmlSaveShowsOnlyPicturesAndLinksToWhatItWrote) {
  MapiMessage m = Item(QStringLiteral("IPM.Note"), QStringLiteral("pictures"));
  // Two charset declarations, one with a leading blank. Both must give way to a single utf-8 one.
  m.props.Set(PR_HTML, MapiValue::Binary(R"html(<html><head><meta charset=" iso-2022-jp">
<meta http-equiv="Content-Type" content="text/html; charset=windows-1252"></head><body>
<img src="cid:part1"><img src="cid:part10"><img src="cid:a&amp;b"><img src="cid:a%26b"><img src="cid:svg@x"><img src="cid:fake@x">
<a href="cid:evil@x">open</a> <a href="CID:part1">big</a>
<a href="missing.html">m</a><a href="../../../../etc/passwd">p</a><a href="//host/x">h</a><a href="ftp://host/x">f</a>
<a href="#top">t</a><a href="mailto:bob@example.org">mail</a>
<p style="background:url&lpar;http://tracker.example/a&rpar;">s1</p>
<p style="background:&#x0000000000000075;rl(http://tracker.example/b)">s2</p><p style="font-family:&quot;Calibri&quot;">s3</p>
text)html" "\x1B$B" R"html(esc)html" "\x01\x7F" R"html(end</body></html>)html"));
  const QByteArray gif("GIF89a\x01\x00\x01\x00", 10);
  m.attachments.push_back(File(QStringLiteral("one.png"), kPng, QStringLiteral("image/png"), QStringLiteral("part1")));
  m.attachments.push_back(File(QStringLiteral("ten.png"), kPng, QStringLiteral("image/png"), QStringLiteral("part10")));
  m.attachments.push_back(File(QStringLiteral("amp.gif"), gif, QStringLiteral("image/gif"), QStringLiteral("a&b")));
  // An SVG picture, a "png" that holds script and an HTML attachment. None of them may be written
  // beside the page.
  m.attachments.push_back(File(QStringLiteral("pic.svg"), "<svg onload=\"alert(1)\"/>", QStringLiteral("image/svg+xml"), QStringLiteral("svg@x")));
  m.attachments.push_back(File(QStringLiteral("fake.png"), "<script>alert(2)</script>", QStringLiteral("image/png"), QStringLiteral("fake@x")));
  m.attachments.push_back(File(QStringLiteral("evil.html"), "<script>alert(3)</script>", QStringLiteral("text/html"), QStringLiteral("evil@x")));
  ASSERT_EQ(Save(m, "page.html", olHTML), QString());
  QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
  files.sort();
  // Only the three real pictures the page references are written beside it.
  EXPECT_EQ(files, QStringList({"amp.gif", "one.png", "page.html", "ten.png"}));
  const QJsonObject s = HtmlSummary(Path("page.html"));
  ASSERT_FALSE(s.isEmpty());
  QStringList sources, links, charsets, styles;
  for (const QJsonValue& value : s["tags"].toArray()) {
    for (const QJsonValue& pair : value["attrs"].toArray()) {
      const QString name = pair.toArray()[0].toString();
      const QString attribute = pair.toArray()[1].toString();
      if (name == "src") sources << attribute;
      if (name == "href") links << attribute;
      if (name == "charset" || (name == "content" && attribute.contains("charset"))) charsets << attribute;
      if (name == "style") styles << attribute;
    }
  }
  // cid:a&amp;b and cid:a%26b both resolve to the content id a&b and so to amp.gif. part10 is not
  // mistaken for part1.
  EXPECT_EQ(sources, QStringList({"one.png", "ten.png", "amp.gif", "amp.gif"}));
  // CID:part1 resolves regardless of case. cid:evil@x, missing files, parent paths, other hosts
  // and ftp are dropped, leaving #top and mailto.
  EXPECT_EQ(links, QStringList({"one.png", "#top", "mailto:bob@example.org"}));
  EXPECT_EQ(charsets, QStringList({"utf-8"}));
  // The first style is the one the save adds for the body. Styles whose url( was hidden behind
  // entities are dropped, and the &quot; in s3 reads back as quotes.
  EXPECT_EQ(styles, QStringList({"font-family:Arial;font-size:10pt", "font-family:\"Calibri\""}));
  EXPECT_EQ(s["tags"].toArray()[0].toObject()["attrs"].toArray()[0].toArray()[0].toString(), "charset");
  const QString text = s["text"].toString();
  // Removed links keep their text. ESC, U+0001 and DEL are taken out, leaving the "$B" of the
  // escape sequence.
  EXPECT_TRUE(text.endsWith("open big mphf tmail s1 s2s3 text$Bescend")) << text.toStdString();
}

}  // namespace

TEST_F(ItemFormatsTest, TheHtmlSaveKeepsPicturesThatStylesAndUntypedAttachmentsShow) {
  // What the EML save keeps the HTML save shows as well: pictures a style names by content id,
  // and pictures stored without a type. Every other url() still goes.
  MapiMessage m = Item(QStringLiteral("IPM.Note"), QStringLiteral("styled pictures"));
  m.props.Set(PR_HTML, MapiValue::Binary(R"html(<html><head>
<style>body{background-image:url(cid:stylebg)} p{background:url( "http://tracker.example/x" )}</style></head><body>
<div style="background:url(cid:colors-bg)">d1</div><div style="background:url('cid:colors-bg');color:red">d2</div>
<div style="background:url(cid:colors-bg), url(http://tracker.example/y)">d3</div><div style="background:url(cid:missing)">d4</div>
<img src="cid:notype"><img src="cid:octet"><img src="cid:words">
</body></html>)html"));
  const QByteArray jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
  m.attachments.push_back(File(QStringLiteral("bg.png"), kPng, QStringLiteral("image/png"), QStringLiteral("colors-bg")));
  m.attachments.push_back(File(QStringLiteral("s.png"), kPng, QStringLiteral("image/png"), QStringLiteral("stylebg")));
  m.attachments.push_back(File(QStringLiteral("notype.png"), kPng, QString(), QStringLiteral("notype")));
  m.attachments.push_back(File(QStringLiteral("octet.bin"), jpeg, QStringLiteral("application/octet-stream"), QStringLiteral("octet")));
  // An attachment with neither a type nor picture content, which is not written.
  m.attachments.push_back(File(QStringLiteral("words.png"), "not a picture", QString(), QStringLiteral("words")));
  ASSERT_EQ(Save(m, "page.html", olHTML), QString());
  QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
  files.sort();
  // The octet-stream attachment is written under a .jpg name that matches its content.
  EXPECT_EQ(files, QStringList({"bg.png", "notype.png", "octet.jpg", "page.html", "s.png"}));
  const QJsonObject s = HtmlSummary(Path("page.html"));
  ASSERT_FALSE(s.isEmpty());
  QStringList sources, styles;
  for (const QJsonValue& value : s["tags"].toArray()) {
    for (const QJsonValue& pair : value["attrs"].toArray()) {
      const QString name = pair.toArray()[0].toString();
      if (name == "src") sources << pair.toArray()[1].toString();
      if (name == "style") styles << pair.toArray()[1].toString();
    }
  }
  // cid:words is dropped, and the two kept sources point at the written files.
  EXPECT_EQ(sources, QStringList({"notype.png", "octet.jpg"}));
  // d3 mixes a cid url with a remote one and loses its whole style, as does d4, whose content id
  // is missing.
  EXPECT_EQ(styles, QStringList({"font-family:Arial;font-size:10pt", "background:url(\"bg.png\")",
                                 "background:url(\"bg.png\");color:red"}));
  const QString html = QString::fromUtf8(Read(Path("page.html")));
  // In the style block, cid:stylebg becomes "s.png" and the remote url becomes none.
  EXPECT_TRUE(html.contains("<style>body{background-image:url(\"s.png\")} p{background:none}</style>")) << html.toStdString();
  EXPECT_FALSE(html.contains("cid:", Qt::CaseInsensitive));
  EXPECT_FALSE(html.contains("tracker"));
  // The page must carry the same policy text that SavedPagePolicy() returns.
  EXPECT_TRUE(html.contains(SavedPagePolicy()));
}
