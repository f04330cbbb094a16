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
