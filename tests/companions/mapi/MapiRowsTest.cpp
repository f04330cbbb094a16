// Members of the stand-in's objects that the export into PST files calls, one table of cases per
// object kind, called by dispatch identifier as the program calls them: the session and its store
// collection without a profile, PST stores, folders and tables, items, recipients, the address
// book of a session without a directory.

#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/stores/PstStore.h"
#include "companions/mapi/objects/RdoAddressBook.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoRecipients.h"
#include "companions/mapi/objects/RdoStores.h"
#include "companions/mapi/objects/RdoTable.h"
#include "platform/automation/DispatchDriver.h"
#include "tests/companions/mapi/EngineReadBack.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace mapi;

namespace {

// Short names for the three dispatch flags, so each call below reads as GET, PUT or CALL.
constexpr unsigned short GET = DISPATCH_PROPERTYGET;
constexpr unsigned short PUT = DISPATCH_PROPERTYPUT;
constexpr unsigned short CALL = DISPATCH_METHOD;

// Runs the call and returns the message of the AutomationException it raises, or an empty string
// when it returns normally. Any other exception passes through to the test.
QString FailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const AutomationException& e) {
    return e.GetErrorMessage();
  }
  return QString();
}

// 2024-02-29 22:00:00 UTC as a FILETIME and as an automation date.
constexpr std::int64_t kSubmitFileTime = 133537176000000000LL;
// An automation date counts days, with the time of day as the fraction: 22.0 / 24.0 is about
// 0.916667, so 22:00 gives 45351.916667. The tests compare it within 1e-6.
constexpr double kSubmitOleDate = 45351.0 + 22.0 / 24.0;

// Builds a message that lives only in memory, with a class, a subject, flags of 1, a submit time
// and a binary value, plus one To recipient. It is handed to RdoMail as a const message, and the
// item test uses it only as the source of reads and of CopyTo.
DispatchDriver SourceItem() {
  auto m = std::make_shared<MapiMessage>();
  m->props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  m->props.Set(PR_SUBJECT, MapiValue::Text(QStringLiteral("Rows")));
  m->props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(1));
  m->props.Set(PR_CLIENT_SUBMIT_TIME, MapiValue::Int64(kSubmitFileTime, PT_SYSTIME));
  // A raw identifier rather than a named one; the item test reads it back through tag 0x0FF90102
  // as a byte array and expects CopyTo to leave it behind.
  m->props.Set(0x0FF9, MapiValue::Binary("record key"));
  MapiRecipient r;
  r.props.Set(PR_DISPLAY_NAME, MapiValue::Text(QStringLiteral("Ann")));
  r.props.Set(PR_ADDRTYPE, MapiValue::Text(QStringLiteral("SMTP")));
  r.props.Set(PR_EMAIL_ADDRESS, MapiValue::Text(QStringLiteral("ann@example.org")));
  r.props.Set(PR_RECIPIENT_TYPE, MapiValue::Long(MAPI_TO));
  m->recipients.push_back(r);
  return DispatchDriver(new RdoMail(std::shared_ptr<const MapiMessage>(m)));
}

class MapiRowsTest : public ::testing::Test {
 protected:
  // Deleting the registry file leaves the session without a profile, and clearing the faults keeps
  // one test's injected failures out of the next. The classes must be registered before
  // CreateDispatch can find the session by name.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QFile::remove(ProfileRegistry::FilePath());
    MapiStandInControl::Instance().ClearFaults();
    RegisterMapiClasses();
    ASSERT_TRUE(m_session.CreateDispatch(QStringLiteral("Redemption.RDOSession")));
  }
  // gtest runs TearDown even after an ASSERT has ended the test body, so the PST stores are closed
  // on every path.
  void TearDown() override { PstStore::CloseAll(); }

  // The second argument, 2, is the format that creation accepts; the first test shows that format
  // 1 is refused with MAPI_E_NO_SUPPORT.
  DispatchDriver AddPst(const QString& name, const QString& display = QStringLiteral("Rows")) {
    return m_session.InvokeObject(RdoSession::kStores, GET)
        .InvokeObject(RdoStores::kAddPSTStore, CALL, {Variant(m_dir.filePath(name)), Variant(2), Variant(display)});
  }
  // A folder "Target" under the top of the personal folders of a new PST.
  DispatchDriver TargetFolder(DispatchDriver& store) {
    // Dispatch identifier 0x4 on a Folders collection is its Add, as the "Folders.Add" failure in
    // FoldersAndTheirTables shows. A second Add of the same name raises MAPI_E_COLLISION.
    return store.InvokeObject(RdoStore::kIPMRootFolder, GET)
        .InvokeObject(RdoFolder::kFolders, GET)
        .InvokeObject(0x4, CALL, {Variant(QStringLiteral("Target")), Variant(QStringLiteral("IPF.Note"))});
  }

  QTemporaryDir m_dir;
  DispatchDriver m_session;
};

