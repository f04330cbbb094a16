// The mailbox session's rules over scripted automation objects: the current-user check, the
// profile fallback, the archive scan, store names across logons, the server mailbox table, the
// mailbox lookups and the profile dialogs.

#include "mailstore/TargetMailboxSession.h"

#include "tests/mailstore/ScriptedMailObjects.h"

#include <array>
#include <gtest/gtest.h>

using scripted::Object;
using scripted::World;

namespace {

// Store kinds passed to World::Store, which answers them on member 0x65. The archive test expects
// a store of kind 2 to be skipped even when its name reads like an archive.
constexpr int kKindMailbox = 3;
constexpr int kKindPst = 2;
const QString kAnn = QStringLiteral("ann@example.test");

// A store collection over stores: count, position, default (the first), by name (0x0, 0x6).
Object* StoresOf(World& world, std::vector<Object*> stores) {
  // Lookups by name rebuild the scripted object name "Store[<arg>]", so a store is found by the
  // name given to World::Store, never by its entry id. Every caller passes at least one store,
  // which gives member 0x4 a first store to answer.
  Object* collection = world.Make(QStringLiteral("Stores"));
  // An unknown name throws MAPI_E_NOT_FOUND, the way a failing collection lookup reaches the
  // session as an exception.
  const auto byName = [stores](const VariantList& args) -> Variant {
    for (Object* store : stores)
      if (store->Name() == QStringLiteral("Store[%1]").arg(args.at(0).ToString())) return Variant(store);
    throw DispatchException(QStringLiteral("Stores.Item: MAPI_E_NOT_FOUND (0x8004010F)"));
  };
  // Member 0x3 takes a 1-based position, so Item(1) gives stores[0]. A position past the end
  // throws std::out_of_range from at().
  collection->Returns(0x2, Variant(static_cast<int>(stores.size())))
      .On(0x3, [stores, byName](const VariantList& args) -> Variant {
        // A text argument is taken as a name and goes to the same lookup as members 0x0 and 0x6.
        if (args.at(0).vt() == VT_BSTR) return byName(args);
        return Variant(stores.at(static_cast<std::size_t>(args.at(0).ToInt() - 1)));
      })
      .Gives(0x4, stores.front())
      .On(0x0, byName)
      .On(0x6, byName);
  return collection;
}

// A profile user that answers the given address on 0x7 and the given name on 0x0. An empty address
// is the case the session refuses.
Object* User(World& world, const QString& address, const QString& name) {
  return &world.Make(QStringLiteral("User"))->Returns(0x7, Variant(address)).Returns(0x0, Variant(name));
}

}  // namespace

// A session that never logged on keeps its default mode and lookup kind. Closing it twice touches
// no automation object, and its user check fails without touching the error text.
TEST(TargetMailboxSessionTest, NewSessionDefaultsAndCloseWithoutLogon) {
  World world;
  CTargetMailboxSession session;
  EXPECT_EQ(session.GetTargetMode(), kTargetMailbox);
  EXPECT_EQ(session.GetMailboxLookupKind(), kLookupOnPremises);
  session.Close();
  session.Close();
  // The log is shared by every scripted object of the world, so an empty log shows that Close
  // called no member at all.
  EXPECT_TRUE(world.log->calls.isEmpty());
  QString error = QStringLiteral("kept");
  // With no session the check fails before writing any text: "kept" survives.
  EXPECT_FALSE(session.CheckCurrentUser(error, 0));
  EXPECT_EQ(error, QStringLiteral("kept"));
}

