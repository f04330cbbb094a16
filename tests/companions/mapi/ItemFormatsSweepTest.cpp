// Every message of every sample file, the deleted ones that the advanced scan brings back among
// them, saved in each of the eight save types the way the save jobs do it (engine record, mail
// item, save-as under a temporary name), and read back by readers that are not ours: Python's
// email package, msgconvert, libical and python3-vobject. A small written file adds what the
// samples lack: a contact photo and a meeting with every attendee role.

#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/formats/RtfBody.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "engine/MailLibrary.h"
#include "engine/records/QMRecords.h"
#include "output/ListRowSaver.h"
#include "tests/companions/mapi/CalendarSummary.h"
#include "tests/companions/mapi/MimeSummary.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <iostream>

using namespace pstengine::test;

namespace {

// What the engine's record of an item says its saved files must show.
struct Source {
  QString label;
  QString messageClass;
  QString subject;
  QString senderName;
  QString senderAddress;  // empty when the item holds no SMTP address for its sender
  QString authorName;
  QString authorAddress;  // the address the mail was sent in the name of
  bool senderIsSmtp = false;  // the sender's own address is the SMTP one (not a directory name)
  QStringList to, cc, bcc;  // SMTP addresses of the recipients of each type
  struct Person {
    QString name;
    std::uint32_t type = 1;      // 1 To, 2 Cc, 3 Bcc
    std::uint32_t response = 0;  // the tracking status (0x5FFF)
  };
  QMap<QString, Person> people;  // the recipients by lower-case SMTP address
  QStringList organizers;  // of the recipients flagged as the meeting's organizer
  bool transportHeaders = false;
  QString body;  // the text body, white space folded
  bool ownRtf = false;
  bool ownHtml = false;
  QString displayName, company, title;  // contacts
  QStringList emails;  // contacts: e-mail 1-3 addresses
  QByteArray photo;    // contacts: SHA-256 of the contact photo attachment's bytes
  QMultiMap<QString, QByteArray> files;  // attachment file name -> SHA-256 of its bytes
  int embedded = 0;
  int exceptions = 0;  // an appointment's changed occurrences
  bool recovered = false;  // brought back by the advanced scan
  QDateTime start, end;    // appointments with a time of day (not all-day events)
};

enum class Fits { Every, Calendar, Contact };

// The save types in the save dialogs' order, with the items each fits.
struct SaveType {
  std::uint32_t index;
  const char* name;
  Fits fits;
};
constexpr SaveType kSaveTypes[] = {
    {0, "msg-unicode", Fits::Every}, {1, "msg", Fits::Every},       {2, "eml", Fits::Every},
    {3, "rtf", Fits::Every},         {4, "ics", Fits::Calendar},    {5, "vcs", Fits::Calendar},
    {6, "vcf", Fits::Contact},       {7, "html", Fits::Every},
};

// Headers and readers hold no control characters; white space is compared folded.
QString Simplified(QString text) {
  text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != '\n' && c != '\t' && c != '\r'; });
  return text.simplified();
}

bool IsClass(const QString& messageClass, const char* prefix) {
  const QString p = QString::fromLatin1(prefix);
  return messageClass.compare(p, Qt::CaseInsensitive) == 0 || messageClass.startsWith(p + '.', Qt::CaseInsensitive);
}

bool Fit(Fits fits, const QString& messageClass) {
  switch (fits) {
    case Fits::Every: return true;
    case Fits::Calendar:
      return IsClass(messageClass, "IPM.Appointment") || IsClass(messageClass, "IPM.Schedule.Meeting") ||
             IsClass(messageClass, "IPM.Task");
    case Fits::Contact: return IsClass(messageClass, "IPM.Contact");
  }
  return false;
}

QString SmtpOf(const CQMPropertyBag& props, std::initializer_list<std::uint32_t> ids) {
  for (std::uint32_t id : ids) {
    const QString address = props.GetString(id).trimmed();
    if (address.contains('@') && !address.contains('/')) return address;
  }
  return QString();
}

