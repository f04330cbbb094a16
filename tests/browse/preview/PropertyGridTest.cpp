#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>
#include <cstring>
#include <ostream>
#include <memory>
#include <vector>

#include "browse/preview/DlgPriviewFileds.h"
#include "browse/preview/PropertyGridRows.h"
#include "engine/records/QMRecords.h"

// Readable failure output for cell texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

const QString kPublicStrings = QStringLiteral("{00020329-0000-0000-C000-000000000046}");
const QString kCommon = QStringLiteral("{00062008-0000-0000-C000-000000000046}");

QByteArray Utf16(const QString& text) {
  return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

std::unique_ptr<CQMMessageInfo> NewRecord() {
  auto record = std::make_unique<CQMMessageInfo>();
  record->m_pProps = new CQMPropertyBag;
  return record;
}

void AddTagged(CQMMessageInfo& record, std::int32_t id, std::uint32_t type, const QByteArray& bytes) {
  record.m_pProps->AddTagged(id, type, bytes.constData(), std::uint32_t(bytes.size()));
}

template <typename T>
QByteArray Bytes(T value) {
  return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

using Cells = std::array<QString, kPropertyGridColumnCount>;

TEST(PropertyGrid, SubjectRowsInUnicodeAndEightBit) {
  auto record = NewRecord();
  AddTagged(*record, 0x0037, 0x001F, Utf16(QStringLiteral("Hi")));
  AddTagged(*record, 0x0037, 0x001E, QByteArray("Hi", 2));
  const QList<PropertyGridRow> rows = BuildPropertyGridRows(record.get());
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].cells, (Cells{"0x0037", "PR_SUBJECT", "PT_UNICODE", "Hi", " 48 00 69 00", "", ""}));
  EXPECT_EQ(rows[1].cells, (Cells{"0x0037", "PR_SUBJECT_A", "PT_STRING8", "Hi", " 48 69", "", ""}));
}

TEST(PropertyGrid, NamedPropertyRows) {
  auto record = NewRecord();
  CQMPropertyBag& bag = *record->m_pProps;
  bag.AddNamed(0x8501, 0x0003, Bytes(std::int32_t(15)).constData(), 4, kCommon);
  const QByteArray keywords = Utf16(QStringLiteral("red"));
  bag.AddNamed(0x8010, 0x001F, keywords.constData(), std::uint32_t(keywords.size()), kPublicStrings,
               QStringLiteral("Keywords"));
  // Id 0 and a string name: keyed by the value's id.
  CQMNamedProperty* byValueId = bag.AddNamed(0, 0x001F, keywords.constData(), std::uint32_t(keywords.size()),
                                             kPublicStrings, QStringLiteral("x"));
  byValueId->m_pValue->m_nId = 0x8208;
  // No row: id 0 without a name, no property set, no value.
  bag.AddNamed(0, 0x0003, Bytes(std::int32_t(1)).constData(), 4, kCommon);
  bag.AddNamed(0x8502, 0x0003, Bytes(std::int32_t(1)).constData(), 4, QString());
  bag.AddNamed(0x8503, 0x000B, nullptr, 0, kCommon);

  const QList<PropertyGridRow> rows = BuildPropertyGridRows(record.get());
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].cells, (Cells{"", "PidLidReminderDelta", "PT_LONG", "15", "", "id: 0x8501", kCommon}));
  EXPECT_EQ(rows[1].cells,
            (Cells{"", "PidLidDepartment", "PT_UNICODE", "red", " 72 00 65 00 64 00", "sz: \"Keywords\"", kPublicStrings}));
  EXPECT_EQ(rows[2].cells[kColumnPropTagName], "PidLidLocation");
  EXPECT_EQ(rows[2].cells[kColumnNamedPropName], "sz: \"x\"");
}