// A profile user with no address is refused. The text depends on the flag and on what the error
// held before. With flag 0 and an empty error the text becomes "Outlook profile Creation Failed".
// With flag 0 and earlier text, that text is kept. With flag 1 the text is always replaced by the
// Exchange Online message.
TEST(TargetMailboxSessionTest, UserWithoutAddressIsRefusedAndStaysRefused) {
  struct Case {
    unsigned char afterFallback;
    QString errorBefore;
    QString errorAfter;
  };
  const Case cases[] = {
      {0, QString(), QStringLiteral("Outlook profile Creation Failed")},
      {0, QStringLiteral("earlier text"), QStringLiteral("earlier text")},
      {1, QStringLiteral("earlier text"), QStringLiteral("Please select exchange online outlook profile")},
  };
  for (const Case& c : cases) {
    World world;
    // One mailbox store lets the profile logon itself succeed, so the refusal can come only from
    // the user check.
    Object* stores = StoresOf(world, {world.Store(QStringLiteral("Mailbox"), kKindMailbox)});
    Object* user = User(world, QString(), QStringLiteral("Nobody"));
    // The session answers 0x4 empty, gives the stores on 0x6 and the user on 0xd, and fails every
    // other member with MAPI_E_NO_SUPPORT.
    world.RegisterSession([&](Object& s) { s.Returns(0x4, Variant()).Gives(0x6, stores).Gives(0xd, user); });
    CTargetMailboxSession session;
    QString error;
    ASSERT_TRUE(session.LogonProfile(QStringLiteral("Work"), error, HWND(7)));
    error = c.errorBefore;
    EXPECT_FALSE(session.CheckCurrentUser(error, c.afterFallback));
    EXPECT_EQ(error, c.errorAfter);
    // A refused user also leaves the session without a root folder, so no later folder call can
    // write anywhere.
    EXPECT_FALSE(session.HasRootFolder());
    // A second check without a new logon gives the same answer, without asking again.
    const int calls = world.log->calls.count(QStringLiteral("Session.0xd"));
    EXPECT_FALSE(session.CheckCurrentUser(error, c.afterFallback));
    EXPECT_EQ(world.log->calls.count(QStringLiteral("Session.0xd")), calls);
  }
}

TEST(TargetMailboxSessionTest, ProfileFallbackAcceptsOnlyTheRequestedMailbox) {
  struct Case {
    QString profileUser;
    bool accepted;
  };
  const Case cases[] = {{QStringLiteral("bob@example.test"), false}, {QStringLiteral("ANN@example.test "), true}};
  for (const Case& c : cases) {
    World world;
    Object* stores = StoresOf(world, {world.Store(QStringLiteral("Mailbox"), kKindMailbox)});
    Object* user = User(world, c.profileUser, QStringLiteral("Someone"));
    world.RegisterSession([&](Object& s) {
      // Failing 0x6002003e with a logon error is what sends LogonHostedMailbox down the profile
      // path.
      s.Fails(0x6002003e, QStringLiteral("Session.LogonHostedExchangeMailbox: MAPI_E_LOGON_FAILED (0x80040111)"))
          .Returns(0x4, Variant())
          .Gives(0x6, stores)
          .Gives(0xd, user);
    });
    CTargetMailboxSession session;
    // The hosted logon is tried in Office 365 mode.
    session.SetTargetMode(kTargetOffice365Mailbox);
    QString error;
    EXPECT_EQ(session.LogonHostedMailbox(kAnn, QStringLiteral("pw"), error, HWND(7)), c.accepted) << c.profileUser.toStdString();
    EXPECT_EQ(session.HasRootFolder(), c.accepted);
    if (!c.accepted) {
      // A refusal names the mailbox that was asked for, so the user can tell which profile to
      // choose.
      EXPECT_TRUE(error.contains(QStringLiteral("does not belong to the mailbox ann@example.test"))) << error.toStdString();
    }
    // The fallback's profile logon names no profile: the user chooses one.
    EXPECT_TRUE(world.log->Has(QStringLiteral("Session.0x4")));
  }
}

