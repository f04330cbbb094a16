// Every search criterion and every export-filter date field over one generated PST whose
// contents are known: each case lists the subjects it must find, fixed by the fixture below and
// not by the engine. The Search window is driven as the program opens it; the filter is called
// as the save and export jobs call it, on the headers the engine lists.

#include "BrowseTestFrame.h"
#include "browse/search/ExportFilter.h"
#include "browse/search/SearchCriteria.h"
#include "browse/searchui/DlgSearch.h"
#include "browse/searchui/SearchItemList.h"
#include "browse/searchui/SearchPages.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "companions/pstformat/PropertyBag.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "jobs/JobItemFilter.h"
#include "platform/OleDateTime.h"
#include "platform/Window.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

using pelinor::test::TestUiHooks;
namespace pst = pelinor::pst;

namespace {

// The search lambda waits for a message box with exactly this text, so any change to the
// completion wording makes every search in the first test report failure.
const QString kCompleted = QStringLiteral("Search process completed successfully");
// All 26 items are written into this one folder, and the second test finds the folder again by
// this name.
const QString kFolder = QStringLiteral("Search Table");

// Property ids written straight onto the property bags beside the named pst::prop ones; Note
// always writes each sender value and its sent-representing twin together, so a search over either
// form sees the same sender.
constexpr std::uint16_t kSenderAddressType = 0x0C1E;
constexpr std::uint16_t kSenderAddress = 0x0C1F;
constexpr std::uint16_t kSentRepresentingAddressType = 0x0064;
constexpr std::uint16_t kSentRepresentingAddress = 0x0065;
constexpr std::uint16_t kSenderSmtp = 0x5D01;
constexpr std::uint16_t kSentRepresentingSmtp = 0x5D02;
constexpr std::uint16_t kRecipientSmtp = 0x39FE;
constexpr std::uint16_t kAttachFilename = 0x3704;

// The fixture's four dates; an item of the date rows moves one of them into June.
const QDate kEdgeDay(2024, 6, 10);
// Builds a local date-time from a day and a clock time; every fixture date and edge time goes
// through it.
QDateTime At(const QDate& day, int h, int m, int s) {
  return QDateTime(day, QTime(h, m, s));
}
// The index into this array is the date field number used everywhere: by Note for the January day,
// by DateSubject, and by the second test as m_nDateField, so the order must match the filter's
// numbering of date fields.
const std::uint16_t kDateIds[4] = {pst::prop::kLastModificationTime, pst::prop::kCreationTime,
                                   pst::prop::kMessageDeliveryTime, pst::prop::kClientSubmitTime};
// Parallel to kDateIds; these words begin each date row's subject.
const char* const kDateNames[4] = {"modified", "created", "delivered", "submitted"};
// Parallel to EdgeTime's cases; index 0 to 3 names the edge in the date row's subject.
const char* const kEdgeNames[4] = {"day before last second", "first second", "last second", "day after first second"};
// The four edges straddle kEdgeDay: 0 gives 2024-06-09 23:59:59, 1 gives 2024-06-10 00:00:00, 2
// gives 2024-06-10 23:59:59, and any other value falls to 2024-06-11 00:00:00.
QDateTime EdgeTime(int edge) {
  switch (edge) {
    case 0: return At(kEdgeDay.addDays(-1), 23, 59, 59);
    case 1: return At(kEdgeDay, 0, 0, 0);
    case 2: return At(kEdgeDay, 23, 59, 59);
    default: return At(kEdgeDay.addDays(1), 0, 0, 0);
  }
}
// For example field 2 and edge 1 give "delivered first second"; subjects are how every expected
// set names an item, so each must be unique.
QString DateSubject(int field, int edge) {
  return QStringLiteral("%1 %2").arg(QLatin1String(kDateNames[field]), QLatin1String(kEdgeNames[edge]));
}

// The type is the recipient kind that the search's To, Cc and Bcc fields tell apart; the table in
// the first test expects type 1 under To, 2 under Cc and 3 under Bcc.
pst::PstRecipient Recipient(int type, const QString& name, const QString& addressType, const QString& address,
                            const QString& smtp = QString()) {
  pst::PstRecipient r;
  r.properties.Set(pst::prop::kRecipientType, pst::PropertyValue::Int32(type));
  r.properties.Set(pst::prop::kDisplayName, pst::PropertyValue::String(name));
  r.properties.Set(pst::prop::kAddressType, pst::PropertyValue::String(addressType));
  r.properties.Set(pst::prop::kEmailAddress, pst::PropertyValue::String(address));
  // Only Exchange recipients get a separate SMTP form; SMTP recipients are found through their
  // plain address.
  if (!smtp.isEmpty()) r.properties.Set(kRecipientSmtp, pst::PropertyValue::String(smtp));
  return r;
}

// The display name falls back to the long file name, so only an attachment given its own display
// name can be found by a name that is not its file name.
pst::PstAttachment Attachment(const QString& longName, const QString& shortName,
                              const QString& displayName = QString()) {
  pst::PstAttachment a;
  a.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
  a.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(longName));
  a.properties.Set(kAttachFilename, pst::PropertyValue::String(shortName));
  a.properties.Set(pst::prop::kDisplayName,
                   pst::PropertyValue::String(displayName.isEmpty() ? longName : displayName));
  // Every attachment carries the same small payload; the searches look only at names and types.
  a.data = QByteArray("attached");
  return a;
}