TEST(PropertyGrid, ValuesShowByType) {
  struct Case {
    std::uint32_t type;
    QByteArray bytes;
    const char* tagged;  // "Prop Value" of a tagged row
    const char* named;   // of a named row
    bool hex;
  };
  const double pi = 3.25;
  QByteArray multi;
  multi += Bytes(std::uint32_t(2)) + Bytes(std::uint32_t(12)) + Bytes(std::uint32_t(16));
  multi += Utf16(QStringLiteral("ab")) + Utf16(QStringLiteral("cd"));
  // Several binary values: the count, an offset a value, then the values.
  QByteArray binaries = Bytes(std::uint32_t(3)) + Bytes(std::uint32_t(16)) + Bytes(std::uint32_t(18)) + Bytes(std::uint32_t(18));
  binaries += QByteArray("AB\0\xFF\x10", 5);
  const std::vector<Case> cases = {
      {0x0003, Bytes(std::uint32_t(0xFFFFFFFF)), "-1", "-1", false},
      {0x0002, QByteArray("\xFF\xFF", 2), "-1", "-1", false},  // signed, also when zero-extended
      {0x0002, Bytes(std::int32_t(-2)), "-2", "-2", false},
      {0x000B, QByteArray("\x01", 1), "TRUE", "TRUE", false},
      {0x000B, QByteArray("\x02", 1), "FALSE", "FALSE", false},
      {0x0006, Bytes(std::int64_t(123456)), "12.3456", "12.3456", true},
      {0x0006, Bytes(std::int64_t(-5)), "-0.0005", "-0.0005", true},
      {0x0005, Bytes(pi), "3.25", "3.25", true},
      {0x0004, Bytes(0.1f), "0.1", "0.1", true},
      {0x0014, Bytes(std::int64_t(-7)), "-7", "-7", true},
      {0x101F, multi, "ab,cd", "ab,cd", true},
      // Bytes read as hex bytes, never as characters, however printable: binary values, several
      // of them and GUIDs.
      {0x0102, QByteArray("A\0B", 3), "41 00 42", "41 00 42", true},
      // Each of several binary values as its bytes, the values apart (an empty one too); a block
      // whose count runs past it as its bytes whole.
      {0x1102, QByteArray("\x01\0\0\0\x08\0\0\0A", 9), "41", "41", true},
      {0x1102, binaries, "41 42; ; 00 ff 10", "41 42; ; 00 ff 10", true},
      {0x1102, QByteArray("\x09\0\0\0\x08\0\0\0A", 9), "09 00 00 00 08 00 00 00 41", "09 00 00 00 08 00 00 00 41", true},
      // Offsets out of order, one pointing back, one into the offsets: the block whole too.
      {0x1102, QByteArray("\x02\0\0\0\x0e\0\0\0\x0c\0\0\0ABCD", 16), "02 00 00 00 0e 00 00 00 0c 00 00 00 41 42 43 44",
       "02 00 00 00 0e 00 00 00 0c 00 00 00 41 42 43 44", true},
      {0x1102, QByteArray("\x02\0\0\0\x0c\0\0\0\0\0\0\0ABCD", 16), "02 00 00 00 0c 00 00 00 00 00 00 00 41 42 43 44",
       "02 00 00 00 0c 00 00 00 00 00 00 00 41 42 43 44", true},
      {0x1102, QByteArray("\x02\0\0\0\x04\0\0\0\x0c\0\0\0ABCD", 16), "02 00 00 00 04 00 00 00 0c 00 00 00 41 42 43 44",
       "02 00 00 00 04 00 00 00 0c 00 00 00 41 42 43 44", true},
      {0x0048, QByteArray(16, 'A'), "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41",
       "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41", true},
      {0x000D, QByteArray("ABCDEFGHIJ", 10), "", "ABCDEFGHIJ", true},  // no rule of its own
  };
  for (const Case& c : cases) {
    auto record = NewRecord();
    AddTagged(*record, 0x1234, c.type, c.bytes);
    record->m_pProps->AddNamed(0x9000, c.type, c.bytes.constData(), std::uint32_t(c.bytes.size()), kCommon);
    const QList<PropertyGridRow> rows = BuildPropertyGridRows(record.get());
    ASSERT_EQ(rows.size(), 2) << std::hex << c.type;
    EXPECT_EQ(rows[0].cells[kColumnPropValue], QString::fromLatin1(c.tagged)) << std::hex << c.type;
    EXPECT_EQ(rows[1].cells[kColumnPropValue], QString::fromLatin1(c.named)) << std::hex << c.type;
    EXPECT_EQ(!rows[0].cells[kColumnPropValueHex].isEmpty(), c.hex) << std::hex << c.type;
    EXPECT_EQ(!rows[1].cells[kColumnPropValueHex].isEmpty(), c.hex) << std::hex << c.type;
  }
}