// The Exchange logon on 0x5 fails, so the session falls back to the profile. It is then accepted
// only when the requested name fits the profile user's display name "Ann Lee".
TEST(TargetMailboxSessionTest, ExchangeMailboxByNameMatchesTheProfileUsersName) {
  World world;
  Object* stores = StoresOf(world, {world.Store(QStringLiteral("Mailbox"), kKindMailbox)});
  Object* user = User(world, kAnn, QStringLiteral("Ann Lee"));
  world.RegisterSession([&](Object& s) {
    s.Fails(0x5, QStringLiteral("Session.LogonExchangeMailbox: MAPI_E_NETWORK_ERROR (0x80040115)"))
        .Returns(0x4, Variant())
        .Gives(0x6, stores)
        .Gives(0xd, user);
  });
  CTargetMailboxSession session;
  QString error;
  // "ann" is accepted against "Ann Lee". "carl" and an empty name are both refused, though the
  // profile logon beneath them succeeds each time.
  EXPECT_TRUE(session.LogonExchangeMailbox(QStringLiteral("mx1"), QStringLiteral("ann"), error, HWND(7)));
  EXPECT_FALSE(session.LogonExchangeMailbox(QStringLiteral("mx1"), QStringLiteral("carl"), error, HWND(7)));
  EXPECT_FALSE(session.LogonExchangeMailbox(QStringLiteral("mx1"), QString(), error, HWND(7)));
}

// In archive mode the archive-store member throws, so the session searches the profile's stores
// itself. A local file called "Archive Folders" (kind 2) is never taken. A mailbox-kind "Online
// Archive - Ann" is used when present. Without it the logon fails.
TEST(TargetMailboxSessionTest, ArchiveScanSkipsLocalFilesNamedLikeArchives) {
  for (const bool withOnlineArchive : {false, true}) {
    World world;
    std::vector<Object*> list{world.Store(QStringLiteral("Mailbox - Ann"), kKindMailbox),
                              world.Store(QStringLiteral("Archive Folders"), kKindPst)};
    if (withOnlineArchive) list.push_back(world.Store(QStringLiteral("Online Archive - Ann"), kKindMailbox));
    Object* stores = StoresOf(world, list);
    Object* user = User(world, kAnn, QStringLiteral("Ann"));
    world.RegisterSession([&](Object& s) {
      s.Returns(0x4, Variant())
          .Gives(0x6, stores)
          .Gives(0xd, user)
          .Fails(0x6002003b, QStringLiteral("Session.GetArchiveStore: MAPI_E_NOT_FOUND (0x8004010F)"));
    });
    CTargetMailboxSession session;
    session.SetTargetMode(kTargetArchive);
    QString error;
    EXPECT_EQ(session.LogonProfile(QStringLiteral("Work"), error, HWND(7)), withOnlineArchive);
    // Reading a store's root answers on the root's 0x0. No such call for the local file proves it
    // was never opened as the target.
    EXPECT_FALSE(world.log->Has(QStringLiteral("Root[Archive Folders].0x0")));
    if (withOnlineArchive) {
      EXPECT_TRUE(world.log->Has(QStringLiteral("Root[Online Archive - Ann].0x0")));
    } else {
      // The error begins with the text the session was thrown, and then adds the contact message.
      EXPECT_TRUE(error.startsWith(QStringLiteral("Session.GetArchiveStore: MAPI_E_NOT_FOUND"))) << error.toStdString();
      EXPECT_TRUE(error.contains(QStringLiteral("\n\rUnable to access Archive Mailbox. \n\rPlease Contact "))) << error.toStdString();
    }
  }
}

