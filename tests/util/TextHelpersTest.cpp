#include "util/TextHelpers.h"

#include "platform/automation/DispatchException.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>

namespace {

struct CleanCase {
  const char* label;
  QString input;
  QString removed;   // RemoveInvalidFileNameChars
  QString replaced;  // ReplaceInvalidPathChars
};

TEST(TextHelpers, NamesAreCleanedForOnePathLevel) {
  const CleanCase cases[] = {
      {"forbidden set", "Re: hello?", "Re hello", "Re_ hello_"},
      {"separators", "a/b\\c", "abc", "a_b_c"},
      {"all forbidden", "*?<>\"|:", "", "_______"},
      {"line ends and tabs part words as a blank does", "a\r\nb\tc", "a b c", "a b c"},
      {"other control chars", QString("x") + QChar(1) + QChar(0x1F) + QChar(0x7F) + "y", "xy", "x___y"},
      {"dot", ".", "", ""},
      {"dot dot", "..", "", ""},
      {"dots and blanks", " . . ", "", ""},
      {"trailing dots", "report...", "report", "report"},
      {"dot blank dot tail", "a. .", "a", "a"},
      {"dots in front go (no hidden file), inside stay", ".hidden.name", "hidden.name", "hidden.name"},
      {"leading dot dot goes", "..x", "x", "x"},
      {"blanks trimmed", "  name  ", "name", "name"},
      {"control between blanks", QString(" ") + QChar(2) + " n ", "n", "_ n"},
      {"unicode kept", QString::fromUtf8("Grüße 日本"), QString::fromUtf8("Grüße 日本"),
       QString::fromUtf8("Grüße 日本")},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(RemoveInvalidFileNameChars(c.input), c.removed) << c.label;
    EXPECT_EQ(ReplaceInvalidPathChars(c.input), c.replaced) << c.label;
  }
}

TEST(TextHelpers, CleanedNamesFitOnePathLevelInUtf8Bytes) {
  struct {
    const char* label;
    QString unit;
    int bytesPerUnit;
  } cases[] = {
      {"ascii", "a", 1}, {"two-byte", QString::fromUtf8("ü"), 2},
      {"three-byte", QString::fromUtf8("日"), 3}, {"surrogate pair", QString::fromUtf8("😀"), 4},
  };
  for (const auto& c : cases) {
    const QString longName = c.unit.repeated(300);
    for (const QString& cleaned : {RemoveInvalidFileNameChars(longName), ReplaceInvalidPathChars(longName)}) {
      const int bytes = int(cleaned.toUtf8().size());
      EXPECT_LE(bytes, kMaxPathLevelBytes) << c.label;
      EXPECT_GT(bytes, kMaxPathLevelBytes - c.bytesPerUnit) << c.label;
      EXPECT_TRUE(longName.startsWith(cleaned)) << c.label;
      EXPECT_FALSE(cleaned.back().isHighSurrogate()) << c.label;
    }
  }
  // A cut that ends on a dot or blank does not leave it behind.
  const QString cut = RemoveInvalidFileNameChars(QString("a").repeated(250) + " . . zzzzzz");
  EXPECT_EQ(cut, QString("a").repeated(250));
}

TEST(TextHelpers, LimitUtf8BytesNeverSplitsACharacter) {
  const QString text = QString::fromUtf8("a😀b");
  EXPECT_EQ(LimitUtf8Bytes(text, 4), "a");
  EXPECT_EQ(LimitUtf8Bytes(text, 5), QString::fromUtf8("a😀"));
  EXPECT_EQ(LimitUtf8Bytes(text, 0), "");
  EXPECT_EQ(LimitUtf8Bytes(text, 100), text);
}

TEST(TextHelpers, FormatThousandsGroupsDigits) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0"},           {999, "999"},
      {1000, "1,000"},    {1234567, "1,234,567"},
      {-1, "-1"},         {-123, "-123"},
      {-123456, "-123,456"}, {5368709120LL, "5,368,709,120"},
      {std::numeric_limits<qint64>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(FormatThousands(n), text) << n;
}

TEST(TextHelpers, SystemErrorTextKnownAndUnknownCodes) {
  EXPECT_FALSE(GetSystemErrorText(ENOENT).isEmpty());
  EXPECT_NE(GetSystemErrorText(ENOENT), GetSystemErrorText(EACCES));
  EXPECT_TRUE(GetSystemErrorText(987654).isEmpty());
  EXPECT_TRUE(GetSystemErrorText(-5).isEmpty());
}

TEST(TextHelpers, GuidStringsAreBracedUpperCaseAndFresh) {
  static const QRegularExpression form(
      "^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
  QSet<QString> seen;
  for (int i = 0; i < 100; ++i) {
    const QString guid = NewGuidString();
    EXPECT_TRUE(form.match(guid).hasMatch()) << guid.toStdString();
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100);
}

// A name shown on one line (a directory's display name in the grids and the report): breaks of
// any kind become blanks, controls go, and so does every character that would make it show as
// another name; the joiners of emoji sequences and of Persian words stay.
TEST(TextHelpers, AShownNameReadsAsItself) {
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
  const QString persian = QString::fromUtf8("\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB1\xD9\x88\xD9\x85");  // "mi-ravam"
  const struct {
    const char* label;
    QString input, shown;
  } cases[] = {
      {"line breaks and tab", "Mal\r\nLory\rA\nB\tC", "Mal Lory A B C"},
      {"next line, line and paragraph separators", QString("a") + QChar(0x85) + "b" + QChar(0x2028) + "c" + QChar(0x2029) + "d",
       "a b c d"},
      {"C0 and C1 controls", QString("a") + QChar(0) + QChar(0x1B) + "b" + QChar(0x7F) + QChar(0x9B) + "c", "abc"},
      {"override that shows the name reversed",
       QString(QChar(0x202E)) + " evil " + QChar(0x202C) + QChar(0x2066) + " Name " + QChar(0x2069) + " txt.exe",
       " evil  Name  txt.exe"},
      {"embeddings, isolates and marks",
       QString("a") + QChar(0x202A) + QChar(0x202B) + QChar(0x202D) + "b" + QChar(0x2067) + QChar(0x2068) + "c" +
           QChar(0x200E) + QChar(0x200F) + QChar(0x061C) + "d",
       "abcd"},
      {"zero-width space, word joiner, byte order mark, tag", QString(QChar(0xFEFF)) + "x" + QChar(0x200B) + QChar(0x2060) +
           "y" + QChar(0xDB40) + QChar(0xDC01),
       "xy"},
      {"emoji sequence keeps its joiners", "Family " + family, "Family " + family},
      {"a Persian word keeps its non-joiner", persian, persian},
      {"markup is text", "<b>Lory</b> &amp;", "<b>Lory</b> &amp;"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownName(c.input), c.shown) << c.label;
  // What a job saves keeps the recovered text's own marks; only its breaks and controls go.
  const QString hebrew = QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D") + QChar(0x200F) + " (2)";
  EXPECT_EQ(SingleLineText(hebrew + "\r\nx"), hebrew + " x");
}

TEST(TextHelpers, VariantToTextConvertsCellValues) {
  EXPECT_EQ(VariantToText(QVariant()), "");
  EXPECT_EQ(VariantToText(QVariant(QString())), "");
  EXPECT_EQ(VariantToText(QString("Subject")), "Subject");
  EXPECT_EQ(VariantToText(42), "42");
  EXPECT_EQ(VariantToText(qint64(5368709120LL)), "5368709120");
  EXPECT_EQ(VariantToText(1.5), "1.5");
  EXPECT_EQ(VariantToText(true), "True");
  EXPECT_FALSE(VariantToText(QDateTime(QDate(2024, 3, 1), QTime(10, 0))).isEmpty());
  EXPECT_THROW(VariantToText(QVariant::fromValue(QVariantMap{{"a", 1}})), OleException);
}

}  // namespace