// A numeric named property's value, by its set and id, as the engine maps it; null when absent.
const CQMPropertyData* NamedValue(const CQMPropertyBag& props, const QUuid& set, std::uint32_t lid) {
  if (const CQMNamedPropertyList* named = props.GetNamedProperties())
    for (const CQMNamedProperty* p : *named)
      if (p && p->m_pValue && p->m_nId == lid && p->m_strName.isEmpty() && QUuid(p->m_strGuid) == set) return p->m_pValue;
  return nullptr;
}

QString NamedString(const CQMPropertyBag& props, const QUuid& set, std::uint32_t lid) {
  const CQMPropertyData* value = NamedValue(props, set, lid);
  return value ? value->GetString() : QString();
}

QDateTime NamedTime(const CQMPropertyBag& props, const QUuid& set, std::uint32_t lid) {
  const CQMPropertyData* value = NamedValue(props, set, lid);
  std::uint64_t fileTime = 0;
  if (!value || !value->ReadFileTime(fileTime) || fileTime == 0) return QDateTime();
  return QDateTime::fromMSecsSinceEpoch(qint64(fileTime / 10000) - 11644473600000LL, QTimeZone::utc());
}

QByteArray Sha256(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The item's record as the engine gives it, its attachments written below attachmentFolder.
bool ReadSource(const MessageCollector::Item& header, const QString& label, const QString& attachmentFolder, Source* s) {
  CQMMessageInfo info;
  Engine().GetPSTMessageInformation(header.locator3, header.locator1, header.locator2, &info, header.marked ? 1 : 0);
  Engine().MapPSTNamedProperty(&info);
  const CQMPropertyBag* props = info.GetProperties();
  if (!props) {
    Engine().RelesePSTData(&info);
    return false;
  }
  s->label = label;
  s->messageClass = props->GetString(0x001A);
  s->subject = Simplified(props->GetString(0x0037));
  s->senderName = props->GetString(0x0C1A);
  s->senderAddress = SmtpOf(*props, {0x5D01, 0x0C1F, 0x5D02, 0x0065});
  s->authorAddress = SmtpOf(*props, {0x5D02, 0x0065});
  s->authorName = props->GetString(0x0042);
  s->senderIsSmtp = !SmtpOf(*props, {0x0C1F}).isEmpty();
  s->transportHeaders = !props->GetString(0x007D).isEmpty();
  s->body = Simplified(props->GetString(0x1000));
  s->ownRtf = props->FindProperty(0x1009) != nullptr;
  s->ownHtml = props->FindProperty(0x1013) != nullptr;
  s->displayName = props->GetString(0x3001);
  s->company = props->GetString(0x3A16);
  s->title = props->GetString(0x3A17);
  const QUuid addressSet(QStringLiteral("{00062004-0000-0000-C000-000000000046}"));
  const QUuid appointmentSet(QStringLiteral("{00062002-0000-0000-C000-000000000046}"));
  const CQMPropertyData* allDay = NamedValue(*props, appointmentSet, 0x8215);
  if (!(allDay && allDay->GetBool())) {
    s->start = NamedTime(*props, appointmentSet, 0x820D);
    s->end = NamedTime(*props, appointmentSet, 0x820E);
  }
  for (std::uint32_t lid : {0x8083u, 0x8093u, 0x80A3u}) {  // e-mail 1, 2 and 3
    const QString address = NamedString(*props, addressSet, lid).trimmed();
    if (address.contains('@')) s->emails << address;
  }
  if (const CQMRecipientList* recipients = info.GetRecipients()) {
    for (int i = 0; i < recipients->GetCount(); ++i) {
      const CQMPropertyBag* r = recipients->GetAt(i)->m_pProps;
      const QString address = r ? SmtpOf(*r, {0x39FE, 0x3003}) : QString();
      if (address.isEmpty()) continue;
      const std::uint32_t type = r->GetULong(0x0C15) & 0x0F;
      if (r->GetULong(0x5FFD) & 0x02) s->organizers << address;
      s->people.insert(address.toLower(), {r->GetString(0x3001), type, r->GetULong(0x5FFF)});
      if (type == 2) s->cc << address;
      else if (type == 3) s->bcc << address;
      else s->to << address;
    }
  }
  QDir().mkpath(attachmentFolder);
  if (CQMAttachmentList* attachments = info.GetAttachments()) {
    for (int i = 0; i < attachments->GetCount(); ++i) {
      CQMAttachmentInfo* a = attachments->GetAt(i);
      const QString file = Engine().SavePSTAttachment(attachmentFolder, a);
      if (file.isEmpty() || !QFileInfo(file).isFile()) continue;
      const CQMPropertyBag* attachmentProps = a->GetProperties();
      if (s->photo.isEmpty() && !a->IsEmbeddedMessage() && attachmentProps &&
          attachmentProps->FindProperty(0x7FFF) && attachmentProps->FindProperty(0x7FFF)->GetBool())
        s->photo = Sha256(ReadFile(file));
      // An appointment keeps each changed occurrence in an embedded message marked as an exception
      // (attachment flag 0x2) or hidden: part of its recurrence, no attachment of the user's.
      const bool exception = a->IsEmbeddedMessage() && attachmentProps &&
                             ((attachmentProps->GetULong(0x7FFD) & 0x2) ||
                              (IsClass(s->messageClass, "IPM.Appointment") && (attachmentProps->GetULong(0x7FFE) & 0xFF)));
      if (exception) ++s->exceptions;
      else if (a->IsEmbeddedMessage()) ++s->embedded;
      else if (!a->GetFileName().isEmpty()) s->files.insert(a->GetFileName(), Sha256(ReadFile(file)));
    }
  }
  Engine().RelesePSTData(&info);
  return true;
}

// A text read from an 8-bit file: a character outside ASCII may come back as '?'.
bool SameAs8Bit(const QString& read, const QString& expected) {
  if (read.size() != expected.size()) return false;
  for (qsizetype i = 0; i < read.size(); ++i)
    if (read[i] != expected[i] && !(expected[i].unicode() > 0x7F && read[i] == '?')) return false;
  return true;
}

QStringList Strings(const QJsonValue& array) {
  QStringList out;
  for (const QJsonValue& v : array.toArray()) out << v.toString().toLower();
  return out;
}

// A MIME summary (EML, or an MSG file as msgconvert turns it into MIME) against the record.
void ExpectMessage(const QJsonObject& m, const Source& s, bool eightBit, bool fromMsgconvert) {
  const QString subject = Simplified(m["subject"].toString());
  EXPECT_TRUE(eightBit ? SameAs8Bit(subject, s.subject) : subject == s.subject) << subject.toStdString();
  // msgconvert shows the sender's own address, a directory name for an Exchange sender; an item
  // with its original headers keeps their From, the author a mail sent on behalf of names.
  const QString from = m["from"].toString();
  if (!s.senderAddress.isEmpty() && (!fromMsgconvert || s.senderIsSmtp)) {
    // Our own files name the author in From; msgconvert does where the item has its headers.
    const bool author = (!fromMsgconvert || s.transportHeaders) && !s.authorAddress.isEmpty() &&
                        from.contains(s.authorAddress, Qt::CaseInsensitive);
    EXPECT_TRUE(author || from.contains(s.senderAddress, Qt::CaseInsensitive)) << from.toStdString();
  }
  if (!fromMsgconvert && !s.senderName.isEmpty()) {
    EXPECT_TRUE(Simplified(from).contains(Simplified(s.senderName)) ||
                (!s.authorName.isEmpty() && Simplified(from).contains(Simplified(s.authorName))))
        << from.toStdString();
  }
  // msgconvert takes the recipients from the original transport headers when the item has them,
  // else it shows every recipient's own address as it is (quoted, a directory name or none).
  if (!(fromMsgconvert && s.transportHeaders)) {
    for (const auto& [header, expected] : {std::pair{"to_addresses", s.to}, std::pair{"cc_addresses", s.cc}}) {
      QStringList read = Strings(m[header]), want = expected;
      for (QString& a : want) a = a.toLower();
      if (fromMsgconvert) {
        for (QString& a : read) a.remove('\'').remove('"');
        for (const QString& a : want) EXPECT_TRUE(read.contains(a)) << header << " " << a.toStdString() << " in " << read.join(", ").toStdString();
        continue;
      }
      // A recipient the item names without an SMTP address stands beside the reserved unknown one.
      read.removeAll(QStringLiteral("unknown@unknown.invalid"));
      read.sort(), want.sort();
      EXPECT_EQ(read.join(", ").toStdString(), want.join(", ").toStdString()) << header;
    }
  }
  if (!s.body.isEmpty()) {
    bool found = false;
    QStringList texts;
    for (const QJsonValue& text : m["texts"].toArray()) {
      texts << Simplified(text.toString()).left(80);
      const QString read = Simplified(text.toString());
      // msgconvert encodes an 8-bit body it was told is UTF-8 a second time.
      const QString undone = eightBit && read == QString::fromLatin1(read.toLatin1()) ? QString::fromUtf8(read.toLatin1()) : read;
      found = found || (eightBit ? SameAs8Bit(read, s.body) || SameAs8Bit(undone, s.body) : read == s.body);
    }
    EXPECT_TRUE(found) << "body " << s.body.left(80).toStdString() << " not among " << texts.join(" | ").toStdString();
  }
  QMultiMap<QString, QByteArray> files;
  for (const QJsonValue& part : m["parts"].toArray())
    if (!part["filename"].toString().isEmpty()) files.insert(part["filename"].toString(), part["sha256"].toString().toLatin1());
  for (auto file = s.files.begin(); file != s.files.end(); ++file)
    EXPECT_TRUE(files.values(file.key()).contains(file.value())) << "attachment " << file.key().toStdString();
  // A message file keeps the appointment whole, its changed occurrences too; a mail shows only
  // the user's own messages.
  EXPECT_EQ(m["embedded"].toArray().size(), s.embedded + (fromMsgconvert ? s.exceptions : 0));
}

// A meeting's organizer address as the calendar writers take it: the sender, else the
// recipient flagged as the organizer; lower case.
// The organizer is the author a meeting was sent for where the item has one, else the sender.
QString OrganizerOf(const Source& s) {
  const QString person = s.authorAddress.isEmpty() ? s.senderAddress : s.authorAddress;
  return (person.isEmpty() ? s.organizers.value(0) : person).toLower();
}

// The recipients' addresses other than the organizer's, lower case and sorted.
QStringList AttendeesOf(const Source& s) {
  QStringList want = s.to + s.cc + s.bcc;
  for (const QString& a : s.organizers) want.removeOne(a);
  for (QString& a : want) a = a.toLower();
  want.sort();
  return want;
}

// An attendee's role by recipient type (To, Cc, Bcc) and response by tracking status (none,
// organized, tentative, accepted, declined, not responded), as each calendar format words them.
using Words = std::array<const char*, 6>;
constexpr Words kICalendarRoles{"REQ-PARTICIPANT", "REQ-PARTICIPANT", "OPT-PARTICIPANT", "NON-PARTICIPANT"};
constexpr Words kVCalendarRoles{"REQUIRE", "REQUIRE", "REQUEST", "FYI"};
constexpr Words kICalendarResponses{"NEEDS-ACTION", "NEEDS-ACTION", "TENTATIVE", "ACCEPTED", "DECLINED", "NEEDS-ACTION"};
constexpr Words kVCalendarResponses{"NEEDS ACTION", "NEEDS ACTION", "TENTATIVE", "ACCEPTED", "DECLINED", "NEEDS ACTION"};

struct Attendance {
  QString name, role, response;
};
Attendance AttendanceOf(const Source& s, const QString& address, const Words& roles, const Words& responses) {
  const Source::Person person = s.people.value(address);
  return {person.name, QString::fromLatin1(roles[person.type <= 3 ? person.type : 1]),
          QString::fromLatin1(responses[person.response <= 5 ? person.response : 0])};
}

// The address of "Name <address>" or of a bare address; lower case, empty when there is none.
QString AddressIn(const QString& value) {
  const qsizetype open = value.lastIndexOf('<');
  const QString address = (open >= 0 && value.endsWith('>') ? value.mid(open + 1).chopped(1) : value).trimmed();
  return address.contains('@') ? address.toLower() : QString();
}

namespace pstwriter = pelinor::pst;

pstwriter::PstRecipient Recipient(const QString& name, const QString& address, std::int32_t type, std::int32_t flags,
                            std::int32_t response) {
  pstwriter::PstRecipient r;
  r.properties.Set(0x3001, pstwriter::PropertyValue::String(name));
  r.properties.Set(0x3002, pstwriter::PropertyValue::String("SMTP"));
  r.properties.Set(0x3003, pstwriter::PropertyValue::String(address));
  r.properties.Set(0x39FE, pstwriter::PropertyValue::String(address));
  r.properties.Set(0x0C15, pstwriter::PropertyValue::Int32(type));
  r.properties.Set(0x5FFD, pstwriter::PropertyValue::Int32(flags));
  r.properties.Set(0x5FFF, pstwriter::PropertyValue::Int32(response));
  return r;
}

// What the sample files lack: a contact with three e-mail addresses and a photo of real size,
// and a meeting whose people have commas in their names, every role and several responses.
bool WriteContactAndMeeting(const QString& path, QString* error) {
  const QUuid address(QStringLiteral("{00062004-0000-0000-C000-000000000046}"));
  const QUuid appointment(QStringLiteral("{00062002-0000-0000-C000-000000000046}"));
  pstwriter::PstWriter writer;
  if (!writer.Create(path, "Contacts and meetings", QString(), error)) return false;
  writer.SetSyncOnFlush(false);
  const std::uint32_t contacts = writer.GetOrCreateFolderPath({"Contacts"}, {"IPF.Contact"}, error);
  const std::uint32_t calendar = writer.GetOrCreateFolderPath({"Calendar"}, {"IPF.Appointment"}, error);
  if (!contacts || !calendar) return false;

  pstwriter::PstMessage contact;
  contact.properties.Set(0x001A, pstwriter::PropertyValue::String("IPM.Contact"));
  contact.properties.Set(0x0037, pstwriter::PropertyValue::String("Müller, Jörg"));
  contact.properties.Set(0x3001, pstwriter::PropertyValue::String("Müller, Jörg"));
  contact.properties.Set(0x3A06, pstwriter::PropertyValue::String("Jörg"));
  contact.properties.Set(0x3A11, pstwriter::PropertyValue::String("Müller"));
  contact.properties.Set(0x1000, pstwriter::PropertyValue::String("Met at the fair; likes tea, not coffee"));
  const char* emails[] = {"joerg@example.ch", "jm@home.example", "j.mueller@example.org"};
  for (int i = 0; i < 3; ++i)
    contact.properties.SetNamed(pstwriter::NamedPropertyKey::ById(address, 0x8083 + 0x10 * i), pstwriter::PropertyValue::String(emails[i]));
  pstwriter::PstAttachment photo;
  photo.properties.Set(0x3705, pstwriter::PropertyValue::Int32(1));
  photo.properties.Set(0x3707, pstwriter::PropertyValue::String("ContactPicture.jpg"));
  photo.properties.Set(0x7FFF, pstwriter::PropertyValue::Boolean(true));
  photo.data = QByteArray("\xFF\xD8\xFF\xE0", 4);
  for (int i = 0; i < 6000; ++i) photo.data += char(i * 7 % 256);
  contact.attachments.push_back(photo);

  pstwriter::PstMessage meeting;
  meeting.properties.Set(0x001A, pstwriter::PropertyValue::String("IPM.Appointment"));
  meeting.properties.Set(0x0037, pstwriter::PropertyValue::String("Planning, Q2"));
  meeting.properties.Set(0x1000, pstwriter::PropertyValue::String("Agenda: budget, staff"));
  meeting.properties.Set(0x0C1A, pstwriter::PropertyValue::String("Sender, Zoë"));
  meeting.properties.Set(0x0C1E, pstwriter::PropertyValue::String("SMTP"));
  meeting.properties.Set(0x0C1F, pstwriter::PropertyValue::String("zoe@example.org"));
  const QDateTime start(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc());
  meeting.properties.SetNamed(pstwriter::NamedPropertyKey::ById(appointment, 0x820D), pstwriter::PropertyValue::Time(start));
  meeting.properties.SetNamed(pstwriter::NamedPropertyKey::ById(appointment, 0x820E), pstwriter::PropertyValue::Time(start.addSecs(3600)));
  meeting.recipients = {Recipient("Sender, Zoë", "zoe@example.org", 1, 0x03, 1), Recipient("Builder, Bob", "bob@example.org", 1, 0x01, 3),
                        Recipient("Åström, Carol", "carol@example.org", 2, 0x01, 4),
                        Recipient("Room 4; Zürich", "room4@example.org", 3, 0x01, 2)};
  return writer.AppendMessage(contacts, contact, error) && writer.AppendMessage(calendar, meeting, error) && writer.Close(error);
}

// The text of a saved RTF or HTML file.
QString DocumentText(const QString& path, bool rtf) {
  const QByteArray bytes = ReadFile(path);
  return Simplified(mapi::HtmlToText(rtf ? mapi::RtfToHtml(bytes, 1252) : QString::fromUtf8(bytes)));
}

class ItemFormatsSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    QString error;
    ASSERT_EQ(m_mail.OpenPSTSession(error), 1) << error.toStdString();
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);  // embedded messages save as .msg
    m_out.setAutoRemove(qEnvironmentVariableIsEmpty("PELINOR_KEEP_SANDBOX"));
  }
  void TearDown() override { CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr); }

  CMailLibrary m_mail{QCoreApplication::applicationDirPath() + "/mailbridge.so"};
  CMailItemFileSaver m_saver{m_mail};
  QTemporaryDir m_out;
};

