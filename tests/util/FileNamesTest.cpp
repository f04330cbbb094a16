// The one rule for names that become path levels, against names a damaged or hostile file can
// hold.
#include "util/FileNames.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(FileNames, HostileNamesBecomeOneSafeLevel) {
  const QString e = QString::fromUtf8("é");      // 2 bytes of UTF-8
  const QString smile = QString::fromUtf8("😀");  // 4 bytes, a surrogate pair
  struct Case {
    const char* label;
    QString name;
    QString removed;   // bad characters dropped
    QString replaced;  // bad characters become "_"
  };
  const Case cases[] = {
      {"dot dot", "..", "Unknown", "Unknown"},
      {"dot", ".", "Unknown", "Unknown"},
      {"slash", "/", "Unknown", "_"},
      {"backslash", "\\", "Unknown", "_"},
      {"climbing path", "a/../b", "a..b", "a_.._b"},
      {"NUL inside", QString::fromLatin1("x\0y", 3), "xy", "x_y"},
      {"control characters", QString("a\tb\r\nc") + QChar(0x1B) + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + "d",
       "a b cd", "a b c____d"},
      {"subject broken over lines", "Budget\r\nupdate", "Budget update", "Budget update"},
      {"device name", "CON", "_CON", "_CON"},
      {"device name with extension", "con.txt", "_con.txt", "_con.txt"},
      {"numbered device", "LPT1", "_LPT1", "_LPT1"},
      {"device with blank before the dot", "Nul .tar.gz", "_Nul .tar.gz", "_Nul .tar.gz"},
      {"superscript device number", QString("COM") + QChar(0x00B9), QString("_COM") + QChar(0x00B9),
       QString("_COM") + QChar(0x00B9)},
      {"device after cleaning", "AUX?", "_AUX", "AUX_"},
      {"not devices", "COM0 CONSOLE LPT10.x", "COM0 CONSOLE LPT10.x", "COM0 CONSOLE LPT10.x"},
      {"trailing dots and blanks", "report. . .", "report", "report"},
      {"blanks around", "  name  ", "name", "name"},
      {"leading dots go: the file would be hidden", ".hidden", "hidden", "hidden"},
      {"climbing subject", "../../x", "x", "_.._x"},
      {"dots and blanks before", " . .name", "name", "name"},
      // A damaged subject: halves of pairs alone, which the disk stores as U+FFFD, 3 bytes each.
      {"surrogates alone", QString(127, QChar(0xD800)), QString(85, QChar(QChar::ReplacementCharacter)),
       QString(85, QChar(QChar::ReplacementCharacter))},
      {"surrogate alone beside a pair", QChar(0xDC00) + smile + "a", QChar(QChar::ReplacementCharacter) + smile + "a",
       QChar(QChar::ReplacementCharacter) + smile + "a"},
      // Unseen format characters would make the name show as another: "reportexe.txt".
      {"right-to-left override", QString("report") + QChar(0x202E) + "txt.exe", "reporttxt.exe", "reporttxt.exe"},
      {"bidirectional embeddings, isolates and marks",
       QString("a") + QChar(0x202A) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D) + "b" + QChar(0x2066) +
           QChar(0x2067) + QChar(0x2068) + QChar(0x2069) + "c" + QChar(0x200E) + QChar(0x200F) + QChar(0x061C) + "d",
       "abcd", "abcd"},
      {"zero-width characters and byte order mark",
       QString(QChar(0xFEFF)) + "x" + QChar(0x200B) + QChar(0x200C) + QChar(0x200D) + "y" + QChar(0x2060), "xy", "xy"},
      {"format character beyond the first plane", QString("tag") + QChar(0xDB40) + QChar(0xDC01) + ".txt", "tag.txt",
       "tag.txt"},
      {"line and paragraph separators", QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c", "abc", "abc"},
      {"fillers and joiner that show as nothing",
       QString("in") + QChar(0x3164) + "v" + QChar(0x115F) + QChar(0x1160) + "o" + QChar(0xFFA0) + "i" + QChar(0x034F) +
           "ce.pdf",
       "invoice.pdf", "invoice.pdf"},
      {"nothing but fillers", QString(QChar(0x3164)) + QChar(0xFFA0), "Unknown", "Unknown"},
      {"nothing but an override", QString(QChar(0x202E)), "Unknown", "Unknown"},
      {"override hiding a device name", QString("CON") + QChar(0x202E), "_CON", "_CON"},
      {"differ only in case: kept as written", "Report.PDF", "Report.PDF", "Report.PDF"},
      {"empty", "", "Unknown", "Unknown"},
      {"only invalid characters", "*?<>|:\"", "Unknown", "_______"},
      {"300 bytes", QString(300, u'a'), QString(255, u'a'), QString(255, u'a')},
      {"300 bytes of two-byte characters", e.repeated(150), e.repeated(127), e.repeated(127)},
      {"300 bytes of four-byte characters", smile.repeated(75), smile.repeated(63), smile.repeated(63)},
      {"cut ending on dots", QString(253, u'a') + " ..b", QString(253, u'a'), QString(253, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString removed = CleanFileNameLevel(c.name, {.fallback = "Unknown"});
    const QString replaced = CleanFileNameLevel(c.name, {.replace = true, .fallback = "Unknown"});
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(replaced, c.replaced);
    for (const QString& level : {removed, replaced}) {
      EXPECT_LE(level.toUtf8().size(), kMaxPathLevelBytes);
      EXPECT_LE(QFile::encodeName(level).size(), kMaxPathLevelBytes);  // the bytes on disk
      EXPECT_FALSE(level.startsWith(u'.') || level.endsWith(u'.') || level.endsWith(u' '));
      EXPECT_FALSE(level.contains(u'/') || level == "." || level == "..");
      for (QChar ch : level) {
        EXPECT_NE(ch.category(), QChar::Other_Control);
        EXPECT_NE(ch.category(), QChar::Other_Format);
      }
    }
  }
  // Without a fallback the caller sees that nothing is left.
  EXPECT_EQ(RemoveInvalidFileNameChars(" /. "), "");
}

TEST(FileNames, CutsLeaveRoomAndKeepShortExtensions) {
  const QString longName = QString(300, u'a') + ".pdf";
  const QString kept = CleanFileNameLevel(longName, {.maxBytes = 100, .keepExtension = true});
  EXPECT_EQ(kept, QString(96, u'a') + ".pdf");
  EXPECT_EQ(CleanFileNameLevel(longName, {.maxBytes = 100}), QString(100, u'a'));
  // An extension is no device name, and a long one is cut like any text.
  EXPECT_EQ(CleanFileNameLevel("con", {.extension = true}), "con");
  EXPECT_EQ(CleanFileNameLevel("a." + QString(40, u'x'), {.maxBytes = 20, .keepExtension = true}),
            "a." + QString(18, u'x'));
  // The device prefix still fits the limit.
  EXPECT_EQ(CleanFileNameLevel("CON", {.maxBytes = 3}), "_CO");
}

}  // namespace
