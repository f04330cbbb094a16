// What the list save dialog writes for calendar items, tasks, contacts, lists and mails of a PST
// the project's writer made, each file read back by a reader that is not ours: every document
// carries the item's own data, calendars keep their days and their cancelled occurrences, and
// no character is lost.

#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/objects/EntryIds.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "engine/MailLibrary.h"
#include "output/DlgListItemSave.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/output/SaveTestWaits.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <array>

using namespace pstengine::test;
using namespace pelinor::pst;
using pelinor::test::SaveWait;
using pelinor::test::TestUiHooks;

namespace {

constexpr std::uint32_t kLidLocation = 0x8208;
constexpr std::uint32_t kLidStartWhole = 0x820D;
constexpr std::uint32_t kLidEndWhole = 0x820E;
constexpr std::uint32_t kLidSubType = 0x8215;
constexpr std::uint32_t kLidAppointmentRecur = 0x8216;
constexpr std::uint32_t kLidRecurring = 0x8223;
constexpr std::uint32_t kLidTimeZoneStruct = 0x8233;
constexpr std::uint32_t kLidTimeZoneDefinitionStart = 0x825E;

enum SaveType { kMsgAnsi = 1, kEml = 2, kRtf = 3, kIcs = 4, kVcs = 5, kHtml = 7 };

QString Hebrew() {
  QString text;
  for (int i = 0; i < 5000; ++i) text += QChar(0x05D0 + i % 27);
  return text;
}

std::uint64_t FileTimeOf(const QDateTime& utc) {
  return std::uint64_t(utc.toMSecsSinceEpoch()) * 10000 + 116444736000000000ULL;
}

PropertyValue At(const QDateTime& utc) { return PropertyValue::FileTime(FileTimeOf(utc)); }

void SetNamed(PstMessage& m, const QUuid& set, std::uint32_t lid, const PropertyValue& value) {
  m.properties.SetNamed(NamedPropertyKey::ById(set, lid), value);
}

PstMessage Item(const QString& messageClass, const QString& subject) {
  PstMessage m;
  m.properties.Set(prop::kMessageClass, PropertyValue::String(messageClass));
  m.properties.Set(prop::kSubject, PropertyValue::String(subject));
  m.properties.Set(prop::kSenderName, PropertyValue::String(QStringLiteral("Ann Organizer")));
  m.properties.Set(0x0C1F, PropertyValue::String(QStringLiteral("ann@example.org")));  // sender's address
  m.properties.Set(0x0C1E, PropertyValue::String(QStringLiteral("SMTP")));
  m.properties.Set(prop::kClientSubmitTime, At(QDateTime(QDate(2024, 2, 20), QTime(8, 0), Qt::UTC)));
  return m;
}

// A time zone as Outlook keeps it beside an appointment: the bias (UTC = local + bias, in
// minutes) and no daylight time.
QByteArray ZoneStruct(std::int32_t bias) {
  QByteArray zone(48, '\0');
  qToLittleEndian<qint32>(bias, zone.data());
  return zone;
}

quint32 Minutes(const QDate& day) { return quint32(QDate(1601, 1, 1).daysTo(day) * 1440); }

// A weekly pattern on Mondays, count occurrences from first, with deleted and modified
// occurrences named by their days.
QByteArray WeeklyPattern(const QDate& first, int count, const QList<QDate>& deleted, const QList<QDate>& modified) {
  QByteArray blob;
  const auto u16 = [&blob](quint16 v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  const auto u32 = [&blob](quint32 v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  u16(0x3004), u16(0x3004), u16(0x200B), u16(1), u16(0);
  u32(0), u32(1), u32(0), u32(0x02 /* Monday */), u32(0x2022), u32(quint32(count)), u32(0);
  u32(quint32(deleted.size()));
  for (const QDate& d : deleted) u32(Minutes(d));
  u32(quint32(modified.size()));
  for (const QDate& d : modified) u32(Minutes(d));
  u32(Minutes(first)), u32(Minutes(first.addDays(7 * (count - 1))));
  return blob;
}

// The part of a pattern that follows its dates: the series' local start and end minutes of the
// day, then each moved occurrence as its new local start and end and its original local start
// (minutes since 1601).
struct MovedOccurrence {
  QDateTime from, to;  // local wall times
  int minutes;
};
QByteArray ExceptionPart(int startMinute, const QList<MovedOccurrence>& moved) {
  QByteArray blob;
  const auto u16 = [&blob](quint16 v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  const auto u32 = [&blob](quint32 v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  const auto at = [](const QDateTime& local) { return Minutes(local.date()) + quint32(local.time().msecsSinceStartOfDay() / 60000); };
  u32(0x3006), u32(0x3008), u32(quint32(startMinute)), u32(quint32(startMinute + 60));
  u16(quint16(moved.size()));
  for (const MovedOccurrence& m : moved) u32(at(m.to)), u32(at(m.to) + quint32(m.minutes)), u32(at(m.from)), u16(0);
  u32(0);
  return blob;
}

// A time-zone definition with one rule, kept under key: Central European time, +1, +2 from the
// last Sunday of March 02:00 to the last Sunday of October 03:00.
QByteArray CentralEuropeanZone(const QString& key) {
  QByteArray fields;
  const auto u16 = [&fields](quint16 v) { fields.append(reinterpret_cast<const char*>(&v), 2); };
  u16(0x0002), u16(quint16(key.size()));
  for (const QChar c : key) u16(c.unicode());
  u16(1);  // one rule
  QByteArray zone("\x02\x01", 2);
  zone += char(fields.size()) + QByteArray(1, 0) + fields;
  QByteArray rule("\x02\x01\x3E\x00\x02\x00\xE8\x07", 8);
  rule += QByteArray(14, 0);
  const auto put = [&rule](auto v) { rule.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(qint32(-60)), put(qint32(0)), put(qint32(-60));
  for (const std::array<quint16, 8>& change : {std::array<quint16, 8>{0, 10, 0, 5, 3}, std::array<quint16, 8>{0, 3, 0, 5, 2}})
    for (quint16 v : change) put(v);
  return zone + rule;
}

// An RTF body kept uncompressed inside its compressed-RTF header.
QByteArray StoredRtf(const QByteArray& rtf) {
  QByteArray stored(16, '\0');
  qToLittleEndian<quint32>(quint32(rtf.size() + 12), stored.data());
  qToLittleEndian<quint32>(quint32(rtf.size()), stored.data() + 4);
  qToLittleEndian<quint32>(0x414C454D, stored.data() + 8);  // "MELA"
  return stored + rtf;
}

PstRecipient Recipient(const QString& name, const QString& address) {
  PstRecipient r;
  r.properties.Set(prop::kDisplayName, PropertyValue::String(name));
  r.properties.Set(prop::kEmailAddress, PropertyValue::String(address));
  r.properties.Set(0x3002, PropertyValue::String(QStringLiteral("SMTP")));
  r.properties.Set(prop::kRecipientType, PropertyValue::Int32(1));
  return r;
}

const std::pair<const char*, const char*> kHiddenBodyTags[] = {
    {"Page, comment", "<html><head><title>t</title></head><!-- <body> --><body><p>real body</p></body></html>"},
    {"Page, title", "<html><head><title>&lt;body&gt;<body></title></head><body><p>real body</p></body></html>"},
    {"Page, script", "<html><head><script>var s = \"<body>\";</script></head><body><p>real body</p></body></html>"},
    {"Page, xmp", "<html><head></head><xmp><body></xmp><body><p>real body</p></body></html>"},
    {"Page, style", "<html><head><style/>p { color: red } <body></style></head><body><p>real body</p></body></html>"},
};

QString WriteItemsPst(const QString& folder) {
  const QString path = folder + QStringLiteral("/Items.pst");
  PstWriter writer;
  QString error;
  EXPECT_TRUE(writer.Create(path, QStringLiteral("Items"), QString(), &error)) << error.toStdString();
  const std::uint32_t items = writer.GetOrCreateFolderPath({QStringLiteral("Items")}, {QStringLiteral("IPF.Note")}, &error);
  EXPECT_NE(items, 0u) << error.toStdString();
  std::vector<PstMessage> messages;

  // All day on 1 March in Tonga (UTC+13): 29 February 11:00 UTC to 1 March 11:00 UTC.
  PstMessage tonga = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Tonga holiday"));
  SetNamed(tonga, mapi::PsetidAppointment(), kLidStartWhole, At(QDateTime(QDate(2024, 2, 29), QTime(11, 0), Qt::UTC)));
  SetNamed(tonga, mapi::PsetidAppointment(), kLidEndWhole, At(QDateTime(QDate(2024, 3, 1), QTime(11, 0), Qt::UTC)));
  SetNamed(tonga, mapi::PsetidAppointment(), kLidSubType, PropertyValue::Boolean(true));
  SetNamed(tonga, mapi::PsetidAppointment(), kLidLocation, PropertyValue::String(QStringLiteral("Nuku'alofa")));
  SetNamed(tonga, mapi::PsetidAppointment(), kLidTimeZoneStruct, PropertyValue::Binary(ZoneStruct(-13 * 60)));
  // Its organizer is known by an Exchange directory name alone.
  tonga.properties.Set(0x0C1F, PropertyValue::String(QStringLiteral("/O=EXCHANGE/OU=FIRST/CN=RECIPIENTS/CN=ANN")));
  tonga.properties.Set(0x0C1E, PropertyValue::String(QStringLiteral("EX")));
  messages.push_back(tonga);

  // Mondays at 09:00 UTC from 4 March, four times; 11 March cancelled, 18 March moved.
  PstMessage weekly = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Weekly sync"));
  SetNamed(weekly, mapi::PsetidAppointment(), kLidStartWhole, At(QDateTime(QDate(2024, 3, 4), QTime(9, 0), Qt::UTC)));
  SetNamed(weekly, mapi::PsetidAppointment(), kLidEndWhole, At(QDateTime(QDate(2024, 3, 4), QTime(10, 0), Qt::UTC)));
  SetNamed(weekly, mapi::PsetidAppointment(), kLidLocation, PropertyValue::String(QStringLiteral("Room 4")));
  SetNamed(weekly, mapi::PsetidAppointment(), kLidRecurring, PropertyValue::Boolean(true));
  SetNamed(weekly, mapi::PsetidAppointment(), kLidTimeZoneStruct, PropertyValue::Binary(ZoneStruct(0)));
  SetNamed(weekly, mapi::PsetidAppointment(), kLidAppointmentRecur,
           PropertyValue::Binary(WeeklyPattern(QDate(2024, 3, 4), 4, {QDate(2024, 3, 11), QDate(2024, 3, 18)},
                                               {QDate(2024, 3, 18)})));
  // A long description with characters beyond ASCII: the vCalendar writes it quoted-printable
  // over many lines; the first line's room ends just before text that looks like a property.
  QString words;
  for (int i = 0; i < 40; ++i) words += QStringLiteral("Grüße 日本 ");
  weekly.properties.Set(prop::kBody, PropertyValue::String(QString(23, QLatin1Char('x')) +
                                                          QStringLiteral("DTSTART:19990101T000000Z ") + words));
  weekly.recipients.push_back(Recipient(QStringLiteral("Bob"), QStringLiteral("bob@example.org")));
  weekly.recipients.push_back(Recipient(QStringLiteral("Front desk"), QStringLiteral("front desk")));
  messages.push_back(weekly);

  // Mondays at 09:00 in a zone whose key name holds the characters an iCalendar text escapes,
  // a parameter quotes and some readers take for escapes: six times from 2 March 2026 across the
  // change to summer time on 29 March, 16 March cancelled, 6 April moved to 14:00.
  PstMessage zoned = Item(QStringLiteral("IPM.Appointment"), QStringLiteral("Series in a named zone"));
  SetNamed(zoned, mapi::PsetidAppointment(), kLidStartWhole, At(QDateTime(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC)));
  SetNamed(zoned, mapi::PsetidAppointment(), kLidEndWhole, At(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC)));
  SetNamed(zoned, mapi::PsetidAppointment(), kLidRecurring, PropertyValue::Boolean(true));
  SetNamed(zoned, mapi::PsetidAppointment(), kLidTimeZoneDefinitionStart,
           PropertyValue::Binary(CentralEuropeanZone(QStringLiteral("Berlin; Mitte, \"Haus\": A\\B^'C^nD"))));
  SetNamed(zoned, mapi::PsetidAppointment(), kLidAppointmentRecur,
           PropertyValue::Binary(WeeklyPattern(QDate(2026, 3, 2), 6, {QDate(2026, 3, 16), QDate(2026, 4, 6)}, {QDate(2026, 4, 6)}) +
                                 ExceptionPart(9 * 60, {{QDateTime(QDate(2026, 4, 6), QTime(9, 0), Qt::UTC),
                                                         QDateTime(QDate(2026, 4, 6), QTime(14, 0), Qt::UTC), 60}})));
  messages.push_back(zoned);

  PstMessage task = Item(QStringLiteral("IPM.Task"), QStringLiteral("Write report"));
  SetNamed(task, mapi::PsetidTask(), 0x8104, At(QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC)));
  SetNamed(task, mapi::PsetidTask(), 0x8105, At(QDateTime(QDate(2024, 3, 8), QTime(0, 0), Qt::UTC)));
  SetNamed(task, mapi::PsetidTask(), 0x8101, PropertyValue::Int32(1));
  SetNamed(task, mapi::PsetidTask(), 0x8102, PropertyValue::Double(0.5));
  messages.push_back(task);

  PstMessage contact = Item(QStringLiteral("IPM.Contact"), QStringLiteral("Ada Lovelace"));
  contact.properties.Set(prop::kDisplayName, PropertyValue::String(QStringLiteral("Ada Lovelace")));
  contact.properties.Set(0x3A08, PropertyValue::String(QStringLiteral("+44 20 7946 0018")));  // business phone
  contact.properties.Set(0x3A5D, PropertyValue::String(QStringLiteral("12 St James's Square")));  // home street
  contact.properties.Set(0x3A59, PropertyValue::String(QStringLiteral("London")));
  SetNamed(contact, mapi::PsetidAddress(), 0x8083, PropertyValue::String(QStringLiteral("ada@example.org")));
  messages.push_back(contact);

  PstMessage list = Item(QStringLiteral("IPM.DistList"), QStringLiteral("Team list"));
  SetNamed(list, mapi::PsetidAddress(), 0x8054,
           PropertyValue::MultiBinary({mapi::OneOffEntryId(QStringLiteral("Carol"), QStringLiteral("SMTP"), QStringLiteral("carol@example.org")),
                                       mapi::OneOffEntryId(QStringLiteral("Dan"), QStringLiteral("SMTP"), QStringLiteral("dan@example.org"))}));
  messages.push_back(list);

  // A mail whose only body is its own RTF document, with a subject a damaged file broke in two.
  PstMessage rich = Item(QStringLiteral("IPM.Note"), QStringLiteral("Budget\r\nupdate"));
  rich.recipients.push_back(Recipient(QStringLiteral("Bob"), QStringLiteral("bob@example.org")));
  rich.properties.Set(prop::kRtfCompressed, PropertyValue::Binary(StoredRtf(
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\n"
      "{\\*\\generator Riched20 10.0;}\\viewkind4\\uc1\\pard\\f0\\fs20 The figures are \\b final\\b0 .\\par\n}")));
  messages.push_back(rich);

  // Hebrew text in an item that declares no code page.
  PstMessage hebrew = Item(QStringLiteral("IPM.Note"), QStringLiteral("Hebrew letters"));
  hebrew.properties.Set(prop::kBody, PropertyValue::String(Hebrew()));
  // Nor any sender.
  for (std::uint16_t id : {prop::kSenderName, std::uint16_t(0x0C1F), std::uint16_t(0x0C1E)}) hebrew.properties.Remove(id);
  messages.push_back(hebrew);

  // Mails whose HTML holds "<body" before its body tag, where no browser takes it for one.
  for (const auto& [subject, html] : kHiddenBodyTags) {
    PstMessage page = Item(QStringLiteral("IPM.Note"), QString::fromLatin1(subject));
    page.recipients.push_back(Recipient(QStringLiteral("Bob"), QStringLiteral("bob@example.org")));
    page.properties.Set(prop::kBodyHtml, PropertyValue::Binary(QByteArray(html)));
    messages.push_back(page);
  }

  for (const PstMessage& message : messages) EXPECT_TRUE(writer.AppendMessage(items, message, &error)) << error.toStdString();
  EXPECT_TRUE(writer.Close(&error)) << error.toStdString();
  return path;
}

class ItemContentSaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_source = new QTemporaryDir;
    const QString pst = WriteItemsPst(s_source->path());
    ASSERT_EQ(Engine().OpenPSTFile(pst, QString(), 0), 1);
    s_tree = new FolderTree;
    const HTREEITEM root = s_tree->AddPst(pst);
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&s_tree->tree, root, &s_tree->status, &s_tree->progress);
    const auto folders = s_tree->FolderPaths(root);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      if (!folder.key().endsWith(QStringLiteral("Items"))) continue;
      for (const MessageCollector::Item& item : ListFolder(folder.value())) {
        ST_SAVE_ROW row;
        row.m_item.m_nLocator1 = item.locator1;
        row.m_item.m_nLocator2 = static_cast<std::int32_t>(item.locator2);
        row.m_item.m_nLocator3 = item.locator3;
        row.m_item.m_strSubject = item.subject;
        row.m_strPstPath = pst;
        row.m_lstFolderPath = QStringList{QStringLiteral("Items")};
        row.m_bHasFolderPath = true;
        s_rows.push_back(row);
      }
    }
  }

