/*
 * Drives CItemFilter through the steps of a search and of a save or export job, using items built
 * in memory. Search calls the filter's tests in a fixed order and stops at the first failure:
 * presence and read state, then class, subject and date, then sender, then the display recipient
 * lists. It reads the recipient table only when those lists leave the answer open, and checks
 * attachments last. The Setup functions fill an ST_SEARCH_CRITERIA, and RunCases applies each one
 * to fresh criteria. The export tests fill ST_EXPORT_FILTER records and check IsFilteredOut, which
 * returns 1 for an item to drop.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "browse/search/ItemFilter.h"
#include "browse/search/ItemProperties.h"

namespace {

// Type codes stored with the text and 32-bit integer properties the helpers below add.
constexpr std::uint32_t kUnicode = 0x001F;
constexpr std::uint32_t kLong = 0x0003;

// Stores the UTF-16 text with its length in bytes, two per code unit, so "EX" goes in as 4 bytes
// with no terminator.
void AddText(CQMPropertyBag* bag, std::int32_t id, const QString& text) {
  bag->AddTagged(id, kUnicode, text.utf16(), std::uint32_t(text.size() * 2));
}

// Stores the 4 bytes of value under type kLong.
void AddLong(CQMPropertyBag* bag, std::int32_t id, std::uint32_t value) {
  bag->AddTagged(id, kLong, &value, 4);
}

struct Recipient {
  QString name;
  QString address;
  std::uint32_t type;  // 1 To, 2 Cc, 3 Bcc
  // An empty value stores neither of the two Exchange properties.
  QString exchangeAddress = {};
};

struct Attachment {
  QString fileName;
  // True stores 5 under 0x3705 instead of 1; the cases treat such an attachment as an embedded
  // item of type msg.
  bool embedded = false;
  QString displayName = {};
  std::uint32_t flags = 0;  // attachment flags: 0x2 marks a changed occurrence of a series
  // True stores 1 under 0x7FFE.
  bool hidden = false;
};

// Builds a recipient table whose first entry is null, so every search also passes over a skipped
// entry. Each recipient gets its name under 0x3001 and its type under 0x0C15. Its address goes
// under 0x39FE when non-empty. When an Exchange address is given, "EX" goes under 0x3002 and the
// address under 0x3003.
std::unique_ptr<CQMRecipientList> MakeRecipients(const std::vector<Recipient>& recipients) {
  auto list = std::make_unique<CQMRecipientList>();
  list->m_pList = new CQMRecipientPtrList;
  list->m_pList->append(nullptr);  // absent entries are skipped
  for (const Recipient& r : recipients) {
    auto* recipient = new CQMRecipient;
    recipient->m_pProps = new CQMPropertyBag;
    AddText(recipient->m_pProps, 0x3001, r.name);
    if (!r.address.isEmpty()) AddText(recipient->m_pProps, 0x39FE, r.address);
    if (!r.exchangeAddress.isEmpty()) {
      AddText(recipient->m_pProps, 0x3002, QStringLiteral("EX"));
      AddText(recipient->m_pProps, 0x3003, r.exchangeAddress);
    }
    AddLong(recipient->m_pProps, 0x0C15, r.type);
    list->m_pList->append(recipient);
  }
  return list;
}

// Builds the attachment table the same way, led by a null entry; the file name goes in
// m_strFileName rather than the bag, and 0x3001, 0x7FFD and 0x7FFE are stored only when set.
std::unique_ptr<CQMAttachmentList> MakeAttachments(const std::vector<Attachment>& attachments) {
  auto list = std::make_unique<CQMAttachmentList>();
  list->m_pList = new CQMAttachmentPtrList;
  list->m_pList->append(nullptr);
  for (const Attachment& a : attachments) {
    auto* attachment = new CQMAttachmentInfo;
    attachment->m_strFileName = a.fileName;
    attachment->m_pProps = new CQMPropertyBag;
    AddLong(attachment->m_pProps, 0x3705, a.embedded ? 5 : 1);
    if (!a.displayName.isEmpty()) AddText(attachment->m_pProps, 0x3001, a.displayName);
    if (a.flags) AddLong(attachment->m_pProps, 0x7FFD, a.flags);
    if (a.hidden) AddLong(attachment->m_pProps, 0x7FFE, 1);
    list->m_pList->append(attachment);
  }
  return list;
}

// One item as the search sees it: header texts, display lists and, where fetched, the
// recipient and attachment tables.
struct Item {
  // Defaults give a read IPM.Note mail dated March 5, 2026 at noon, with no sender, recipients or
  // attachments.
  QString messageClass = QStringLiteral("IPM.Note");
  QString subject = QStringLiteral("Quarterly figures");
  OleDateTime date = OleDateTime(2026, 3, 5, 12, 0, 0);
  QString sentRepresentingName, sentRepresentingAddress, senderName, senderAddress;
  QString displayTo, displayCc, displayBcc;
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
  // True hands the filter no attachment table at all, which differs from an empty table.
  bool noAttachmentTable = false;
  BYTE isRead = 1;
};

// Runs the tests in the order the search applies them to an item.
BYTE Search(const ST_SEARCH_CRITERIA& criteria, const Item& item) {
  CItemFilter filter;
  // Presence comes from the attachment list alone, so an appointment holding only occurrence items
  // still reaches the attachment test as attached.
  const BYTE attached = item.attachments.empty() ? 0 : 1;
  // Each step returns 0 to end the search at once, so later steps never see an item an earlier
  // step rejected.
  if (!filter.TestPresence(&criteria, attached, item.isRead)) return 0;
  if (!filter.TestClassSubjectDate(&criteria, item.messageClass, item.subject, item.date)) return 0;
  if (!filter.TestFrom(&criteria, item.sentRepresentingName, item.sentRepresentingAddress, item.senderName,
                       item.senderAddress))
    return 0;
  QStringList to, cc, bcc;
  // The display strings are split into entries first; "Bob Smith; Ann Lee" gives two.
  SplitDisplayRecipients(item.displayTo, to);
  SplitDisplayRecipients(item.displayCc, cc);
  SplitDisplayRecipients(item.displayBcc, bcc);
  // decided starts at 1 and is cleared when the lists cannot settle a criterion, for instance an
  // address sought on a list of names only.
  BYTE decided = 1;
  if (!filter.DecideOnDisplayRecipients(&criteria, to, cc, bcc, decided)) return 0;
  if (!decided) {
    // The table is built only when needed; with no recipients it still exists and holds just the
    // null entry.
    const auto table = MakeRecipients(item.recipients);
    if (!filter.TestRecipientTable(&criteria, table.get())) return 0;
  }
  const auto attachments = item.noAttachmentTable ? nullptr : MakeAttachments(item.attachments);
  // The attachment test gives the final answer; it is the only step given both the attachments and
  // the message class, which separates an appointment's occurrence items from a mail's embedded
  // ones.
  return filter.TestAttachments(&criteria, attachments.get(), item.messageClass);
}

using Setup = std::function<void(ST_SEARCH_CRITERIA&)>;

// Each of these Setups turns one criterion on, sets include (1) or exclude (0), and splits the
// semicolon text into that criterion's list.
Setup Classes(const QString& text, BYTE include) {
  return [=](ST_SEARCH_CRITERIA& c) {
    c.m_bMessageClassOn = 1;
    c.m_bMessageClassInclude = include;
    SplitAtSemicolons(text, c.m_lstMessageClass);
  };
}

Setup Subject(const QString& text, BYTE include) {
  return [=](ST_SEARCH_CRITERIA& c) {
    c.m_bSubjectOn = 1;
    c.m_bSubjectInclude = include;
    SplitAtSemicolons(text, c.m_lstSubject);
  };
}

Setup From(const QString& text, BYTE include) {
  return [=](ST_SEARCH_CRITERIA& c) {
    c.m_bFromOn = 1;
    c.m_bFromInclude = include;
    SplitAtSemicolons(text, c.m_lstFrom);
  };
}

// type must be 1, 2 or 3, selecting To, Cc or Bcc by indexing three parallel arrays.
Setup Recipients(int type, const QString& text, BYTE include) {
  return [=](ST_SEARCH_CRITERIA& c) {
    BYTE* on[] = {&c.m_bToOn, &c.m_bCcOn, &c.m_bBccOn};
    BYTE* inc[] = {&c.m_bToInclude, &c.m_bCcInclude, &c.m_bBccInclude};
    QStringList* lists[] = {&c.m_lstTo, &c.m_lstCc, &c.m_lstBcc};
    *on[type - 1] = 1;
    *inc[type - 1] = include;
    SplitAtSemicolons(text, *lists[type - 1]);
  };
}

// op is the operator code; the cases use 0 for All, 3 Equal, 4 Less Than, 5 Greater Than and 6
// Between, and only Between reads the second bound, which defaults to a default-constructed
// OleDateTime.
Setup Date(int op, const OleDateTime& from, const OleDateTime& to = OleDateTime()) {
  return [=](ST_SEARCH_CRITERIA& c) {
    c.m_bDateOn = 1;
    c.m_nDateOperator = op;
    c.m_dtFrom = from;
    c.m_dtTo = to;
  };
}

// Sets attachment mode 2, which the cases call Attachment Item; a name or type test is turned on
// only for non-empty text, so two empty strings ask only for some attachment.
Setup AttachmentItems(const QString& names, const QString& types) {
  return [=](ST_SEARCH_CRITERIA& c) {
    c.m_nAttachmentMode = 2;
    c.m_bAttachmentNameOn = names.isEmpty() ? 0 : 1;
    c.m_bAttachmentTypeOn = types.isEmpty() ? 0 : 1;
    SplitAtSemicolons(names, c.m_lstAttachmentName);
    SplitAtSemicolons(types, c.m_lstAttachmentType);
  };
}

// Attachment mode 1 means No Attachment; read status 1 keeps read items and 2 unread ones. Both
// act in TestPresence, before any other step.
Setup Modes(int attachmentMode, int readStatus) {
  return [=](ST_SEARCH_CRITERIA& c) {
    c.m_nAttachmentMode = attachmentMode;
    c.m_nReadStatus = readStatus;
  };
}

// Returns a default Item altered by change, so each case states only what differs.
template <typename F>
Item With(F change) {
  Item item;
  change(item);
  return item;
}

// Uses 2026, the year of Item's default date, so Day(3, 5) is that date's day.
OleDateTime Day(int month, int day, int hour = 0, int minute = 0) {
  return OleDateTime(2026, month, day, hour, minute, 0);
}

struct SearchCase {
  const char* name;
  Setup setup;
  Item item;
  BYTE expected;
};

// Every case starts from default-constructed criteria; a null setup tests those defaults, which
// pass every item.
void RunCases(const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    ST_SEARCH_CRITERIA criteria;
    if (c.setup) c.setup(criteria);
    EXPECT_EQ(Search(criteria, c.item), c.expected) << c.name;
  }
}

// Class entries compare as whole strings, ignoring case and surrounding blanks, and IPF.Note is
// accepted for IPM.Note. An item with no class fails both include and exclude. Subject entries
// match as contained text, and blank pieces of the split are dropped, not treated as matching
// everything.
TEST(ItemFilterSearch, MessageClassAndSubject) {
  RunCases({
      {"no criteria pass everything", nullptr, Item{}, 1},
      {"class IPF.Note matches IPM.Note", Classes("IPF.Note", 1), Item{}, 1},
      {"classes compare whole", Classes("IPM.Not", 1), Item{}, 0},
      {"class compare ignores case and blanks", Classes("ipm.note ;IPM.Contact", 1),
       With([](Item& i) { i.messageClass = " IPM.NOTE "; }), 1},
      {"exclude rejects a listed class", Classes("IPM.Contact;IPM.Note", 0), Item{}, 0},
      {"exclude passes another class", Classes("IPM.Contact", 0), Item{}, 1},
      {"no class fails include", Classes("IPM.Note", 1), With([](Item& i) { i.messageClass.clear(); }), 0},
      {"no class fails exclude too", Classes("IPM.Contact", 0), With([](Item& i) { i.messageClass.clear(); }), 0},
      {"subject contains entry", Subject("invoice", 1), With([](Item& i) { i.subject = "Re: INVOICE 42"; }), 1},
      {"subject lacks entry", Subject("invoice", 1), Item{}, 0},
      {"second entry matches", Subject("invoice;figures", 1), Item{}, 1},
      {"exclude rejects a match", Subject("invoice", 0), With([](Item& i) { i.subject = "Re: INVOICE 42"; }), 0},
      {"exclude passes an empty subject", Subject("invoice", 0), With([](Item& i) { i.subject.clear(); }), 1},
      {"include fails an empty subject", Subject("invoice", 1), With([](Item& i) { i.subject.clear(); }), 0},
      {"a trailing blank piece matches nothing extra", Subject("invoice; ", 1), Item{}, 0},
      {"a blank between pieces matches nothing extra", Subject("a; ;b", 1),
       With([](Item& i) { i.subject = "xyz"; }), 0},
      {"accented letters match either case", Subject(QString::fromUtf8("\xC3\xA9t\xC3\xA9"), 1),
       With([](Item& i) { i.subject = QString::fromUtf8("\xC3\x89T\xC3\x89"); }), 1},
      {"accented letters match themselves", Subject(QString::fromUtf8("\xC3\xA9t\xC3\xA9"), 1),
       With([](Item& i) { i.subject = QString::fromUtf8("L'\xC3\xA9T\xC3\xA9"); }), 1},
      {"class failure stops before subject", [](ST_SEARCH_CRITERIA& c) {
         // Applying two Setups to one record combines them; the class fails first, so the subject
         // that would match never decides.
         Classes("IPM.Contact", 1)(c);
         Subject("figures", 1)(c);
       }, Item{}, 0},
  });
}

// Dates compare by calendar day. Equal holds at any hour of the day, Less Than and Greater Than
// leave the day itself out, and Between keeps both end days whole. Code 9 behaves as Less Than,
// and a zero, year-1900 or missing item date passes whatever the bounds.
TEST(ItemFilterSearch, DateOperatorsCompareDays) {
  RunCases({
      {"Equal, same day later hour", Date(3, Day(3, 5)), With([](Item& i) { i.date = Day(3, 5, 23, 59); }), 1},
      {"Equal, next day", Date(3, Day(3, 5)), With([](Item& i) { i.date = Day(3, 6); }), 0},
      {"Less Than leaves the day out", Date(4, Day(3, 5)), With([](Item& i) { i.date = Day(3, 5); }), 0},
      {"Less Than, day before", Date(4, Day(3, 5)), With([](Item& i) { i.date = Day(3, 4, 23, 59); }), 1},
      {"Less Than, next day", Date(4, Day(3, 5)), With([](Item& i) { i.date = Day(3, 6); }), 0},
      {"Greater Than leaves the day out", Date(5, Day(3, 5, 12)), With([](Item& i) { i.date = Day(3, 5, 23, 59); }), 0},
      {"Greater Than, next day", Date(5, Day(3, 5)), With([](Item& i) { i.date = Day(3, 6); }), 1},
      {"Greater Than, day before", Date(5, Day(3, 5)), With([](Item& i) { i.date = Day(3, 4, 23, 59); }), 0},
      {"Between, first day", Date(6, Day(3, 1), Day(3, 3)), With([](Item& i) { i.date = Day(3, 1); }), 1},
      {"Between, last day", Date(6, Day(3, 1), Day(3, 3)), With([](Item& i) { i.date = Day(3, 3, 23, 59); }), 1},
      {"Between, day after", Date(6, Day(3, 1), Day(3, 3)), With([](Item& i) { i.date = Day(3, 4); }), 0},
      {"Between, day before", Date(6, Day(3, 1), Day(3, 3)), With([](Item& i) { i.date = Day(2, 28, 23, 59); }), 0},
      {"unknown operator acts as Less Than", Date(9, Day(3, 5)), With([](Item& i) { i.date = Day(3, 6); }), 0},
      {"operator All passes", Date(0, Day(3, 5)), With([](Item& i) { i.date = Day(9, 9); }), 1},
      {"zero date passes", Date(3, Day(3, 5)), With([](Item& i) { i.date = OleDateTime(0.0); }), 1},
      {"year 1900 passes", Date(3, Day(3, 5)), With([](Item& i) { i.date = OleDateTime(1900, 6, 1, 0, 0, 0); }), 1},
      {"missing date passes", Date(6, Day(3, 1), Day(3, 3)), With([](Item& i) { i.date = OleDateTime(); }), 1},
      {"unreadable bound admits nothing", [](ST_SEARCH_CRITERIA& c) {
         Date(6, Day(3, 1))(c);
         // Between with its upper bound marked invalid rejects even a date inside the range.
         c.m_dtTo.SetStatus(OleDateTime::invalid);
       }, With([](Item& i) { i.date = Day(3, 2); }), 0},
  });
}

TEST(ItemFilterSearch, Sender) {
  // Sender and sent-representing names and addresses are all searched, but an address starting
  // with @ is skipped, so "evil" appears only where it is never looked for.
  const Item sent = With([](Item& i) {
    i.sentRepresentingName = "Office Manager";
    i.sentRepresentingAddress = "manager@corp.example";
    i.senderName = "Eve Assistant";
    i.senderAddress = "@evil.example";
  });
  // Include passes when any searched field contains an entry; with no sender at all include fails
  // and exclude passes, and " ; " splits into blanks only, which turns the criterion off.
  RunCases({
      {"sent-representing name", From("office", 1), sent, 1},
      {"sent-representing address", From("manager@corp", 1), sent, 1},
      {"sender name", From("assistant", 1), sent, 1},
      {"an address starting with @ is never tried", From("evil", 1), sent, 0},
      {"exclude rejects a match", From("manager", 0), sent, 0},
      {"exclude passes a stranger", From("bob", 0), sent, 1},
      {"no sender fails include", From("bob", 1), Item{}, 0},
      {"no sender passes exclude", From("bob", 0), Item{}, 1},
      {"blank criterion is no criterion", From(" ; ", 0), sent, 1},
  });
  // An Exchange sender is found by its Exchange address, whole or by its last part.
  const Item exchange = With([](Item& i) {
    // An Exchange address matches whole or by its last CN= part, ignoring case; CN=RRUIZ shows
    // that another last part does not match.
    i.senderName = i.sentRepresentingName = "K. Miller";
    i.senderAddress = i.sentRepresentingAddress = "/O=ORG/OU=FIRST/CN=RECIPIENTS/CN=KMILLER";
  });
  RunCases({
      {"whole Exchange address", From("/O=ORG/OU=FIRST/CN=RECIPIENTS/CN=KMILLER", 1), exchange, 1},
      {"last part of an Exchange address", From("cn=kmiller", 1), exchange, 1},
      {"exclude rejects an Exchange address", From("CN=KMILLER", 0), exchange, 0},
      {"another Exchange name", From("CN=RRUIZ", 1), exchange, 0},
  });
}

// namesOnly shows names only, so name criteria are settled on the lists while address criteria
// fall to the recipient table, where an address counts only under the criterion's own type.
TEST(ItemFilterSearch, RecipientsOnDisplayListsAndTable) {
  const Item namesOnly = With([](Item& i) {
    i.displayTo = "Bob Smith; Ann Lee";
    i.displayCc = "Carol Jones";
    i.displayBcc = "Dave";
    i.recipients = {{"Bob Smith", "bob@x.example", 1},
                    {"Ann Lee", "ann@x.example", 1},
                    {"Carol Jones", "carol@x.example", 2},
                    {"Dave", "dave@x.example", 3}};
  });
  // Bob's address is on no display list and he is a Cc row in the table, so a To search for it
  // fails.
  const Item withAddresses = With([](Item& i) {
    i.displayTo = "alice@y.example";
    i.recipients = {{"Alice", "alice@y.example", 1}, {"Bob", "bob@x.example", 2}};
  });
  // In the last case the table holds only the null entry, so the address sought is found nowhere
  // and include fails.
  RunCases({
      {"To name on the display list", Recipients(1, "ann", 1), namesOnly, 1},
      {"To name missing", Recipients(1, "zed", 1), namesOnly, 0},
      {"Cc name", Recipients(2, "carol", 1), namesOnly, 1},
      {"Cc criterion ignores To names", Recipients(2, "bob", 1), namesOnly, 0},
      {"Bcc exclude rejects a match", Recipients(3, "dave", 0), namesOnly, 0},
      {"To address decided on the table", Recipients(1, "bob@x.example", 1), namesOnly, 1},
      {"table address of another type does not count", Recipients(1, "carol@x.example", 1), namesOnly, 0},
      {"an address off the display list is looked for in the table, by type", Recipients(1, "bob@x.example", 1),
       withAddresses, 0},
      {"exclude address decided on the table", Recipients(1, "bob@x.example", 0), namesOnly, 0},
      {"exclude address absent from the table", Recipients(1, "zed@x.example", 0), namesOnly, 1},
      {"exclude Bcc address decided on the table", Recipients(3, "dave@x.example", 0), namesOnly, 0},
      {"settled failure ends before the table", [](ST_SEARCH_CRITERIA& c) {
         // The To address leaves the lists undecided, but the Cc name is settled as missing on
         // them, so the search returns 0 before the table is read.
         Recipients(1, "bob@x.example", 1)(c);
         Recipients(2, "nobody", 1)(c);
       }, namesOnly, 0},
      {"Bcc name without a display list goes to the table", Recipients(3, "dave", 1),
       With([](Item& i) { i.recipients = {{"Dave", "dave@x.example", 3}}; }), 1},
      {"Bcc exclude without a display list goes to the table", Recipients(3, "dave", 0),
       With([](Item& i) { i.recipients = {{"Dave", "dave@x.example", 3}}; }), 0},
      {"no recipient table fails include", Recipients(1, "bob@x.example", 1),
       With([](Item& i) { i.displayTo = "Bob"; }), 0},
  });
  // A recipient named by an address on the display list does not make the list show every
  // recipient's address.
  const Item mixed = With([](Item& i) {
    // Shows one To and one Bcc recipient by address and one of each by name, plus a To recipient
    // with an Exchange address on no list. An address shown on a list does not settle other
    // recipients: their addresses are still found in the table under their own type.
    i.displayTo = "solo@ex.org; Pat Quinn";
    i.displayBcc = "hid@ex.org; Lee Park";
    i.recipients = {{"solo@ex.org", "solo@ex.org", 1},
                    {"Pat Quinn", "pat@ex.org", 1},
                    {"hid@ex.org", "hid@ex.org", 3},
                    {"Lee Park", "lee@ex.org", 3},
                    {"Rosa Ruiz", "rruiz@ex.org", 1, "/O=ORG/OU=FIRST/CN=RECIPIENTS/CN=RRUIZ"}};
  });
  RunCases({
      {"To address of a recipient shown by name", Recipients(1, "pat@ex.org", 1), mixed, 1},
      {"exclude To address of a recipient shown by name", Recipients(1, "pat@ex.org", 0), mixed, 0},
      {"Bcc address of a recipient shown by name", Recipients(3, "lee@ex.org", 1), mixed, 1},
      {"exclude Bcc address of a recipient shown by name", Recipients(3, "lee@ex.org", 0), mixed, 0},
      {"To address shown on the list", Recipients(1, "solo@ex.org", 1), mixed, 1},
      {"address of another type stays out", Recipients(1, "lee@ex.org", 1), mixed, 0},
      {"To by Exchange address beside its SMTP form", Recipients(1, "CN=RRUIZ", 1), mixed, 1},
      {"exclude To by Exchange address", Recipients(1, "cn=rruiz", 0), mixed, 0},
  });
}

TEST(ItemFilterSearch, AttachmentsAndReadState) {
  // The inner lambda captures a by reference, which is sound because With calls it before
  // returning.
  const auto attached = [](std::vector<Attachment> a) { return With([&](Item& i) { i.attachments = a; }); };
  // On an appointment, embedded items marked hidden or with flag 0x2 are not counted; the same
  // hidden embedded item on a mail still counts.
  const auto appointment = [](std::vector<Attachment> a) {
    return With([&](Item& i) {
      i.messageClass = QStringLiteral("IPM.Appointment");
      i.attachments = a;
    });
  };
  RunCases({
      {"type pdf matches report.PDF", AttachmentItems("", "pdf"), attached({{"notes.txt"}, {"report.PDF"}}), 1},
      {"a name that is all ending has that type", AttachmentItems("", "bashrc"), attached({{".bashrc"}}), 1},
      {"type of two parts", AttachmentItems("", "tar.gz"), attached({{"archive.tar.gz"}}), 1},
      {"last part of the type", AttachmentItems("", "gz"), attached({{"archive.tar.gz"}}), 1},
      {"type typed with its dot", AttachmentItems("", ".TAR.GZ"), attached({{"archive.tar.gz"}}), 1},
      {"a type is a whole ending", AttachmentItems("", "ar.gz"), attached({{"archive.tar.gz"}}), 0},
      {"a type is an ending", AttachmentItems("", "tar"), attached({{"archive.tar.gz"}}), 0},
      {"name matches the display name", AttachmentItems("Quarterly numbers", ""),
       attached({{"q3-2024.xlsx", false, "Quarterly numbers"}}), 1},
      {"the display name gives no type", AttachmentItems("", "pdf"),
       attached({{"q3-2024.xlsx", false, "numbers.pdf"}}), 0},
      {"no dot, no type", AttachmentItems("", "pdf"), attached({{"pdf"}}), 0},
      {"name matches with its extension", AttachmentItems("summary.report", ""), attached({{"Summary.REPORT"}}), 1},
      {"whole name in other case", AttachmentItems("Report Final.pdf", ""), attached({{"Report Final.PDF"}}), 1},
      {"name across the dot", AttachmentItems("final.p", ""), attached({{"Report Final.PDF"}}), 1},
      {"other extension", AttachmentItems("Report Final.doc", ""), attached({{"Report Final.PDF"}}), 0},
      {"name matches", AttachmentItems("report", ""), attached({{"Q1 Report.pdf"}}), 1},
      {"name and type on one attachment", AttachmentItems("report", "pdf"), attached({{"report.doc"}, {"x.pdf"}}), 0},
      {"name and type both match", AttachmentItems("report", "pdf"), attached({{"x.doc"}, {"report.pdf"}}), 1},
      {"embedded item is of type .msg", AttachmentItems("", "msg"), attached({{"Meeting notes", true}}), 1},
      {"embedded item name is whole", AttachmentItems("notes.eml", ""), attached({{"notes.eml", true}}), 1},
      {"attachment mode alone needs one", AttachmentItems("", ""), attached({{"a.txt"}}), 1},
      // A recurring appointment's changed occurrences are hidden embedded items, not the user's.
      {"a changed occurrence is no attachment", AttachmentItems("", ""), appointment({{"Weekly sync", true, {}, 0x2, true}}), 0},
      {"a hidden occurrence is no attachment", AttachmentItems("", "msg"), appointment({{"Weekly sync", true, {}, 0, true}}), 0},
      {"an occurrence's name finds nothing", AttachmentItems("weekly", ""), appointment({{"Weekly sync", true, {}, 0x2, true}}), 0},
      {"beside occurrences a file is found", AttachmentItems("", "pdf"),
       appointment({{"Weekly sync", true, {}, 0x2, true}, {"agenda.pdf"}}), 1},
      {"a hidden embedded item of a mail is one", AttachmentItems("", "msg"), attached({{"Forwarded", true, {}, 0, true}}), 1},
      {"no attachments fail Attachment Item", AttachmentItems("", "pdf"), Item{}, 0},
      {"no attachment table fails", AttachmentItems("", ""), With([](Item& i) {
         // Presence passes on the attachment list, but the null table then fails the attachment
         // test.
         i.attachments = {{"a.pdf"}};
         i.noAttachmentTable = true;
       }), 0},
      {"No Attachment rejects an attached item", Modes(1, 0), attached({{"a.txt"}}), 0},
      {"No Attachment passes a plain item", Modes(1, 0), Item{}, 1},
      {"Read Item rejects unread", Modes(0, 1), With([](Item& i) { i.isRead = 0; }), 0},
      {"Read Item passes read", Modes(0, 1), Item{}, 1},
      {"Unread Item rejects read", Modes(0, 2), Item{}, 0},
      {"Unread Item passes unread", Modes(0, 2), With([](Item& i) { i.isRead = 0; }), 1},
  });
}

// ApplyIncludeExclude keeps the raw result under include 1, inverts it under 0, and gives 0 for
// include 2 whatever the raw value.
TEST(ItemFilterSteps, IncludeExcludeAndTextLists) {
  const struct {
    BYTE include, raw, expected;
  } steps[] = {{1, 1, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {2, 1, 0}, {2, 0, 0}};
  for (const auto& s : steps) {
    BYTE result = s.raw;
    CItemFilter::ApplyIncludeExclude(s.include, result);
    EXPECT_EQ(result, s.expected) << int(s.include) << int(s.raw);
  }
  // An empty list matches any text, even none; a non-empty list fails on empty text.
  EXPECT_EQ(CItemFilter::MatchTextList({}, QString()), 1);
  EXPECT_EQ(CItemFilter::MatchTextList({"x"}, QString()), 0);
  // Blank-only entries are dropped, so {"  "} acts as an empty list and matches, while " Q " is
  // trimmed to Q and not found in abc.
  EXPECT_EQ(CItemFilter::MatchTextList({"  "}, QStringLiteral("abc")), 1);
  EXPECT_EQ(CItemFilter::MatchTextList({"  "," Q "}, QStringLiteral("abc")), 0);
  // Case-blind beyond A to Z, by Unicode case folding.
  const struct {
    const char* entry;
    const char* text;
    BYTE expected;
  } folds[] = {{"résumé", "RÉSUMÉ attached", 1},  {"ÅNGSTRÖM", "zoë ångström", 1}, {"σοφία", "ΣΟΦΊΑ", 1},
               {"привет", "ПРИВЕТ", 1},            {"ΣΟΦΟΣ", "σοφος", 1},            {"resume", "RÉSUMÉ", 0},
               {"straße", "STRASSE 5", 1},         {"STRASSE", "Hauptstraße", 1},    {"istanbul", "İSTANBUL", 1},
               {"İstanbul", "istanbul", 1},        {"café", "CAFE\u0301 noir", 1},  {"cafe\u0301", "Café", 1},
               {"cafe", "café", 0}};
  // A precomposed accent and a base letter with combining U+0301 compare alike, and folding can
  // change length, as with straße and STRASSE; accents are never dropped, so resume misses RÉSUMÉ
  // and cafe misses café.
  for (const auto& f : folds)
    EXPECT_EQ(CItemFilter::MatchTextList({QString::fromUtf8(f.entry)}, QString::fromUtf8(f.text)), f.expected)
        << f.entry << " / " << f.text;
  // A list holds an address when an entry such as x@y is present; names and empty entries do not
  // count.
  EXPECT_EQ(CItemFilter::ListHasAddress({"Bob", "x@y"}), 1);
  EXPECT_EQ(CItemFilter::ListHasAddress({"Bob", ""}), 0);

  ST_SEARCH_CRITERIA criteria;
  Recipients(2, "bob@x.example", 1)(criteria);
  CItemFilter filter;
  // A Cc address criterion is settled by the lists only when the Cc list shows an address: names
  // alone give 0, an address gives 1.
  EXPECT_EQ(filter.AreDisplayListsConclusive(&criteria, {}, {"Bob"}, {}), 0);
  EXPECT_EQ(filter.AreDisplayListsConclusive(&criteria, {}, {"bob@x.example"}, {}), 1);
  // A null recipient table fails, while null criteria pass the class, subject and date test.
  EXPECT_EQ(filter.TestRecipientTable(&criteria, nullptr), 0);
  EXPECT_EQ(filter.TestClassSubjectDate(nullptr, QString(), QString(), OleDateTime()), 1);
}

// Items as a save or export job tests them.
TEST(ItemFilterExport, IsFilteredOut) {
  // Turns the date filter on and appends each range; the record's range list already exists on
  // construction.
  const auto ranges = [](ST_EXPORT_FILTER& f, std::vector<std::pair<OleDateTime, OleDateTime>> list) {
    f.m_bDateFilterOn = true;
    for (const auto& [from, to] : list) f.m_pDateRanges->append(new ST_FILTER_DATE_RANGE(from, to));
  };
  const auto classes = [](ST_EXPORT_FILTER& f, const QStringList& list, bool include) {
    f.m_bClassFilterOn = true;
    f.m_bIncludeClasses = include;
    f.m_lstMessageClasses = list;
  };
  using Fill = std::function<void(ST_EXPORT_FILTER&)>;
  // Class entries are trimmed and compared ignoring case. Under include a listed class is kept and
  // any other, or none, is dropped. Under exclude a listed class is dropped, and blank-only lists
  // drop nothing. Ranges cover whole days whatever their hours: 3/1 09:00 to 3/3 09:00 keeps 3/1
  // 00:00 and 3/3 23:59. Any one range suffices, and a zero or invalid item date is kept.
  const struct {
    const char* name;
    Fill fill;
    QString messageClass;
    OleDateTime date;
    BYTE expected;
  } cases[] = {
      {"filters off", [&](ST_EXPORT_FILTER& f) {
         // Lists and ranges are filled but both switches stay off, so nothing is dropped.
         f.m_lstMessageClasses = {"IPM.Contact"};
         f.m_pDateRanges->append(new ST_FILTER_DATE_RANGE(Day(1, 1), Day(1, 2)));
       }, "IPM.Note", Day(3, 5), 0},
      {"include, listed", [&](ST_EXPORT_FILTER& f) { classes(f, {"IPM.Note"}, true); }, "IPM.Note", Day(3, 5), 0},
      {"include, other", [&](ST_EXPORT_FILTER& f) { classes(f, {"IPM.Note"}, true); }, "IPM.Contact", Day(3, 5), 1},
      {"include, no class", [&](ST_EXPORT_FILTER& f) { classes(f, {"IPM.Note"}, true); }, "", Day(3, 5), 1},
      {"exclude, first listed", [&](ST_EXPORT_FILTER& f) { classes(f, {"IPM.Appointment", " IPM.Contact "}, false); },
       "IPM.Appointment", Day(3, 5), 1},
      {"exclude, second listed", [&](ST_EXPORT_FILTER& f) { classes(f, {"IPM.Appointment", " IPM.Contact "}, false); },
       "ipm.contact", Day(3, 5), 1},
      {"exclude, other", [&](ST_EXPORT_FILTER& f) { classes(f, {"IPM.Appointment", " IPM.Contact "}, false); },
       "IPM.Note", Day(3, 5), 0},
      {"exclude, blank entries only", [&](ST_EXPORT_FILTER& f) { classes(f, {" ", "  "}, false); }, "IPM.Note",
       Day(3, 5), 0},
      {"range first day", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(3, 1, 9), Day(3, 3, 9)}}); }, "IPM.Note",
       Day(3, 1), 0},
      {"range last day in full", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(3, 1, 9), Day(3, 3, 9)}}); },
       "IPM.Note", Day(3, 3, 23, 59), 0},
      {"range day after", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(3, 1), Day(3, 3)}}); }, "IPM.Note", Day(3, 4),
       1},
      {"range day before", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(3, 1), Day(3, 3)}}); }, "IPM.Note",
       Day(2, 28, 23, 59), 1},
      {"second range", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(1, 1), Day(1, 31)}, {Day(3, 1), Day(3, 3)}}); },
       "IPM.Note", Day(3, 2), 0},
      {"absent range skipped", [&](ST_EXPORT_FILTER& f) {
         ranges(f, {{Day(3, 1), Day(3, 3)}});
         // A null entry ahead of the range is skipped rather than counted as a failing range.
         f.m_pDateRanges->prepend(nullptr);
       }, "IPM.Note", Day(3, 2), 0},
      {"unreadable range admits nothing", [&](ST_EXPORT_FILTER& f) {
         ranges(f, {{Day(3, 1), Day(3, 3)}});
         // With its only range's start invalid, even a date inside the range is dropped.
         f.m_pDateRanges->first()->m_dtFrom.SetStatus(OleDateTime::invalid);
       }, "IPM.Note", Day(3, 2), 1},
      {"zero date passes", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(3, 1), Day(3, 3)}}); }, "IPM.Note",
       OleDateTime(0.0), 0},
      {"invalid date passes", [&](ST_EXPORT_FILTER& f) { ranges(f, {{Day(3, 1), Day(3, 3)}}); }, "IPM.Note",
       OleDateTime(), 0},
      {"date filter without ranges", [&](ST_EXPORT_FILTER& f) { ranges(f, {}); }, "IPM.Note", Day(3, 2), 0},
      {"class passes, date fails", [&](ST_EXPORT_FILTER& f) {
         // Both filters apply, so a failure of either one drops the item.
         classes(f, {"IPM.Note"}, true);
         ranges(f, {{Day(3, 1), Day(3, 3)}});
       }, "IPM.Note", Day(4, 1), 1},
      {"class fails, date passes", [&](ST_EXPORT_FILTER& f) {
         classes(f, {"IPM.Note"}, true);
         ranges(f, {{Day(3, 1), Day(3, 3)}});
       }, "IPM.Task", Day(3, 2), 1},
  };
  // Each case gets a fresh record and filter; the sender name argument stays the same throughout.
  for (const auto& c : cases) {
    ST_EXPORT_FILTER filterRecord;
    c.fill(filterRecord);
    CItemFilter filter;
    EXPECT_EQ(filter.IsFilteredOut(&filterRecord, c.messageClass, QStringLiteral("Someone"), c.date), c.expected)
        << c.name;
  }
  CItemFilter filter;
  // A null filter record drops nothing.
  EXPECT_EQ(filter.IsFilteredOut(nullptr, QStringLiteral("IPM.Note"), QString(), Day(3, 2)), 0);
}

// A listed item's dates as the jobs' filter reads them: the row's, the message's where the row
// lacks one, the message read once; undated only without any date.
TEST(ItemFilterExport, EachDateFieldReadsItsOwnDate) {
  // Type code the date properties are stored with.
  constexpr std::uint32_t kSysTime = 0x0040;
  // Turns noon UTC on a 2024 day into the 64-bit value stored for a date, by offsetting its Unix
  // seconds and scaling by ten million.
  const auto noon = [](int month, int day) {
    const QDateTime utc(QDate(2024, month, day), QTime(12, 0), Qt::UTC);
    return std::uint64_t(utc.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL;
  };
  const auto addDate = [](CQMPropertyBag& bag, std::uint32_t id, std::uint64_t fileTime) {
    bag.AddTagged(std::int32_t(id), kSysTime, &fileTime, sizeof fileTime);
  };
  // Field 3 is never stored by any case, so it stands for an item with no date.
  const std::uint32_t ids[4] = {0x3008, 0x3007, 0x0E06, 0x0039};  // as the filter's fields
  // The row's own date for the field decides without a read. Otherwise the message is read once,
  // and its date for the field decides. Lacking both, any other date then decides, and with no
  // date at all the item passes. For field 1 with only field 0 dated in January, the message is
  // read, lacks field 1, and the January date drops the item.
  const struct {
    const char* what;
    int field;
    std::vector<int> rowFields;      // dated June 10 in the row
    std::vector<int> messageFields;  // dated June 10 in the message only
    std::vector<int> otherFields;    // dated in January, in the row
    BYTE filteredOut;
    // Number of loader calls: 0 means the row alone decided, 1 that the message was read once.
    int reads;
  } cases[] = {
      {"row holds the field", 2, {2}, {}, {0, 1}, 0, 0},
      {"creation time from the message", 1, {}, {1}, {0, 2}, 0, 1},
      {"the row's other day", 1, {}, {}, {1}, 1, 0},
      {"the message's other day wins over no date", 1, {}, {}, {0}, 1, 1},
      {"other dates only: outside the range", 2, {}, {}, {0, 1}, 1, 1},
      {"no date at all passes", 3, {}, {}, {}, 0, 1},
      {"field 0 from the row", 0, {0}, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    CQMPropertyBag row;
    // Each row carries an IPM.Note class, 16 bytes of UTF-16.
    row.AddTagged(0x001A, 0x001F, u"IPM.Note", 16);
    for (int f : c.rowFields) addDate(row, ids[f], noon(6, 10));
    for (int f : c.otherFields) addDate(row, ids[f], noon(1, 3));
    int reads = 0;
    {
      // The loader counts its calls and fills the message bag with the June 10 dates of
      // messageFields; the second callback releases the message parts.
      CItemProperties item(
          row,
          [&](CQMMessageInfo& info) {
            ++reads;
            info.m_pProps = new CQMPropertyBag;
            for (int f : c.messageFields) addDate(*info.m_pProps, ids[f], noon(6, 10));
          },
          [](CQMMessageInfo& info) { info.ReleaseParts(); });
      ST_EXPORT_FILTER filter;
      filter.m_bDateFilterOn = true;
      filter.m_nDateField = c.field;
      // Both bounds are midnight of June 10, 2024, and ranges cover whole days, so a June 10 date
      // is kept and a January one dropped.
      filter.m_pDateRanges->append(new ST_FILTER_DATE_RANGE(OleDateTime(QDateTime(QDate(2024, 6, 10), QTime(0, 0))),
                                                            OleDateTime(QDateTime(QDate(2024, 6, 10), QTime(0, 0)))));
      CItemFilter itemFilter;
      // Asking twice must give the same answer, and reads shows the message is not loaded a second
      // time.
      EXPECT_EQ(itemFilter.IsFilteredOut(&filter, item, QString()), c.filteredOut) << c.what;
      EXPECT_EQ(itemFilter.IsFilteredOut(&filter, item, QString()), c.filteredOut) << c.what;
    }
    // Checked after item goes out of scope, so any loader call made during its teardown is counted
    // too.
    EXPECT_EQ(reads, c.reads) << c.what;
  }
}

TEST(ItemFilterExport, RecordDefaults) {
  // A fresh record drops nothing until a switch is turned on, and its range list is allocated,
  // which the tests above depend on when they append.
  ST_EXPORT_FILTER record;
  EXPECT_TRUE(record.m_bIncludeClasses);
  EXPECT_FALSE(record.m_bClassFilterOn || record.m_bDateFilterOn);
  ASSERT_NE(record.m_pDateRanges, nullptr);
  EXPECT_TRUE(record.m_pDateRanges->isEmpty());
  EXPECT_EQ(record.m_nItemThreadCount, 30);
  EXPECT_EQ(record.m_nDateField, ST_EXPORT_FILTER::kLastModificationTime);
  EXPECT_EQ(record.m_nTranslateRecipients, 1);
  EXPECT_TRUE(record.m_bBoostFetch);
  // A default range is valid, with its start equal to its end.
  const ST_FILTER_DATE_RANGE range;
  EXPECT_TRUE(range.m_dtFrom.IsValid());
  EXPECT_EQ(range.m_dtFrom, range.m_dtTo);
}

}  // namespace
