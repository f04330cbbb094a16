/*
 * Tests the text a property bag derives from its dates, ids and names: the display date, single
 * date fields, a message key, a per-year table name, attachment file names and recipient
 * addresses. Each bag comes from a MakeBag list, and the fixture pins TZ to UTC so that times
 * print as stored.
 */
#include <gtest/gtest.h>

#include "engine/records/QMRecords.h"
#include "tests/engine/records/RecordSamples.h"

using samples::Bytes;
using samples::FileTimeBytes;
using samples::MakeBag;
using samples::Prop;
using samples::Utf16;

namespace {

constexpr std::uint32_t kLong = 3, kString8 = 30, kUnicode = 31, kSysTime = 64, kBinary = 258;
constexpr std::uint32_t kDelivery = 0x0E06, kSubmit = 0x0039, kCreation = 0x3007, kModified = 0x3008;

QByteArray At(int y, int mo, int d, int h, int mi, int s = 0) {
  return FileTimeBytes(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}
const QByteArray kDeliveryGood = At(2025, 6, 15, 12, 0);   // Sun
const QByteArray kSubmitGood = At(2025, 6, 14, 9, 30);     // Sat
const QByteArray kCreationGood = At(2024, 1, 2, 3, 4, 5);  // Tue
const QByteArray kModifiedGood = At(2023, 12, 31, 23, 59); // Sun
// A zero FILETIME and a ten-byte value both fail ReadFileTime, so they serve as damaged dates.
const QByteArray k1601 = FileTimeBytes(std::uint64_t(0));
const QByteArray kTenBytes = kDeliveryGood + Bytes({0, 0});

Prop Text(std::uint32_t id, const QString& text) {
  return {id, kUnicode, Utf16(text)};
}
// Only the low 16 bits are stored, as a 4-byte little-endian long; 5 gives 05 00 00 00.
Prop Number(std::uint32_t id, int value) {
  return {id, kLong, Bytes({value & 0xFF, (value >> 8) & 0xFF, 0, 0})};
}

class RecordText : public ::testing::Test {
protected:
  samples::ScopedTimeZone utc{"UTC"};
};

TEST_F(RecordText, DisplayDateTakesTheFirstValidDate) {
  const struct {
    const char* name;
    QList<Prop> props;
    const char* pattern;
    std::uint8_t unknown;
    const char* text;
  } cases[] = {
      {"delivery first", {{kSubmit, kSysTime, kSubmitGood}, {kDelivery, kSysTime, kDeliveryGood}}, "", 1,
       "Sun 06/15/2025 12:00 PM"},
      {"damaged delivery does not hide submit", {{kDelivery, kSysTime, k1601}, {kSubmit, kSysTime, kSubmitGood}}, "", 1,
       "Sat 06/14/2025 09:30 AM"},
      {"only modification is good",
       {{kDelivery, kSysTime, kTenBytes}, {kSubmit, kSysTime, k1601}, {kModified, kSysTime, kModifiedGood}}, "", 1,
       "Sun 12/31/2023 11:59 PM"},
      {"creation before modification", {{kModified, kSysTime, kModifiedGood}, {kCreation, kSysTime, kCreationGood}},
       "%d-%m-%Y", 0, "02-01-2024"},
      {"no date", {}, "", 1, "Unknown Date"},
      {"no date, no unknown text", {}, "", 0, ""},
      {"only bad dates", {{kDelivery, kSysTime, k1601}, {kCreation, kSysTime, QByteArray()}}, "", 1, "Unknown Date"},
  };
  // The cases show the order delivery, submit, creation, then modification, each taken only if it
  // converts, whatever the order of the props. With no date, unknown 1 gives "Unknown Date" and 0
  // gives an empty string. An empty pattern gives the weekday, m/d/y and 12-hour form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bag = MakeBag(c.props);
    EXPECT_EQ(bag->GetDisplayDate(QString::fromLatin1(c.pattern), c.unknown), QLatin1String(c.text));
  }
}

TEST_F(RecordText, DateFieldsByChoice) {
  const auto bag = MakeBag({{kDelivery, kSysTime, k1601},
                            {kSubmit, kSysTime, kSubmitGood},
                            {kCreation, kSysTime, kCreationGood},
                            {kModified, kSysTime, kModifiedGood}});
  // Index 0 is modification (2023), 1 is creation (2024), 2 is delivery (which fails here as it is
  // damaged), and 3 is submit (2025). -1 takes the first valid date in display order, here submit,
  // and 4 fails.
  const struct {
    int which;
    bool ok;
    int year;
  } cases[] = {{0, true, 2023}, {1, true, 2024}, {2, false, 0}, {3, true, 2025}, {-1, true, 2025}, {4, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    OleDateTime date;
    EXPECT_EQ(bag->GetDateField(c.which, date), c.ok);
    if (c.ok) {
      EXPECT_EQ(date.GetYear(), c.year);
    }
  }
  // Formats one id's date in the default form. A damaged date and an absent id both give an empty
  // string.
  EXPECT_EQ(bag->GetDateText(kCreation), QStringLiteral("Tue 01/02/2024 03:04 AM"));
  EXPECT_EQ(bag->GetDateText(kDelivery), QString());
  EXPECT_EQ(bag->GetDateText(0x0E07), QString());
}

TEST_F(RecordText, MessageKeyAndYearTable) {
  QString key = QStringLiteral("stale");
  const auto withId = MakeBag({Text(0x1035, QStringLiteral("<id@host>")), {kSubmit, kSysTime, kSubmitGood}});
  EXPECT_EQ(withId->GetMessageIdOrDateKey(key), QStringLiteral("<id@host>"));
  // A message id wins and the key is cleared, even though a date is present.
  EXPECT_TRUE(key.isEmpty());

  const auto creationOnly = MakeBag({{kCreation, kSysTime, kCreationGood}});
  EXPECT_EQ(creationOnly->GetMessageIdOrDateKey(key), QString());
  // Without an id the return is empty and the key is built from the dates as %m%d%Y%H%M%S digits,
  // so 2024-01-02 03:04:05 becomes 01022024030405.
  EXPECT_EQ(key, QStringLiteral("01022024030405"));

  const auto all = MakeBag({{kModified, kSysTime, kModifiedGood},
                            {kDelivery, kSysTime, kDeliveryGood},
                            {kCreation, kSysTime, k1601},
                            {kSubmit, kSysTime, kSubmitGood}});
  all->GetMessageIdOrDateKey(key);
  // The dates are joined here as submit, delivery, then modification, whatever the insertion
  // order, and the damaged creation date adds nothing.
  EXPECT_EQ(key, QStringLiteral("06142025093000" "06152025120000" "12312023235900"));

  const auto none = MakeBag({});
  none->GetMessageIdOrDateKey(key);
  EXPECT_TRUE(key.isEmpty());

  const struct {
    QByteArray submit;
    int newest;
    std::uint8_t perYear;
    const char* table;
  } years[] = {
      {At(1999, 5, 1, 0, 0), 2025, 1, "ItemLog"}, {At(2026, 5, 1, 0, 0), 2025, 1, "ItemLog"},
      {At(2025, 5, 1, 0, 0), 2025, 1, "2025"},    {At(2000, 1, 1, 12, 0), 2025, 1, "2000"},
      {At(2025, 5, 1, 0, 0), 2025, 0, "ItemLog"}, {k1601, 2025, 1, "ItemLog"},
  };
  // The submit year names the table only when it lies between 2000 and newest and perYear is
  // nonzero. The years 1999 and 2026, perYear 0, and a damaged date all give ItemLog.
  for (const auto& y : years) {
    const auto bag = MakeBag({{kSubmit, kSysTime, y.submit}});
    EXPECT_EQ(bag->GetYearTableName(y.newest, y.perYear), QLatin1String(y.table));
  }
  // Only the submit date counts, so a bag with just a delivery date gets ItemLog even inside the
  // range.
  EXPECT_EQ(MakeBag({{kDelivery, kSysTime, kDeliveryGood}})->GetYearTableName(2030, 1), QStringLiteral("ItemLog"));
}

TEST_F(RecordText, AttachmentFileNames) {
  const struct {
    const char* name;
    QList<Prop> props;
    const char* file;
  } cases[] = {
      {"extension added", {Text(0x3001, "report"), Text(0x3703, ".PDF")}, "report.PDF"},
      {"different extension added in lower case", {Text(0x3001, "report.doc"), Text(0x3703, ".PDF")}, "report.doc.pdf"},
      {"same extension kept", {Text(0x3001, "Report.PDF"), Text(0x3703, ".pdf")}, "Report.PDF"},
      {"long file name, trimmed", {Text(0x3707, "  long name.txt  ")}, "long name.txt"},
      {"short file name last", {Text(0x3704, "SHORT.TXT"), Text(0x3001, "")}, "SHORT.TXT"},
      {"8-bit display name", {{0x3001, kString8, QByteArray("caf\xE9.txt")}}, "caf\u00E9.txt"},
      {"embedded message", {Text(0x3001, "Minutes"), Number(0x3705, 5)}, "Minutes.msg"},
      {"embedded message already .eml", {Text(0x3001, "Minutes.eml"), Number(0x3705, 5)}, "Minutes.eml"},
      {"embedded message named like a file", {Text(0x3001, "scan.pdf"), Number(0x3705, 5)}, "scan.pdf.msg"},
      {"nameless multipart", {Text(0x370E, "multipart/signed")}, "multipart.eml"},
      {"nameless signed part", {Text(0x370E, "application/x-signed")}, "file0"},
      {"nameless with extension", {Text(0x3703, ".pdf")}, "Unknown.pdf"},
      {"nameless", {Text(0x370E, "text/plain")}, "Unknown"},
      {"nameless embedded message", {Number(0x3705, 5)}, "Unknown.msg"},
      {"name that would hide the file", {Text(0x3001, ".profile")}, "Unknown.profile"},
  };
  // The 0x3703 text is appended when the name lacks it. A different extension is appended in lower
  // case, and one matching regardless of case is kept. Names are trimmed, and 0x3704 serves when
  // 0x3001 is empty. A 0x3705 value of 5 adds .msg unless the name ends in .eml. Nameless items
  // fall back to the type or Unknown, and a leading dot turns the name into Unknown plus that
  // extension.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeBag(c.props)->GetAttachFileName(), QString::fromUtf8(c.file));
  }
}

// Pads or cuts the prefix to 28 bytes, then appends the text and a zero byte, so the name starts
// at offset 28 and is terminated.
QByteArray EntryId(const QByteArray& prefix, const QByteArray& atOffset28) {
  QByteArray id = prefix;
  id.resize(28, '\0');
  return id + atOffset28 + QByteArray(1, '\0');
}

TEST_F(RecordText, RecipientAddresses) {
  const QString dn = QStringLiteral("/o=Org/ou=Site/cn=Recipients/cn=jdoe");
  const struct {
    const char* name;
    QList<Prop> props;
    const char* display;
    const char* type;
    const char* address;
    std::uint32_t recipientType;
  } cases[] = {
      {"Exchange name with a foreign type", {Text(0x3003, dn), Text(0x3002, "X400")}, "", "EX",
       "/o=Org/ou=Site/cn=Recipients/cn=jdoe", 0},
      {"Exchange name keeps its type", {Text(0x3003, dn), Text(0x3002, "ex")}, "", "ex",
       "/o=Org/ou=Site/cn=Recipients/cn=jdoe", 0},
      {"SMTP address preferred",
       {Text(0x3001, "Jo"), Text(0x3003, dn), Text(0x39FE, " jo@example.com "), Text(0x3002, "EX"), Number(0x0C15, 2)},
       "Jo", "EX", "jo@example.com", 2},
      {"display name only", {Text(0x3001, "Team"), Number(0x0C15, 1)}, "Team", "", "Team", 1},
      {"transmittable name", {Text(0x3A20, "Sender"), Text(0x6001, "s@example.com")}, "Sender", "SMTP",
       "s@example.com", 0},
      {"at sign first is no SMTP address", {Text(0x403E, "@host"), Text(0x3002, "X")}, "", "", "@host", 0},
      {"name in the entry id", {{0x5FF7, kBinary, EntryId("\x00\x00\x00\x00\xDC\xA7", dn.toLatin1())}}, "", "EX",
       "/o=Org/ou=Site/cn=Recipients/cn=jdoe", 0},
      {"the binary part of an Exchange entry id is no address",
       {Text(0x3001, "Admin"), Text(0x3002, "EX"),
        {0x5FF7, kBinary, EntryId(Bytes({0, 0, 0, 0, 0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A, 0xB4, 0xB9, 0x08, 0,
                                         0x2B, 0x2F, 0xE1, 0x82, 1}),
                                  dn.toLatin1())}},
       "Admin", "EX", "/o=Org/ou=Site/cn=Recipients/cn=jdoe", 0},
      {"address found by walking the entry id",
       {{0x5FF7, kBinary, QByteArray("\x00\x01SMTP\x00mail@example.org\x00", 24)}}, "", "SMTP", "mail@example.org", 0},
  };
  // A name starting with "/o=" forces type EX unless the type already reads ex in any case. A
  // trimmed 0x39FE address is preferred, a display name alone is also the address, and 0x3A20 with
  // 0x6001 gives SMTP. A leading @ is not SMTP. An entry id yields the text at offset 28, never
  // its earlier bytes, or a walk finds SMTP and the address after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CQMRecipient recipient;
    // release hands the raw pointer to m_pProps, so the unique_ptr no longer frees the bag.
    recipient.m_pProps = MakeBag(c.props).release();
    QString display = QStringLiteral("x"), type = QStringLiteral("x"), address = QStringLiteral("x");
    // The "x" and 99 sentinels show that every out parameter is written, even with empty results.
    std::uint32_t recipientType = 99;
    recipient.GetAddress(display, type, address, recipientType);
    EXPECT_EQ(display, QLatin1String(c.display));
    EXPECT_EQ(type, QLatin1String(c.type));
    EXPECT_EQ(address, QLatin1String(c.address));
    EXPECT_EQ(recipientType, c.recipientType);
  }
  // A recipient with no properties gives empty SMTP and Exchange addresses.
  CQMRecipient empty;
  EXPECT_TRUE(empty.GetSmtpAddress().isEmpty());
  EXPECT_TRUE(empty.GetExAddress().isEmpty());
}

}  // namespace