  static void TearDownTestSuite() {
    delete s_tree;
    delete s_source;
  }

  void SetUp() override {
    QString error;
    ASSERT_EQ(m_mail.OpenPSTSession(error), 1) << error.toStdString();
    ASSERT_EQ(s_rows.size(), 13u);
    TestUiHooks().Reset();
  }

  // Runs the list save dialog as the program opens it on rows into target; returns the text it
  // ends with.
  QString RunListSave(int type, const std::vector<ST_SAVE_ROW>& rows, const QString& target) {
    CDlgListItemSave dialog;
    dialog.m_nDefaultSaveType = type;
    dialog.m_pEngine = &Engine();
    dialog.m_pMail = &m_mail;
    dialog.m_lstRows = rows;
    dialog.show();
    TestUiHooks().QueueFolder(target + QStringLiteral("/"));
    dialog.OnBrowseTarget();
    const size_t before = TestUiHooks().MessageBoxes().size();
    dialog.m_btnStart->click();
    EXPECT_TRUE(TestUiHooks().WaitForMessageBoxes(before + 1, SaveWait(120000)));
    return TestUiHooks().MessageTexts().value(int(before));
  }

  // Saves the rows whose subjects start with one of prefixes through the list save dialog as
  // the program opens it, and returns what the readers found in each file written.
  QJsonObject Save(SaveType type, const QStringList& prefixes) {
    std::vector<ST_SAVE_ROW> rows;
    for (const ST_SAVE_ROW& row : s_rows)
      for (const QString& prefix : prefixes)
        if (row.m_item.m_strSubject.startsWith(prefix)) rows.push_back(row);
    EXPECT_EQ(rows.size(), size_t(prefixes.size()));
    QTemporaryDir target;
    EXPECT_EQ(RunListSave(type, rows, target.path()).toStdString(), "Process completed successfully");
    QStringList files;
    for (const QString& file : pelinor::test::FilesBelow(target.path()))
      if (!file.endsWith(QStringLiteral(".png"))) files << target.filePath(file);
    for (const QString& file : files)
      if (file.endsWith(QStringLiteral(".vcs"))) ExpectWholeCharactersPerLine(file);
    EXPECT_EQ(files.size(), rows.size()) << files.join(QStringLiteral(", ")).toStdString();
    QProcess reader;
    // Debian's python3-vobject is installed for the system interpreter.
    reader.start(QStringLiteral("/usr/bin/python3"),
                 QStringList{QStringLiteral(PELINOR_SOURCE_DIR "/tests/output/saved_item_reader.py")} + files);
    EXPECT_TRUE(reader.waitForFinished(SaveWait(120000)));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
  }

