/*
 * Checks the QMText helpers: decoding single- and multi-byte text by code page with a Windows-1252
 * fallback, the printable and mostly-alphanumeric tests, the test of whether bytes look like
 * UTF-16 text, and the control-byte scan. Each test runs a table of cases under SCOPED_TRACE, so a
 * failure names the case that caused it.
 */
#include <gtest/gtest.h>

#include "engine/records/TextDecoding.h"
#include "tests/engine/records/RecordSamples.h"

using samples::Bytes;
using samples::Utf16;

namespace {

// QMText takes unsigned byte pointers; the pointer is valid only while the QByteArray lives, and
// each call uses it within one expression.
const std::uint8_t* Data(const QByteArray& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.constData());
}

TEST(TextDecoding, AnsiUsesTheCodePageElseWindows1252) {
  const struct {
    std::uint32_t codePage;
    QByteArray bytes;
    QString text;
  } cases[] = {
      {0, Bytes({0x80, 0x85, 0x9F, 0xE9}), QStringLiteral("\u20AC\u2026\u0178\u00E9")},
      {1252, Bytes({0x93, 'a', 0x94}), QStringLiteral("\u201Ca\u201D")},
      {0, Bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D}), QStringLiteral("\u0081\u008D\u008F\u0090\u009D")},
      {1251, Bytes({0xC6, 0xF3, 0xEA}), QStringLiteral("\u0416\u0443\u043A")},
      {932, Bytes({0x93, 0xFA, 0x96, 0x7B}), QStringLiteral("\u65E5\u672C")},
      {28592, Bytes({0xA3, 'o'}), QStringLiteral("\u0141o")},
      {65001, Bytes({0xC3, 0xA9}), QStringLiteral("\u00E9")},
      // A truncated double-byte character ends in a replacement character.
      {932, Bytes({'a', 0x93}), QStringLiteral("a\uFFFD")},
      // A code page nobody knows falls back to Windows-1252.
      {4242, Bytes({0x80}), QStringLiteral("\u20AC")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    // The byte count is passed separately, so the decoder never relies on a terminating zero.
    EXPECT_EQ(QMText::AnsiToUnicode(Data(c.bytes), std::size_t(c.bytes.size()), c.codePage), c.text);
  }
}

TEST(TextDecoding, PrintableAndMostlyAlnumTests) {
  const struct {
    QString text;
    bool printable;
    bool mostlyAlnum;
  } cases[] = {
      {QStringLiteral("Hello, World! (42)"), true, true},
      {QStringLiteral("`\"~!@#$%^&*()_+|-=\\{}:<>?[];',./"), true, false},
      {QStringLiteral("caf\u00E9"), false, true},    // accented letters are not printable
      {QStringLiteral("\u00E9\u00E8\u00EA a"), false, false},
      {QStringLiteral("ab\u20AC"), false, false},    // above 254 fails at once
      {QStringLiteral("ab\u0012"), false, false},    // below 19 fails at once
      {QStringLiteral(" \t\r\n"), true, true},
  };
  for (const auto& c : cases) {
    // Converts the text to std::string because SCOPED_TRACE needs a streamable message.
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(QMText::IsPrintableText(c.text), c.printable);
    EXPECT_EQ(QMText::IsMostlyAlnum(c.text), c.mostlyAlnum);
  }
}

// The definition of "looks like UTF-16 text" pinned down.
TEST(TextDecoding, IsUnicodeTextDefinition) {
  const struct {
    const char* name;
    QByteArray bytes;
    bool unicode;
  } cases[] = {
      {"byte-order mark", Bytes({0xFF, 0xFE, 0x41, 0x00}), true},
      {"reversed mark", Bytes({0xFE, 0xFF, 0x00, 0x41}), false},
      {"odd size", Bytes({0x2D, 0x4E, 0x87}), false},
      {"too short", Bytes({0x2D}), false},
      {"Chinese", Utf16(QStringLiteral("\u4E2D\u6587")), true},
      {"Japanese mixes kana and kanji", Utf16(QStringLiteral("\u65E5\u672C\u8A9E\u304B\u306A\u30AB\u30CA")), true},
      {"Korean with blanks", Utf16(QStringLiteral("\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8")), true},
      {"paired surrogates", Utf16(QStringLiteral("\u4E2D")) + Bytes({0x40, 0xD8, 0x00, 0xDC}), true},
      {"trailing zero unit", Utf16(QStringLiteral("\u4E2D\u6587")) + Bytes({0, 0}), true},
      {"lone low surrogate", Bytes({0x47, 0x72, 0xFC, 0xDF, 0x65, 0x21}), false},
      {"control unit", Bytes({0x01, 0x00, 0x2D, 0x4E}), false},
      {"private use", Bytes({0x00, 0xE0, 0x2D, 0x4E}), false},
      {"two unrelated scripts", Utf16(QStringLiteral("\u4E2D\u0416")), false},
      {"unassigned", Bytes({0x78, 0x03, 0x2D, 0x4E}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QMText::IsUnicodeText(Data(c.bytes), std::size_t(c.bytes.size())), c.unicode);
  }
}

TEST(TextDecoding, ControlBytesLookOnlyAtTheCountGiven) {
  // 0x07 sits at index 2, so it is seen only when the count reaches 3.
  const QByteArray bytes = Bytes({'a', 'b', 0x07});
  EXPECT_FALSE(QMText::HasControlBytes(Data(bytes), 2));
  EXPECT_TRUE(QMText::HasControlBytes(Data(bytes), 3));
  // A null pointer gives false whatever count is passed.
  EXPECT_FALSE(QMText::HasControlBytes(nullptr, 3));
}

}  // namespace