struct FailureCase {
  const char* name;
  std::function<void()> call;
  // Compared as a prefix, so a case can leave out the status code that follows the name of the
  // error.
  QString failure;  // the start of the text raised; "" = raises nothing
};

// Uses EXPECT rather than ASSERT, so every case runs and reports even after an earlier one fails.
// SCOPED_TRACE tags each failure with the case name.
void ExpectFailures(std::initializer_list<FailureCase> cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString failure = FailureOf(c.call);
    if (c.failure.isEmpty()) {
      EXPECT_EQ(failure, QString());
    } else {
      EXPECT_TRUE(failure.startsWith(c.failure)) << qPrintable(failure);
    }
  }
}

// The default store is read before any store is added, while the collection is still empty.
TEST_F(MapiRowsTest, SessionAndStoreCollectionWithoutAProfile) {
  DispatchDriver stores = m_session.InvokeObject(RdoSession::kStores, GET);
  // No store at all: the default store is no object, not a failure.
  EXPECT_EQ(stores.GetProperty(RdoStores::kDefaultStore).vt(), VT_EMPTY);

  // A PST made by the session is opened again, never replaced, by a second create.
  const QString file = m_dir.filePath(QStringLiteral("made.pst"));
  {
    // The scope ends before CloseAll, so the dispatch of the made store is released first. Flush
    // and Remove come before that, so the folder is written and the store is detached from the
    // session.
    DispatchDriver made = m_session.InvokeObject(RdoSession::kCreatePstStore, CALL,
                                                 {Variant(file), Variant(2), Variant(QStringLiteral("Made")), Variant(QString()), Variant(0)});
    TargetFolder(made);
    made.InvokeHelper(RdoStore::kFlush, CALL);
    made.InvokeHelper(RdoStore::kRemove, CALL);
  }
  PstStore::CloseAll();
  // The same path with the display name "Other" opens the existing file. The name stays "Made",
  // and a second Target raises a collision, which shows the folder written earlier is still there.
  DispatchDriver again = m_session.InvokeObject(RdoSession::kCreatePstStore, CALL,
                                                {Variant(file), Variant(2), Variant(QStringLiteral("Other")), Variant(QString()), Variant(0)});
  EXPECT_EQ(again.GetProperty(RdoStore::kName).ToString(), QStringLiteral("Made"));
  DispatchDriver top = again.InvokeObject(RdoStore::kIPMRootFolder, GET).InvokeObject(RdoFolder::kFolders, GET);
  EXPECT_TRUE(FailureOf([&] { top.InvokeHelper(0x4, CALL, {Variant(QStringLiteral("Target")), Variant(QStringLiteral("IPF.Note"))}); })
                  .contains("MAPI_E_COLLISION"));

  // A second store, so that lookups by name and by position have two stores to choose between.
  // Positions start at 1, as position 0 and position 9 both miss.
  DispatchDriver second = AddPst(QStringLiteral("second.pst"), QStringLiteral("Second Folders"));
  ExpectFailures({
      {"create in another format", [&] { m_session.InvokeHelper(RdoSession::kCreatePstStore, CALL, {Variant(m_dir.filePath("a.pst")), Variant(1), Variant("A"), Variant(""), Variant(0)}); },
       "Session.CreatePstStore: MAPI_E_NO_SUPPORT (0x80040102)"},
      {"a default folder without a logon", [&] { m_session.InvokeHelper(RdoSession::kGetDefaultFolder, CALL, {Variant(3)}); },
       "Session.GetDefaultFolder: MAPI_E_NOT_INITIALIZED"},
      {"store by position out of range", [&] { stores.InvokeHelper(RdoStores::kItem, GET, {Variant(9)}); }, "Stores.Item: MAPI_E_NOT_FOUND (0x8004010F)"},
      {"store by position zero", [&] { stores.InvokeHelper(RdoStores::kGetStore, CALL, {Variant(0), Variant(16)}); }, "Stores.GetStore: MAPI_E_NOT_FOUND"},
      {"store by name, trimmed and case-blind", [&] { stores.InvokeHelper(RdoStores::kGetStoreByName, CALL, {Variant(QStringLiteral(" second FOLDERS "))}); }, ""},
      {"store by an unknown name", [&] { stores.InvokeHelper(RdoStores::kGetStoreByName, CALL, {Variant(QStringLiteral("Nobody"))}); },
       "Stores.GetStoreByName: MAPI_E_NOT_FOUND"},
      {"store by an address without an account", [&] { stores.InvokeHelper(RdoStores::kGetStoreByName, CALL, {Variant(QStringLiteral("bob@example.org"))}); },
       "Stores.GetStoreByName: MAPI_E_NOT_FOUND"},
      {"public folders of a PST-only session", [&] { stores.InvokeHelper(RdoStores::kGetPublicFolders, CALL); }, "Stores.GetPublicFolders: MAPI_E_NOT_FOUND"},
      {"the store for a store that is no store", [&] { stores.InvokeHelper(RdoStores::kGetStoreFromStore, CALL, {Variant(top.m_lpDispatch)}); },
       StatusCodeText(DISP_E_TYPEMISMATCH)},
  });
  // A name lookup in a different case finds the same store, judged by its entry ID rather than by
  // the identity of the dispatch.
  EXPECT_EQ(stores.InvokeObject(RdoStores::kGetStoreByName, CALL, {Variant(QStringLiteral("second folders"))}).GetProperty(RdoStore::kEntryID).ToString(),
            second.GetProperty(RdoStore::kEntryID).ToString());
  // A store of kind 5 or below stands for itself.
  EXPECT_EQ(stores.InvokeObject(RdoStores::kGetStoreFromStore, CALL, {Variant(second.m_lpDispatch)}).m_lpDispatch, second.m_lpDispatch);
}