  // Each line of a quoted-printable value holds whole characters, and a line after a soft break
  // starts with an escape: a reader that decodes line by line, or that takes a line for a
  // property, loses nothing.
  static void ExpectWholeCharactersPerLine(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    bool continued = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QByteArray text = line.trimmed();
      if (continued) EXPECT_TRUE(text.startsWith('=')) << path.toStdString() << ": " << text.toStdString();
      const bool quoted = continued || text.contains("QUOTED-PRINTABLE:");
      continued = quoted && text.endsWith('=');
      if (!quoted) continue;
      QByteArray bytes = text.mid(text.contains("QUOTED-PRINTABLE:") ? text.indexOf("QUOTED-PRINTABLE:") + 17 : 0);
      if (continued) bytes.chop(1);
      const QByteArray decoded = QByteArray::fromPercentEncoding(bytes, '=');
      QStringDecoder utf8(QStringDecoder::Utf8);
      const QString chars = utf8(decoded);
      EXPECT_FALSE(utf8.hasError()) << path.toStdString() << " splits a character: " << text.toStdString();
    }
  }

  // The file whose name starts with prefix.
  static QJsonObject Of(const QJsonObject& read, const QString& prefix) {
    for (auto it = read.begin(); it != read.end(); ++it)
      if (it.key().startsWith(prefix)) {
        EXPECT_FALSE(it.value().toObject().contains(QStringLiteral("error")))
            << it.key().toStdString() << ": " << it.value().toObject().value(QStringLiteral("error")).toString().toStdString();
        return it.value().toObject();
      }
    ADD_FAILURE() << "no file for " << prefix.toStdString() << " among " << read.keys().join(QStringLiteral(", ")).toStdString();
    return {};
  }

  static inline QTemporaryDir* s_source = nullptr;
  static inline FolderTree* s_tree = nullptr;
  static inline std::vector<ST_SAVE_ROW> s_rows;
  pelinor::test::StretchedModalWatchdog m_watchdog;
  CMailLibrary m_mail{QCoreApplication::applicationDirPath() + "/mailbridge.so"};
};