// A note with its sender (both the sender and sent-representing forms) and the January dates.
pst::PstMessage Note(const QString& subject, const QString& senderName, const QString& addressType,
                     const QString& address, const QString& smtp = QString()) {
  // Body text is "body of " plus the subject, so no search in this file can tell items apart by
  // body.
  pst::PstMessage m;
  m.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String(QStringLiteral("IPM.Note")));
  m.properties.Set(pst::prop::kSubject, pst::PropertyValue::String(subject));
  m.properties.Set(pst::prop::kBody, pst::PropertyValue::String(QStringLiteral("body of ") + subject));
  // An empty sender name writes no sender at all, which is how the sheet, folding and archive
  // items stay out of every From search, even the excluding ones only by being counted in AllBut.
  if (!senderName.isEmpty()) {
    m.properties.Set(pst::prop::kSenderName, pst::PropertyValue::String(senderName));
    m.properties.Set(pst::prop::kSentRepresentingName, pst::PropertyValue::String(senderName));
    m.properties.Set(kSenderAddressType, pst::PropertyValue::String(addressType));
    m.properties.Set(kSentRepresentingAddressType, pst::PropertyValue::String(addressType));
    m.properties.Set(kSenderAddress, pst::PropertyValue::String(address));
    m.properties.Set(kSentRepresentingAddress, pst::PropertyValue::String(address));
  }
  // Only the Exchange sender passes an SMTP form; the From cases expect it to be found by that
  // form as well as by its EX address.
  if (!smtp.isEmpty()) {
    m.properties.Set(kSenderSmtp, pst::PropertyValue::String(smtp));
    m.properties.Set(kSentRepresentingSmtp, pst::PropertyValue::String(smtp));
  }
  // Field i gets January 1 + i at noon: modified Jan 1, created Jan 2, delivered Jan 3, submitted
  // Jan 4; the date rows then move just one of these into June.
  for (int field = 0; field < 4; ++field)
    m.properties.Set(kDateIds[field], pst::PropertyValue::Time(At(QDate(2024, 1, 1 + field), 12, 0, 0)));
  return m;
}

const QString kSmtpSender = QStringLiteral("smtp sender");
const QString kExchangeSender = QStringLiteral("exchange sender");
const QString kBccItem = QStringLiteral("bcc item");
const QString kAccented = QStringLiteral("RÉSUMÉ for review");
const QString kNonLatin = QStringLiteral("ΣΟΦΊΑ и ПРИВЕТ");
const QString kSheet = QStringLiteral("numbers");
const QString kDraft = QStringLiteral("draft");
const QString kMixed = QStringLiteral("mixed recipients");
const QString kFolding = QStringLiteral("STRASSE İSTANBUL CAFE\u0301");
const QString kArchive = QStringLiteral("archive");