// Commit and Flush must succeed on a PST. Of the default folders, 4 is refused, and the members
// that belong only to Exchange are unknown on a PST store.
TEST_F(MapiRowsTest, PstStoreMembers) {
  DispatchDriver store = AddPst(QStringLiteral("store.pst"));
  ExpectFailures({
      {"commit", [&] { store.InvokeHelper(RdoStore::kCommit, CALL); }, ""},
      {"flush", [&] { store.InvokeHelper(RdoStore::kFlush, CALL); }, ""},
      {"a default folder other than the Inbox", [&] { store.InvokeHelper(RdoStore::kGetDefaultFolder, CALL, {Variant(4)}); },
       "Store.GetDefaultFolder: MAPI_E_NO_SUPPORT"},
      // The Exchange-only members: a PST store has none.
      {"Exchange-store helper", [&] { store.GetProperty(RdoStore::kExchangeStore); }, StatusCodeText(DISP_E_MEMBERNOTFOUND)},
      {"server text", [&] { store.GetProperty(RdoStore::kServerDN); }, StatusCodeText(DISP_E_MEMBERNOTFOUND)},
      {"server name", [&] { store.GetProperty(RdoStore::kServerName); }, StatusCodeText(DISP_E_MEMBERNOTFOUND)},
      {"archive flag", [&] { store.GetProperty(RdoStore::kIsArchive); }, StatusCodeText(DISP_E_MEMBERNOTFOUND)},
  });
  // The main root is no folder a user sees; its only way down is the visible root.
  DispatchDriver root = store.InvokeObject(RdoStore::kRootFolder, GET);
  DispatchDriver top = store.InvokeObject(RdoStore::kIPMRootFolder, GET);
  EXPECT_FALSE(top.GetProperty(RdoFolder::kName).ToString().isEmpty());
  // The parent of the visible root carries the same name as the store's main root.
  EXPECT_EQ(top.InvokeObject(RdoFolder::kParent, GET).GetProperty(RdoFolder::kName).ToString(), root.GetProperty(RdoFolder::kName).ToString());
  const QString id = store.GetProperty(RdoStore::kEntryID).ToString();
  // After Remove, adding the same file again yields the same entry ID. The identifier goes with
  // the file, not with the act of adding it.
  store.InvokeHelper(RdoStore::kRemove, CALL);
  EXPECT_EQ(AddPst(QStringLiteral("store.pst")).GetProperty(RdoStore::kEntryID).ToString(), id);
}