// What each document must show of its item, beside the mail headers.
const std::vector<std::pair<QString, QStringList>> kItemData = {
    {QStringLiteral("Tonga"), {QStringLiteral("Fri, 1 Mar 2024"), QStringLiteral("Nuku'alofa")}},
    {QStringLiteral("Weekly"),
     {QStringLiteral("Start: 04 Mar 2024 09:00:00"), QStringLiteral("End: 04 Mar 2024 10:00:00"), QStringLiteral("Room 4"), QStringLiteral("Every week on Monday"),
      QStringLiteral("4 times"), QStringLiteral("Mon, 11 Mar 2024")}},
    {QStringLiteral("Write"), {QStringLiteral("Fri, 1 Mar 2024"), QStringLiteral("Fri, 8 Mar 2024"), QStringLiteral("In progress"), QStringLiteral("50%")}},
    {QStringLiteral("Ada"), {QStringLiteral("ada@example.org"), QStringLiteral("Business phone: +44 20 7946 0018"), QStringLiteral("12 St James's Square, London")}},
    {QStringLiteral("Team"), {QStringLiteral("Carol <carol@example.org>"), QStringLiteral("Dan <dan@example.org>")}},
};

QStringList Prefixes() {
  QStringList prefixes;
  for (const auto& [prefix, expected] : kItemData) prefixes << prefix;
  return prefixes;
}

