/*
 * Fills the duplicate register from the items already in the target folder, and answers later
 * questions about single items in it. IndexTargetFolder reads the folder's Items table in chunks,
 * taking two text columns per row (message ID and marker), and retries reads that fail.
 * MarkerPropertyId supplies the marker's property id by briefly adding and then deleting a scratch
 * item. ReadFolderMarkers reads only the marker column of any folder, and LookUpTargetItems asks
 * the folder by SQL for one message ID or marker. LendTargetItems hands the register a query over
 * m_targetItems, and that query is cleared whenever the items are released.
 */
#include "mailstore/TargetStoreEngine.h"

#include "engine/records/PstMessages.h"
#include "mailstore/ComCallGuard.h"
#include "platform/automation/Recordset.h"

namespace {

constexpr DISPID kFolderItems = 0x11;
constexpr DISPID kItemsCount = 0x1;
constexpr DISPID kItemsAdd = 0x4;
constexpr DISPID kItemsTable = 0xd;
constexpr DISPID kItemGetIdsFromNames = 0x2;
constexpr DISPID kItemDelete = 0x37;
constexpr DISPID kTableColumns = 0x3;
constexpr DISPID kTableRowCount = 0x2;
constexpr DISPID kTableGoToFirst = 0x4;
constexpr DISPID kTableGoToRow = 0x6;
constexpr DISPID kTableGetRows = 0x8;
constexpr DISPID kTableExecSql = 0x6002000e;

// Rows asked for per GetRows call: a folder of 12000 items is read as 5285, 5285 and 1430.
constexpr int kRowsPerRead = 5285;
constexpr int kRetryPauseMs = 2000;
constexpr int kMaxRetries = 10;  // attempts beyond this abandon a failure that is not a network one

constexpr char kMessageIdColumn[] = "http://schemas.microsoft.com/mapi/proptag/0x1035001F";
constexpr char kMarkerColumn[] =
    "http://schemas.microsoft.com/mapi/string/{00062008-0000-0000-C000-000000000046}/TarvoxID";

// A column that is not a string, an unset property for one, reads as empty text.
QString ColumnText(const Variant& value) { return value.vt() == VT_BSTR ? value.ToString() : QString(); }

}  // namespace

bool CTargetStoreEngine::IndexTargetFolder(HWND progressWindow, QString* failure) {
  m_duplicates.PrepareForTarget();
  m_nRunState.store(kRunning);
  m_hNotifyWnd = progressWindow;
  QString reason;
  // Ends the index; an incomplete one leaves the register asking the folder for unknown items.
  const auto finish = [&](bool complete) {
    m_hNotifyWnd = nullptr;
    if (!complete) {
      m_duplicates.AskFolderForUnknownItems();
      if (reason.isEmpty()) reason = QStringLiteral("The target folder could not be read.");
      if (failure) *failure = reason;
    }
    return complete;
  };
  // Settings that ReadSettings refuses end the index as complete without reading the folder.
  if (!m_duplicates.ReadSettings()) return finish(true);
  if (!GetTargetItems()) return finish(false);
  EnsureOutlookMajor();
  int count = 0;
  if (ComCallGuard([&] { count = m_targetItems.GetProperty(kItemsCount).ToInt(); }, &reason) != ComCallOutcome::Ok) {
    ReleaseTargetItems();
    return finish(false);
  }
  // An empty folder needs no marker id and counts as fully indexed. A folder with items but no
  // marker id that can be had leaves the index incomplete.
  const int markerId = count > 0 ? MarkerPropertyId(m_targetItems, &reason) : 0;
  if (count <= 0 || markerId == 0) {
    ReleaseTargetItems();
    return finish(count <= 0);
  }

  DispatchDriver table;
  int total = 0;
  bool complete = true;
  // A table that cannot be prepared still goes through the flush and release below, with nothing
  // read and the index marked incomplete.
  ComCallGuard([&] { table = m_targetItems.InvokeObject(kItemsTable, DISPATCH_PROPERTYGET); }, &reason);
  if (!table ||
      ComCallGuard([&] {
        // Columns come back in MakeIndexColumns's order, message ID first and marker second, which
        // is the order AddTargetRow is given them below.
        table.SetProperty(kTableColumns, MakeIndexColumns(markerId));
        total = table.GetProperty(kTableRowCount).ToInt();
        table.InvokeHelper(kTableGoToFirst, DISPATCH_METHOD);
      }, &reason) != ComCallOutcome::Ok) {
    total = 0;
    complete = false;
  }
  m_duplicates.SetBulkInsert(true);

  int position = 0;
  while (position < total && WaitWhilePaused() == 0) {
    const int chunk = qMin(total - position, kRowsPerRead);
    Variant rows;
    QString readError;
    bool read = ComCallGuard([&] { rows = table.InvokeHelper(kTableGetRows, DISPATCH_METHOD, {Variant(chunk)}); },
                             &readError) == ComCallOutcome::Ok;
    if (!read) {
      unsigned char network = 0;
      bool alerted = false;
      // Each failure text is classified, which sets network for a network failure, and is shown in
      // the progress window while one is set. SendMessage returns only after the window has
      // handled it, so the address of the local text stays valid.
      const auto alert = [&](QString text) {
        ClassifyNetworkError(text, network);
        if (m_hNotifyWnd) {
          SendMessage(m_hNotifyWnd, WM_DESKTOP_ALERT, DESKTOP_ALERT_SHOW, reinterpret_cast<LPARAM>(&text));
          alerted = true;
        }
      };
      alert(readError);
      rows.Clear();
      int attempts = 0;
      while (true) {
        // Network failures are retried without limit until WaitWhilePaused returns nonzero; other
        // failures are counted. The count is checked before it is raised, so counts 0 to 10 all
        // pass, giving at most 11 retries, each after a 2 second pause.
        if (!network && attempts > kMaxRetries) break;
        if (WaitWhilePaused() != 0) break;
        if (!network) ++attempts;
        ServingSleep(kRetryPauseMs);
        readError.clear();
        if (ComCallGuard([&] {
              // The failed read may have moved the table's cursor. So each retry first goes back
              // to position, the first row not yet taken, and then reads the chunk again.
              table.InvokeHelper(kTableGoToRow, DISPATCH_METHOD, {Variant(position)});
              rows = table.InvokeHelper(kTableGetRows, DISPATCH_METHOD, {Variant(chunk)});
            }, &readError) == ComCallOutcome::Ok) {
          read = true;
          break;
        }
        alert(readError);
      }
      if (alerted && m_hNotifyWnd) SendMessage(m_hNotifyWnd, WM_DESKTOP_ALERT, DESKTOP_ALERT_CLOSE, 0);
      if (!read) {
        // A read abandoned because WaitWhilePaused returned nonzero ends the loop without marking
        // the index incomplete. Only a failure that ran out of retries marks it incomplete.
        if (WaitWhilePaused() == 0) {
          complete = false;
          reason = readError;
        }
        break;
      }
    }
    const VariantList& block = rows.ToArray();
    if (block.empty()) break;  // the folder lost items while it was read: nothing more to ask for
    // position advances by the rows actually returned, which can be fewer than chunk.
    position += static_cast<int>(block.size());
    for (const Variant& row : block) {
      if (WaitWhilePaused() != 0) break;
      const VariantList& columns = row.ToArray();
      m_duplicates.AddTargetRow(columns.size() > 0 ? ColumnText(columns[0]) : QString(),
                                columns.size() > 1 ? MarkerItemKey(ColumnText(columns[1])) : QString());
    }
    FreeRowsVariant(rows);
  }

  SafeReleaseDispatch(table);
  // Queued rows are flushed and the insert workers awaited before the items are released, so the
  // register is complete when this returns. ReleaseTargetItems then also clears the register's
  // target query.
  m_duplicates.FlushQueuedRows();
  m_duplicates.WaitForInsertWorkers();
  ReleaseTargetItems();
  return finish(complete);
}