// Identifier 0x1 on a Folders collection answers its count, 0x9 answers an item by position
// starting at 1, and 0xd answers its contents table. With the one child, positions 0 and 2 both
// miss.
TEST_F(MapiRowsTest, FoldersAndTheirTables) {
  DispatchDriver store = AddPst(QStringLiteral("folders.pst"));
  DispatchDriver target = TargetFolder(store);
  // Each folder answers its session, its store and its collections, whatever its kind.
  EXPECT_EQ(target.InvokeObject(RdoFolder::kSession, GET).m_lpDispatch, m_session.m_lpDispatch);
  EXPECT_EQ(target.InvokeObject(RdoFolder::kStore, GET).GetProperty(RdoStore::kEntryID).ToString(), store.GetProperty(RdoStore::kEntryID).ToString());
  DispatchDriver children = target.InvokeObject(RdoFolder::kFolders, GET);
  EXPECT_EQ(children.GetProperty(0x1).ToInt(), 0);
  children.InvokeHelper(0x4, CALL, {Variant(QStringLiteral("Child")), Variant(QStringLiteral("IPF.Appointment"))});
  ExpectFailures({
      {"folder at position 0", [&] { children.InvokeHelper(0x9, CALL, {Variant(0)}); }, "Folders.Item: MAPI_E_NOT_FOUND"},
      {"folder past the end", [&] { children.InvokeHelper(0x9, CALL, {Variant(2)}); }, "Folders.Item: MAPI_E_NOT_FOUND"},
      {"folder without a name", [&] { children.InvokeHelper(0x4, CALL, {Variant(QString()), Variant(QStringLiteral("IPF.Note"))}); },
       "Folders.Add: MAPI_E_INVALID_PARAMETER"},
      {"a member folders do not have", [&] { target.GetProperty(0x4444); }, StatusCodeText(DISP_E_MEMBERNOTFOUND)},
      {"the folder's store called as a method", [&] { target.InvokeHelper(RdoFolder::kStore, CALL); }, StatusCodeText(DISP_E_MEMBERNOTFOUND)},
  });

  // Unknown tags answer empty cells; a move past the end leaves nothing to read.
  DispatchDriver table = children.InvokeObject(0xd, GET);
  // Four columns: an 8-bit text tag, a tag that no folder carries, a Unicode text tag and a binary
  // tag. The low 16 bits of each tag are the type, and the high 16 bits are the identifier.
  table.SetProperty(RdoTable::kColumns, Variant::Array({Variant(0x3001001E), Variant(0x12340003), Variant(0x3613001F), Variant(0x0FFF0102)}));
  ASSERT_EQ(table.GetProperty(RdoTable::kRowCount).ToInt(), 1);
  // Moving to row 50 of a one-row table goes past the end, so the next GetRows returns an empty
  // array rather than failing.
  table.InvokeHelper(RdoTable::kGoToRow, CALL, {Variant(50)});
  EXPECT_EQ(table.InvokeHelper(RdoTable::kGetRows, CALL, {Variant(10)}).ToArray().size(), 0u);
  // The table has to be rewound first, because the cursor is still past the end after GoToRow.
  table.InvokeHelper(RdoTable::kGoToFirst, CALL);
  const VariantList rows = table.InvokeHelper(RdoTable::kGetRows, CALL, {Variant(10)}).ToArray();
  ASSERT_EQ(rows.size(), 1u);
  const VariantList cells = rows[0].ToArray();
  EXPECT_EQ(cells[0].ToString(), QStringLiteral("Child"));  // an 8-bit tag answers the same text
  EXPECT_EQ(cells[1].vt(), VT_EMPTY);
  EXPECT_EQ(cells[2].ToString(), QStringLiteral("IPF.Appointment"));
  // The binary column is filled even though the test never set it on the folder.
  EXPECT_EQ(cells[3].vt(), VT_UI1_ARRAY);
  EXPECT_TRUE(FailureOf([&] { table.InvokeHelper(RdoTable::kExecSQL, CALL, {Variant(QStringLiteral("SELECT 1"))}); })
                  .startsWith("Table.ExecSQL: MAPI_E_TOO_COMPLEX"));
}