TEST_F(ItemContentSaveTest, RtfAndHtmlDocumentsCarryTheItemsOwnData) {
  const QJsonObject rtf = Save(kRtf, Prefixes());
  const QJsonObject html = Save(kHtml, Prefixes());
  for (const auto& [prefix, expected] : kItemData) {
    const QString rtfText = Of(rtf, prefix).value(QStringLiteral("text")).toString();
    const QString htmlText = Of(html, prefix).value(QStringLiteral("text")).toString();
    for (const QString& value : expected) {
      EXPECT_TRUE(rtfText.contains(value)) << prefix.toStdString() << " RTF lacks " << value.toStdString() << ":\n"
                                           << rtfText.toStdString();
      EXPECT_TRUE(htmlText.contains(value)) << prefix.toStdString() << " HTML lacks " << value.toStdString() << ":\n"
                                            << htmlText.toStdString();
    }
  }
}

// The item's own RTF document keeps its text and gains the header block; a header value broken
// over lines stays one line of the block in either document.
TEST_F(ItemContentSaveTest, AnRtfBodyKeepsTheHeadersAndAHeaderValueIsOneLine) {
  const QString rtf = Of(Save(kRtf, {QStringLiteral("Budget")}), QStringLiteral("Budget")).value(QStringLiteral("text")).toString();
  for (const QString& line : {QStringLiteral("From: Ann Organizer <ann@example.org>"), QStringLiteral("To: Bob <bob@example.org>"),
                              QStringLiteral("Subject: Budget update"), QStringLiteral("Sent: 20 Feb 2024 08:00:00"),
                              QStringLiteral("The figures are final")})
    EXPECT_TRUE(rtf.contains(line)) << line.toStdString() << " not in:\n" << rtf.toStdString();
  EXPECT_LT(rtf.indexOf(QStringLiteral("Subject:")), rtf.indexOf(QStringLiteral("The figures")));

  const QJsonArray rows = Of(Save(kHtml, {QStringLiteral("Budget")}), QStringLiteral("Budget")).value(QStringLiteral("rows")).toArray();
  bool subject = false;
  for (const QJsonValue& row : rows)
    if (row.toArray().first().toString() == QStringLiteral("Subject:")) {
      subject = true;
      EXPECT_EQ(row.toArray().last().toString().toStdString(), "Budget update");
    }
  EXPECT_TRUE(subject);
}