// The target store's name is read afresh on every logon rather than kept from the first, and Close
// leaves the last name readable.
TEST(TargetMailboxSessionTest, EachLogonNamesItsOwnStore) {
  World world;
  Object* first = StoresOf(world, {world.Store(QStringLiteral("Mailbox - Ann"), kKindMailbox)});
  Object* second = StoresOf(world, {world.Store(QStringLiteral("Mailbox - Bob"), kKindMailbox)});
  // The session script captures this pointer by reference, so switching it to the second
  // collection before the second logon changes what that new session answers.
  Object* stores = first;
  world.RegisterSession([&](Object& s) { s.Returns(0x4, Variant()).Gives(0x6, stores); });
  CTargetMailboxSession session;
  QString error;
  ASSERT_TRUE(session.LogonProfile(QStringLiteral("Ann"), error, HWND(7)));
  EXPECT_EQ(session.ResolveTargetStoreName(), QStringLiteral("Mailbox - Ann"));
  stores = second;
  ASSERT_TRUE(session.LogonProfile(QStringLiteral("Bob"), error, HWND(7)));
  EXPECT_EQ(session.GetTargetStoreName(), QStringLiteral("Mailbox - Bob"));
  EXPECT_EQ(session.ResolveTargetStoreName(), QStringLiteral("Mailbox - Bob"));
  session.Close();
  // Close keeps the name of the last logon's store.
  EXPECT_EQ(session.GetTargetStoreName(), QStringLiteral("Mailbox - Bob"));
}

// The server mailbox table is walked until EOF, not for the reported count. Count 3 gives 3 rows,
// and count -1 still gives all 3. A reported count of 0 gives no rows, though three exist. With
// failAt 2 the walk reads rows 0 and 1, then MoveNext reaches index 2 and throws. The two rows are
// kept and the network error text is reported.
TEST(TargetMailboxSessionTest, ServerMailboxTableIsWalkedToItsEnd) {
  struct Case {
    long reportedCount;
    int failAt;
    int rows;
    bool errorText;
  };
  const Case cases[] = {{3, -1, 3, false}, {-1, -1, 3, false}, {0, -1, 0, false}, {-1, 2, 2, true}};
  for (const Case& c : cases) {
    World world;
    Object* mailbox = world.Store(QStringLiteral("Mailbox - Ann"), kKindMailbox);
    Object* table = world.Make(QStringLiteral("Table"));
    // The rows are reached through a chain: the mailbox gives a helper on 0x6005000c, the helper
    // gives the table on 0x60020002, and the table gives the recordset on 0x6002000e.
    table->Gives(0x6002000e, world.MakeRows({{QStringLiteral("Ann"), QStringLiteral("/o=x/cn=ann")},
                                             {QStringLiteral("Bob"), QStringLiteral("/o=x/cn=bob")},
                                             {QStringLiteral("Carl"), QStringLiteral("/o=x/cn=carl")}},
                                            c.reportedCount, c.failAt));
    Object* helper = world.Make(QStringLiteral("Helper"));
    helper->Gives(0x60020002, table);
    mailbox->Gives(0x6005000c, helper);
    Object* stores = StoresOf(world, {mailbox});
    world.RegisterSession([&](Object& s) {
      // The session's answer on 0x6002001b, "MX1", becomes the name of the single group.
      s.Returns(0x4, Variant()).Gives(0x6, stores).Returns(0x6002001b, Variant(QStringLiteral("MX1")));
    });
    CTargetMailboxSession session;
    QString error;
    ASSERT_TRUE(session.LogonProfile(QStringLiteral("Work"), error, HWND(7)));
    error.clear();
    ST_EXCHANGE_LIST* groups = nullptr;
    // Returns 1 when at least one mailbox was listed and 0 otherwise.
    EXPECT_EQ(session.ListServerMailboxes(error, &groups), c.rows > 0 ? 1 : 0);
    // The group list is allocated even when no row was read, so FreeExchangeList is needed on
    // every pass.
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1);
    EXPECT_EQ(groups->front()->m_strName, QStringLiteral("MX1"));
    EXPECT_EQ(groups->front()->m_pMailboxes->size(), c.rows) << c.reportedCount << " " << c.failAt;
    EXPECT_EQ(error.contains(QStringLiteral("MAPI_E_NETWORK_ERROR")), c.errorText) << error.toStdString();
    EXPECT_EQ(session.GetMailboxLookupKind(), kLookupServerTable);
    FreeExchangeList(&groups);
  }
}

