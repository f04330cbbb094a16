// Dates of items in every save-as format, read back by readers that are not ours: dates before
// 1970 down to 1601, the "no date" value, and birthdays, which are days rather than instants.
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/imap/ImapMime.h"
#include "companions/mapi/objects/RdoMail.h"
#include "tests/companions/mapi/CalendarSummary.h"
#include "tests/companions/mapi/MachineZone.h"
#include "tests/companions/mapi/MimeSummary.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace mapi;

namespace {

constexpr qint64 kTicksPerSecond = 10000000LL;
constexpr qint64 kUnixEpochTicks = 116444736000000000LL;

// The FILETIME of a UTC time, plus ticks.
qint64 Ticks(const QDateTime& utc, qint64 extra = 0) { return kUnixEpochTicks + utc.toMSecsSinceEpoch() * 10000 + extra; }
QDateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC); }

void SetNamed(MapiMessage& m, const QUuid& set, std::uint32_t lid, const MapiValue& value) {
  m.props.SetNamed({set, false, lid, QString()}, value);
}

MapiMessage Item(const QString& messageClass, const QString& subject) {
  MapiMessage m;
  m.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(messageClass));
  m.props.Set(PR_SUBJECT, MapiValue::Text(subject));
  m.props.Set(PR_SENDER_NAME, MapiValue::Text(QStringLiteral("Mission Control")));
  m.props.Set(PR_SENDER_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  m.props.Set(PR_SENDER_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("houston@example.org")));
  // The item was made in the file long after it was sent: its creation time is no date to show.
  m.props.Set(PR_CREATION_TIME, MapiValue::Int64(Ticks(Utc(2026, 12, 17, 6, 32, 31)), PT_SYSTIME));
  return m;
}

MapiMessage Mail(const QString& subject, qint64 submitted, qint64 delivered) {
  MapiMessage m = Item(QStringLiteral("IPM.Note"), subject);
  m.props.Set(PR_BODY, MapiValue::Text(QStringLiteral("One small step.")));
  m.props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(submitted, PT_SYSTIME));
  m.props.Set(PR_MESSAGE_DELIVERY_TIME, MapiValue::Int64(delivered, PT_SYSTIME));
  return m;
}

// A yearly recurrence on the start's day, for ever.
QByteArray YearlyPattern(const QDate& first) {
  QByteArray blob;
  const auto u16 = [&blob](quint16 v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
  const auto u32 = [&blob](quint32 v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  const quint32 startMinutes = quint32(QDate(1601, 1, 1).daysTo(first) * 1440);
  u16(0x3004), u16(0x3004), u16(0x200D), u16(2), u16(0);
  u32(0), u32(12), u32(0), u32(quint32(first.day()));
  u32(0x2023), u32(10), u32(0), u32(0), u32(0), u32(startMinutes), u32(0x5AE980DF);
  return blob;
}

MapiMessage Appointment(const QString& subject, qint64 start, qint64 end, bool allDay) {
  MapiMessage m = Item(QStringLiteral("IPM.Appointment"), subject);
  SetNamed(m, PsetidAppointment(), 0x820D, MapiValue::Int64(start, PT_SYSTIME));
  SetNamed(m, PsetidAppointment(), 0x820E, MapiValue::Int64(end, PT_SYSTIME));
  SetNamed(m, PsetidAppointment(), 0x8215, MapiValue::Bool(allDay));
  return m;
}

MapiMessage Contact(const QString& name, const std::function<void(MapiMessage&)>& fill) {
  MapiMessage m = Item(QStringLiteral("IPM.Contact"), name);
  m.props.Set(PR_DISPLAY_NAME, MapiValue::Text(name));
  fill(m);
  return m;
}

constexpr std::uint16_t PR_BIRTHDAY = 0x3A42;
constexpr std::uint32_t kLidBirthdayLocal = 0x80DE;

class ItemDatesTest : public ::testing::Test {
 protected:
  // The path the item is saved as in format; empty (with a failure) when the save fails.
  QString Save(const MapiMessage& m, const QString& name, std::int32_t format) {
    const QString path = m_dir.filePath(name);
    RdoMail item(std::make_shared<MapiMessage>(m));
    try {
      item.SaveAs(path, format);
    } catch (const DispatchException& e) {
      ADD_FAILURE() << name.toStdString() << ": " << e.GetErrorMessage().toStdString();
      return QString();
    }
    return path;
  }
  // The message a live mailbox is sent for m, as a file.
  QString ImapMessage(const MapiMessage& m, const QString& name) {
    QFile file(m_dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(BuildImapMime(m, QStringLiteral("marker"))) > 0);
    return file.fileName();
  }
  // The BDAY of one contact saved as a vCard, as vobject reads it ("YYYY-MM-DD" or "YYYYMMDD").
  QString Birthday(const MapiMessage& contact, const QString& name) {
    QString error;
    const QList<QJsonObject> card = pelinor::test::SummarizeVObjectFiles({Save(contact, name, olVCard)}, &error);
    if (card.size() != 1 || card[0].contains("error")) {
      ADD_FAILURE() << name.toStdString() << ": " << error.toStdString();
      return QString();
    }
    return card[0]["bday"].toString().remove(QLatin1Char('-'));
  }

  QTemporaryDir m_dir;
};

// The text Python's HTML parser shows of a saved page.
QString HtmlText(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PELINOR_SOURCE_DIR "/tests/companions/mapi/html_summary.py"), path});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object()["text"].toString();
}