// A page whose HTML holds "<body" in a comment, a title, a script, an xmp or after a closed-looking
// style shows its header block at the top of its body as a browser builds it, and its text.
TEST_F(ItemContentSaveTest, AnHtmlPageShowsItsHeadersWhereverTheBodyTagIsWritten) {
  QStringList prefixes;
  for (const auto& [subject, html] : kHiddenBodyTags) prefixes << QString::fromLatin1(subject);
  const QJsonObject read = Save(kHtml, prefixes);
  for (const QString& subject : prefixes) {
    SCOPED_TRACE(subject.toStdString());
    const QJsonObject page = Of(read, subject);
    const QJsonArray headers = page.value(QStringLiteral("shown_headers")).toArray();
    QStringList shown;
    for (const QJsonValue& row : headers) shown << row.toArray().first().toString() + QLatin1Char(' ') + row.toArray().last().toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("From: Ann Organizer <ann@example.org>")) && shown.contains(QStringLiteral("To: Bob <bob@example.org>")) &&
                shown.contains(QStringLiteral("Subject: ") + subject))
        << shown.join(QStringLiteral(" | ")).toStdString() << "\n" << QJsonDocument(page).toJson().toStdString();
    const QString text = page.value(QStringLiteral("shown")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("real body"))) << text.toStdString();
    EXPECT_LT(text.indexOf(QStringLiteral("From:")), text.indexOf(QStringLiteral("real body"))) << text.toStdString();
    EXPECT_FALSE(page.value(QStringLiteral("title")).toString().contains(QStringLiteral("From"))) << page.value(QStringLiteral("title")).toString().toStdString();
  }
}