// The read table checks the variant type per property type. A long gives VT_I4, a system time
// gives VT_DATE, both text types give VT_BSTR and a binary gives VT_UI1_ARRAY. The last two tags
// are never set on the source, so they answer VT_EMPTY.
TEST_F(MapiRowsTest, ItemMembersKeepWhatTheCopyWrites) {
  DispatchDriver store = AddPst(QStringLiteral("items.pst"));
  DispatchDriver target = TargetFolder(store);
  DispatchDriver source = SourceItem();

  // The property get answers each type in its automation form.
  const struct {
    std::uint32_t tag;
    VariantType vt;
  } reads[] = {{0x0E070003, VT_I4}, {0x00390040, VT_DATE}, {0x0037001F, VT_BSTR}, {0x0037001E, VT_BSTR},
               {0x0FF90102, VT_UI1_ARRAY}, {0x0E060040, VT_EMPTY}, {0x1000001F, VT_EMPTY}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.tag);
    EXPECT_EQ(source.InvokeHelper(RdoMail::kFields, GET, {Variant(static_cast<int>(r.tag))}).vt(), r.vt);
  }
  // Tag 0x0E070003 returns the value 1 that SourceItem set as the message flags.
  EXPECT_EQ(source.InvokeHelper(RdoMail::kFields, GET, {Variant(0x0E070003)}).ToInt(), 1);
  EXPECT_NEAR(source.InvokeHelper(RdoMail::kFields, GET, {Variant(0x00390040)}).ToDouble(), kSubmitOleDate, 1e-6);

  // The class is given in upper case, "IPM.NOTE", and the item is created in the Target folder.
  DispatchDriver item = target.InvokeObject(RdoFolder::kItems, GET).InvokeObject(0x4, CALL, {Variant(QStringLiteral("IPM.NOTE"))});
  source.InvokeHelper(RdoMail::kCopyTo, CALL, {Variant(item.m_lpDispatch)});
  // The submit time survives CopyTo unchanged, while the binary value set under 0x0FF9 does not
  // come across.
  EXPECT_NEAR(item.InvokeHelper(RdoMail::kFields, GET, {Variant(0x00390040)}).ToDouble(), kSubmitOleDate, 1e-6);
  EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, GET, {Variant(0x0FF90102)}).vt(), VT_EMPTY);  // store-bound, not copied

  // The sender and sent-representing members, each seen through its property.
  const struct {
    DISPID dispid;
    std::uint16_t id;
    QString value;
    // Set to false for the two address-type members. They are checked only through Fields here,
    // never by reading the member back.
    bool readable;
  } texts[] = {{RdoMail::kSenderEmailAddress, PR_SENDER_EMAIL_ADDRESS, QStringLiteral("/o=Org/cn=bob"), true},
               {RdoMail::kSenderEmailType, PR_SENDER_ADDRTYPE, QStringLiteral("EX"), false},
               {RdoMail::kSenderName, PR_SENDER_NAME, QStringLiteral("Bob Ärger"), true},
               {RdoMail::kSentOnBehalfOfName, PR_SENT_REPRESENTING_NAME, QStringLiteral("Carol"), true},
               {RdoMail::kSentOnBehalfOfEmailAddress, PR_SENT_REPRESENTING_EMAIL_ADDRESS, QStringLiteral("carol@example.org"), true},
               {RdoMail::kSentOnBehalfOfEmailType, PR_SENT_REPRESENTING_ADDRTYPE, QStringLiteral("SMTP"), false}};
  for (const auto& t : texts) {
    SCOPED_TRACE(qPrintable(t.value));
    item.SetProperty(t.dispid, Variant(t.value));
    // Builds a Unicode tag from the identifier: type 0x001F goes in the low 16 bits. For example,
    // identifier 0x0C19 becomes 0x0C19001F.
    EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, GET, {Variant(static_cast<int>((t.id << 16) | 0x001F))}).ToString(), t.value);
    if (t.readable) EXPECT_EQ(item.GetProperty(t.dispid).ToString(), t.value);
  }
  const struct {
    DISPID dispid;
    std::uint32_t tag;
  } entryIds[] = {{RdoMail::kSenderEntryID, 0x0C190102}, {RdoMail::kSentOnBehalfOfEntryID, 0x00410102}};
  for (const auto& e : entryIds) {
    SCOPED_TRACE(e.tag);
    // The entry ID members take hex text in any case. "00000000abCD" is stored as the six bytes 00
    // 00 00 00 AB CD, and the "0g" that follows is refused because g is no hex digit.
    item.SetProperty(e.dispid, Variant(QStringLiteral("00000000abCD")));
    EXPECT_EQ(item.InvokeHelper(RdoMail::kFields, GET, {Variant(static_cast<int>(e.tag))}).ToBytes(), QByteArray::fromHex("00000000ABCD"));
    EXPECT_TRUE(FailureOf([&] { item.SetProperty(e.dispid, Variant(QStringLiteral("0g"))); }).contains("MAPI_E_INVALID_PARAMETER"));
  }

  // Recipients: the program's puts, each read back through its member or property.
  DispatchDriver recipient = item.InvokeObject(RdoMail::kRecipients, GET).InvokeObject(RdoRecipients::kItem, GET, {Variant(1)});
  recipient.InvokeHelper(RdoRecipient::kFields, PUT, {Variant(0x3002001E), Variant(QStringLiteral("EX"))});
  recipient.InvokeHelper(RdoRecipient::kFields, PUT, {Variant(0x39FE001E), Variant(QStringLiteral("ann.smtp@example.org"))});
  recipient.InvokeHelper(RdoRecipient::kFields, PUT, {Variant(0x0FFF0102), Variant(QByteArray("\x00\x01\x02", 3))});
  recipient.SetProperty(RdoRecipient::kTransmittableName, Variant(QStringLiteral("Ann (mapped)")));
  recipient.SetProperty(RdoRecipient::kName, Variant(QStringLiteral("Ann Änderung")));
  recipient.SetProperty(RdoRecipient::kAddress, Variant(QStringLiteral("/o=Org/cn=ann")));
  // Each Variant here is read once, when the array is built, which comes after every put above and
  // before Save.
  const struct {
    const char* name;
    Variant got;
    QString expected;
  } recipientReads[] = {
      {"address type", recipient.InvokeHelper(RdoRecipient::kFields, GET, {Variant(0x3002001F)}), QStringLiteral("EX")},
      {"SMTP address", recipient.GetProperty(RdoRecipient::kSmtpAddress), QStringLiteral("ann.smtp@example.org")},
      {"fourth text", recipient.GetProperty(RdoRecipient::kTransmittableName), QStringLiteral("Ann (mapped)")},
      {"name", recipient.GetProperty(RdoRecipient::kName), QStringLiteral("Ann Änderung")},
      {"address", recipient.GetProperty(RdoRecipient::kAddress), QStringLiteral("/o=Org/cn=ann")},
  };
  for (const auto& r : recipientReads) EXPECT_EQ(r.got.ToString(), r.expected) << r.name;
  EXPECT_EQ(recipient.InvokeHelper(RdoRecipient::kFields, GET, {Variant(0x0FFF0102)}).ToBytes(), QByteArray("\x00\x01\x02", 3));
  // Save comes before the Delete cases, because a saved PST item refuses Delete, while a new
  // unsaved item can be discarded with argument 2.
  item.InvokeHelper(RdoMail::kSave, CALL);
  ExpectFailures({
      {"a saved PST item is not deleted", [&] { item.InvokeHelper(RdoMail::kDelete, CALL, {Variant(0)}); }, "Mail.Delete: MAPI_E_NO_SUPPORT"},
      {"an item discarded unsaved", [&] { target.InvokeObject(RdoFolder::kItems, GET).InvokeObject(0x4, CALL, {Variant(QString())}).InvokeHelper(RdoMail::kDelete, CALL, {Variant(2)}); }, ""},
  });
  store.InvokeHelper(RdoStore::kFlush, CALL);
  store.InvokeHelper(RdoStore::kRemove, CALL);
  item.ReleaseDispatch();
  store.ReleaseDispatch();
  target.ReleaseDispatch();
  PstStore::CloseAll();

  // What the members set is what the file holds, read by the program's own reader.
  pstformat::MessageStore read;
  QString reason, detail;
  ASSERT_TRUE(read.Open(m_dir.filePath(QStringLiteral("items.pst")), &reason, &detail)) << qPrintable(reason + detail);
  // Finds Target by walking down from the root through the named folders. A result of 0 means the
  // path was not found.
  const std::uint32_t folder = pelinor::test::EngineFolder(read, pelinor::test::kEngineRootFolder, {QStringLiteral("Top of Personal Folders"), QStringLiteral("Target")});
  ASSERT_NE(folder, 0u);
  const std::vector<std::uint32_t> messages = read.FolderMessages(folder);
  ASSERT_EQ(messages.size(), 1u);
  const pstformat::Message message = read.OpenMessage(messages[0]);
  ASSERT_TRUE(message.IsValid());
  // Every text set through a member is in the file, including the two that could not be read back
  // through their own member.
  for (const auto& t : texts) EXPECT_EQ(pstformat::PropertyString(message.Find(t.id)), t.value);
  ASSERT_TRUE(message.Find(0x0C19));
  EXPECT_EQ(message.Find(0x0C19)->data, QByteArray::fromHex("00000000ABCD"));
  ASSERT_TRUE(message.Find(PR_CLIENT_SUBMIT_TIME));
  // The submit time copied from the source reaches the file as these stored bytes.
  EXPECT_EQ(message.Find(PR_CLIENT_SUBMIT_TIME)->data, QByteArray::fromHex("00f0c9a35a6bda01"));
  const std::vector<pstformat::PropertyValues> recipients = message.Recipients();
  ASSERT_EQ(recipients.size(), 1u);
  const auto recipientText = [&](std::uint16_t id) { return pelinor::test::EngineRecipientText(recipients[0], id); };
  EXPECT_EQ(recipientText(PR_DISPLAY_NAME), QStringLiteral("Ann Änderung"));
  EXPECT_EQ(recipientText(PR_ADDRTYPE), QStringLiteral("EX"));
  EXPECT_EQ(recipientText(PR_SMTP_ADDRESS), QStringLiteral("ann.smtp@example.org"));
  // Property 0x3A20 holds the text that was set through TransmittableName.
  EXPECT_EQ(recipientText(0x3A20), QStringLiteral("Ann (mapped)"));
}

