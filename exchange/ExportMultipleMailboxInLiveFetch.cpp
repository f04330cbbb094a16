// The fetch thread's two steps on the many-mailbox target page: the list of target mailboxes in
// the chosen mode (or the list an earlier run cached, when the user agrees), then the logon of
// the page's session.

#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "companions/o365list/TokenClient.h"
#include "exchange/LogonFailureText.h"
#include "exchange/MailServerWaitWatch.h"
#include "exchange/MailboxListCache.h"
#include "exchange/StoreFailureText.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/UiHooks.h"

#include <QComboBox>
#include <QFileInfo>
#include <functional>

namespace {

// Offered when a cached list exists for the selected profile.
const QString kProfileCacheQuestion = QStringLiteral(
    "The profile you have selected, has been used earlier too.\n\r\n\rFrom this profile, software has fetched the "
    "mailboxes list earlier.\n\r\n\rIn case if no changes will be made in your profile, please use the old list "
    "accordingly.\n\r\n\rDo you want to use old mailbox list to proceed further?");
// %1 takes the environment name, "On-Premises Exchange" or "Office 365".
const QString kCredentialsCacheQuestion = QStringLiteral(
    "The credentials you have put, has been used earlier too.\n\r\n\rUsing this credential, software has fetched the "
    "mailboxes list earlier.\n\r\n\rIn case if all mailboxes have full access rights (no changes will be made in your "
    "%1 environment), please use the old list accordingly.\n\r\n\rDo you want to use old mailbox list to proceed "
    "further?");
const QString kProfileWait = QStringLiteral("Please wait for the initializing Session for the given Profile...");

}  // namespace

// Dispatches on the fetch mode. The profile and Office 365 paths fill m_pMailboxList, which is
// emptied first with NewExchangeList; the directory path fills m_pDirectoryList.
bool CExportMultipleMailboxInLiveTargetPage::FetchMailboxes() {
  if (m_nFetchMode == kCredentialsMode) {
    if (m_bOffice365) {
      SetStatus(QStringLiteral("Please wait while fetching Mailboxes from the given Office 365 Credentials..."));
      return FetchFromOffice365();
    }
    SetStatus(QStringLiteral("Please wait while fetching Mailboxes from the given Domain Credentials..."));
    return FetchFromDirectory();
  }
  SetStatus(QStringLiteral("Please wait while fetching Mailboxes from the selected Outlook Profile..."));
  NewExchangeList(&m_pMailboxList);
  return FetchFromProfile();
}

