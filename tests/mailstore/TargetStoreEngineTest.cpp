// The target-store engine on its own and over the MAPI stand-in: version and run state, driver
// release, folder classes, Outlook profiles and the translation of e-mail addresses.

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/MapiTags.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "mailstore/TargetStoreEngine.h"
#include "tests/mailstore/MailStoreTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace mailstore::test;
using mapi::MapiStandInControl;

namespace {

// Answers empty to every member. It exists only to watch reference counts move.
class CountedObject : public DispatchObject {
 public:
  Variant Invoke(DISPID, unsigned short, const VariantList&) override { return Variant(); }
};

// The cached version text is split at its first dot. The part before the dot is the version
// string, and its number is the major, or 0 if it is not a number. "9.5" gives "9" and 9. "1600"
// has no dot, so it gives "1600" and 0. "x16.0" gives "x16" and 0. The major is stored even when
// it is 0.
TEST(TargetStoreEngineCore, OutlookVersionComesFromCacheOrSession) {
  ResetStandIn();
  struct Case {
    QString cached;
    int major;
    QString version;
  } cases[] = {{"16.0.4266.1001", 16, "16"}, {"9.5", 9, "9"}, {"1600", 0, "1600"}, {"x16.0", 0, "x16"}};
  for (const Case& c : cases) {
    CTargetStoreEngine engine;
    engine.m_strOutlookVersion = c.cached;
    QString version;
    EXPECT_EQ(engine.GetOutlookMajorVersion(version), c.major) << c.cached.toStdString();
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(engine.m_nOutlookMajor, c.major);
  }
  // With an empty cache the version is asked of the session and cached as the full text.
  CTargetStoreEngine fromSession;
  QString version;
  EXPECT_EQ(fromSession.GetOutlookMajorVersion(version), 16);  // the stand-in reports 16.0.0.0
  EXPECT_EQ(fromSession.m_strOutlookVersion, "16.0.0.0");

  // With no classes registered, no session can be made. The call returns 0 and leaves the stored
  // major of 12 unchanged.
  mapi::UnregisterMapiClasses();
  CTargetStoreEngine without;
  without.m_nOutlookMajor = 12;
  version.clear();
  EXPECT_EQ(without.GetOutlookMajorVersion(version), 0);
  EXPECT_EQ(without.m_nOutlookMajor, 12);
  // Registers the classes again for the tests that follow.
  ResetStandIn();
}

// Majors 0, 11 and 16 all get the same seven columns, so an unknown version is treated like a
// recent one. Major 10 gets a different fourth column.
TEST(TargetStoreEngineCore, UnknownVersionBuildsUnicodeColumns) {
  for (int major : {0, 11, 16}) {
    const VariantList columns = CTargetStoreEngine::BuildHierarchyColumns(major).ToArray();
    ASSERT_EQ(columns.size(), 7u);
    EXPECT_EQ(columns[2].ToInt(), 0x3001001F) << major;
  }
  EXPECT_EQ(CTargetStoreEngine::BuildHierarchyColumns(10).ToArray()[3].ToInt(), 0x3613001E);
  CTargetStoreEngine engine;
  engine.m_nOutlookMajor = 10;
  // For a named property, the middle index column is the given tag with the text type 0x001E added
  // to its low word: 0x80230000 gives 0x8023001E.
  const VariantList index = engine.MakeIndexColumns(static_cast<int>(0x80230000)).ToArray();
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[0].ToInt(), 0x1035001E);
  EXPECT_EQ(static_cast<unsigned>(index[1].ToInt()), 0x8023001Eu);
  EXPECT_EQ(index[2].ToInt(), 0x00390040);
}