// 26 items: nine with chosen people, texts and attachments, a draft without delivery and submit
// times, and one per date field and day edge.
void WriteFixture(const QString& path) {
  std::vector<pst::PstMessage> messages;
  {
    pst::PstMessage m = Note(kSmtpSender, QStringLiteral("Alice Archer"), QStringLiteral("SMTP"),
                             QStringLiteral("alice@example.com"));
    m.recipients.push_back(Recipient(1, QStringLiteral("Bob Baker"), QStringLiteral("SMTP"),
                                     QStringLiteral("bob@example.com")));
    messages.push_back(m);
  }
  {
    pst::PstMessage m = Note(kExchangeSender, QStringLiteral("John Smith"), QStringLiteral("EX"),
                             QStringLiteral("/O=CORP/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=JSMITH"),
                             QStringLiteral("john.smith@corp.com"));
    m.recipients.push_back(Recipient(1, QStringLiteral("Carol Cole"), QStringLiteral("EX"),
                                     QStringLiteral("/O=CORP/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=CCOLE"),
                                     QStringLiteral("carol.cole@corp.com")));
    m.recipients.push_back(Recipient(2, QStringLiteral("Frank Fox"), QStringLiteral("SMTP"),
                                     QStringLiteral("frank@example.com")));
    messages.push_back(m);
  }
  {
    // Bob Baker is also a To recipient of the SMTP sender item, so a To search for him must return
    // both items.
    pst::PstMessage m = Note(kBccItem, QStringLiteral("Erin Ellis"), QStringLiteral("SMTP"),
                             QStringLiteral("erin@example.com"));
    m.recipients.push_back(Recipient(1, QStringLiteral("Bob Baker"), QStringLiteral("SMTP"),
                                     QStringLiteral("bob@example.com")));
    m.recipients.push_back(Recipient(3, QStringLiteral("Dave Dunn"), QStringLiteral("SMTP"),
                                     QStringLiteral("dave@example.com")));
    messages.push_back(m);
  }
  {
    // Upper-case accented sender, recipient and subject let the lower-case queries test
    // case-blindness beyond A to Z; this is also the only PDF attachment.
    pst::PstMessage m = Note(kAccented, QStringLiteral("ÉLODIE ÉCUYER"), QStringLiteral("SMTP"),
                             QStringLiteral("elodie@example.fr"));
    m.recipients.push_back(Recipient(1, QStringLiteral("ZOË ÅNGSTRÖM"), QStringLiteral("SMTP"),
                                     QStringLiteral("zoe@example.se")));
    m.attachments.push_back(Attachment(QStringLiteral("Report Final.PDF"), QStringLiteral("REPORT~1.PDF")));
    messages.push_back(m);
  }
  messages.push_back(Note(kNonLatin, QStringLiteral("ΕΛΈΝΗ"), QStringLiteral("SMTP"), QStringLiteral("eleni@example.gr")));
  {
    // Empty sender fields leave this item with only its attachment to be found by.
    pst::PstMessage m = Note(kSheet, QString(), QString(), QString());
    m.attachments.push_back(Attachment(QStringLiteral("Quarterly.xlsx"), QStringLiteral("QUARTE~1.XLS")));
    messages.push_back(m);
  }
  {
    // Recipients named by their addresses beside recipients named by name.
    pst::PstMessage m = Note(kMixed, QStringLiteral("Mona Mills"), QStringLiteral("SMTP"), QStringLiteral("mona@ex.org"));
    // A recipient whose display name is its address, searched by that address.
    m.recipients.push_back(Recipient(1, QStringLiteral("solo@ex.org"), QStringLiteral("SMTP"), QStringLiteral("solo@ex.org")));
    m.recipients.push_back(Recipient(1, QStringLiteral("Pat Quinn"), QStringLiteral("SMTP"), QStringLiteral("pat@ex.org")));
    m.recipients.push_back(Recipient(3, QStringLiteral("hid@ex.org"), QStringLiteral("SMTP"), QStringLiteral("hid@ex.org")));
    m.recipients.push_back(Recipient(3, QStringLiteral("Lee Park"), QStringLiteral("SMTP"), QStringLiteral("lee@ex.org")));
    messages.push_back(m);
  }
  // Letters whose folding makes more letters, or stored as base and accent.
  messages.push_back(Note(kFolding, QString(), QString(), QString()));
  {
    // Three attachments cover a double ending, a name that is only an ending after a leading dot,
    // and a display name differing from the file name.
    pst::PstMessage m = Note(kArchive, QString(), QString(), QString());
    m.attachments.push_back(Attachment(QStringLiteral("archive.tar.gz"), QStringLiteral("ARCHIV~1.GZ")));
    m.attachments.push_back(Attachment(QStringLiteral(".bashrc"), QStringLiteral("BASHRC")));
    m.attachments.push_back(Attachment(QStringLiteral("q3-2024.xlsx"), QStringLiteral("Q3-202~1.XLS"),
                                       QStringLiteral("Budget summary")));
    messages.push_back(m);
  }
  {
    // A draft: never submitted nor delivered.
    pst::PstMessage m = Note(kDraft, QStringLiteral("Dated Sender"), QStringLiteral("SMTP"),
                             QStringLiteral("dated@example.com"));
    // With delivery and submit times gone, the draft's list date comes from its creation time,
    // which the Jan 2 date case relies on.
    m.properties.Remove(pst::prop::kMessageDeliveryTime);
    m.properties.Remove(pst::prop::kClientSubmitTime);
    messages.push_back(m);
  }
  // 4 fields times 4 edges give 16 dated items; with the 10 above that makes the 26 the second
  // test counts.
  for (int field = 0; field < 4; ++field) {
    for (int edge = 0; edge < 4; ++edge) {
      pst::PstMessage m = Note(DateSubject(field, edge), QStringLiteral("Dated Sender"), QStringLiteral("SMTP"),
                               QStringLiteral("dated@example.com"));
      // Only this field moves into June; the item's other three dates stay in January, so a filter
      // reading the wrong field misses it.
      m.properties.Set(kDateIds[field], pst::PropertyValue::Time(EdgeTime(edge)));
      messages.push_back(m);
    }
  }
  pst::PstWriter writer;
  QString error;
  // A failed ASSERT in this void helper returns from the helper only; the fixture still goes on to
  // open the file.
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Search table"), QString(), &error)) << error.toStdString();
  // A folder id of 0 is taken as failure.
  const std::uint32_t folder = writer.GetOrCreateFolderPath({kFolder}, {QStringLiteral("IPF.Note")}, &error);
  ASSERT_NE(folder, 0u) << error.toStdString();
  for (const pst::PstMessage& m : messages) ASSERT_TRUE(writer.AppendMessage(folder, m, &error)) << error.toStdString();
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

// Must list the same subjects WriteFixture writes; adding an item means adding it in both places.
std::set<QString> AllSubjects() {
  std::set<QString> all = {kSmtpSender, kExchangeSender, kBccItem, kAccented, kNonLatin,
                           kSheet,      kDraft,          kMixed,   kFolding,  kArchive};
  for (int field = 0; field < 4; ++field)
    for (int edge = 0; edge < 4; ++edge) all.insert(DateSubject(field, edge));
  return all;
}

// Takes its argument by value; subjects not in the full set are simply not erased.
std::set<QString> AllBut(std::set<QString> left) {
  std::set<QString> all = AllSubjects();
  for (const QString& s : left) all.erase(s);
  return all;
}

// std::set keeps its subjects sorted, so found and expected sets join in the same order and gtest
// shows any difference as readable text.
std::string Show(const std::set<QString>& subjects) {
  QStringList list(subjects.begin(), subjects.end());
  return list.join(QStringLiteral(" | ")).toStdString();
}

// Members are built in declaration order, so the directory exists before the path is formed, and
// destroyed in reverse, so the frame lets go of the file before the directory is removed.
struct Fixture {
  Fixture() {
    path = dir.filePath(QStringLiteral("table.pst"));
    WriteFixture(path);
    root = frame.AddPst(path);
    // The tree selection and the engine's selected file both point at the new PST before any test
    // acts on it.
    frame.tree->Control().SelectItem(root);
    frame.engine->SelectedPSTFile(path);
  }
  QTemporaryDir dir;
  QString path;
  BrowseTestFrame frame;
  HTREEITEM root = nullptr;
};

// The listed items' subjects that a job's filter lets through, each header as the engine lists
// it and the filter called as the jobs call it.
class FilterSink : public MessageTarget {
 public:
  // Registering the window lets the engine deliver item messages here; the destructor undoes it.
  FilterSink(CPSTEngineLibrary* engine, const ST_EXPORT_FILTER* filter) : m_engine(engine), m_filter(filter) {
    RegisterWindow();
  }
  ~FilterSink() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    // Any other message, or a WM_PST_ITEM that does not carry an item, is ignored.
    if (msg != WM_PST_ITEM || !IsPstItem(wParam, lParam)) return 0;
    const auto& header = *reinterpret_cast<const CQMPropertyBag*>(lParam);
    ++listed;
    // An item counts as passed when the filter does not rule it out; the string read from the
    // header is what gets compared with the subjects built by DateSubject.
    if (!IsJobItemFilteredOut(m_engine, m_filter, header, QString())) passed.insert(header.GetString(0x0037));
    return 0;
  }
  // Counts every item the engine lists, passed or not.
  int listed = 0;
  std::set<QString> passed;

 private:
  CPSTEngineLibrary* m_engine;
  const ST_EXPORT_FILTER* m_filter;
};

}  // namespace