// Learns the marker's property id by adding a scratch note to items and asking it for the id of
// the marker's named property, then deleting the scratch item. The delete has its own guard, so a
// failed delete does not lose an id already read. 0 means the id could not be had.
int CTargetStoreEngine::MarkerPropertyId(DispatchDriver& items, QString* reason) {
  int markerId = 0;
  ComCallGuard([&] {
    DispatchDriver scratch = items.InvokeObject(kItemsAdd, DISPATCH_METHOD, {Variant(QStringLiteral("IPM.NOTE"))});
    markerId = scratch.InvokeHelper(kItemGetIdsFromNames, DISPATCH_METHOD,
                                    {Variant(QString::fromLatin1(kMarkerPropertySet)),
                                     Variant(QString::fromLatin1(kMarkerName))})
                   .ToInt();
    ComCallGuard([&] { scratch.InvokeHelper(kItemDelete, DISPATCH_METHOD, {Variant(0)}); });
    SafeReleaseDispatch(scratch);
  }, reason);
  return markerId;
}

// Reads the marker column of every item in folder into a set. It gives nullopt when folder is null
// or any call fails, including a non-empty folder whose marker id cannot be had; an empty folder
// gives an empty set. unmarked, when given, counts rows whose marker is empty or not a string.
std::optional<ItemMarkerSet> CTargetStoreEngine::ReadFolderMarkers(DispatchDriver& folder, QString* failure,
                                                                   int* unmarked) {
  ItemMarkerSet markers;
  if (unmarked) *unmarked = 0;
  if (!folder) return std::nullopt;
  DispatchDriver items;
  DispatchDriver table;
  int count = 0;
  bool complete = ComCallGuard([&] {
    items = folder.InvokeObject(kFolderItems, DISPATCH_PROPERTYGET);
    count = items.GetProperty(kItemsCount).ToInt();
  }, failure) == ComCallOutcome::Ok;
  const int markerId = complete && count > 0 ? MarkerPropertyId(items, failure) : 0;
  if (complete && count > 0) {
    complete = markerId != 0 && ComCallGuard([&] {
      table = items.InvokeObject(kItemsTable, DISPATCH_PROPERTYGET);
      // The marker is always asked for as a Unicode string here, whatever UsesAnsiTags says.
      table.SetProperty(kTableColumns, Variant::Array({Variant(markerId | 0x001F)}));
      table.InvokeHelper(kTableGoToFirst, DISPATCH_METHOD);
    }, failure) == ComCallOutcome::Ok;
    // Rows are read until GetRows returns none, without counting them first.
    while (complete) {
      Variant rows;
      complete = ComCallGuard([&] { rows = table.InvokeHelper(kTableGetRows, DISPATCH_METHOD, {Variant(kRowsPerRead)}); },
                              failure) == ComCallOutcome::Ok;
      if (!complete) break;
      const VariantList& block = rows.ToArray();
      if (block.empty()) break;
      QStringList read;
      read.reserve(qsizetype(block.size()));
      for (const Variant& row : block) {
        const VariantList& columns = row.ToArray();
        read.push_back(columns.empty() ? QString() : ColumnText(columns[0]));
        if (unmarked && read.back().isEmpty()) ++*unmarked;
      }
      markers.Insert(read);
      FreeRowsVariant(rows);
    }
  }
  SafeReleaseDispatch(table);
  SafeReleaseDispatch(items);
  if (!complete) return std::nullopt;
  return markers;
}