// Each container answers its entry list on 0x8. The list answers its count on 0x1 and a 1-based
// entry on 0x9. Each entry answers a name on 0x0, an Exchange address on 0x3003 and an SMTP
// address on 0x7.
TEST(TargetMailboxSessionTest, AddressBookEntriesBecomeMailboxRecords) {
  using Entry = std::array<QString, 3>;  // name, Exchange address, SMTP address
  const auto container = [](World& world, const std::vector<Entry>& entries) {
    Object* list = world.Make(QStringLiteral("Entries"));
    list->Returns(0x1, Variant(static_cast<int>(entries.size())));
    std::vector<Object*> made;
    for (const Entry& e : entries)
      made.push_back(&world.Make(QStringLiteral("Entry"))->Returns(0x0, Variant(e[0])).Returns(0x3003, Variant(e[1])).Returns(0x7, Variant(e[2])));
    list->On(0x9, [made](const VariantList& args) { return Variant(made.at(static_cast<std::size_t>(args.at(0).ToInt() - 1))); });
    return &world.Make(QStringLiteral("Container"))->Gives(0x8, list);
  };
  for (const bool mainEmpty : {false, true}) {
    World world;
    Object* stores = StoresOf(world, {world.Store(QStringLiteral("Mailbox"), kKindMailbox)});
    Object* book = world.Make(QStringLiteral("AddressBook"));
    // The main container is given on 0x6b and Dora's on 0x67. With entries in the main one, Dora
    // never appears. With the main one empty, Dora is the only record.
    book->Gives(0x6b, container(world, mainEmpty ? std::vector<Entry>{}
                                                 : std::vector<Entry>{{QStringLiteral("Ann"), QStringLiteral("/o=x/cn=ann"), kAnn},
                                                                      {QString(), QStringLiteral("/o=x/cn=nobody"), QString()},
                                                                      {QStringLiteral("Carl"), QStringLiteral("/o=x/cn=carl"), QString()}}));
    book->Gives(0x67, container(world, {{QStringLiteral("Dora"), QStringLiteral("/o=x/cn=dora"), QStringLiteral("dora@x")}}));
    world.RegisterSession([&](Object& s) { s.Returns(0x4, Variant()).Gives(0x6, stores).Gives(0x8, book); });
    CTargetMailboxSession session;
    QString error;
    // The mailbox-list logon is used here, not LogonProfile.
    ASSERT_TRUE(session.LogonProfileForMailboxList(QStringLiteral("Work"), error, HWND(7)));
    ST_EXCHANGE_LIST* groups = nullptr;
    EXPECT_EQ(session.ListAddressBookMailboxes(error, &groups, 1), 1);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1);  // an empty container adds no group
    QStringList seen;
    for (const ST_MAILBOX_DETAIL* m : *groups->front()->m_pMailboxes)
      seen << m->m_strDisplayName + QLatin1Char('|') + m->m_strExchangeDN + QLatin1Char('|') + m->m_strEmail;
    EXPECT_EQ(seen, mainEmpty ? QStringList{QStringLiteral("Dora|/o=x/cn=dora|dora@x")}
                              : (QStringList{QStringLiteral("Ann|/o=x/cn=ann|") + kAnn, QStringLiteral("Carl|/o=x/cn=carl|")}))
        << qPrintable(seen.join(u','));
    // Listing from the address book switches the lookup kind, which SetMailboxDetail later
    // follows.
    EXPECT_EQ(session.GetMailboxLookupKind(), kLookupAddressBook);
    FreeExchangeList(&groups);
  }
}