TEST(SearchTable, EveryCriterionFindsExactlyTheItemsTheFixtureHolds) {
  Fixture f;
  CDlgSearch dialog(f.frame.engine.get(), f.frame.tree, f.frame.mail.get());
  dialog.show();
  // Lets the shown dialog process its pending messages before its pages are read and filled.
  PumpPendingMessages();
  CDlgSearchGen* general = dialog.SearchTab()->m_pageGeneral;
  CDlgSearchAddvanced* advanced = dialog.SearchTab()->m_pageAdvanced;
  CDlgSearchAttachment* attach = dialog.SearchTab()->m_pageAttachment;

  bool first = true;
  // Each later search first gets a queued "yes" to the dialog's question about clearing the
  // earlier results; the first search has none to clear.
  auto search = [&]() {
    if (!first) TestUiHooks().QueueMessageBoxAnswer(IDYES);  // clear the earlier results
    first = false;
    const size_t before = TestUiHooks().MessageBoxes().size();
    dialog.OnSearch();
    bool completed = false;
    // Waits for message boxes one at a time, up to 60 seconds each and at most 19 new boxes,
    // stopping as soon as the latest one reads kCompleted.
    for (size_t n = before + 1; n < before + 20 && !completed; ++n) {
      if (!TestUiHooks().WaitForMessageBoxes(n, 60000)) break;
      completed = TestUiHooks().MessageTexts().last() == kCompleted;
    }
    EXPECT_TRUE(completed) << TestUiHooks().MessageTexts().join(QStringLiteral(" / ")).toStdString();
    std::set<QString> found;
    CQMSearchItemList* list = dialog.ResultList();
    // The result is the set of subjects in the dialog's list, so duplicates collapse and order
    // does not matter.
    for (int i = 0; i < list->GetRowCount(); ++i) found.insert(list->GetRow(i)->m_item.m_strSubject);
    return found;
  };
  // Resets every criterion between cases: all text fields empty in include mode, no date limit,
  // and attachments not required, so each case tests one criterion alone.
  auto clear = [&] {
    for (int field = 0; field < CDlgSearchGen::kFieldCount; ++field) {
      general->m_edText[field]->clear();
      general->m_cbMode[field]->setCurrentIndex(0);
    }
    advanced->m_cbDateOperator->setCurrentIndex(ST_SEARCH_CRITERIA::kDateAll);
    attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kAllItems);
    attach->m_edName->clear();
    attach->m_edType->clear();
  };

  // With nothing set, the search must return all 26 items; this also checks the fixture loaded
  // whole.
  ASSERT_EQ(Show(search()), Show(AllSubjects()));

  const struct {
    int field;
    const char* text;
    bool exclude;
    std::set<QString> expected;
  } texts[] = {
      // Senders by name and by address, SMTP and Exchange (its SMTP forms).
      {CDlgSearchGen::kFrom, "alice@example.com", false, {kSmtpSender}},
      {CDlgSearchGen::kFrom, "ALICE@Example.COM", false, {kSmtpSender}},
      {CDlgSearchGen::kFrom, "alice@example.com", true, AllBut({kSmtpSender})},
      {CDlgSearchGen::kFrom, "Alice Archer", false, {kSmtpSender}},
      {CDlgSearchGen::kFrom, "john.smith@corp.com", false, {kExchangeSender}},
      {CDlgSearchGen::kFrom, "john smith", false, {kExchangeSender}},
      {CDlgSearchGen::kFrom, "/O=CORP/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=JSMITH", false, {kExchangeSender}},
      {CDlgSearchGen::kFrom, "CN=JSMITH", false, {kExchangeSender}},
      {CDlgSearchGen::kFrom, "élodie écuyer", false, {kAccented}},
      {CDlgSearchGen::kFrom, "ελένη", false, {kNonLatin}},
      // Recipients by name and by address, To, Cc and Bcc, SMTP and Exchange.
      {CDlgSearchGen::kTo, "Bob Baker", false, {kSmtpSender, kBccItem}},
      {CDlgSearchGen::kTo, "bob@example.com", false, {kSmtpSender, kBccItem}},
      {CDlgSearchGen::kTo, "carol", false, {kExchangeSender}},
      {CDlgSearchGen::kTo, "carol.cole@corp.com", false, {kExchangeSender}},
      {CDlgSearchGen::kTo, "CN=CCOLE", false, {kExchangeSender}},
      {CDlgSearchGen::kTo, "pat@ex.org", false, {kMixed}},
      {CDlgSearchGen::kTo, "pat@ex.org", true, AllBut({kMixed})},
      {CDlgSearchGen::kTo, "solo@ex.org", false, {kMixed}},
      {CDlgSearchGen::kBcc, "lee@ex.org", false, {kMixed}},
      {CDlgSearchGen::kBcc, "lee@ex.org", true, AllBut({kMixed})},
      {CDlgSearchGen::kTo, "zoë ångström", false, {kAccented}},
      {CDlgSearchGen::kCc, "Frank Fox", false, {kExchangeSender}},
      {CDlgSearchGen::kCc, "frank@example.com", false, {kExchangeSender}},
      {CDlgSearchGen::kBcc, "Dave", false, {kBccItem}},
      {CDlgSearchGen::kBcc, "dave@example.com", false, {kBccItem}},
      {CDlgSearchGen::kBcc, "Dave", true, AllBut({kBccItem})},
      // Subjects case-blind beyond A to Z.
      {CDlgSearchGen::kSubject, "résumé", false, {kAccented}},
      {CDlgSearchGen::kSubject, "σοφία", false, {kNonLatin}},
      {CDlgSearchGen::kSubject, "привет", false, {kNonLatin}},
      {CDlgSearchGen::kSubject, "straße", false, {kFolding}},
      {CDlgSearchGen::kSubject, "istanbul", false, {kFolding}},
      {CDlgSearchGen::kSubject, "café", false, {kFolding}},
  };
  for (const auto& c : texts) {
    clear();
    general->m_edText[c.field]->setText(QString::fromUtf8(c.text));
    // Mode index 1 turns the field into an exclusion, so the expected set is every item except the
    // ones the text matches.
    general->m_cbMode[c.field]->setCurrentIndex(c.exclude ? 1 : 0);
    const std::set<QString> found = search();
    EXPECT_EQ(Show(found), Show(c.expected)) << c.field << " " << c.text << (c.exclude ? " (exclude)" : "");
  }

  // Attachment names whole or in part, with or without the extension, in any case.
  const struct {
    const char* name;
    std::set<QString> expected;
  } names[] = {
      {"Report Final.pdf", {kAccented}},
      {"report final", {kAccented}},
      {"port Fin", {kAccented}},
      {"QUARTERLY.XLSX", {kSheet}},
      {"Final.pdf;quarterly", {kAccented, kSheet}},
      {"Report Final.doc", {}},
      {"Budget summary", {kArchive}},
      {"q3-2024", {kArchive}},
  };
  for (const auto& c : names) {
    clear();
    attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kWithAttachment);
    attach->m_edName->setText(QString::fromUtf8(c.name));
    const std::set<QString> found = search();
    EXPECT_EQ(Show(found), Show(c.expected)) << c.name;
  }

  // Types: the ending of a file name after any dot.
  const struct {
    const char* type;
    std::set<QString> expected;
  } types[] = {
      {"tar.gz", {kArchive}}, {"gz", {kArchive}}, {"bashrc", {kArchive}},
      {"pdf", {kAccented}},   {"xlsx", {kSheet, kArchive}}, {"summary", {}},
  };
  for (const auto& c : types) {
    clear();
    attach->m_cbMode->setCurrentIndex(ST_SEARCH_CRITERIA::kWithAttachment);
    attach->m_edType->setText(QString::fromUtf8(c.type));
    const std::set<QString> found = search();
    EXPECT_EQ(Show(found), Show(c.expected)) << c.type;
  }

  // Dates: the list's date is the delivery time here, so the delivery rows sit at the day's edges;
  // "Less Than" and "Greater Than" leave the day itself out.
  const QString before = DateSubject(2, 0), firstSecond = DateSubject(2, 1), lastSecond = DateSubject(2, 2),
                after = DateSubject(2, 3);
  const struct {
    int op;
    QDate first;
    QDate second;
    std::set<QString> expected;
  } dates[] = {
      {ST_SEARCH_CRITERIA::kDateEqual, kEdgeDay, kEdgeDay, {firstSecond, lastSecond}},
      {ST_SEARCH_CRITERIA::kDateGreaterThan, kEdgeDay, kEdgeDay, {after}},
      {ST_SEARCH_CRITERIA::kDateLessThan, kEdgeDay, kEdgeDay, AllBut({firstSecond, lastSecond, after})},
      {ST_SEARCH_CRITERIA::kDateBetween, kEdgeDay.addDays(-1), kEdgeDay, {before, firstSecond, lastSecond}},
      // The draft's date is its creation time, which only its message holds.
      {ST_SEARCH_CRITERIA::kDateEqual, QDate(2024, 1, 2), QDate(2024, 1, 2), {kDraft}},
      {ST_SEARCH_CRITERIA::kDateEqual, QDate(2024, 1, 1), QDate(2024, 1, 1), {}},
  };
  for (const auto& c : dates) {
    clear();
    advanced->m_cbDateOperator->setCurrentIndex(c.op);
    advanced->m_dtFirst->setDateTime(QDateTime(c.first, QTime(12, 0)));
    advanced->m_dtSecond->setDateTime(QDateTime(c.second, QTime(12, 0)));
    const std::set<QString> found = search();
    EXPECT_EQ(Show(found), Show(c.expected)) << advanced->m_cbDateOperator->currentText().toStdString();
  }
}