// With no notify window, the wait returns 0 at once even while paused. With a window, it blocks
// until another thread changes the run state, then returns the new state.
TEST(TargetStoreEngineCore, WaitWhilePausedFollowsRunStateOnlyWithWindow) {
  CTargetStoreEngine engine;
  engine.SetRunState(CTargetStoreEngine::kPaused);
  EXPECT_EQ(engine.WaitWhilePaused(), 0);  // no window: never waits

  AlertWindow window;
  engine.m_hNotifyWnd = window.GetSafeHwnd();
  std::thread stopper([&] { engine.SetRunState(CTargetStoreEngine::kStop); });
  EXPECT_EQ(engine.WaitWhilePaused(), CTargetStoreEngine::kStop);
  stopper.join();
  // Clears the handle so the engine holds none from a window that goes out of scope first.
  engine.m_hNotifyWnd = nullptr;
}

// A driver that does not own its object is emptied without a Release, so the count stays at 1. An
// owning driver releases: the AddRef raised the count to 2 and the release brings it back to 1.
// The last Release frees the object.
TEST(TargetStoreEngineCore, ReleaseKeepsForeignObjectsAndResetKeepsMapping) {
  auto* object = new CountedObject;
  {
    DispatchDriver borrowed(object, false);
    CTargetStoreEngine::SafeReleaseDispatch(borrowed);
    EXPECT_FALSE(borrowed);
    EXPECT_EQ(object->RefCount(), 1);
    object->AddRef();
    DispatchDriver owned(object, true);
    CTargetStoreEngine::SafeReleaseDispatch(owned);
    EXPECT_EQ(object->RefCount(), 1);
  }
  object->Release();

  CTargetStoreEngine engine;
  // Three sources with two targets keep two pairs. "orphan" has no target and is dropped.
  engine.LoadEmailMapping(0, {"a@x.org", "b@x.org", "orphan"}, {"c@y.org", "d@y.org"});
  EXPECT_EQ(engine.m_lstSourceAddresses.size(), 2);  // pairs only
  // ResetTarget keeps the mapping. Only ReleaseAll clears it, and ReleaseAll leaves the recipient
  // flag at 1 though the mapping was loaded with 0.
  engine.ResetTarget();
  EXPECT_TRUE(engine.HasEmailMapping());
  engine.ReleaseAll();
  EXPECT_FALSE(engine.HasEmailMapping());
  EXPECT_EQ(engine.m_bTranslateRecipients, 1);
}

// Folder classes are chosen regardless of case: "ipm.stickynote" gives IPF.StickyNote. Both
// IPM.Activity and IPF.Journal map to IPF.Journal. Only the exact contact class gives IPF.Contact.
// Anything else, including the empty class, falls to IPF.Note.
TEST(TargetStoreEngineCore, FolderClassesAndTagCounts) {
  const std::pair<const char*, const char*> classes[] = {
      {"IPM.Appointment", "IPF.Appointment"}, {"ipm.stickynote", "IPF.StickyNote"}, {"IPM.Activity", "IPF.Journal"},
      {"IPF.Journal", "IPF.Journal"},         {"IPM.Contact", "IPF.Contact"},       {"IPM.Contact.Custom", "IPF.Note"},
      {"IPM.Task", "IPF.Task"},               {"", "IPF.Note"},                     {"IPM.Note.SMIME", "IPF.Note"}};
  for (const auto& [itemClass, folderClass] : classes)
    EXPECT_EQ(CTargetStoreEngine::GetCreateFolderClass(itemClass), folderClass) << itemClass;
  // Occurrences are counted without overlap: "aaaa" holds "aa" twice, not three times. An empty
  // text or an empty pattern counts 0.
  EXPECT_EQ(CountOccurrences("a<<T>>b<<T>>", "<<T>>"), 2);
  EXPECT_EQ(CountOccurrences("aaaa", "aa"), 2);
  EXPECT_EQ(CountOccurrences("", "a"), 0);
  EXPECT_EQ(CountOccurrences("a", ""), 0);
}

// ---- profiles ----------------------------------------------------------------------------------

class OutlookProfiles : public ::testing::Test {
 protected:
  // Resetting before and after each test keeps profiles made by one test out of the next.
  void SetUp() override { ResetStandIn(); }
  void TearDown() override { ResetStandIn(); }
  CTargetStoreEngine m_engine;
};