TEST(PropertyGrid, RowsWithoutIdOrBytesAreLeftOut) {
  EXPECT_TRUE(BuildPropertyGridRows(nullptr).isEmpty());
  CQMMessageInfo bare;
  EXPECT_TRUE(BuildPropertyGridRows(&bare).isEmpty());
  auto record = NewRecord();
  AddTagged(*record, 0, 0x0003, Bytes(std::int32_t(1)));
  AddTagged(*record, 0x0E07, 0x0003, QByteArray());
  AddTagged(*record, 0x0E07, 0x0003, Bytes(std::int32_t(9)));
  const QList<PropertyGridRow> rows = BuildPropertyGridRows(record.get());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].cells[kColumnPropTagName], "PR_MESSAGE_FLAGS");
}

TEST(PropertyGrid, HugeValuesAreCutForDisplay) {
  auto record = NewRecord();
  AddTagged(*record, 0x3701, 0x0102, QByteArray(100000, 'A'));
  const QList<PropertyGridRow> rows = BuildPropertyGridRows(record.get());
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].cells[kColumnPropTagName], "PR_ATTACH_DATA_BIN");
  // Two hex digits a byte and a space between bytes.
  EXPECT_EQ(rows[0].cells[kColumnPropValue].size(), 3 * qsizetype(CQMPropertyData::kDisplayReadLimit) - 1);
  EXPECT_EQ(rows[0].cells[kColumnPropValueHex].size(), 3 * qsizetype(CQMPropertyData::kDisplayReadLimit));
}

TEST(PropertyGrid, PropIdText) {
  EXPECT_EQ(FormatPropIdText(0x37), "0x0037");
  EXPECT_EQ(FormatPropIdText(0x8A0C), "0x8a0c");
  EXPECT_EQ(FormatPropIdText(0x18A0C), "0x8a0c");
  EXPECT_EQ(FormatPropIdText(0), "");
}

TEST(PropertyGridWidget, ShowsRowsInColumnsAndFillsTheTab) {
  CDlgPriviewFileds tab;
  QTableView* grid = tab.Grid();
  ASSERT_NE(grid, nullptr);
  const QStringList captions = {"Prop Tag",   "Prop Tag Name",     "Prop Type",      "Prop Value",
                                "Prop Value In Hex", "Named Prop Name", "Named Prop Guid"};
  QAbstractItemModel* model = grid->model();
  ASSERT_EQ(model->columnCount(), captions.size());
  for (int c = 0; c < captions.size(); ++c) EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), captions[c]);
  EXPECT_EQ(grid->columnWidth(1), 150);
  EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

  auto record = NewRecord();
  AddTagged(*record, 0x0037, 0x001F, Utf16(QStringLiteral("Hello")));
  AddTagged(*record, 0x0E08, 0x0003, Bytes(std::int32_t(42)));
  tab.FillProperties(record.get());
  record.reset();  // the rows keep their own copies
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->index(0, 1).data().toString(), "PR_SUBJECT");
  EXPECT_EQ(model->index(0, 3).data().toString(), "Hello");
  EXPECT_EQ(model->index(1, 1).data().toString(), "PR_MESSAGE_SIZE");

  grid->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
  EXPECT_EQ(model->index(0, 1).data().toString(), "PR_SUBJECT");
  grid->horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
  EXPECT_EQ(model->index(0, 1).data().toString(), "PR_MESSAGE_SIZE");

  tab.FillProperties(nullptr);
  EXPECT_EQ(model->rowCount(), 0);

  tab.resize(300, 200);
  tab.show();
  EXPECT_EQ(grid->geometry(), QRect(10, 10, 280, 180));
}

}  // namespace