TEST(SearchTable, TheJobsDateFilterReadsTheDateItsFieldNames) {
  Fixture f;
  // The folder only becomes findable once the root is expanded.
  f.frame.tree->expandItem(f.frame.tree->Item(f.root));  // the folders load as the tree opens
  const HTREEITEM listed = f.frame.FindFolder(f.root, kFolder);
  ASSERT_NE(listed, nullptr);
  for (int field = 0; field < 4; ++field) {
    // The single-day range June 10 to June 10 must let both of that day's edges through, so its
    // end covers the whole day; June 11 to 13 catches only the June 11 midnight edge, and June 9
    // 23:59:59 is in neither.
    for (const auto& range : {std::pair{kEdgeDay, kEdgeDay}, std::pair{kEdgeDay.addDays(1), kEdgeDay.addDays(3)}}) {
      ST_EXPORT_FILTER filter;
      filter.m_bDateFilterOn = true;
      filter.m_nDateField = field;
      filter.m_pDateRanges->append(new ST_FILTER_DATE_RANGE(OleDateTime(QDateTime(range.first, QTime(0, 0))),
                                                            OleDateTime(QDateTime(range.second, QTime(0, 0)))));
      FilterSink sink(f.frame.engine.get(), &filter);
      // The file is reselected and the sink made the engine's parent window, so the items listed
      // next are sent to this sink.
      f.frame.engine->SelectedPSTFile(f.path);
      f.frame.engine->SetPSTParentGUI(sink.GetSafeHwnd(), HWND());
      ASSERT_TRUE(f.frame.engine->GetAllPSTItemFromFolder(listed));
      // Every item is listed whatever the filter says; the filter only decides which of them pass.
      EXPECT_EQ(sink.listed, 26);
      // Only the date row whose own field was moved may pass; all other items keep that field in
      // January.
      const std::set<QString> expected =
          range.first == kEdgeDay ? std::set<QString>{DateSubject(field, 1), DateSubject(field, 2)}
                                  : std::set<QString>{DateSubject(field, 3)};
      EXPECT_EQ(Show(sink.passed), Show(expected)) << kDateNames[field] << " " << range.first.toString().toStdString();
    }
  }
}