// A record is opened by its mail address through 0x6002000f, never by its display name. The store
// named "Ann Lee" belongs to someone else and must stay untouched, even though the record's
// display name is "Ann Lee".
TEST(TargetMailboxSessionTest, MailboxRecordsNeverReachAnotherUserOfTheSameName) {
  World world;
  Object* own = world.Store(QStringLiteral("Mailbox - Admin"), kKindMailbox);
  Object* bob = world.Store(QStringLiteral("Ann Lee"), kKindMailbox);  // another user called Ann Lee
  Object* ann = world.Store(QStringLiteral("Mailbox - ann@example.test"), kKindMailbox);
  Object* carl = world.Store(QStringLiteral("Mailbox - carl@example.test"), kKindMailbox);
  Object* stores = StoresOf(world, {own, bob});
  // The lambda captures ann and carl by reference. They live until the test ends, so the lookup
  // can answer them on any call.
  stores->On(0x6002000f, [&](const VariantList& args) -> Variant {
    if (args.at(0).ToString() == kAnn) return Variant(ann);
    if (args.at(0).ToString() == QStringLiteral("carl@example.test")) return Variant(carl);
    throw DispatchException(QStringLiteral("Stores.GetSharedMailbox: MAPI_E_NOT_FOUND (0x8004010F)"));
  });
  world.RegisterSession([&](Object& s) { s.Returns(0x4, Variant()).Gives(0x6, stores); });
  CTargetMailboxSession session;
  QString error;
  ASSERT_TRUE(session.LogonProfile(QStringLiteral("Admin"), error, HWND(7)));
  // The Office 365 lookup kind is what makes SetMailboxDetail resolve a record by address.
  session.SetMailboxLookupKind(kLookupOffice365);

  ST_MAILBOX_DETAIL record;
  record.m_strDisplayName = QStringLiteral("Ann Lee");
  record.m_strEmail = kAnn;
  EXPECT_EQ(session.SetMailboxDetail(error, HWND(7), &record, QStringLiteral("MX1")), 1);
  EXPECT_EQ(session.GetTargetStoreName(), QStringLiteral("Mailbox - ann@example.test"));
  // No read of the "Ann Lee" root proves that the same-named store was never opened.
  EXPECT_FALSE(world.log->Has(QStringLiteral("Root[Ann Lee].0x0")));

  // The same record object, now holding another mailbox (a reloaded list), is opened afresh.
  record.m_strEmail = QStringLiteral("carl@example.test");
  // The record is the same object with a new address. Opening carl shows nothing is cached by
  // record address.
  EXPECT_EQ(session.SetMailboxDetail(error, HWND(7), &record, QStringLiteral("MX1")), 1);
  EXPECT_EQ(session.GetTargetStoreName(), QStringLiteral("Mailbox - carl@example.test"));

  // No record: no target, rather than the previous mailbox's root.
  EXPECT_EQ(session.SetMailboxDetail(error, HWND(7), nullptr, QStringLiteral("MX1")), 0);
  // The previous mailbox's root is dropped, not left in place for the next write.
  EXPECT_FALSE(session.HasRootFolder());
  QString folderError;
  // Without a root, the folder call fails with this text before looking at the folder path.
  EXPECT_FALSE(session.GetOrCreateTargetFolder(QStringLiteral("Inbox<<QvFolderTag>>"), QString(), folderError));
  EXPECT_EQ(folderError, QStringLiteral("Root Folder Pointer is Empty"));
}

// Editing a profile opens it through the session's 0x4. When that member throws, the error carries
// the logon text, and the later step on 0x13 is never reached.
TEST(TargetMailboxSessionTest, ProfileDialogFailuresAreReported) {
  World world;
  world.RegisterSession([&](Object& s) {
    s.Fails(0x4, QStringLiteral("Session.Logon: MAPI_E_LOGON_FAILED (0x80040111)"));
  });
  CTargetMailboxSession session;
  QString error;
  EXPECT_FALSE(session.EditProfile(QStringLiteral("Gone"), error, HWND(7)));
  EXPECT_TRUE(error.contains(QStringLiteral("MAPI_E_LOGON_FAILED"))) << error.toStdString();
  EXPECT_FALSE(world.log->Has(QStringLiteral("Session.0x13")));
}