TEST_F(OutlookProfiles, PstProfileHoldsAConfiguredServiceWithUnicodePath) {
  // A blank name is replaced by a generated GUID in braces and written back into the argument. A
  // GUID is 36 characters and the two braces bring it to 38.
  for (QString name : {QString(), QStringLiteral("   ")}) {
    QString error;
    ASSERT_TRUE(m_engine.CreatePstProfile(name, "/tmp/Ünïcode path/p.pst", QString(), 0, error)) << error.toStdString();
    EXPECT_TRUE(name.startsWith('{') && name.endsWith('}') && name.size() == 38) << name.toStdString();
    const mapi::ProfileList list = mapi::ProfileRegistry::Read();
    const int at = list.Find(name);
    ASSERT_GE(at, 0);
    const auto& services = list.profiles[static_cast<size_t>(at)].services;
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].service, "MSPST MS");
    EXPECT_EQ(services[0].displayName, "Personal Folders");
    EXPECT_TRUE(services[0].configured);
    // The path with non-ASCII letters comes back exactly as given.
    EXPECT_EQ(services[0].PstPath(), "/tmp/Ünïcode path/p.pst");
    // The service's property bag also holds the display name, under the key "3001001E".
    EXPECT_EQ(services[0].props.value("3001001E").toString(), "Personal Folders");
  }
}

// A fault injected at each of four objects in turn makes CreatePstProfile fail. Each time it
// clears the name, reports the fault's text and leaves no profile behind, even when the profile
// itself was already made.
TEST_F(OutlookProfiles, ProfileWithoutWorkingServiceIsNotReportedMade) {
  struct Case {
    const char* object;
    DISPID dispid;
  } cases[] = {{"Profile", 0x5}, {"Services", 0x3}, {"Service", 0x7}, {"PropertyBag", 0x3}};
  for (const Case& c : cases) {
    MapiStandInControl::Instance().InjectFault(c.object, c.dispid, "MAPI_E_CALL_FAILED");
    QString name = "Temp profile";
    QString error;
    EXPECT_FALSE(m_engine.CreatePstProfile(name, QString(), QString(), 0, error)) << c.object;
    EXPECT_TRUE(name.isEmpty());
    EXPECT_TRUE(error.contains("MAPI_E_CALL_FAILED")) << error.toStdString();
    EXPECT_TRUE(ProfileNames().isEmpty()) << c.object;
    MapiStandInControl::Instance().ClearFaults();
  }
  // With no classes registered, the name is still trimmed (" kept " becomes "kept") but not
  // cleared. Removal fails too.
  mapi::UnregisterMapiClasses();
  QString name = " kept ";
  QString error;
  EXPECT_FALSE(m_engine.CreatePstProfile(name, QString(), QString(), 0, error));
  EXPECT_EQ(name, "kept");
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(m_engine.RemoveProfileByName("kept"));
}