// A mail file carries the list's members as its text, and a subject broken over lines keeps its
// words apart in the header and in the file's name.
TEST_F(ItemContentSaveTest, AMailFileCarriesAListsMembersAndASubjectsWords) {
  const QJsonObject read = Save(kEml, {QStringLiteral("Team"), QStringLiteral("Budget")});
  const QString members = Of(read, QStringLiteral("Team")).value(QStringLiteral("text")).toString();
  for (const QString& member : {QStringLiteral("Carol <carol@example.org>"), QStringLiteral("Dan <dan@example.org>")})
    EXPECT_TRUE(members.contains(member)) << member.toStdString() << " not in:\n" << members.toStdString();
  EXPECT_EQ(Of(read, QStringLiteral("Budget")).value(QStringLiteral("subject")).toString().toStdString(), "Budget update");
  EXPECT_TRUE(read.contains(QStringLiteral("Budget update.eml"))) << read.keys().join(QStringLiteral(", ")).toStdString();
}

// An all-day event in UTC+13 stays on its day; a cancelled occurrence stays cancelled, a moved
// one still takes place; the long quoted-printable description leaves one DTSTART per event.
TEST_F(ItemContentSaveTest, CalendarsKeepTheDayAndLeaveOutCancelledOccurrences) {
  for (const SaveType type : {kIcs, kVcs}) {
    SCOPED_TRACE(type == kIcs ? "iCalendar" : "vCalendar");
    const QJsonObject read = Save(type, {QStringLiteral("Tonga"), QStringLiteral("Weekly")});
    const QJsonObject tonga = Of(read, QStringLiteral("Tonga")).value(QStringLiteral("items")).toArray().first().toObject();
    EXPECT_TRUE(tonga.value(QStringLiteral("dtstart")).toArray().first().toString().startsWith(QStringLiteral("2024-03-01")))
        << QJsonDocument(tonga).toJson().toStdString();
    const QJsonArray weeklyItems = Of(read, QStringLiteral("Weekly")).value(QStringLiteral("items")).toArray();
    ASSERT_EQ(weeklyItems.size(), 1);
    const QJsonObject weekly = weeklyItems.first().toObject();
    EXPECT_EQ(weekly.value(QStringLiteral("dtstart")).toArray().size(), 1) << QJsonDocument(weekly).toJson().toStdString();
    EXPECT_TRUE(weekly.value(QStringLiteral("description")).toArray().first().toString().contains(QStringLiteral("Grüße 日本 Grüße")));
    EXPECT_EQ(weekly.value(QStringLiteral("exdate")).toArray(), QJsonArray{QStringLiteral("2024-03-11 09:00:00+00:00")})
        << QJsonDocument(weekly).toJson().toStdString();
    if (type == kIcs) {  // the reader expands only iCalendar rules
      QStringList days;
      for (const QJsonValue& occurrence : weekly.value(QStringLiteral("occurrences")).toArray()) days << occurrence.toString().left(10);
      EXPECT_EQ(days, (QStringList{"2024-03-04", "2024-03-18", "2024-03-25"})) << QJsonDocument(weekly).toJson().toStdString();
    }
  }
}

// A series in a zone whose name holds ";", ",", ":", "\\", a double quote and "^" is read by
// each reader at its own local times in the calendar file and in the mail's calendar part: the
// zone's id is one value as the zone's own line and as every time's parameter.
TEST_F(ItemContentSaveTest, ASeriesInAZoneWithAnOddNameKeepsItsLocalTimes) {
  const QStringList instants = {"2026-03-02 08:00:00+00:00", "2026-03-09 08:00:00+00:00", "2026-03-23 08:00:00+00:00",
                                "2026-03-30 07:00:00+00:00", "2026-04-06 12:00:00+00:00"};
  const QStringList berlin = {"2026-03-02 09:00", "2026-03-09 09:00", "2026-03-23 09:00", "2026-03-30 09:00", "2026-04-06 14:00"};
  for (const SaveType type : {kIcs, kEml}) {
    SCOPED_TRACE(type == kIcs ? "iCalendar" : "EML");
    QTemporaryDir target;
    const std::vector<ST_SAVE_ROW> rows = {*std::find_if(s_rows.begin(), s_rows.end(), [](const ST_SAVE_ROW& row) {
      return row.m_item.m_strSubject.startsWith(QStringLiteral("Series"));
    })};
    ASSERT_EQ(RunListSave(type, rows, target.path()).toStdString(), "Process completed successfully");
    const QStringList files = pelinor::test::FilesBelow(target.path());
    ASSERT_EQ(files.size(), 1) << files.join(QStringLiteral(", ")).toStdString();
    const QString path = target.filePath(files.first());

    // python3-vobject, its own expansion with the moved occurrence in place, as UTC instants.
    QProcess vobject;
    vobject.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PELINOR_SOURCE_DIR "/tests/output/saved_item_reader.py"), path});
    ASSERT_TRUE(vobject.waitForFinished(SaveWait(120000)));
    QJsonObject read = QJsonDocument::fromJson(vobject.readAllStandardOutput()).object().value(QFileInfo(path).fileName()).toObject();
    if (type == kEml) read = read.value(QStringLiteral("calendar")).toObject();
    QStringList expanded;
    for (const QJsonValue& when : read.value(QStringLiteral("expanded")).toArray()) expanded << when.toString();
    EXPECT_EQ(expanded.join(QStringLiteral(", ")).toStdString(), instants.join(QStringLiteral(", ")).toStdString())
        << QJsonDocument(read).toJson().toStdString();

    // python-icalendar with dateutil, as wall times of Berlin.
    QProcess icalendar;
    icalendar.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/ical_occurrences.py"), path, QStringLiteral("Europe/Berlin")});
    ASSERT_TRUE(icalendar.waitForFinished(SaveWait(120000)));
    QStringList local;
    for (const QJsonValue& when : QJsonDocument::fromJson(icalendar.readAllStandardOutput()).array()) local << when.toString();
    EXPECT_EQ(local.join(QStringLiteral(", ")).toStdString(), berlin.join(QStringLiteral(", ")).toStdString())
        << icalendar.readAllStandardError().toStdString();
  }
}

