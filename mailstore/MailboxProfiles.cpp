// Outlook profiles for the export pages: the list of profiles, and the account dialogs of an
// existing or a new profile. Each operation closes the session before and after.

#include "mailstore/TargetMailboxSession.h"

#include "mailstore/TargetSessionCalls.h"
#include "mailstore/TargetStoreEngine.h"

using namespace target_session;

namespace {

constexpr DISPID kProfilesCount = 0x60020000;
constexpr DISPID kProfilesItem = 0x60020002;
constexpr DISPID kProfilesDefault = 0x60020004;
constexpr DISPID kAccountsCount = 0x3;
constexpr DISPID kAccountsSettingsDialog = 0x60020007;
constexpr DISPID kAccountsAddDialog = 0x60020008;

}  // namespace

bool CTargetMailboxSession::ProfileSessionPreamble(QString& error) {
  Close();
  return CreateSession(error);
}

bool CTargetMailboxSession::ListProfiles(QStringList& names, QString& defaultName, QString& error) {
  if (!ProfileSessionPreamble(error)) return false;
  DispatchDriver profiles = GetObject(m_session, dispid::kProfiles, &error);
  // A profile file set aside as damaged lists no profile; what happened to it is the notice.
  QString notice;
  const int count = profiles ? GetInt(profiles, kProfilesCount, &notice) : 0;
  if (!notice.isEmpty()) error = notice;
  const bool listed = static_cast<bool>(profiles);
  for (int i = 1; i <= count; ++i) {
    const QString name = Value(profiles, kProfilesItem, DISPATCH_METHOD, {Variant(i)}, nullptr).ToString();
    if (!name.isEmpty()) names.append(name);
  }
  if (profiles) {
    bool ok = false;
    const QString name = GetText(profiles, kProfilesDefault, nullptr, &ok);
    if (ok) defaultName = name;
  }
  Release(profiles);
  Close();
  return listed;
}

bool CTargetMailboxSession::EditProfile(const QString& profileName, QString& error, HWND parent) {
  if (!ProfileSessionPreamble(error)) return false;
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
  PutSessionOption(dispid::kOptionC, Variant(false), nullptr);
  // A failed logon or dialog is reported: the caller must not take the profile as edited.
  bool done = ProfileLogonCall(profileName, 1, parent, error);
  DispatchDriver accounts = done ? GetObject(m_session, dispid::kAccounts, &error) : DispatchDriver();
  if (done) done = accounts && Guarded([&] {
                     accounts.InvokeHelper(kAccountsSettingsDialog, DISPATCH_METHOD, {WindowArg(parent), Variant(1)});
                   }, &error);
  if (!done && error.isEmpty()) error = QStringLiteral("The account settings of the profile could not be opened.");
  Release(accounts);
  Close();
  return done;
}

bool CTargetMailboxSession::NewProfile(QString& profileName, QString& error, HWND parent) {
  if (!ProfileSessionPreamble(error)) return false;
  PutSessionOption(dispid::kParentWindow, WindowArg(parent), nullptr);
  bool done = m_engine->CreateProfile(profileName, error);
  PutSessionOption(dispid::kOptionC, Variant(false), nullptr);
  if (done) done = ProfileLogonCall(profileName, 1, parent, error);
  DispatchDriver accounts = done ? GetObject(m_session, dispid::kAccounts, &error) : DispatchDriver();
  if (done && !accounts) done = false;
  if (done && GetInt(accounts, kAccountsCount, nullptr) == 0)
    done = Guarded([&] { accounts.InvokeHelper(kAccountsAddDialog, DISPATCH_METHOD, {WindowArg(parent)}); }, &error);
  if (!done && error.isEmpty()) error = QStringLiteral("The new profile could not be set up.");
  Release(accounts);
  Close();
  return done;
}