TEST_F(ItemFormatsSweepTest, EveryMessageSavesInEveryFittingTypeAndReadsBack) {
  CListRowSaver saver(&Engine(), &m_mail);
  QString written;
  ASSERT_TRUE(WriteContactAndMeeting(m_out.filePath("contacts-and-meetings.pst"), &written)) << written.toStdString();
  // Every item's record, and the written files of each type with their items: one folder per
  // type, so that each reader runs once over all of them.
  std::vector<Source> sources;
  std::map<std::string, std::vector<std::pair<QString, size_t>>> saved;
  const QStringList pstFiles = AllSampleFiles() << m_out.filePath("contacts-and-meetings.pst");
  for (const QString& pst : pstFiles) {
    // The advanced scan adds the deleted items it brings back (marked) to the normal ones.
    if (Engine().OpenPSTFile(pst, QString(), 1) != 1) continue;
    FolderTree tree;
    const HTREEITEM pstItem = tree.AddPst(pst);
    Engine().SetPSTParentGUI(HWND(), HWND());
    Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
    const auto folders = tree.FolderPaths(pstItem);
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
      for (const MessageCollector::Item& header : ListFolder(folder.value())) {
        const QString name = QString::number(sources.size());
        Source source;
        if (!ReadSource(header, QFileInfo(pst).fileName() + ":" + folder.key() + (header.marked ? " [recovered] " : " ") + header.subject,
                        m_out.filePath("attachments/" + name), &source))
          continue;
        source.recovered = header.marked;
        sources.push_back(source);
        SCOPED_TRACE(source.label.toStdString() + " (" + source.messageClass.toStdString() + ")");
        ST_SAVE_ROW row;
        row.m_item.m_nLocator1 = header.locator1;
        row.m_item.m_nLocator2 = static_cast<std::int32_t>(header.locator2);
        row.m_item.m_nLocator3 = header.locator3;
        row.m_item.m_nMarker = header.marked ? 1 : 0;
        row.m_item.m_strSubject = name;  // the file name; the subject's cleaning is the save job's concern
        row.m_strPstPath = pst;
        row.m_bHasFolderPath = true;
        for (const SaveType& type : kSaveTypes) {
          QString extension;
          const int format = Engine().GetPSTItemTypeFlag(type.index, &extension);
          ListSaveSettings settings;
          settings.m_strWorkFolder = m_out.filePath(type.name);
          settings.m_bByFolderName = false;
          QDir().mkpath(settings.m_strWorkFolder);
          QString error;
          const bool written = saver.SaveItem(row, settings, format, extension, &error);
          const QString path = settings.m_strWorkFolder + '/' + name + extension;
          if (Fit(type.fits, source.messageClass)) {
            EXPECT_TRUE(written) << type.name << ": " << error.toStdString();
            if (written) saved[type.name].push_back({path, sources.size() - 1});
          } else {
            EXPECT_FALSE(written) << type.name;
            EXPECT_TRUE(error.contains("cannot be saved as")) << type.name << ": " << error.toStdString();
          }
          EXPECT_EQ(QFileInfo::exists(path), written) << type.name;
        }
      }
    }
    Engine().ClosePSTFile(pst);
  }
  ASSERT_FALSE(sources.empty());
  const auto count = [&](auto test) { return std::count_if(sources.begin(), sources.end(), test); };
  const auto recovered = count([](const Source& s) { return s.recovered; });
  EXPECT_GT(recovered, 0) << "the advanced scan brought back no item";
  EXPECT_GT(count([](const Source& s) { return !s.photo.isEmpty(); }), 0) << "no contact photo to compare";

  // Reads back each type's files with one run of its reader.
  int files = 0;
  for (const auto& [type, list] : saved) {
    QStringList paths;
    for (const auto& entry : list) paths << entry.first;
    files += int(paths.size());
    QString error;
    QList<QJsonObject> summaries;
    if (type == "eml") summaries = pelinor::test::SummarizeMimeFiles(paths, &error);
    else if (type == "msg" || type == "msg-unicode") summaries = pelinor::test::SummarizeMsgFiles(paths, &error);
    else if (type == "vcs" || type == "vcf") summaries = pelinor::test::SummarizeVObjectFiles(paths, &error);
    else if (type == "ics")
      for (const QString& path : paths) summaries << pelinor::test::SummarizeICalendar(path, &error);
    const bool documents = type == "rtf" || type == "html";
    ASSERT_TRUE(documents || summaries.size() == paths.size()) << type << ": " << error.toStdString();
    for (qsizetype i = 0; i < paths.size(); ++i) {
      const Source& s = sources[list[size_t(i)].second];
      SCOPED_TRACE(type + " " + s.label.toStdString() + " (" + s.messageClass.toStdString() + ") " + paths[i].toStdString());
      if (type == "eml" || type == "msg" || type == "msg-unicode") {
        ExpectMessage(summaries[i], s, type == "msg", type != "eml");
      } else if (type == "ics") {
        const QJsonObject& c = summaries[i];
        ASSERT_FALSE(c.isEmpty()) << error.toStdString();
        EXPECT_EQ(c["kind"].toString(), IsClass(s.messageClass, "IPM.Task") ? "VTODO" : "VEVENT");
        EXPECT_EQ(Simplified(c["summary"].toString()), s.subject);
        // Without a text body the description is the HTML or RTF body's text.
        if (!s.body.isEmpty()) {
          EXPECT_EQ(Simplified(c["description"].toString()).toStdString(), s.body.toStdString());
        }
        if (c["kind"] == "VEVENT") {
          for (const auto& [name, when] : {std::pair{"dtstart", s.start}, std::pair{"dtend", s.end}})
            if (when.isValid()) EXPECT_EQ(c[name].toString(), when.toString("yyyyMMdd'T'HHmmss'Z'")) << name;
          if (!OrganizerOf(s).isEmpty()) {
            EXPECT_EQ(c["organizer"].toString().toLower(), "mailto:" + OrganizerOf(s));
          }
          QStringList attendees;
          for (const QJsonValue& a : c["attendees"].toArray()) {
            if (!a["value"].toString().startsWith("mailto:")) continue;
            attendees << a["value"].toString().mid(7).toLower();
            const Attendance want = AttendanceOf(s, attendees.last(), kICalendarRoles, kICalendarResponses);
            EXPECT_EQ(a["cn"].toString().toStdString(), want.name.toStdString());
            EXPECT_EQ(a["role"].toString(), want.role) << attendees.last().toStdString();
            EXPECT_EQ(a["partstat"].toString(), want.response) << attendees.last().toStdString();
          }
          attendees.sort();
          EXPECT_EQ(attendees.join(", ").toStdString(), AttendeesOf(s).join(", ").toStdString());
        }
      } else if (type == "vcs") {
        const QJsonObject& v = summaries[i];
        ASSERT_FALSE(v.contains("error")) << v["error"].toString().toStdString();
        // The series, then each changed occurrence as an event of its own.
        ASSERT_EQ(v["items"].toArray().size(), 1 + s.exceptions);
        const QJsonObject item = v["items"].toArray()[0].toObject();
        EXPECT_EQ(item["kind"].toString(), IsClass(s.messageClass, "IPM.Task") ? "vtodo" : "vevent");
        EXPECT_EQ(Simplified(item["summary"].toString()), s.subject);
        if (!s.body.isEmpty()) {
          EXPECT_EQ(Simplified(item["description"].toString()).toStdString(), s.body.toStdString());
        }
        if (item["kind"] == "vevent") {
          for (const auto& [name, when] : {std::pair{"dtstart", s.start}, std::pair{"dtend", s.end}})
            if (when.isValid()) EXPECT_EQ(item[QString::fromLatin1(name) + QStringLiteral("_utc")].toString(), when.toString("yyyy-MM-dd HH:mm:ss+00:00")) << name;
          // vCalendar 1.0 writes each person as "Name <address>", the organizer with its role.
          QStringList attendees, organizers;
          for (const QJsonValue& a : item["attendees"].toArray()) {
            const QString address = AddressIn(a["value"].toString());
            if (address.isEmpty()) continue;
            if (a["params"]["ROLE"].toString() == "ORGANIZER") {
              organizers << address;
              continue;
            }
            attendees << address;
            const Attendance want = AttendanceOf(s, address, kVCalendarRoles, kVCalendarResponses);
            EXPECT_EQ(a["value"].toString().toLower().toStdString(),
                      (want.name.isEmpty() ? address : want.name + " <" + address + ">").toLower().toStdString());
            EXPECT_EQ(a["params"]["EXPECT"].toString(), want.role) << address.toStdString();
            EXPECT_EQ(a["params"]["STATUS"].toString(), want.response) << address.toStdString();
          }
          attendees.sort();
          EXPECT_EQ(attendees.join(", ").toStdString(), AttendeesOf(s).join(", ").toStdString());
          if (!OrganizerOf(s).isEmpty()) {
            EXPECT_EQ(organizers, QStringList{OrganizerOf(s)});
          }
        }
      } else if (type == "vcf") {
        const QJsonObject& v = summaries[i];
        ASSERT_FALSE(v.contains("error")) << v["error"].toString().toStdString();
        EXPECT_EQ(v["version"].toString(), "3.0");
        EXPECT_EQ(v["fn"].toString(), s.displayName.isEmpty() ? v["fn"].toString() : s.displayName);
        EXPECT_FALSE(v["fn"].toString().isEmpty());
        if (!s.company.isEmpty()) {
          EXPECT_EQ(v["org"].toArray().first().toString(), s.company);
        }
        EXPECT_EQ(v["title"].toString(), s.title);
        EXPECT_EQ(Simplified(v["note"].toString()), s.body);
        EXPECT_EQ(Strings(v["emails"]).join(", ").toStdString(), s.emails.join(", ").toLower().toStdString());
        EXPECT_EQ(v["photo_sha256"].toString().toLatin1(), s.photo);
      } else {
        const bool rtf = type == "rtf";
        EXPECT_TRUE(ReadFile(paths[i]).startsWith(rtf ? "{\\rtf" : "<")) << type;
        const QString text = DocumentText(paths[i], rtf);
        // A document made by us carries the header block; the item's own RTF is saved as it is.
        if (!(rtf && s.ownRtf) && !s.subject.isEmpty()) {
          EXPECT_TRUE(text.contains("Subject: " + s.subject)) << text.left(200).toStdString();
        }
        // The item's own HTML may word its text otherwise than its text body (links, quotes).
        const QString bodyStart = s.body.left(40);
        if (!bodyStart.isEmpty() && !(!rtf && s.ownHtml)) {
          EXPECT_TRUE(text.contains(bodyStart)) << bodyStart.toStdString() << " in " << text.left(300).toStdString();
        }
      }
    }
  }
  std::cout << sources.size() << " items (" << recovered << " recovered), " << files << " files read back; "
            << count([](const Source& s) { return !s.emails.isEmpty(); }) << " contacts with e-mail addresses, "
            << count([](const Source& s) { return !s.photo.isEmpty(); }) << " with a photo, "
            << count([](const Source& s) { return Fit(Fits::Calendar, s.messageClass) && !AttendeesOf(s).isEmpty(); })
            << " calendar items with attendees\n";
}

}  // namespace