// An empty name gets a generated 38-character name. Creating again under that taken name fails
// with a message.
TEST_F(OutlookProfiles, PlainProfileTakesAGuidName) {
  QString name;
  QString error;
  ASSERT_TRUE(m_engine.CreateProfile(name, error)) << error.toStdString();
  EXPECT_EQ(ProfileNames(), QStringList({name}));
  EXPECT_EQ(name.size(), 38);
  QString again = name;
  EXPECT_FALSE(m_engine.CreateProfile(again, error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(OutlookProfiles, RemovalMatchesTrimmedNamesInAnyCase) {
  // Written straight into the registry: profiles whose names differ only so cannot be added.
  ASSERT_TRUE(mapi::ProfileRegistry::Update(
      [](mapi::ProfileList& list) {
        for (const char* name : {"Work", "work ", "Home", " WORK", "Workshop"}) list.profiles.push_back({name, {}});
        return true;
      },
      nullptr));
  // Names are compared trimmed and regardless of case. Deleting "  wORk " removes only the first
  // match, "Work", and leaves "Workshop" because the whole name must match.
  m_engine.DeleteProfileByName("  wORk ");
  EXPECT_EQ(ProfileNames(), QStringList({"work ", "Home", " WORK", "Workshop"}));
  // RemoveProfileByName removes both remaining matches, "work " and " WORK", though "Home" lies
  // between them.
  EXPECT_TRUE(m_engine.RemoveProfileByName("WORK"));  // adjacent matches are all removed
  EXPECT_EQ(ProfileNames(), QStringList({"Home", "Workshop"}));
  // A name that matches nothing still counts as success. A blank name fails, and deleting a blank
  // name removes nothing.
  EXPECT_TRUE(m_engine.RemoveProfileByName("nobody"));
  EXPECT_FALSE(m_engine.RemoveProfileByName("   "));
  m_engine.DeleteProfileByName("   ");
  EXPECT_EQ(ProfileNames().size(), 2);
}

// ---- address translation -----------------------------------------------------------------------

struct Translation {
  const char* label;
  QStringList sources;
  QStringList targets;
  // With 1, the first recipient is translated too. With 0, only the sender is, as the "recipients
  // off" case shows.
  int recipientsToo;
  QString senderName;      // of the source item
  QString senderAddress;
  QString wantName;        // after translation
  QString wantAddress;
  QString wantType;        // "" when the type is left as it was
  QString wantRecipient;   // address of the first recipient after translation
  QString wantRecipientSmtp;
  bool notApplied = false;  // a matching pair was passed over: its target is not one mail address
};

class AddressTranslation : public ::testing::TestWithParam<Translation> {
 protected:
  void SetUp() override { ResetStandIn(); }
};

// Reads one member of the item as text, for comparison with the expected values.
QString Text(DispatchDriver& object, DISPID dispid) { return object.GetProperty(dispid).ToString(); }

TEST_P(AddressTranslation, RewritesSenderAndRecipients) {
  const Translation& t = GetParam();
  mapi::MapiMessage message = SampleMessage("Translated");
  message.props.Set(mapi::PR_SENDER_NAME, mapi::MapiValue::Text(t.senderName));
  message.props.Set(mapi::PR_SENDER_EMAIL_ADDRESS, mapi::MapiValue::Text(t.senderAddress));
  // Gives the first recipient an SMTP address the "recipient" cases can match.
  message.recipients[0].props.Set(mapi::PR_SMTP_ADDRESS, mapi::MapiValue::Text("r0@example.org"));
  DispatchDriver item = SourceItem(message);
  ASSERT_TRUE(item);

  CTargetStoreEngine engine;
  engine.LoadEmailMapping(t.recipientsToo, t.sources, t.targets);
  QStringList notes;
  EXPECT_TRUE(engine.TranslateItemAddresses(item, &notes));
  // Notes are written only when a matching pair was passed over.
  EXPECT_EQ(notes.isEmpty(), !t.notApplied) << notes.join('|').toStdString();
  EXPECT_EQ(Text(item, 0x34), t.wantName);
  EXPECT_EQ(Text(item, 0x32), t.wantAddress);
  // An empty wantType expects the type the item already had, SMTP.
  EXPECT_EQ(Text(item, 0x33), t.wantType.isEmpty() ? QString("SMTP") : t.wantType);

  DispatchDriver recipients = item.InvokeObject(0x4D, DISPATCH_PROPERTYGET);
  DispatchDriver first = recipients.InvokeObject(0x0, DISPATCH_PROPERTYGET, {Variant(1)});
  EXPECT_EQ(Text(first, 0x8), t.wantRecipient);
  EXPECT_EQ(first.InvokeHelper(0x1, DISPATCH_PROPERTYGET, {Variant(0x39FE001E)}).ToString(), t.wantRecipientSmtp);
  // Checked only when the recipient was rewritten. The expected entry id is an address-book id for
  // an EX address, and otherwise a one-off id built from the recipient's display name, type and
  // address.
  if (t.wantRecipient != "r0@example.org") {
    // The entry identifier is the address book's, in binary.
    const QByteArray entryId = first.InvokeHelper(0x1, DISPATCH_PROPERTYGET, {Variant(0x0FFF0102)}).ToBytes();
    const QString type = CTargetStoreEngine::AddressTypeOf(t.wantRecipient);
    const QByteArray expected = type == "EX" ? mapi::AddressBookEntryId(t.wantRecipient)
                                             : mapi::OneOffEntryId(Text(first, 0x7), type, t.wantRecipient);
    EXPECT_EQ(entryId.toHex(), expected.toHex());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressTranslation,
    ::testing::Values(
        Translation{"address, case and blanks", {" ALICE@Example.org"}, {" alice@new.org"}, 1, "Alice Smith",
                    "alice@example.org", "Alice Smith", " alice@new.org", "SMTP", "r0@example.org", "r0@example.org"},
        Translation{"display name", {"alice smith"}, {"alicia@new.org"}, 1, "Alice Smith", "alice@example.org",
                    "alicia@new.org", "alice@example.org", "SMTP", "r0@example.org", "r0@example.org"},
        Translation{"display name target is no mail address", {"alice smith"}, {"Alicia"}, 1, "Alice Smith",
                    "alice@example.org", "Alice Smith", "alice@example.org", "", "r0@example.org", "r0@example.org", true},
        Translation{"blank source maps nothing", {"  "}, {"all@new.org"}, 1, "Alice Smith", "alice@example.org",
                    "Alice Smith", "alice@example.org", "", "r0@example.org", "r0@example.org"},
        Translation{"one letter before @", {"alice@example.org"}, {"a@new.org"}, 1, "Alice Smith",
                    "alice@example.org", "Alice Smith", "a@new.org", "SMTP", "r0@example.org", "r0@example.org"},
        Translation{"exchange target is no mail address", {"alice@example.org", "r0@example.org"},
                    {"/o=Org/ou=Site/cn=Recipients/cn=alice", "/o=Org/cn=bob"}, 1, "Alice Smith", "alice@example.org",
                    "Alice Smith", "alice@example.org", "", "r0@example.org", "r0@example.org", true},
        Translation{"empty sender name", {"alice@example.org"}, {"new@new.org"}, 1, "", "alice@example.org",
                    "new@new.org", "new@new.org", "SMTP", "r0@example.org", "r0@example.org"},
        Translation{"later entry wins", {"alice@example.org", "ALICE@example.org"}, {"one@new.org", "two@new.org"}, 1,
                    "Alice Smith", "alice@example.org", "Alice Smith", "two@new.org", "SMTP", "r0@example.org",
                    "r0@example.org"},
        Translation{"recipient", {"r0@example.org"}, {"bob@new.org"}, 1, "Alice Smith", "alice@example.org",
                    "Alice Smith", "alice@example.org", "", "bob@new.org", "bob@new.org"},
        Translation{"recipients off", {"r0@example.org"}, {"bob@new.org"}, 0, "Alice Smith", "alice@example.org",
                    "Alice Smith", "alice@example.org", "", "r0@example.org", "r0@example.org"},
        Translation{"no local part", {"alice@example.org"}, {"@new.org"}, 1, "Alice Smith", "alice@example.org",
                    "Alice Smith", "alice@example.org", "", "r0@example.org", "r0@example.org", true},
        Translation{"two addresses, later entry passed over", {"alice@example.org", "alice@example.org"},
                    {"one@new.org", "a@new.org;b@new.org"}, 1, "Alice Smith", "alice@example.org", "Alice Smith",
                    "one@new.org", "SMTP", "r0@example.org", "r0@example.org", true}),
    [](const ::testing::TestParamInfo<Translation>& info) {
      // Every character outside letters and digits becomes "_", so each label can serve as a test
      // name.
      QString name = QString::fromLatin1(info.param.label);
      name.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
      return name.toStdString();
    });

// Translation fails with no mapping loaded and for an empty item. It also fails when the session
// member 0x8 faults, and then the sender address stays as it was.
TEST(AddressTranslationEdges, NothingWithoutMappingOrAddressBook) {
  ResetStandIn();
  CTargetStoreEngine engine;
  DispatchDriver item = SourceItem(SampleMessage("x"));
  EXPECT_FALSE(engine.TranslateItemAddresses(item));
  engine.LoadEmailMapping(1, {"alice@example.org"}, {"new@new.org"});
  DispatchDriver none;
  EXPECT_FALSE(engine.TranslateItemAddresses(none));
  MapiStandInControl::Instance().InjectFault("Session", 0x8, "MAPI_E_NO_SUPPORT");
  EXPECT_FALSE(engine.TranslateItemAddresses(item));
  EXPECT_EQ(Text(item, 0x32), "alice@example.org");
  MapiStandInControl::Instance().ClearFaults();

  QString name;
  QString fourth = " Fourth ";
  engine.LoadEmailMapping(1, {"fourth", "n"}, {"four@new.org", "n2@new.org"});
  EXPECT_EQ(engine.LookupMappedAddresses(" N ", "", "", name, fourth), QString());
  EXPECT_EQ(name, "n2@new.org");
  EXPECT_EQ(fourth, "four@new.org");
}

// A target the item could not carry as an address (line breaks, two addresses) is not written:
// the sender and the recipient keep their own, and a note names each with the target.
TEST(AddressTranslationEdges, ATargetThatIsNoOneMailAddressLeavesTheEntryAndIsNamed) {
  ResetStandIn();
  mapi::MapiMessage message = SampleMessage("Kept");
  message.props.Set(mapi::PR_SENDER_NAME, mapi::MapiValue::Text("Alice Smith"));
  message.props.Set(mapi::PR_SENDER_EMAIL_ADDRESS, mapi::MapiValue::Text("alice@example.org"));
  message.recipients[0].props.Set(mapi::PR_SMTP_ADDRESS, mapi::MapiValue::Text("r0@example.org"));
  DispatchDriver item = SourceItem(message);
  ASSERT_TRUE(item);
  CTargetStoreEngine engine;
  // The sender's target carries a line break with a second header line. The recipient's target
  // lists two addresses. Neither is one mail address, so both are refused.
  engine.LoadEmailMapping(1, {"ALICE@example.org", "r0@example.org"}, {"t@x.org\r\nBcc: spy@x.org", "a@x.org, b@x.org"});
  QStringList notes;
  EXPECT_TRUE(engine.TranslateItemAddresses(item, &notes));
  EXPECT_EQ(Text(item, 0x34), "Alice Smith");
  EXPECT_EQ(Text(item, 0x32), "alice@example.org");
  DispatchDriver recipients = item.InvokeObject(0x4D, DISPATCH_PROPERTYGET);
  DispatchDriver first = recipients.InvokeObject(0x0, DISPATCH_PROPERTYGET, {Variant(1)});
  EXPECT_EQ(Text(first, 0x8), "r0@example.org");
  ASSERT_EQ(notes.size(), 2) << notes.join('|').toStdString();
  // The CRLF in the rejected target appears as a single space in the note, so the note stays on
  // one line.
  EXPECT_EQ(notes[0], "The translation of the sender \"Alice Smith <alice@example.org>\" into \"t@x.org Bcc: spy@x.org\" "
                      "was not applied: it is not one mail address.");
  EXPECT_TRUE(notes[1].startsWith("The translation of the recipient \"")) << notes[1].toStdString();
  EXPECT_TRUE(notes[1].endsWith("r0@example.org>\" into \"a@x.org, b@x.org\" was not applied: it is not one mail address."))
      << notes[1].toStdString();
}

}  // namespace
