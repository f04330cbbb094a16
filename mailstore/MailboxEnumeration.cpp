// Mailbox listings of a logged-on session: the profile's stores, the address book's entries and
// the Exchange server's mailbox table, each as one group appended to the caller's list.

#include "mailstore/TargetMailboxSession.h"

#include "mailstore/TargetSessionCalls.h"
#include "platform/automation/Recordset.h"

using namespace target_session;

namespace {

constexpr DISPID kAddressBookMainList = 0x6b;
constexpr DISPID kAddressBookFallbackList = 0x67;
constexpr DISPID kContainerEntries = 0x8;
constexpr DISPID kEntriesCount = 0x1;
constexpr DISPID kEntriesItem = 0x9;
constexpr DISPID kHelperServerTable = 0x60020002;
constexpr DISPID kTableExecSql = 0x6002000e;

// Each listing makes its group before it knows the count; it either appends it to the caller's
// list, which then holds it, or frees it with DeleteGroup.
ST_EXCHANGE* NewGroup(const QString& serverName) {
  auto* group = new ST_EXCHANGE;
  group->m_strName = serverName;
  group->m_pMailboxes = new ST_MAILBOX_LIST;
  return group;
}

// The group's records are cleared before the group itself is deleted.
void DeleteGroup(ST_EXCHANGE* group) {
  group->ClearMailboxes();
  delete group;
}

// Wraps the tag text in double quotes after a fixed schema prefix, giving a column name for the
// SQL select below.
QString ProptagName(const char* tag) {
  return QStringLiteral("\"http://schemas.microsoft.com/mapi/proptag/%1\"").arg(QLatin1String(tag));
}

}  // namespace

// Cached: the session's server name, else the default store's, else the name the caller gave. An
// empty result is not kept, so the next call reads again; m_strStoreServerText is refreshed only
// when the name is not already cached.
QString CTargetMailboxSession::GetExchangeServerName() {
  if (!m_strExchangeServerName.isEmpty()) return m_strExchangeServerName;
  if (!m_session) return QString();
  m_strExchangeServerName = GetText(m_session, dispid::kExchangeServerName, nullptr);
  if (m_strExchangeServerName.isEmpty() && m_defaultStore)
    m_strExchangeServerName = GetText(m_defaultStore, dispid::kStoreServerName, nullptr);
  m_strStoreServerText.clear();
  if (m_defaultStore) m_strStoreServerText = GetText(m_defaultStore, dispid::kStoreServerText, nullptr).trimmed();
  if (m_strExchangeServerName.isEmpty()) m_strExchangeServerName = m_strGivenServerName;
  return m_strExchangeServerName;
}

// Returns the container's entry count, not the number kept; a missing book, container or entry
// list gives 0. The group is appended whenever the count is above 0, even if no entry qualifies,
// so it may stay empty; added tells whether any record went in.
int CTargetMailboxSession::ListAddressBookContainer(DISPID container, QString& error, ST_EXCHANGE_LIST** groups,
                                                    bool& added) {
  ST_EXCHANGE* group = NewGroup(GetExchangeServerName());
  if (!*groups) *groups = new ST_EXCHANGE_LIST;
  DispatchDriver book = GetObject(m_session, dispid::kAddressBook, &error);
  DispatchDriver list = book ? GetObject(book, container, &error) : DispatchDriver();
  DispatchDriver entries = list ? GetObject(list, kContainerEntries, &error) : DispatchDriver();
  const int count = entries ? GetInt(entries, kEntriesCount, &error) : 0;
  added = false;
  if (count > 0)
    (*groups)->append(group);
  else
    DeleteGroup(group);
  // Entries are indexed from 1 to count.
  for (int i = 1; i <= count; ++i) {
    DispatchDriver entry = Object(entries, kEntriesItem, DISPATCH_METHOD, {Variant(i)}, &error);
    if (entry) {
      const QString exchangeAddress = GetText(entry, dispid::kEntryExchangeAddress, &error);
      const QString name = GetText(entry, dispid::kEntryName, &error);
      const QString address = GetText(entry, dispid::kEntryAddress, &error);
      // An entry needs both a name and a server address; its mail address may be empty.
      if (!name.isEmpty() && !exchangeAddress.isEmpty()) {
        auto* record = new ST_MAILBOX_DETAIL;
        record->m_strDisplayName = name;
        record->m_strExchangeDN = exchangeAddress;
        record->m_strEmail = address;
        group->m_pMailboxes->append(record);
        added = true;
      }
    }
    Release(entry);
  }
  Release(entries);
  Release(list);
  Release(book);
  return count;
}

// The fallback list is read only when the main list has no entries and fallback is 1; a main list
// with entries of which none qualify returns 0 without trying it.
unsigned char CTargetMailboxSession::ListAddressBookMailboxes(QString& error, ST_EXCHANGE_LIST** groups,
                                                              unsigned char fallback) {
  if (!m_session) return 0;
  bool added = false;
  const int count = ListAddressBookContainer(kAddressBookMainList, error, groups, added);
  unsigned char result = added ? 1 : 0;
  if (count <= 0 && fallback == 1) result = ListFallbackAddressBookMailboxes(error, groups);
  m_nMailboxLookupKind = kLookupAddressBook;
  return result;
}

unsigned char CTargetMailboxSession::ListFallbackAddressBookMailboxes(QString& error, ST_EXCHANGE_LIST** groups) {
  if (!m_session) return 0;
  bool added = false;
  // Its count is ignored here: only whether a record was added decides the result.
  ListAddressBookContainer(kAddressBookFallbackList, error, groups, added);
  m_nMailboxLookupKind = kLookupFallbackAddressBook;
  return added ? 1 : 0;
}