// Returns false when no cache file exists, when the answer is anything but Yes, or when loading
// fails, so the caller then fetches a fresh list.
bool CExportMultipleMailboxInLiveTargetPage::OfferCachedList(const QString& key, const QString& question,
                                                             ST_EXCHANGE_LIST** groups) {
  const QString path = MailboxListCachePath(key);
  if (!QFileInfo::exists(path)) return false;
  if (KitMessageBox(question, MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation")) != IDYES) return false;
  return LoadMailboxListCache(path, groups);
}

bool CExportMultipleMailboxInLiveTargetPage::FetchFromProfile() {
  QString profile;
  // The combo is read on the GUI thread, because this runs on the fetch thread.
  RunOnGuiThread([&] { profile = m_cbProfile->currentText(); });
  if (profile.isEmpty()) return false;
  // A new session is logged on with the profile before any list is offered, so LogonSession's
  // profile mode finds it already logged on.
  m_pSession = std::make_unique<CTargetMailboxSession>();
  QString error;
  if (!m_pSession->LogonProfile(profile, error, GetSafeHwnd(), QString(), QString())) {
    KitMessageBox(error.isEmpty()
                      ? QStringLiteral("Cannot login to the selected profile. Please verify the profile. or login to outlook")
                      : PlainLogonFailure(error));
    return false;
  }
  const QString key = ProfileCacheKey(profile);
  if (OfferCachedList(key, kProfileCacheQuestion, &m_pMailboxList)) {
    // Only a cached list sets the lookup kind here; a fresh listing through ListProfileStores
    // leaves it unchanged.
    m_pSession->SetMailboxLookupKind(kLookupProfileStores);
    return true;
  }
  error.clear();
  if (!m_pSession->ListProfileStores(error, &m_pMailboxList)) {
    KitMessageBox(error.isEmpty() ? QStringLiteral("No Mailbox Found") : PlainStoreFailure(error));
    return false;
  }
  // Only a freshly listed set is written back to the cache.
  SaveMailboxListCache(MailboxListCachePath(key), m_pMailboxList);
  return true;
}

bool CExportMultipleMailboxInLiveTargetPage::FetchFromDirectory() {
  // The key is built from the domain, the user and the password, so changing any of them means no
  // cached list is found.
  const QString key = DirectoryCacheKey(m_strDomain, m_strUserName, m_strPassword);
  if (OfferCachedList(key, kCredentialsCacheQuestion.arg(QStringLiteral("On-Premises Exchange")), &m_pDirectoryList)) {
    // Marks the directory list as taken from the cache rather than listed now.
    m_bDirectoryListFromCache = 1;
    return true;
  }
  // The old list is released before a fresh listing fills the pointer.
  m_DirectoryLibrary.ReleaseList(&m_pDirectoryList);
  QString error;
  if (!ListDirectory(&m_pDirectoryList, &error)) {
    // A logon ended by the user's stop: the page says so itself.
    if (m_nRunState.WaitWhilePaused() == RUN_STATE_STOP) return false;
    KitMessageBox(error);
    return false;
  }
  SaveMailboxListCache(MailboxListCachePath(key), m_pDirectoryList);
  return true;
}

bool CExportMultipleMailboxInLiveTargetPage::ListDirectory(ST_EXCHANGE_LIST** groups, QString* error) {
  int result = m_DirectoryLibrary.GetExchangeName(m_strDomain, m_strUserName, m_strPassword, groups, error);
  // A result of 0 means success, but a null list is still treated as failure 1.
  if (result == 0 && !*groups) result = 1;
  // Every server's mailboxes must be had: a list missing one server's would map its users to
  // nobody, and would be offered again later as a whole list.
  if (result == 0) {
    // The first server that fails stops the loop. For example, server "EX1" failing with "timeout"
    // gives: The mailboxes of the Exchange server "EX1" could not be listed: timeout
    for (ST_EXCHANGE* group : **groups) {
      result = m_DirectoryLibrary.FillMailboxes(group, error);
      if (result != 0) {
        const QString what =
            QStringLiteral("The mailboxes of the Exchange server \"%1\" could not be listed").arg(group->m_strName);
        *error = error->isEmpty() ? what + QLatin1Char('.') : what + QStringLiteral(": ") + *error;
        break;
      }
    }
  }
  // The connection is closed on both success and failure.
  m_DirectoryLibrary.CloseConnection();
  if (result == 0) return true;
  m_DirectoryLibrary.ReleaseList(groups);
  // The domain-wide message is used only when nothing more precise was set.
  if (error->isEmpty())
    *error = QStringLiteral("The mailboxes of the domain \"%1\" could not be listed from its directory.").arg(m_strDomain.trimmed());
  return false;
}

bool CExportMultipleMailboxInLiveTargetPage::FetchFromOffice365() {
  NewExchangeList(&m_pMailboxList);
  m_Office365Lister.Shutdown();
  const o365::SignInSettings signIn = o365::SignInSettings::Load(m_strServerAddress);
  // With a stored client ID, the application part is tenant/ID (for example "t1/a1"); otherwise it
  // is empty, so sign-ins through different applications keep separate caches.
  const QString application = signIn.appClientId.isEmpty() ? QString() : signIn.tenant + QLatin1Char('/') + signIn.appClientId;
  const QString key = Office365CacheKey(m_strOffice365User, QString(), application);
  if (OfferCachedList(key, kCredentialsCacheQuestion.arg(QStringLiteral("Office 365")), &m_pMailboxList)) return true;
  QString error;
  m_Office365Lister.SetShowStatus([this](const QString& text) { SetStatus(text); });
  const bool listed = m_Office365Lister.ListMailboxes(m_strOffice365User, &error,
                                                      m_pMailboxList, GetSafeHwnd(), m_bGrantFullAccess != 0,
                                                      m_strServerAddress);
  // Shut down after the listing whether or not it succeeded.
  m_Office365Lister.Shutdown();
  if (!listed) {
    // A failure with no text returns false silently.
    if (!error.isEmpty()) KitMessageBox(error);
    return false;
  }
  // A stop confirmed during the listing stands; only a list the helper delivered whole is kept
  // for later runs.
  if (m_Office365Lister.IsListComplete()) SaveMailboxListCache(MailboxListCachePath(key), m_pMailboxList);
  return true;
}

void CExportMultipleMailboxInLiveTargetPage::ResetSession() {
  if (m_pSession) m_pSession->Reset();
}

void CExportMultipleMailboxInLiveTargetPage::LogonSession() {
  // Profile mode needs no new logon here: FetchFromProfile already logged the session on.
  if (m_nFetchMode == kProfileMode) {
    m_bLoggedOn = 1;
    return;
  }
  const QString credentialWait = QStringLiteral("Please wait for the initializing Session for the given Credential...");
  SetStatus(credentialWait);
  // As the profile page: the line tells a wait for the server's greeting while the logon lasts.
  const auto watched = [this](const QString& waiting, const std::function<bool()>& logon) {
    bool loggedOn = false;
    CMailServerWaitWatch::Run(
        m_pSession.get(),
        [&](const QString& wait) { SetStatus(wait.isEmpty() ? waiting : waiting + QLatin1Char(' ') + wait); },
        [&] { loggedOn = logon(); });
    return loggedOn;
  };
  QString adminProfile;
  // The combo is read on the GUI thread.
  RunOnGuiThread([&] { adminProfile = m_cbAdminProfile->currentText(); });
  QString error;
  bool loggedOn = false;
  if (m_bOffice365) {
    m_pSession->SetMailboxLookupKind(kLookupOffice365);
    ResetSession();
    if (m_bUseAdminProfile) {
      SetStatus(kProfileWait);
      loggedOn = watched(kProfileWait, [&] {
        return m_pSession->LogonProfile(adminProfile, error, GetSafeHwnd(), m_strOffice365User, QString());
      });
    } else {
      loggedOn = watched(credentialWait, [&] {
        return m_pSession->LogonHostedMailbox(m_strOffice365User, QString(), error, GetSafeHwnd(), m_strMailServer);
      });
      // On failure, both flags are cleared and the session reset before a stop is checked for or
      // help is offered.
      if (!loggedOn) {
        m_bLoggedOn = 0;
        m_bFetchSucceeded = 0;
        ResetSession();
        // A sign-in the user's stop ended needs no help offered (the wait holds while the stop
        // question is open).
        if (m_nRunState.WaitWhilePaused() == RUN_STATE_STOP) return;
        int answer = IDCANCEL;
        RunOnGuiThread([&] {
          CDlgOffice365Support dialog(PlainLogonFailure(error, true), this);
          answer = RunModal(dialog);
        });
        // OK switches the page to profile mode for the next attempt; the current attempt still
        // ends as not logged on.
        if (answer == IDOK) m_nFetchMode = kProfileMode;
        return;
      }
    }
  } else {
    m_pSession->SetMailboxLookupKind(kLookupOnPremises);
    ResetSession();
    // The administrator's server group supplies the version and the server. Without a group,
    // version 10 and an empty server are used.
    const ST_EXCHANGE* group = FindGroupOfUser(m_pDirectoryList, m_strUserName);
    int version = 10;
    QString server;
    if (group) {
      version = group->GetVersionNumber();
      // A group with no name falls back to the domain.
      server = group->m_strName.isEmpty() ? m_strDomain : group->m_strName;
    }
    QString loginAddress;
    if (version > 14) {
      const ST_EXCHANGE* searched =
          group ? group : (m_pDirectoryList && !m_pDirectoryList->isEmpty() ? m_pDirectoryList->first() : nullptr);
      // The administrator's own entry, by the logon typed: never another entry by its display name.
      const ST_MAILBOX_DETAIL* mailbox = searched ? searched->FindMailboxOfLogon(m_strUserName) : nullptr;
      loginAddress = mailbox ? mailbox->LogonAddress() : m_strUserName.trimmed().toLower();
    }
    if (loginAddress.isEmpty()) {
      loginAddress = m_strUserName;
      // With no address the typed name is used, and the version is capped at 14, so the mailbox or
      // plain-profile logon below is taken.
      version = qMin(version, 14);
    }
    if (m_bUseAdminProfile) {
      SetStatus(kProfileWait);
      loggedOn = watched(kProfileWait, [&] {
        // Above version 14 the profile logon gets the address and password; otherwise it gets two
        // empty strings.
        return version > 14 ? m_pSession->LogonProfile(adminProfile, error, GetSafeHwnd(), loginAddress, m_strPassword)
                            : m_pSession->LogonProfile(adminProfile, error, GetSafeHwnd(), QString(), QString());
      });
    } else if (version <= 14) {
      loggedOn = watched(credentialWait,
                         [&] { return m_pSession->LogonExchangeMailbox(server, m_strUserName, error, GetSafeHwnd()); });
    } else {
      loggedOn = watched(credentialWait, [&] {
        return m_pSession->LogonExchangeByCredentials(server, loginAddress, m_strPassword, error, GetSafeHwnd());
      });
    }
  }
  // A failed logon leaves the session reset.
  if (!loggedOn) ResetSession();
  // A password the server refused is told on this page: going on to other logon choices would
  // pass over it in silence.
  if (!loggedOn && error.contains(QLatin1String("MAPI_E_LOGON_FAILED"))) m_strLogonRefusal = error;
  m_bLoggedOn = loggedOn ? 1 : 0;
}
