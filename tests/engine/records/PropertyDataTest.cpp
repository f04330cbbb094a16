/*
 * Tests CQMPropertyData, one tagged value held as raw bytes or in a spill file, through the
 * readers that interpret those bytes. The readers cover sized numbers, FILETIME dates with their
 * local-time text, strings with a subject marker, UTF-16 versus 8-bit detection, multi-valued
 * strings with damaged offsets, and the hex and text shown for display. Each test builds a value
 * with MakeValue from an id, a type and bytes, then checks every reader against expected results.
 * The fixture pins TZ to UTC so that date texts do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "engine/records/QMRecords.h"
#include "tests/engine/records/RecordSamples.h"
#include "tests/support/TestSupport.h"

using samples::Bytes;
using samples::FileTimeBytes;
using samples::MakeValue;
using samples::Utf16;

namespace {

// The multi-valued type codes are 0x1000 above their single forms, as in 4126 = 4096 + 30.
constexpr std::uint32_t kLong = 3, kShort = 2, kFloat = 4, kBool = 11, kLongLong = 20, kString8 = 30,
                        kUnicode = 31, kSysTime = 64, kBinary = 258, kMvString8 = 4126, kMvUnicode = 4127;
constexpr std::uint32_t kSubject = 0x0037, kBody = 0x1000;

const QDateTime kSummer(QDate(2025, 6, 15), QTime(12, 0), Qt::UTC);  // a Sunday
// This is kSummer as a FILETIME, in 100-ns ticks since 1601. Its top byte is 0x01, which the
// seven-byte case relies on.
const std::uint64_t kSummerTicks = 133944624000000000ULL;

class PropertyData : public ::testing::Test {
protected:
  samples::ScopedTimeZone utc{"UTC"};
};

TEST_F(PropertyData, NumbersFollowTheSizeRules) {
  const struct {
    QByteArray bytes;
    std::uint32_t ulong;
    std::int64_t int64;
    std::uint8_t flag;
  } cases[] = {
      {QByteArray(), 0, 0, 0},
      {Bytes({0x01, 0x02}), 513, 513, 1},
      {Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), 0x06050403, 0x060504030201, 1},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF, 0xFFFFFFFF, 0xFF},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF, -1, 0xFF},
      {Bytes({0x09, 0x01, 0, 0, 0, 0, 0, 0, 0x80}), 0x80000000, std::int64_t(0x8000000000000001ULL), 0x09},
  };
  // Bytes read little-endian, so 01 02 gives 0x0201 = 513. With six bytes, GetULong takes the last
  // four (0x06050403) while GetInt64 takes all six. With nine, the first byte is skipped, giving
  // 0x8000000000000001 and a low word of 0x80000000. Four FF bytes are not sign-extended, while
  // eight FF bytes read as -1. GetBool reports the first byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    const auto value = MakeValue(0x0E08, kLong, c.bytes);
    EXPECT_EQ(value->GetULong(), c.ulong);
    EXPECT_EQ(value->GetInt64(), c.int64);
    EXPECT_EQ(value->GetBool(), c.flag);
  }
  // The tag puts the id in the high 16 bits and the type in the low 16: 0x0037 << 16 | 0x1E =
  // 0x0037001E. Ids above 0x7FFF are handled the same way.
  EXPECT_EQ(MakeValue(0x0037, kString8, QByteArray())->GetTag(), 0x0037001Eu);
  EXPECT_EQ(MakeValue(0x8005, kLong, QByteArray())->GetTag(), 0x80050003u);
}

TEST_F(PropertyData, FileTimeBySizeAndRange) {
  const QByteArray summer = FileTimeBytes(kSummerTicks);
  // Missing low-order bytes read as zero. Two bytes DB 01 become the top two bytes, six bytes
  // leave the low two zero, seven bytes get 0x01 as the top byte, and nine bytes skip the first.
  // Empty and ten-byte values fail. Zero (1601), mid-1900, anything past year 9999, and all-ones
  // (negative when signed) are out of range.
  const struct {
    const char* name;
    QByteArray bytes;
    std::uint64_t fileTime;
    bool ok;
  } cases[] = {
      {"empty", QByteArray(), 0, false},
      {"two bytes are the high-order bytes", Bytes({0xDB, 0x01}), 0x01DB000000000000ULL, true},
      {"six bytes", summer.right(6), kSummerTicks & 0xFFFFFFFFFFFF0000ULL, true},
      {"seven bytes get 0x01 on top", summer.left(7), kSummerTicks, true},
      {"eight bytes", summer, kSummerTicks, true},
      {"nine bytes skip the first", Bytes({0x77}) + summer, kSummerTicks, true},
      {"ten bytes", summer + Bytes({0, 0}), 0, false},
      {"1601", FileTimeBytes(std::uint64_t(0)), 0, false},
      {"1900 is too early", FileTimeBytes(QDateTime(QDate(1900, 6, 1), QTime(12, 0), Qt::UTC)),
       samples::FileTimeOf(QDateTime(QDate(1900, 6, 1), QTime(12, 0), Qt::UTC)), false},
      {"1901 is fine", FileTimeBytes(QDateTime(QDate(1901, 1, 1), QTime(12, 0), Qt::UTC)),
       samples::FileTimeOf(QDateTime(QDate(1901, 1, 1), QTime(12, 0), Qt::UTC)), true},
      {"beyond year 9999", FileTimeBytes(0x7FFFFFFFFFFFFFFFULL), 0x7FFFFFFFFFFFFFFFULL, false},
      {"negative as signed", FileTimeBytes(0xFFFFFFFFFFFFFFFFULL), 0xFFFFFFFFFFFFFFFFULL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = MakeValue(0x0E06, kSysTime, c.bytes);
    // The 42 shows that ReadFileTime writes its out value in every case here. It writes 0 for
    // empty and ten-byte input, and the raw ticks for values that parse but fall out of range,
    // such as 1900.
    std::uint64_t fileTime = 42;
    EXPECT_EQ(value->ReadFileTime(fileTime), c.ok);
    EXPECT_EQ(fileTime, c.fileTime);
    // The date starts at 1.0 so that a failed ToOleDate can be seen to leave it untouched.
    OleDateTime date(1.0);
    EXPECT_EQ(value->ToOleDate(date), c.ok);
    if (!c.ok) {
      EXPECT_EQ(date.GetDays(), 1.0) << "a failed conversion leaves the date alone";
    }
    EXPECT_EQ(value->FormatLocalTime().isEmpty(), !c.ok);
    // FormatDate gives the same text as FormatLocalTime, which is empty exactly when the
    // conversion fails.
    EXPECT_EQ(value->FormatDate(), value->FormatLocalTime());
  }
}

// Conversion uses the zone's rules for the instant itself. Noon UTC reads 14:00 in June 2025 but
// 13:00 in January 2025 and in July 1979, a year these cases expect to have no summer time.
TEST_F(PropertyData, FileTimeBecomesLocalTimeWithHistoricalRules) {
  samples::ScopedTimeZone berlin("Europe/Berlin");
  const struct {
    QDateTime utc;
    const char* text;
  } cases[] = {
      {kSummer, "Sun 06/15/2025 02:00 PM"},                                        // summer time
      {QDateTime(QDate(2025, 1, 15), QTime(12, 0), Qt::UTC), "Wed 01/15/2025 01:00 PM"},
      {QDateTime(QDate(1979, 7, 1), QTime(12, 0), Qt::UTC), "Sun 07/01/1979 01:00 PM"},  // no summer time yet
  };
  for (const auto& c : cases) {
    const auto value = MakeValue(0x0E06, kSysTime, FileTimeBytes(c.utc));
    EXPECT_EQ(value->FormatLocalTime(), QLatin1String(c.text));
    OleDateTime date;
    ASSERT_TRUE(value->ToOleDate(date));
    EXPECT_EQ(date.GetStatus(), OleDateTime::valid);
  }
}

TEST_F(PropertyData, StringsSkipTheSubjectMarkerOnly) {
  const struct {
    const char* name;
    std::uint32_t id, type;
    QByteArray bytes;
    QString text;
    int prefix;
  } cases[] = {
      {"8-bit subject", kSubject, kString8, Bytes({0x01, 0x05}) + "RE: Hi", QStringLiteral("RE: Hi"), 2},
      {"UTF-16 subject", kSubject, kUnicode, Bytes({0x01, 0x00, 0x05, 0x00}) + Utf16(QStringLiteral("RE: Hi")),
       QStringLiteral("RE: Hi"), 4},
      {"UTF-16 subject with a long prefix", kSubject, kUnicode,
       Bytes({0x01, 0x00, 0x10, 0x00}) + Utf16(QStringLiteral("Undeliverable: x")), QStringLiteral("Undeliverable: x"), 4},
      {"UTF-16 subject starting with a tab", kSubject, kUnicode, Utf16(QStringLiteral("\tHi")), QStringLiteral("Hi"), 2},
      {"plain subject", kSubject, kString8, QByteArray("Hello"), QStringLiteral("Hello"), 0},
      {"marker only", kSubject, kString8, Bytes({0x01, 0x05}), QString(), 2},
      {"one byte", kSubject, kString8, Bytes({0x01}), QStringLiteral("\u0001"), 0},
      {"not a subject", kBody, kString8, Bytes({0x01, 0x05}) + "Hi", QStringLiteral("\u0001\u0005Hi"), 2},
  };
  // A leading 01 byte (01 00 in UTF-16) plus one further unit is cut from a subject's text, and
  // GetSubjectPrefixLength reports that marker's size in bytes, 2 or 4. The body id keeps both
  // bytes in its text, yet still reports 2. A lone 01 stays as text with length 0, and a marker
  // with nothing after it gives an empty string. A UTF-16 subject starting with a tab also loses
  // it and reports 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = MakeValue(c.id, c.type, c.bytes);
    EXPECT_EQ(value->GetString(), c.text);
    int count = 0;
    value->GetSubjectPrefixLength(count);
    EXPECT_EQ(count, c.prefix);
  }
}

TEST_F(PropertyData, DecodeTellsUtf16From8BitText) {
  const struct {
    const char* name;
    std::uint32_t type;
    std::uint32_t codePage;
    QByteArray bytes;
    QString text;
  } cases[] = {
      {"odd 8-bit text as binary", kBinary, 0, QByteArray("abc"), QStringLiteral("abc")},
      {"same bytes as Unicode", kUnicode, 0, QByteArray("abc"), QStringLiteral("\u6261")},
      {"longer as UTF-16", kLong, 0, Utf16(QStringLiteral("abc")), QStringLiteral("abc")},
      {"UTF-16 in binary", kBinary, 0, Utf16(QStringLiteral("ab")), QStringLiteral("ab")},
      {"8-bit text, no type", 0, 0, QByteArray("Hello"), QStringLiteral("Hello")},
      {"accented 8-bit text of odd length", 0, 0, Bytes({'G', 'r', 0xFC, 0xDF, 'e'}), QStringLiteral("Gr\u00FC\u00DFe")},
      {"Chinese UTF-16", 0, 0, Utf16(QStringLiteral("\u4E2D\u6587")), QStringLiteral("\u4E2D\u6587")},
      {"Cyrillic UTF-16 has control bytes", 0, 0, Utf16(QStringLiteral("\u0416\u0443\u043A")),
       QStringLiteral("\u0416\u0443\u043A")},
      {"8-bit text in its code page", kString8, 1251, Bytes({0xC6, 0xF3, 0xEA}), QStringLiteral("\u0416\u0443\u043A")},
      {"the same without a code page", kString8, 0, Bytes({0xC6, 0xF3, 0xEA}), QStringLiteral("\u00C6\u00F3\u00EA")},
      {"text up to the first zero", kString8, 0, QByteArray("ab\0cd", 5), QStringLiteral("ab")},
      {"nothing", kString8, 0, QByteArray(), QString()},
  };
  // kUnicode forces UTF-16, so "abc" gives the single unit 0x6261 and the trailing c is dropped.
  // Binary, long and untyped values are judged by their bytes. An odd length stays 8-bit, while
  // UTF-16 is found even when its high bytes are control bytes, as in the Cyrillic case. 8-bit
  // text ends at its first zero byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = MakeValue(0x1000, c.type, c.bytes);
    // The code page is set straight on the member. With 0, bytes C6 F3 EA read one character per
    // byte as U+00C6 U+00F3 U+00EA; with 1251 they become Cyrillic.
    value->m_nCodePage = c.codePage;
    EXPECT_EQ(value->DecodeText(value->m_pData, value->m_nSize), c.text);
    EXPECT_EQ(value->GetString(), c.text);
  }
}

// Builds a multi-valued blob: a 4-byte little-endian count, one 4-byte offset per element measured
// from the blob's start, then the elements back to back. For abc, de and fghij the header is 4 + 3
// × 4 = 16 bytes, so the offsets are 16, 19 and 21. offsetsOverride swaps in damaged offsets while
// keeping the element bytes.
QByteArray MultiValue(const QList<QByteArray>& elements, const QList<std::uint32_t>& offsetsOverride = {}) {
  QByteArray out;
  const std::uint32_t count = std::uint32_t(elements.size());
  // The low four bytes of the 8-byte little-endian form give a 32-bit little-endian count.
  out += samples::FileTimeBytes(std::uint64_t(count)).left(4);
  std::uint32_t at = 4 + 4 * count;
  QList<std::uint32_t> offsets;
  for (const QByteArray& e : elements) {
    offsets.append(at);
    at += std::uint32_t(e.size());
  }
  if (!offsetsOverride.isEmpty()) offsets = offsetsOverride;
  for (std::uint32_t o : offsets) out += samples::FileTimeBytes(std::uint64_t(o)).left(4);
  for (const QByteArray& e : elements) out += e;
  return out;
}

TEST_F(PropertyData, MultiValuedTextWithDamagedOffsets) {
  const QByteArray abc("abc"), de("de"), fgh("fghij");
  const struct {
    const char* name;
    std::uint32_t type;
    QByteArray bytes;
    int count;
    QStringList list;
  } cases[] = {
      {"three elements", kMvString8, MultiValue({abc, de, fgh}), 3,
       {QStringLiteral("abc"), QStringLiteral("de"), QStringLiteral("fghij")}},
      {"UTF-16 elements", kMvUnicode, MultiValue({Utf16(QStringLiteral("one")), Utf16(QStringLiteral("two"))}), 2,
       {QStringLiteral("one"), QStringLiteral("two")}},
      {"second offset zero", kMvString8, MultiValue({abc, de, fgh}, {16, 0, 21}), 1, {QStringLiteral("abcdefghij")}},
      {"offset beyond the value", kMvString8, MultiValue({abc, de, fgh}, {16, 19, 400}), 3,
       {QStringLiteral("abc")}},
      {"offsets out of order", kMvString8, MultiValue({abc, de, fgh}, {19, 16, 21}), 3,
       {QStringLiteral("abcde"), QStringLiteral("fghij")}},
      {"empty element", kMvString8, MultiValue({abc, QByteArray(), de}), 3, {QStringLiteral("abc"), QStringLiteral("de")}},
      {"count larger than the value", kMvString8, Bytes({0x10, 0, 0, 0, 8, 0, 0, 0, 'a'}), 0, {}},
      {"count zero", kMvString8, Bytes({0, 0, 0, 0, 8, 0, 0, 0, 'a'}), 0, {}},
      {"too short", kMvString8, Bytes({1, 0, 0, 0, 8, 0, 0}), 0, {}},
      {"offsets run past the end", kMvString8, Bytes({3, 0, 0, 0, 8, 0, 0, 0, 'a'}), 1, {QStringLiteral("a")}},
  };
  // The result is the header's count even when fewer elements can be read. A zero second offset
  // leaves one element running to the end (abcdefghij), an offset of 400 leaves only abc, and
  // swapped offsets give abcde and fghij. An empty element counts but is left out of the list.
  // Headers that do not fit give 0, except the last case, which reads one element.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = MakeValue(0x8001, c.type, c.bytes);
    QStringList list;
    // Starting as "stale" shows that joined is rewritten as the list joined by commas, and is
    // empty when nothing is read.
    QString joined = QStringLiteral("stale");
    EXPECT_EQ(value->GetMultiStrings(list, joined), c.count);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(joined, c.list.join(QLatin1Char(',')));
  }
}

TEST_F(PropertyData, DisplayTexts) {
  const QString kept = QStringLiteral("kept");
  const struct {
    const char* name;
    std::uint32_t id, type;
    QByteArray bytes;
    const char* hex;
    QString value;
  } cases[] = {
      {"long", 0x0E08, kLong, Bytes({0x02, 0x01, 0, 0}), " 00 00 01 02", QStringLiteral("258")},
      {"negative long shows signed", 0x0E08, kLong, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), " ff ff ff ff", QStringLiteral("-1")},
      {"negative short shows signed", 0x0E08, kShort, Bytes({0xFE, 0xFF}), " ff fe", QStringLiteral("-2")},
      {"short padded to 4 bytes", 0x0E08, kShort, Bytes({0x85, 0xFF, 0, 0}), " 00 00 ff 85", QStringLiteral("-123")},
      {"other 4-byte types stay unsigned", 0x0E08, kFloat, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), " ff ff ff ff",
       QStringLiteral("4294967295")},
      {"64-bit", 0x0E08, kLongLong, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       " ff ff ff ff ff ff ff ff", QStringLiteral("-1")},
      {"subject", kSubject, kString8, Bytes({0x01, 0x02}) + "Hi", " 48 69", QStringLiteral("Hi")},
      {"date", 0x0E06, kSysTime, FileTimeBytes(kSummerTicks), " 01 db dd ed 05 17 e0 00",
       QStringLiteral("Sun 06/15/2025 12:00 PM")},
      {"damaged date", 0x0E06, kSysTime, FileTimeBytes(std::uint64_t(0)), " 00 00 00 00 00 00 00 00", kept},
      // Binary values read as hex bytes in their own order, never as text.
      {"binary runs", 0x1013, kBinary, QByteArray("ab\0cd\0ef\0", 9), " 61 62 00 63 64 00 65 66 00",
       QStringLiteral("61 62 00 63 64 00 65 66 00")},
      {"binary of eight bytes", 0x0FFF, kBinary, Bytes({0x00, 0x00, 0x00, 0x00, 0xC4, 0x12, 0x9F, 0x80}),
       " 00 00 00 00 c4 12 9f 80", QStringLiteral("00 00 00 00 c4 12 9f 80")},
      {"boolean", 0x0E1B, kBool, Bytes({0x41}), " 41", QStringLiteral("A")},
      {"empty", 0x0E1B, kBinary, QByteArray(), "", kept},
  };
  // hex shows each byte as " xx". Numeric types are listed from the most significant byte (02 01
  // 00 00 gives " 00 00 01 02"), while binary values keep their stored order. Long, short and
  // 64-bit text is signed, so 85 FF as a short is 0xFF85 = -123; float stays unsigned. Where no
  // text can be made (a damaged date or an empty value), text keeps its earlier content.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = MakeValue(c.id, c.type, c.bytes);
    QString hex = QStringLiteral("old");
    QString text = kept;
    value->FormatValue(hex, text);
    EXPECT_EQ(hex, QLatin1String(c.hex));
    EXPECT_EQ(text, c.value);
  }
  // Codes with no name, such as 9 and 0x1048, give an empty string.
  const struct {
    std::uint32_t type;
    const char* name;
  } names[] = {{0, "PT_UNKNOWN"}, {3, "PT_LONG"}, {31, "PT_UNICODE"}, {254, "PT_ACTIONS"}, {4160, "PT_MV_SYSTEM"},
               {8192, "PT_MI_FLAG"}, {9, ""}, {0x1048, ""}};
  for (const auto& n : names) EXPECT_EQ(CQMPropertyData::GetTypeName(n.type), QLatin1String(n.name));
  // Zero bytes are dropped and the rest read one character per byte, so 41 00 E9 becomes "Aé".
  EXPECT_EQ(MakeValue(0x1000, kBinary, Bytes({0x41, 0x00, 0xE9}))->GetBytesText(), QStringLiteral("A\u00E9"));
}

TEST_F(PropertyData, ValuesAreReadWholeButDisplayedCapped) {
  const QString folder = pelinor::test::SandboxDir() + QStringLiteral("/spill");
  QDir().mkpath(folder);
  const QString path = folder + QStringLiteral("/body.bin");
  // The content is 100 bytes longer than kDisplayReadLimit, so every capped reader shows a
  // difference.
  const QByteArray content(int(CQMPropertyData::kDisplayReadLimit) + 100, 'a');
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  CQMPropertyData value(kBody, kString8);
  // m_strFile points the value at a spill file instead of in-memory bytes. ReadValue and GetString
  // read it whole, while GetDisplayString and the FormatValue text stop at the limit, and no hex
  // dump is made.
  value.m_strFile = path;
  EXPECT_EQ(value.ReadValue(), content);
  EXPECT_EQ(value.GetString().size(), content.size());
  EXPECT_EQ(value.GetDisplayString().size(), qsizetype(CQMPropertyData::kDisplayReadLimit));
  QString hex, text;
  value.FormatValue(hex, text);
  EXPECT_EQ(text.size(), qsizetype(CQMPropertyData::kDisplayReadLimit));
  EXPECT_TRUE(hex.isEmpty());

  // The same in memory: the hex dump and the value text stop at the limit too.
  CQMPropertyData inMemory(0x3701, kBinary);
  inMemory.SetValue(content.constData(), std::uint32_t(content.size()));
  inMemory.FormatValue(hex, text);
  // Each byte costs three characters of hex (" 61"), so a limit L gives 3L. A binary value's text
  // is that dump without its leading space, 3L - 1.
  EXPECT_EQ(hex.size(), 3 * qsizetype(CQMPropertyData::kDisplayReadLimit));
  EXPECT_EQ(text.size(), 3 * qsizetype(CQMPropertyData::kDisplayReadLimit) - 1);  // a binary value reads as hex
  EXPECT_EQ(inMemory.GetDisplayString().size(), qsizetype(CQMPropertyData::kDisplayReadLimit));

  value.m_strFile = folder + QStringLiteral("/missing.bin");
  // A missing spill file gives a null array and an empty string rather than an error.
  EXPECT_TRUE(value.ReadValue().isNull());
  EXPECT_TRUE(value.GetString().isEmpty());

  value.m_strFile.clear();
  // With no file, ReadValue falls back to the in-memory bytes, and is null while none are set.
  EXPECT_TRUE(value.ReadValue().isNull());
  value.SetValue("xyz", 3);
  EXPECT_EQ(value.ReadValue(), QByteArray("xyz"));
  // Clear zeroes the data pointer, size, id and type, but the spill file stays on disk.
  value.Clear();
  EXPECT_EQ(value.m_pData, nullptr);
  EXPECT_EQ(value.m_nSize, 0u);
  EXPECT_EQ(value.m_nId, 0);
  EXPECT_EQ(value.m_nType, 0u);
  EXPECT_TRUE(QFile::exists(path)) << "the spill file is the engine's";
}

}  // namespace
