/*
 * Answers the two members of the Exchange-store helper from the account's directory. Each call is
 * logged, needs a directory, and raises MAPI errors under the helper's name. StoreEntryIdFromDns
 * checks the server named in a DN against the directory's servers, finds exactly one mailbox by
 * its legacy DN, and turns that mailbox into a hex store entry identifier. ServerMailboxTable
 * resolves a server's legacy DN and returns a table whose only source of rows is an ExecSQL of one
 * fixed query shape, answered from the directory's list of that server's mailboxes.
 */
#include "companions/mapi/objects/RdoExchangeStore.h"

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/RdoTable.h"

#include <QRegularExpression>

namespace mapi {

namespace {

const QString kHelper = QStringLiteral("ExchangeStore");

// The server cn of "/CN=Configuration/CN=Servers/CN=<server>[/...]".
QString ServerOfDn(const QString& dn) {
  // The match is case-insensitive, and the cn runs up to the next slash. For example,
  // "/o=X/cn=Configuration/cn=Servers/cn=MAIL1/cn=Y" gives "MAIL1", and a DN with no match gives
  // an empty string.
  static const QRegularExpression server(QStringLiteral("/cn=Servers/cn=([^/]+)"), QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = server.match(dn);
  return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

bool IsMailboxQuery(const QString& sql) {
  // The pattern is anchored at both ends and case-insensitive. Only a SELECT of exactly these two
  // columns, in this order, FROM Table, with either type suffix E or F, passes. The caller refuses
  // any other query as too complex.
  static const QRegularExpression shape(
      QStringLiteral(R"re(^\s*SELECT\s+"http://schemas\.microsoft\.com/mapi/proptag/0x3001001[EF]"\s*,\s*)re"
                     R"re("http://schemas\.microsoft\.com/mapi/proptag/0x3003001[EF]"\s+FROM\s+Table\s*$)re"),
      QRegularExpression::CaseInsensitiveOption);
  return shape.match(sql).hasMatch();
}

}  // namespace

// An empty owner looks up the session's own login; otherwise the owner's mailbox is looked up. A
// lookup failure, or anything but exactly one match, gives an empty person, and the failure is
// dropped.
DirectoryPerson DirectoryEntryOf(const SessionAccount& account, const QString& owner) {
  if (!account.directory) return {};
  MapiFailure failure{};
  const auto people = owner.isEmpty() ? account.directory->FindLogin(account.imap.login, &failure)
                                      : account.directory->FindMailbox(owner, &failure);
  return people && people->size() == 1 ? people->front() : DirectoryPerson{};
}

Variant RdoExchangeStore::StoreEntryIdFromDns(const VariantList& args) {
  const QString member = QStringLiteral("GetStoreEntryIdFromDns");
  const auto account = m_state->Account();
  if (!account || !account->directory) ThrowMapi(kHelper, member, MapiCode::NotFound, QStringLiteral("no directory"));
  const QString serverName = ServerOfDn(Arg(args, 0).ToString());
  MapiFailure failure{};
  const auto servers = account->directory->Servers(&failure);
  if (!servers) ThrowMapi(kHelper, member, failure.code, failure.detail);
  // An empty server cn, as from a DN without a Servers part, fails the same way as an unknown
  // server.
  if (serverName.isEmpty() || std::none_of(servers->begin(), servers->end(), [&](const DirectoryMailServer& s) {
        return s.name.compare(serverName, Qt::CaseInsensitive) == 0;
      }))
    ThrowMapi(kHelper, member, MapiCode::NotFound, QStringLiteral("no server \"%1\"").arg(serverName));
  const auto people = account->directory->FindByLegacyDn(Arg(args, 1).ToString(), &failure);
  if (!people) ThrowMapi(kHelper, member, failure.code, failure.detail);
  if (people->size() != 1)
    ThrowMapi(kHelper, member, MapiCode::NotFound, QStringLiteral("no mailbox \"%1\"").arg(Arg(args, 1).ToString()));
  const QString mail = people->front().mail;
  // Whether the mailbox is the session's own decides both the role and which address goes into the
  // identity.
  const bool own = mail.compare(account->address, Qt::CaseInsensitive) == 0;
  // Flags 9 ask for administrative rights.
  const MailboxIdentity identity{MailboxStore::AccountKey(account->imap), own ? MailboxRole::Own : MailboxRole::Other,
                                 own ? account->address : mail, !own && Arg(args, 2).ToInt() == 9};
  return Variant(HexText(StoreEntryId(StoreIdKind::Mailbox, identity.Text())));
}

Variant RdoExchangeStore::ServerMailboxTable(const VariantList& args) {
  const QString member = QStringLiteral("GetServerMailboxTable");
  const auto account = m_state->Account();
  if (!account || !account->directory) ThrowMapi(kHelper, member, MapiCode::NotFound, QStringLiteral("no directory"));
  const QString serverDn = Arg(args, 0).ToString().trimmed();
  QString legacyDn;
  // With no server DN, the session user's home server is used. Its legacy DN is empty when the
  // directory lacks exactly one entry for the login, which then raises not found below.
  if (serverDn.isEmpty()) {
    legacyDn = DirectoryEntryOf(*account, {}).homeServer;
  } else {
    MapiFailure failure{};
    const auto servers = account->directory->Servers(&failure);
    if (!servers) ThrowMapi(kHelper, member, failure.code, failure.detail);
    // The loop has no break, so the last server whose name matches wins.
    for (const DirectoryMailServer& s : *servers)
      if (s.name.compare(ServerOfDn(serverDn), Qt::CaseInsensitive) == 0) legacyDn = s.legacyDn;
  }
  if (legacyDn.isEmpty()) ThrowMapi(kHelper, member, MapiCode::NotFound, QStringLiteral("no server \"%1\"").arg(serverDn));
  const std::shared_ptr<MapiDirectory> directory = account->directory;
  // Column reads give no rows; the table has data only through ExecSQL.
  auto snapshot = [](const std::vector<std::uint32_t>&) { return std::vector<VariantList>(); };
  // The directory and legacy DN are captured by value, so the query still works after this call
  // returns.
  auto query = [directory, legacyDn](const QString& sql) -> Variant {
    if (!IsMailboxQuery(sql)) ThrowMapi(QStringLiteral("Table"), QStringLiteral("ExecSQL"), MapiCode::TooComplex);
    MapiFailure failure{};
    const auto people = directory->ServerMailboxes(legacyDn, &failure);
    if (!people) ThrowMapi(QStringLiteral("Table"), QStringLiteral("ExecSQL"), failure.code, failure.detail);
    std::vector<VariantList> rows;
    for (const DirectoryPerson& p : *people) rows.push_back({Variant(p.name), Variant(p.legacyDn)});
    return Hand(new RdoRecordset({QStringLiteral("0x3001001E"), QStringLiteral("0x3003001E")}, std::move(rows)));
  };
  return Hand(new RdoTable(snapshot, query));
}

Variant RdoExchangeStore::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  // Every call is logged before dispatch, including calls to ids that then raise member-not-found.
  MapiStandInControl::Instance().Enter(kHelper, dispid, flags, args);
  switch (dispid) {
    case kStoreEntryIdFromDns:
      Expect(flags, DISPATCH_METHOD);
      return StoreEntryIdFromDns(args);
    case kServerMailboxTable:
      Expect(flags, DISPATCH_METHOD);
      return ServerMailboxTable(args);
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