// A person the item names without a usable address is shown by that name: in a calendar beside
// an id that is no mail address, the name as CN; a document of an item without a sender names none.
TEST_F(ItemContentSaveTest, APersonWithoutAnAddressIsShownByNameAndNoSenderIsMadeUp) {
  const QJsonObject read = Save(kIcs, {QStringLiteral("Tonga"), QStringLiteral("Weekly")});
  const QJsonObject tonga = Of(read, QStringLiteral("Tonga")).value(QStringLiteral("items")).toArray().first().toObject();
  const QJsonArray organizers = tonga.value(QStringLiteral("organizers")).toArray();
  ASSERT_EQ(organizers.size(), 1) << QJsonDocument(tonga).toJson().toStdString();
  EXPECT_TRUE(organizers[0][QStringLiteral("value")].toString().startsWith(QStringLiteral("urn:uuid:")))
      << QJsonDocument(tonga).toJson().toStdString();
  EXPECT_EQ(organizers[0][QStringLiteral("cn")].toString(), QStringLiteral("Ann Organizer"));
  const QJsonObject weekly = Of(read, QStringLiteral("Weekly")).value(QStringLiteral("items")).toArray().first().toObject();
  const QJsonArray attendees = weekly.value(QStringLiteral("attendees")).toArray();
  ASSERT_EQ(attendees.size(), 2) << QJsonDocument(weekly).toJson().toStdString();
  EXPECT_EQ(attendees[0][QStringLiteral("value")].toString(), QStringLiteral("mailto:bob@example.org"));
  EXPECT_TRUE(attendees[1][QStringLiteral("value")].toString().startsWith(QStringLiteral("urn:uuid:")))
      << QJsonDocument(weekly).toJson().toStdString();
  EXPECT_EQ(attendees[1][QStringLiteral("cn")].toString(), QStringLiteral("Front desk"));

  for (const SaveType type : {kRtf, kHtml}) {
    SCOPED_TRACE(type == kRtf ? "RTF" : "HTML");
    const QString text = Of(Save(type, {QStringLiteral("Hebrew")}), QStringLiteral("Hebrew")).value(QStringLiteral("text")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("Hebrew letters"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("From"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Unknown"))) << text.toStdString();
  }
}

TEST_F(ItemContentSaveTest, AnAnsiMessageFileKeepsTextItsCodePageCannotHold) {
  const QJsonObject read = Of(Save(kMsgAnsi, {QStringLiteral("Hebrew")}), QStringLiteral("Hebrew"));
  EXPECT_EQ(read.value(QStringLiteral("body")).toString().trimmed(), Hebrew());
}

}  // namespace

// A list of mixed rows saved in a format that holds one kind: the other items are passed over
// and said so in one sentence, not failed.
TEST_F(ItemContentSaveTest, ListSaveOfMixedRowsPassesOverItemsTheFormatDoesNotHold) {
  const struct {
    int type;
    int written;
    const char* outcome;
  } cases[] = {{kIcs, 4, "Process completed successfully. 9 items were passed over: an iCalendar file holds only appointments, "
                        "meetings and tasks."},
               {6, 1, "Process completed successfully. 12 items were passed over: a vCard holds only contacts."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    QTemporaryDir target;
    EXPECT_EQ(RunListSave(c.type, s_rows, target.path()).toStdString(), c.outcome);
    EXPECT_EQ(pelinor::test::FilesBelow(target.path()).size(), c.written);
  }
}
