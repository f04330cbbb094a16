#pragma once
// What the save-as writers read from a mail item: its kind, people, dates, bodies, named
// properties and attachment names, and an all-or-nothing file write.

#include "companions/mapi/objects/MapiMessage.h"
#include "util/MailAddress.h"

#include <QDateTime>
#include <QTimeZone>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace mapi {

// Property sets of the named properties the writers read.
QUuid PsetidAppointment();  // {00062002-0000-0000-C000-000000000046}
QUuid PsetidTask();         // {00062003-0000-0000-C000-000000000046}
QUuid PsetidAddress();      // {00062004-0000-0000-C000-000000000046}
QUuid PsetidCommon();       // {00062008-0000-0000-C000-000000000046}
QUuid PsetidMeeting();      // {6ED8DA90-450B-101B-98DA-00AA003F1305}

enum class ItemKind { Mail, Appointment, MeetingRequest, Task, Contact, DistList, Other };

// The kind by message class ("IPM.Appointment", "IPM.Schedule.Meeting.*", "IPM.Task",
// "IPM.Contact", "IPM.DistList"); everything else that starts with "IPM" is a mail.
ItemKind KindOf(const MapiMessage& msg);
bool IsCalendarKind(ItemKind kind);  // appointments, meeting requests and tasks

struct Mailbox {
  QString name;
  QString address;  // SMTP address, empty when the item holds none
  bool IsEmpty() const { return name.isEmpty() && address.isEmpty(); }
};

const MapiValue* FindNamed(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid);
QString NamedText(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid);
std::int32_t NamedLong(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid, std::int32_t fallback = 0);
bool NamedBool(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid);
// A FILETIME value as UTC; invalid when absent, too short, zero or past the year 9999.
QDateTime FileTimeOf(const MapiValue* value);
QDateTime FileTime(const MapiPropertySet& props, std::uint16_t id);
QDateTime NamedFileTime(const MapiPropertySet& props, const QUuid& set, std::uint32_t lid);
// The time, or none where it holds the value Outlook writes for a date left empty: 4500-08-31
// 23:59 (its last date) or later, as 1 January 4501 for a task. Zero (1601) is none already.
QDateTime UnlessNoDate(const QDateTime& when);

// The program's rule for a mail address (util/MailAddress.h).
using ::IsMailAddress;
// The address when it is an SMTP one: its type is "SMTP", or it has no type and holds an "@". An
// Exchange ("EX") or other address is none, whatever it holds.
QString SmtpFormOf(const QString& addressType, const QString& address);
// The SMTP address of props: smtpId's value, else addressId's by SmtpFormOf with the address type
// MAPI keeps in the property just before the address (PR_ADDRTYPE before PR_EMAIL_ADDRESS, and so
// for the sender and the one sent for).
QString SmtpAddressOf(const MapiPropertySet& props, std::uint16_t smtpId, std::uint16_t addressId);
// Who the item is from (From): the person it was sent for, else its sender; one person's name and
// address are taken from either set of properties.
Mailbox SenderOf(const MapiMessage& msg);
// Who sent the item for the one in From (Sender); empty when that is the same person.
Mailbox ActingSenderOf(const MapiMessage& msg);
// Where replies go (Reply-To): the one-off entries of PR_REPLY_RECIPIENT_ENTRIES, by name from
// PR_REPLY_RECIPIENT_NAMES for the others; only those with a mail address, for a reply to a made-up
// address would reach no one.
QList<Mailbox> ReplyToOf(const MapiMessage& msg);
// The recipients of one type (MAPI_TO, MAPI_CC, MAPI_BCC).
QList<Mailbox> RecipientsOf(const MapiMessage& msg, std::int32_t type);
// The submit time, else the delivery time, else the creation time.
QDateTime SentTimeOf(const MapiMessage& msg);
// The whole seconds since 1970 a clock shows at when: rounded down, before 1970 as after
// (QDateTime::toSecsSinceEpoch rounds towards 1970).
qint64 ClockSecondsSinceEpoch(const QDateTime& when);

// Bodies: the text body; the HTML body as text (empty when there is none); the decompressed RTF
// body (empty when there is none or it is damaged).
QString TextBodyOf(const MapiMessage& msg);
QString HtmlBodyOf(const MapiMessage& msg);
QByteArray RtfBodyOf(const MapiMessage& msg);
// The text body, else the HTML or RTF body reduced to text.
QString BestTextOf(const MapiMessage& msg);
// The visible text of an HTML document: tags, scripts and styles dropped, entities decoded.
QString HtmlToText(const QString& html);
QString EscapeHtml(const QString& text);

// "From", "Sent", "To", "Cc" and "Subject" with their values, in that order, those with a value,
// then the item's own fields (ItemFieldsOf); each value on one line.
QList<std::pair<QString, QString>> HeaderBlockOf(const MapiMessage& msg);
QString MailboxText(const Mailbox& box);

// The attachment's long file name, else its short one, else its display name.
QString AttachmentNameOf(const MapiAttachment& attachment);
// Whether an attachment of owner is one of the user's own (util/UserAttachment.h); mail files
// show only these.
bool IsUserAttachment(const MapiAttachment& attachment, const MapiMessage& owner);
// How many of msg's own attachments a file of it leaves out: all but those kept says it holds.
int UserAttachmentsLeftOut(const MapiMessage& msg, const std::function<bool(const MapiAttachment&)>& kept = {});
// The content id without angle brackets.
QString ContentIdOf(const MapiAttachment& attachment);
// Whether html references contentId as a whole "cid:" reference (the id as written or
// percent-encoded, letter case aside), ended by a quote, parenthesis, blank, ">" or the text's
// end: "cid:colors" is no reference to "colors" where the page says "cid:colors-top".
bool ReferencesContentId(const QString& html, const QString& contentId);

// Writes bytes to path through a temporary file that replaces path only once all is written:
// a failure leaves no partial file. A path that is a hidden temporary name already (".<id>.part",
// which its caller moves into place) is created and written straight, never replacing a file.
// False with *error.
bool WriteWholeFile(const QString& path, const QByteArray& bytes, QString* error);
bool WriteWholeFile(const QString& path, const char* data, qsizetype size, QString* error);
// The text a writer gives for an item its format does not fit.
QString FormatDoesNotFit(const QString& format, const MapiMessage& msg);

}  // namespace mapi
