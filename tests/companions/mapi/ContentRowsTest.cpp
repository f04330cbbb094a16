// The rows a PST store keeps of a folder's contents: every kind of value a row holds comes back as
// it went in (null and empty texts apart, named properties by number and by name), rows stay
// where they are while the folder grows past many pieces, and a failed write's row can be taken out.
// With a spill, the rows of all folders together hold no more than its budget of memory, the rest
// being in an unnamed file, and still come back whole and in order.

#include "companions/mapi/stores/ContentRows.h"
#include "companions/mapi/objects/MapiTags.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace mapi;

namespace {

const QUuid kSet = QUuid::fromString(QStringLiteral("{00020329-0000-0000-c000-000000000046}"));

NamedPropertyKey Named(std::uint32_t lid) {
  NamedPropertyKey key;
  key.guid = kSet;
  key.lid = lid;
  return key;
}

NamedPropertyKey Named(const QString& name) {
  NamedPropertyKey key;
  key.guid = kSet;
  key.isString = true;
  key.name = name;
  return key;
}

QByteArray EntryId(int i) { return QByteArray(4, '\0') + QByteArray::number(i).rightJustified(20, '0'); }

void ExpectSameValue(const MapiValue& a, const MapiValue& b, const char* what) {
  EXPECT_EQ(a.type, b.type) << what;
  EXPECT_EQ(a.data, b.data) << what;
  EXPECT_EQ(a.data.isNull(), b.data.isNull()) << what;
  EXPECT_EQ(a.text, b.text) << what;
  EXPECT_EQ(a.text.isNull(), b.text.isNull()) << what;
  EXPECT_EQ(a.texts, b.texts) << what;
  EXPECT_EQ(a.binaries, b.binaries) << what;
}

}  // namespace

TEST(ContentRows, EveryKindOfValueComesBackAsItWentIn) {
  MapiPropertySet props;
  props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Grüße – ☃")));
  props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QString(), PT_STRING8));  // null text
  props.Set(0x0E07, MapiValue::Long(-7));
  props.Set(0x0039, MapiValue::Int64(0x01DA6B8F00000000LL, PT_SYSTIME));
  props.Set(0x1035, MapiValue::Binary(QByteArray("", 0)));  // empty, not null
  MapiValue keywords;
  keywords.type = PT_MV_UNICODE;
  keywords.texts = {QStringLiteral("one"), QString(), QStringLiteral("drei")};
  props.Set(0x7001, keywords);
  MapiValue blobs;
  blobs.type = PT_MV_BINARY;
  blobs.binaries = {QByteArray("\x00\x01", 2), QByteArray()};
  props.Set(0x7002, blobs);
  props.SetNamed(Named(0x8501), MapiValue::Text(QStringLiteral("by number")));
  props.SetNamed(Named(QStringLiteral("x-marker")), MapiValue::Text(QStringLiteral("by name")));

  ContentRows rows;
  rows.Add(EntryId(1), ContentRows::Encode(props));
  const std::vector<ContentRow> all = rows.All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].entryId, EntryId(1));
  ASSERT_EQ(all[0].props.All().size(), props.All().size());
  for (const auto& [id, value] : props.All()) {
    const MapiValue* back = all[0].props.Find(id);
    ASSERT_NE(back, nullptr) << id;
    ExpectSameValue(*back, value, QByteArray::number(id, 16).constData());
  }
  ASSERT_EQ(all[0].props.Named().size(), 2u);
  for (const auto& [key, value] : props.Named()) {
    const auto back = all[0].props.Named().find(key);
    ASSERT_NE(back, all[0].props.Named().end()) << key.name.toStdString() << key.lid;
    EXPECT_EQ(back->first.isString, key.isString);
    EXPECT_EQ(back->first.guid, kSet);
    ExpectSameValue(back->second, value, "named");
  }
}