// Both overloads make sure the Outlook major version is known before the register checks and
// records the item.
bool CTargetStoreEngine::CheckDuplicate(const QString& messageId, const QString& markerKey, const QString& tableName) {
  EnsureOutlookMajor();
  return m_duplicates.CheckAndRecord(messageId, markerKey, tableName);
}

bool CTargetStoreEngine::CheckDuplicate(const QString& contentKey, const QString& olderId, const QString& olderKey,
                                        const QString& tableName) {
  EnsureOutlookMajor();
  return m_duplicates.CheckAndRecordItem(contentKey, olderId, olderKey, tableName);
}

Variant CTargetStoreEngine::MakeIndexColumns(int markerPropertyId) {
  EnsureOutlookMajor();
  // Text columns use the ANSI string type when UsesAnsiTags says so. The first column is the
  // message ID property that kMessageIdColumn names by URL, and the second is the marker.
  const int textType = UsesAnsiTags() ? 0x001E : 0x001F;
  return Variant::Array({Variant(0x10350000 | textType), Variant(markerPropertyId | textType), Variant(0x00390040)});
}

void CTargetStoreEngine::ReleaseTargetItems() {
  SafeReleaseDispatch(m_targetItems);
  LendTargetItems();
}

// Gives the register a query that looks items up in the current m_targetItems through its own
// DispatchDriver. With no items the query is removed, so the register is not left asking a
// released collection.
void CTargetStoreEngine::LendTargetItems() {
  if (!m_targetItems) {
    m_duplicates.SetTargetQuery(nullptr);
    return;
  }
  DispatchDriver items(m_targetItems);
  m_duplicates.SetTargetQuery([items](const QString& messageId, const QString& markerKey) mutable {
    return IsInTargetItems(items, messageId, markerKey);
  });
}

bool CTargetStoreEngine::IsInTargetItems(DispatchDriver& items, const QString& messageId, const QString& markerKey) {
  return LookUpTargetItems(items, messageId, markerKey).value_or(false);
}

std::optional<bool> CTargetStoreEngine::LookUpTargetItems(DispatchDriver& items, const QString& messageId,
                                                          const QString& markerKey, QString* why) {
  // A lookup with nothing to match counts as not found, while missing items give no answer
  // (nullopt).
  if (messageId.isEmpty() && markerKey.isEmpty()) return false;
  if (!items) return std::nullopt;
  std::optional<bool> found;
  ComCallGuard([&] {
    if (items.GetProperty(kItemsCount).ToInt() <= 0) {
      found = false;
      return;
    }
    // A message ID is preferred, and the marker key is used only when there is none. Single quotes
    // are doubled for the SQL literal, so O'Brien is sent as 'O''Brien'.
    const bool byMessageId = !messageId.isEmpty();
    QString value = byMessageId ? messageId : markerKey;
    value.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString sql = QStringLiteral("SELECT TOP 1 \"DAV:id\" from Folder where \"<<TagValue>>\" = '")
                            .replace(QStringLiteral("<<TagValue>>"),
                                     QString::fromLatin1(byMessageId ? kMessageIdColumn : kMarkerColumn)) +
                        value + QLatin1Char('\'');
    DispatchDriver table = items.InvokeObject(kItemsTable, DISPATCH_PROPERTYGET);
    DispatchDriver answer;
    ComCallGuard([&] { answer = table.InvokeObject(kTableExecSql, DISPATCH_METHOD, {Variant(sql)}); }, why);
    // found stays nullopt when the SQL call or the recordset count fails, and IsInTargetItems
    // reads that as not found.
    if (Recordset* recordset = answer ? QueryRecordset(answer.m_lpDispatch) : nullptr) {
      ComCallGuard([&] { found = recordset->RecordCount() > 0; }, why);
      CloseRecordset(answer.DetachDispatch());
    }
    SafeReleaseDispatch(answer);
    SafeReleaseDispatch(table);
  }, why);
  return found;
}