// The text unrtf reads in a saved RTF file.
QString RtfText(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput()).simplified();
}

TEST_F(ItemDatesTest, MailsKeepTheirDatesBefore1970InEveryFormat) {
  const QDateTime landing = Utc(1969, 7, 20, 20, 17);
  struct Case {
    const char* name;
    MapiMessage mail;
    const char* date;  // the Date header
    const char* sent;  // as the pages show it
  };
  const Case cases[] = {
      // Part of a second later: the clock shows the second it is in, before 1970 as after.
      {"landing", Mail(QStringLiteral("The Eagle has landed"), Ticks(landing, 6 * kTicksPerSecond / 10), Ticks(landing)),
       "Sun, 20 Jul 1969 20:17:00 +0000", "20 Jul 1969 20:17:00"},
      {"last second", Mail(QStringLiteral("Last second"), Ticks(Utc(1969, 12, 31, 23, 59, 59), 5000000), 0),
       "Wed, 31 Dec 1969 23:59:59 +0000", "31 Dec 1969 23:59:59"},
      {"epoch", Mail(QStringLiteral("Epoch"), Ticks(Utc(1970, 1, 1)), 0), "Thu, 01 Jan 1970 00:00:00 +0000", "01 Jan 1970 00:00:00"},
      {"first day", Mail(QStringLiteral("First day"), kTicksPerSecond + 1, 0), "Mon, 01 Jan 1601 00:00:01 +0000", "01 Jan 1601 00:00:01"},
      // Zero is no date: the delivery time is the mail's date.
      {"no submit time", Mail(QStringLiteral("Delivered"), 0, Ticks(landing)), "Sun, 20 Jul 1969 20:17:00 +0000", "20 Jul 1969 20:17:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString base = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
    QString error;
    const QStringList mimes{Save(c.mail, base + ".eml", olRFC822), Save(c.mail, base + ".mht", olMHTML), ImapMessage(c.mail, base + "-imap.eml")};
    const QList<QJsonObject> read = pelinor::test::SummarizeMimeFiles(mimes, &error);
    ASSERT_EQ(read.size(), mimes.size()) << error.toStdString();
    for (int i = 0; i < mimes.size(); ++i) EXPECT_EQ(read[i]["date"].toString().toStdString(), c.date) << mimes[i].toStdString();
    // A message file keeps the item's properties as they are, a zero submit time too: there the
    // reader decides what zero is.
    for (const std::int32_t type : {olMSG, olMSGUnicode}) {
      if (c.mail.props.Find(PR_CLIENT_SUBMIT_TIME)->data == QByteArray(8, 0)) continue;
      const QJsonObject msg = pelinor::test::SummarizeMsg(Save(c.mail, base + QString::number(type) + ".msg", type), &error);
      EXPECT_EQ(msg["date"].toString().toStdString(), c.date) << "type " << type << " " << error.toStdString();
    }
    const QRegularExpression sent(QStringLiteral("Sent: ?") + QRegularExpression::escape(QString::fromLatin1(c.sent)) + QStringLiteral(" "));
    const QString page = HtmlText(Save(c.mail, base + ".html", olHTML));
    EXPECT_TRUE(page.contains(sent)) << page.toStdString();
    const QString rtf = RtfText(Save(c.mail, base + ".rtf", olRTF));
    EXPECT_TRUE(rtf.contains(sent)) << rtf.toStdString();
  }
}

TEST_F(ItemDatesTest, AppointmentsAndSeriesBefore1970KeepTheirTimes) {
  const QDateTime landing = Utc(1969, 7, 20, 20, 17);
  const MapiMessage walk = Appointment(QStringLiteral("Moon walk"), Ticks(landing), Ticks(landing.addSecs(3600)), false);
  // A birthday series as Outlook makes it: all day, from local midnight (UTC+1) every year.
  MapiMessage birthday =
      Appointment(QStringLiteral("Anna Alt's Birthday"), Ticks(Utc(1965, 5, 8, 23)), Ticks(Utc(1965, 5, 9, 23)), true);
  SetNamed(birthday, PsetidAppointment(), 0x8223, MapiValue::Bool(true));
  SetNamed(birthday, PsetidAppointment(), 0x8216, MapiValue::Binary(YearlyPattern(QDate(1965, 5, 9))));
  // Half a second past: a clock shows the second it is in.
  const MapiMessage first = Appointment(QStringLiteral("First day"), kTicksPerSecond * 3 / 2, 3600 * kTicksPerSecond, false);

  QString error;
  struct IcsCase {
    const MapiMessage* item;
    const char* name;
    const char* dtstart;
    const char* dtend;
    const char* rrule;
  };
  for (const IcsCase& c : {IcsCase{&walk, "walk", "19690720T201700Z", "19690720T211700Z", ""},
                           IcsCase{&birthday, "birthday", "19650509", "19650510", "FREQ=YEARLY;BYMONTHDAY=9;BYMONTH=5"},
                           IcsCase{&first, "first", "16010101T000001Z", "16010101T010000Z", ""}}) {
    SCOPED_TRACE(c.name);
    const QString path = Save(*c.item, QString::fromLatin1(c.name) + ".ics", olICal);
    const QJsonObject event = pelinor::test::SummarizeICalendar(path, &error);
    ASSERT_FALSE(event.isEmpty()) << error.toStdString();
    EXPECT_EQ(event["dtstart"].toString().toStdString(), c.dtstart);
    EXPECT_EQ(event["dtend"].toString().toStdString(), c.dtend);
    EXPECT_EQ(event["rrule"].toString().toStdString(), c.rrule);
  }

  const QList<QJsonObject> vcs = pelinor::test::SummarizeVObjectFiles(
      {Save(walk, "walk.vcs", olVCal), Save(birthday, "birthday.vcs", olVCal), Save(first, "first.vcs", olVCal)}, &error);
  ASSERT_EQ(vcs.size(), 3) << error.toStdString();
  const auto item = [&](int i) { return vcs[i]["items"].toArray()[0].toObject(); };
  EXPECT_EQ(item(0)["dtstart"].toString().toStdString(), "1969-07-20 20:17:00+00:00");
  EXPECT_EQ(item(0)["dtend"].toString().toStdString(), "1969-07-20 21:17:00+00:00");
  EXPECT_TRUE(item(1)["dtstart"].toString().startsWith("1965-05-09 00:00:00")) << item(1)["dtstart"].toString().toStdString();
  EXPECT_EQ(item(1)["rrule"].toString().toStdString(), "YM1 5 #0");
  EXPECT_EQ(item(2)["dtstart"].toString().toStdString(), "1601-01-01 00:00:01+00:00");
}

TEST_F(ItemDatesTest, ABirthdayBefore1970IsKeptAndZeroIsNone) {
  const MapiMessage anna = Contact(QStringLiteral("Anna Alt"), [](MapiMessage& m) {
    m.props.Set(PR_BIRTHDAY, MapiValue::Int64(Ticks(Utc(1965, 5, 8, 23)), PT_SYSTIME));  // midnight at UTC+1
  });
  const MapiMessage old = Contact(QStringLiteral("Old Timer"), [](MapiMessage& m) {
    m.props.Set(PR_BIRTHDAY, MapiValue::Int64(Ticks(Utc(1900, 1, 1)), PT_SYSTIME));
  });
  const MapiMessage none = Contact(QStringLiteral("No Birthday"), [](MapiMessage& m) {
    m.props.Set(PR_BIRTHDAY, MapiValue::Int64(0, PT_SYSTIME));
  });
  EXPECT_EQ(Birthday(anna, "anna.vcf").toStdString(), "19650509");
  EXPECT_EQ(Birthday(old, "old.vcf").toStdString(), "19000101");
  EXPECT_EQ(Birthday(none, "none.vcf").toStdString(), "");
}

// A birthday is a day: the card carries the day the contact's owner entered, in whatever zone the
// owner kept it (local midnight as UTC), and the local birthday where the item has it.
TEST_F(ItemDatesTest, ABirthdayIsTheDayItsOwnerEnteredInEveryZone) {
  const QDate born(2010, 7, 15);
  struct Case {
    int offsetMinutes;  // of the zone whose midnight PR_BIRTHDAY holds
    bool local;         // the item holds the local birthday too
    const char* zone;   // the machine's zone, if it matters
  };
  const Case cases[] = {
      {-10 * 60, false, nullptr}, {-5 * 60, false, nullptr}, {0, false, nullptr},        {60, false, nullptr},
      {330, false, nullptr},      {9 * 60, false, nullptr},  {10 * 60, false, nullptr},  {12 * 60, false, nullptr},
      {765, false, nullptr},      {13 * 60, false, nullptr}, {-11 * 60, true, nullptr},  {13 * 60, true, nullptr},
      {14 * 60, true, nullptr},   {-12 * 60, true, nullptr},
      // Where the midnight is one of two days, the machine's own zone tells which (these four
      // zones kept those offsets in 2010).
      {14 * 60, false, "Pacific/Kiritimati"}, {-11 * 60, false, "Pacific/Niue"}, {-10 * 60, false, "Pacific/Honolulu"},
      {13 * 60, false, "Pacific/Tongatapu"},
  };
  for (const Case& c : cases) {
    const std::string label = "UTC" + std::to_string(c.offsetMinutes / 60.0) + (c.local ? " with local birthday" : "") +
                              (c.zone ? std::string(" on a machine in ") + c.zone : "");
    SCOPED_TRACE(label);
    std::optional<pelinor::test::MachineZone> zone;
    if (c.zone) zone.emplace(c.zone);
    const MapiMessage contact = Contact(QStringLiteral("Born"), [&](MapiMessage& m) {
      const QDateTime midnight = QDateTime(born, QTime(0, 0), Qt::UTC).addSecs(-qint64(c.offsetMinutes) * 60);
      m.props.Set(PR_BIRTHDAY, MapiValue::Int64(Ticks(midnight), PT_SYSTIME));
      if (c.local) SetNamed(m, PsetidAddress(), kLidBirthdayLocal, MapiValue::Int64(Ticks(QDateTime(born, QTime(0, 0), Qt::UTC)), PT_SYSTIME));
    });
    EXPECT_EQ(Birthday(contact, QStringLiteral("born%1.vcf").arg(&c - cases)).toStdString(), "20100715");
  }
  // A local birthday of another day was left behind when the birthday was changed elsewhere.
  const MapiMessage changed = Contact(QStringLiteral("Changed"), [&](MapiMessage& m) {
    m.props.Set(PR_BIRTHDAY, MapiValue::Int64(Ticks(QDateTime(born, QTime(0, 0), Qt::UTC).addSecs(-3600)), PT_SYSTIME));
    SetNamed(m, PsetidAddress(), kLidBirthdayLocal, MapiValue::Int64(Ticks(Utc(2009, 3, 2)), PT_SYSTIME));
  });
  EXPECT_EQ(Birthday(changed, QStringLiteral("changed.vcf")).toStdString(), "20100715");
  // Without PR_BIRTHDAY the local birthday is the day.
  const MapiMessage localOnly = Contact(QStringLiteral("Local only"), [&](MapiMessage& m) {
    SetNamed(m, PsetidAddress(), kLidBirthdayLocal, MapiValue::Int64(Ticks(QDateTime(born, QTime(0, 0), Qt::UTC)), PT_SYSTIME));
  });
  EXPECT_EQ(Birthday(localOnly, QStringLiteral("local.vcf")).toStdString(), "20100715");
}

}  // namespace