TEST(ContentRows, ManyRowsKeepTheirPlaceAndAFailedOneCanBeTakenOut) {
  ContentRows rows;
  constexpr int kRows = 3000;  // some 1.5 MB: pieces of every size, and rows larger than the first piece
  for (int i = 0; i < kRows; ++i) {
    MapiPropertySet props;
    props.Set(PR_SUBJECT, MapiValue::Text(QString(i % 500 == 0 ? 3000 : 200, QChar('a' + i % 26))));
    props.Set(0x0E07, MapiValue::Long(i));
    rows.Add(EntryId(i), ContentRows::Encode(props));
  }
  ASSERT_EQ(rows.Size(), size_t(kRows));
  int expected = 0;
  rows.Visit([&](const ContentRow& row) {
    EXPECT_EQ(row.entryId, EntryId(expected));
    EXPECT_EQ(row.props.Long(0x0E07), expected);
    EXPECT_EQ(row.props.Text(PR_SUBJECT), QString(expected % 500 == 0 ? 3000 : 200, QChar('a' + expected % 26)));
    return ++expected < kRows;
  });
  EXPECT_EQ(expected, kRows);

  int visited = 0;
  rows.Visit([&](const ContentRow&) { return ++visited < 10; });
  EXPECT_EQ(visited, 10) << "a visit stops when asked";

  EXPECT_TRUE(rows.Remove(EntryId(1234)));
  EXPECT_FALSE(rows.Remove(EntryId(1234)));
  EXPECT_FALSE(rows.Remove(QByteArray("unknown")));
  const std::vector<ContentRow> all = rows.All();
  ASSERT_EQ(all.size(), size_t(kRows - 1));
  EXPECT_EQ(all[1233].entryId, EntryId(1233));
  EXPECT_EQ(all[1234].entryId, EntryId(1235));
  EXPECT_EQ(all.back().props.Long(0x0E07), kRows - 1);
}

TEST(ContentRows, RowsOfSeveralFoldersLeaveMemoryForTheSpillAndComeBackInOrder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr size_t kBudget = 64 << 10;
  RowSpill spill(dir.path(), kBudget);
  ASSERT_TRUE(spill.InUse());
  constexpr int kFolders = 3;
  constexpr int kRows = 3000;  // some 5 MB in all, rows larger than the budget among them
  ContentRows folders[kFolders];
  const auto subject = [](int i) { return QString(i % 500 == 7 ? 300000 : 200, QChar('a' + i % 26)); };
  size_t mostHeld = 0;
  for (int i = 0; i < kRows; ++i) {
    MapiPropertySet props;
    props.Set(PR_SUBJECT, MapiValue::Text(subject(i)));
    props.Set(0x0E07, MapiValue::Long(i));
    props.SetNamed(Named(QStringLiteral("x-marker")), MapiValue::Text(QString::number(i)));
    folders[i % kFolders].Add(EntryId(i), ContentRows::Encode(props), &spill);
    size_t held = 0;
    for (const ContentRows& rows : folders) held += rows.HeldBytes();
    mostHeld = std::max(mostHeld, held);
  }
  EXPECT_GT(spill.FileBytes(), size_t(1) << 20);
  // A row of 600 KB is held until the next write-out; pieces past it hold at most their budget
  // twice over (each piece doubles its last).
  EXPECT_LE(mostHeld, 2 * kBudget + 700000);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
      << "the spill's file has no name";

  // A failed write takes out its row, whether it is still in memory or in the file already.
  EXPECT_TRUE(folders[0].Remove(EntryId(3)));
  EXPECT_TRUE(folders[(kRows - 1) % kFolders].Remove(EntryId(kRows - 1)));
  EXPECT_FALSE(folders[0].Remove(EntryId(3)));
  for (int f = 0; f < kFolders; ++f) {
    int expected = f;
    folders[f].Visit([&](const ContentRow& row) {
      if (expected == 3) expected += kFolders;
      EXPECT_EQ(row.entryId, EntryId(expected));
      EXPECT_EQ(row.props.Long(0x0E07), expected);
      EXPECT_EQ(row.props.Text(PR_SUBJECT), subject(expected)) << expected;
      const auto marker = row.props.Named().find(Named(QStringLiteral("x-marker")));
      EXPECT_TRUE(marker != row.props.Named().end() && marker->second.text == QString::number(expected));
      expected += kFolders;
      return true;
    });
    EXPECT_GE(expected, kRows - 1) << "folder " << f << " gave every row";
  }
  const std::vector<ContentRow> all = folders[1].All();
  ASSERT_EQ(all.size(), size_t(kRows / kFolders));
  EXPECT_EQ(all.back().entryId, EntryId(kRows - 2));
}