// Both passes fill the same group: the online pass runs only when the best-access pass added
// nothing. With stores present but none named, errors left by the opens are cleared and 0 is
// returned.
unsigned char CTargetMailboxSession::ListProfileStores(QString& error, ST_EXCHANGE_LIST** groups) {
  if (!m_session) return 0;
  if (!FetchStores(&error)) return 0;
  ST_EXCHANGE* group = NewGroup(GetExchangeServerName());
  if (!*groups) NewExchangeList(groups);
  const int count = GetInt(m_stores, dispid::kStoresCount, &error);
  // No group is kept when there are no stores; a count below 1 also skips both passes.
  if (count < 1) {
    DeleteGroup(group);
    group = nullptr;
  } else {
    (*groups)->append(group);
  }
  bool added = false;
  for (int openFlags : {kOpenBestAccess, kOpenBestAccessOnline}) {
    for (int i = 1; i <= count; ++i) {
      DispatchDriver store = OpenStoreAt(i, openFlags, &error);
      if (store) {
        const QString name = GetText(store, dispid::kStoreName, &error);
        const QString entryId = GetText(store, dispid::kStoreEntryID, &error);
        if (!name.isEmpty()) {
          auto* record = new ST_MAILBOX_DETAIL;
          record->m_strDisplayName = name;
          record->m_strProfileStore = entryId;
          group->m_pMailboxes->append(record);
          added = true;
        }
      }
      Release(store);
    }
    if (added) break;
  }
  if (!added && count > 0) error.clear();
  m_nMailboxLookupKind = kLookupProfileStores;
  return added ? 1 : 0;
}

// The group is appended before anything is read, so a failed listing leaves an empty group in the
// caller's list.
unsigned char CTargetMailboxSession::ListServerMailboxes(QString& error, ST_EXCHANGE_LIST** groups) {
  if (!m_session) return 0;
  const QString serverName = GetExchangeServerName();
  ST_EXCHANGE* group = NewGroup(serverName);
  if (!*groups) *groups = new ST_EXCHANGE_LIST;
  (*groups)->append(group);

  DispatchDriver helper = m_defaultStore ? GetObject(m_defaultStore, dispid::kStoreExchangeHelper, &error)
                                         : DispatchDriver();
  // Without a helper from the default store, stores are opened online one by one, and the first of
  // kind 3 or above that yields a helper supplies it.
  if (!helper && FetchStores(&error)) {
    const int count = GetInt(m_stores, dispid::kStoresCount, &error);
    for (int i = 1; i <= count && !helper; ++i) {
      DispatchDriver store = OpenStoreAt(i, kOpenBestAccessOnline, &error);
      if (GetInt(store, dispid::kStoreKind, &error) >= 3) helper = GetObject(store, dispid::kStoreExchangeHelper, &error);
      Release(store);
    }
  }
  DispatchDriver table;
  if (helper) {
    // The table is first asked for with an empty name; only if that fails and a server name is
    // known is it asked for by the server's configuration path.
    table = Object(helper, kHelperServerTable, DISPATCH_METHOD, {Variant(QString()), Variant(0)}, &error);
    if (!table && !serverName.isEmpty())
      table = Object(helper, kHelperServerTable, DISPATCH_METHOD,
                     {Variant(QStringLiteral("/CN=Configuration/CN=Servers/CN=") + serverName), Variant(0)}, &error);
  }
  // The two selected columns come back as field 0, stored below as the display name, and field 1,
  // stored as the directory name.
  const QString query = QStringLiteral("SELECT ") + ProptagName("0x3001001E") + QStringLiteral(" , ")
      + ProptagName("0x3003001E") + QStringLiteral(" from Table");
  bool added = false;
  if (table) {
    DispatchDriver answer = Object(table, kTableExecSql, DISPATCH_METHOD, {Variant(query)}, &error);
    Recordset* rows = answer ? QueryRecordset(answer.m_lpDispatch) : nullptr;
    if (rows) {
      // The walk is guarded as a whole: a failing row ends it and keeps what was read. An unknown
      // count (below 0) is walked to the end like a known one.
      Guarded(
          [&] {
            if (rows->RecordCount() == 0) return;
            if (!rows->IsEOF()) rows->MoveFirst();
            while (!rows->IsEOF()) {
              const Variant name = rows->FieldValue(Variant::Short(0));
              const Variant dn = rows->FieldValue(Variant::Short(1));
              // Non-text fields count as empty, and a row with either field empty is skipped.
              const QString nameText = name.vt() == VT_BSTR ? name.ToString() : QString();
              const QString dnText = dn.vt() == VT_BSTR ? dn.ToString() : QString();
              if (!nameText.isEmpty() && !dnText.isEmpty()) {
                auto* record = new ST_MAILBOX_DETAIL;
                record->m_strDisplayName = nameText;
                record->m_strExchangeDN = dnText;
                group->m_pMailboxes->append(record);
                added = true;
              }
              rows->MoveNext();
            }
          },
          &error);
      answer.m_lpDispatch->AddRef();  // CloseRecordset releases one reference of its own
      CloseRecordset(answer.m_lpDispatch);
    }
    // The reference handed to CloseRecordset was added just before, so this release still balances
    // the one Object returned.
    Release(answer);
  }
  Release(table);
  Release(helper);
  m_nMailboxLookupKind = kLookupServerTable;
  return added ? 1 : 0;
}