// A session without a directory resolves nothing. ResolveName returns an empty collection instead
// of failing, and only asking that empty collection for its entry raises MAPI_E_NOT_FOUND.
TEST_F(MapiRowsTest, AddressBookWithoutADirectory) {
  DispatchDriver book = m_session.InvokeObject(RdoSession::kAddressBook, GET);
  DispatchDriver resolved = book.InvokeObject(RdoAddressBook::kResolveName, CALL, {Variant(QStringLiteral("ann@example.org"))});
  EXPECT_EQ(resolved.GetProperty(RdoAddressEntries::kCount).ToInt(), 0);
  ExpectFailures({
      {"the entry of an empty resolution", [&] { resolved.InvokeHelper(RdoAddressEntries::kResolvedEntry, CALL); },
       "AddressEntries.ResolvedEntry: MAPI_E_NOT_FOUND"},
      {"an entry identifier for no address", [&] { book.InvokeHelper(RdoAddressBook::kGetEntryIdFromAddress, CALL, {Variant("Ann"), Variant("SMTP"), Variant(""), Variant(false), Variant(true)}); },
       "AddressBook.GetEntryIdFromAddress: MAPI_E_INVALID_PARAMETER"},
  });
  // The all-users list and the global list are both reachable, and each holds 0 entries.
  for (DISPID list : {RdoAddressBook::kAllUsers, RdoAddressBook::kGAL})
    EXPECT_EQ(book.InvokeObject(list, GET).InvokeObject(RdoAddressList::kAddressEntries, GET).GetProperty(RdoAddressEntries::kCount).ToInt(), 0);
}

}  // namespace
