/*
 * Builds the target page of the single-target live export and runs its logon off the GUI thread.
 * OnInitDialog fills the hidden target type and the "Export In" list from the wizard's target
 * kind, then restores the saved logon fields. OnWizardNext copies the widgets into members
 * (UpdateData) and creates and checks a new session (PrepareSession). It then saves the fields and
 * starts LogonThread, always staying on the page. The thread reads only those members and the
 * atomics, picks the profile, Office 365 or on-premises logon, and may ask for a public folder. It
 * posts WM_JOB_FINISHED, and OnLogonFinished joins the thread, re-enables the page and moves to
 * the filter page on success.
 */
#include "exchange/ExportInLiveExchangeTargetPage.h"
#include "exchange/LogonFailureText.h"
#include "exchange/MailServerWaitWatch.h"
#include "exchange/ProfileRefreshText.h"

#include "companions/o365list/TokenClient.h"
#include "engine/records/PstMessages.h"
#include "exchange/DlgPFMailboxSelection.h"
#include "exchange/ExportInLiveExchangeSheet.h"
#include "exchange/MailServerRow.h"
#include "exchange/Office365ClientFields.h"
#include "exchange/Office365SignInRow.h"
#include "jobs/JobStatusPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/Settings.h"
#include "platform/UiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Shown in two cases: when the public-folder dialog is cancelled, and when OnLogonFinished finds
// that a stop was confirmed.
const QString kStoppedByUser = QStringLiteral("Process stopped by the user");
const QString kExampleAddress = QStringLiteral("user@example.com");
const QString kExampleOffice365Address = QStringLiteral("user@example.onmicrosoft.com");

// The order matters: OnInitDialog selects entry targetKind - 1, TargetModeFor maps the index to a
// mode, and index 1 is kPublicFolderIndex.
const QStringList& OnPremisesEntries() {
  static const QStringList entries{QStringLiteral("On-Premises Exchange Mailbox"),
                                   QStringLiteral("On-Premises Exchange Public Folder"),
                                   QStringLiteral("On-Premises Exchange Archive Mailbox")};
  return entries;
}

// Index 1 here (the archive) is mapped by TargetModeFor onto index 2, the archive entry of the
// on-premises list, so both lists yield the same archive mode.
const QStringList& Office365Entries() {
  // Exchange Online shows no public folders over IMAP: they are not offered.
  static const QStringList entries{QStringLiteral("Office 365 Mailbox"), QStringLiteral("Office 365 Archive Mailbox")};
  return entries;
}

// Only checks that an '@' is present; "a@" or "@b" passes.
bool HasAt(const QString& text) { return text.contains(QLatin1Char('@')); }

// One settings section serves RestoreLogonFields, SaveLogonFields and the last-profile lookup in
// RefreshProfiles.
const QString kLogonSection = QStringLiteral("LiveExportLogon");

}  // namespace

// A session exists from the start, so Session() is not null before the first Next; PrepareSession
// replaces it on each Next.
CExportInLiveExchangeTargetPage::CExportInLiveExchangeTargetPage(CExportInLiveExchangeSheet* sheet, QWidget* parent)
    : QWidget(parent), m_pSheet(sheet), m_pSession(std::make_unique<CTargetMailboxSession>()) {
  m_frameProfile = new QGroupBox(this);
  m_rdProfile = new QRadioButton(m_frameProfile);
  m_lblProfile = new QLabel(QStringLiteral("Select Profile"), m_frameProfile);
  m_cbProfiles = new QComboBox(m_frameProfile);
  m_btnRefresh = new QPushButton(QStringLiteral("Refresh"), m_frameProfile);
  auto* profileGrid = new QGridLayout(m_frameProfile);
  profileGrid->addWidget(m_rdProfile, 0, 0, 1, 3);
  profileGrid->addWidget(m_lblProfile, 1, 0);
  profileGrid->addWidget(m_cbProfiles, 1, 1);
  profileGrid->addWidget(m_btnRefresh, 1, 2);

  m_frameCredentials = new QGroupBox(this);
  m_rdCredentials = new QRadioButton(m_frameCredentials);
  m_lblExchangeName = new QLabel(QStringLiteral("Exchange Name"), m_frameCredentials);
  m_edExchangeName = new QLineEdit(m_frameCredentials);
  m_lblMailboxName = new QLabel(QStringLiteral("Mailbox Name"), m_frameCredentials);
  m_edMailboxName = new QLineEdit(m_frameCredentials);
  m_chkHosted = new QCheckBox(QStringLiteral("For Exchange 2013/2016 and above (Hosted Exchange)"), m_frameCredentials);
  m_lblHostedPassword = new QLabel(QStringLiteral("Password"), m_frameCredentials);
  m_edHostedPassword = new QLineEdit(m_frameCredentials);
  m_lblUserName = new QLabel(QStringLiteral("User Name"), m_frameCredentials);
  m_edUserName = new QLineEdit(m_frameCredentials);
  m_lblUserPassword = new QLabel(QStringLiteral("Password"), m_frameCredentials);
  m_edUserPassword = new QLineEdit(m_frameCredentials);
  // Both password edits are masked.
  for (QLineEdit* secret : {m_edHostedPassword, m_edUserPassword}) secret->setEchoMode(QLineEdit::Password);
  // The logon by address and password: the server of the name or address typed.
  m_lblMailServer = new QLabel(QStringLiteral("Mail Server"), m_frameCredentials);
  // The mail server row asks this callback for the typed values at lookup time. For Office 365 it
  // gets only the user address, plus a true third field. On-premises, it gets the Exchange name,
  // and the mailbox name only when Hosted Exchange is checked.
  m_mailServer = new CMailServerRow(
      [this] {
        if (TargetType() == kOffice365)
          return CMailServerRow::Typed{QString(), m_edUserName->text(), true};
        return CMailServerRow::Typed{m_edExchangeName->text(), m_chkHosted->isChecked() ? m_edMailboxName->text() : QString()};
      },
      m_frameCredentials);
  // The Office 365 fields share the rows of the on-premises mailbox and password fields; only
  // one of each pair is ever shown.
  auto* credentialGrid = new QGridLayout(m_frameCredentials);
  credentialGrid->addWidget(m_rdCredentials, 0, 0, 1, 2);
  credentialGrid->addWidget(m_lblExchangeName, 1, 0);
  credentialGrid->addWidget(m_edExchangeName, 1, 1);
  credentialGrid->addWidget(m_lblMailboxName, 2, 0);
  credentialGrid->addWidget(m_edMailboxName, 2, 1);
  credentialGrid->addWidget(m_lblUserName, 2, 0);
  credentialGrid->addWidget(m_edUserName, 2, 1);
  credentialGrid->addWidget(m_chkHosted, 3, 0, 1, 2);
  credentialGrid->addWidget(m_lblHostedPassword, 4, 0);
  credentialGrid->addWidget(m_edHostedPassword, 4, 1);
  credentialGrid->addWidget(m_lblUserPassword, 4, 0);
  credentialGrid->addWidget(m_edUserPassword, 4, 1);
  credentialGrid->addWidget(m_lblMailServer, 5, 0);
  credentialGrid->addWidget(m_mailServer, 5, 1);
  m_signIn = new COffice365SignInRow([this] { return m_edUserName->text(); }, m_frameCredentials);
  credentialGrid->addWidget(m_signIn, 6, 0, 1, 2);
  // The user's own sign-in names the application the organization registered for it, and the cloud.
  m_clientFields = new COffice365ClientFields(true, m_frameCredentials);
  credentialGrid->addWidget(m_clientFields, 7, 0, 1, 2);
  // Runs on the settings before a sign-in: the page's client fields fill in the application only
  // when the stored settings name no client ID.
  m_signIn->SetApplication([this](o365::SignInSettings& settings) {
    if (settings.appClientId.isEmpty()) m_clientFields->ApplyTo(settings);
    // This page's mailbox is reached with the sign-in's token whatever the setting: shown as such.
    if (settings.UsesPassword()) settings.method = QStringLiteral("Browser");
  });
  connect(m_clientFields, &COffice365ClientFields::Changed, m_signIn, &COffice365SignInRow::Refresh);

  // The target type is fixed by the wizard's kind; the user never sees it.
  m_lblTargetType = new QLabel(QStringLiteral("Exchange Type"), this);
  // Hidden, yet TargetType() reads its index, so OnInitDialog must fill it before any call that
  // depends on the target type.
  m_cbTargetType = new QComboBox(this);
  m_lblTargetType->hide();
  m_cbTargetType->hide();

  m_cbExportIn = new QComboBox(this);
  m_lblWait = new QLabel(this);
  // The label is written through m_waitLine, which LogonThread also uses to report its waits.
  m_waitLine.Attach(m_lblWait);

  auto* exportIn = new QHBoxLayout;
  exportIn->addWidget(new QLabel(QStringLiteral("Export In"), this));
  exportIn->addWidget(m_cbExportIn, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_frameProfile);
  layout->addWidget(m_frameCredentials);
  layout->addLayout(exportIn);
  layout->addWidget(m_lblWait);
  layout->addStretch(1);

  // Each radio sits in its own frame, so a click goes through ShowTargetChoice, which checks one
  // radio and unchecks the other.
  connect(m_rdProfile, &QRadioButton::clicked, this, [this] { ShowTargetChoice(kProfileChoice); });
  connect(m_rdCredentials, &QRadioButton::clicked, this, [this] { ShowTargetChoice(kCredentialsChoice); });
  connect(m_chkHosted, &QCheckBox::clicked, this, [this] { OnHostedExchange(); });
  // The password field is open with the mailbox field, so that a typed password never lands
  // elsewhere; a password typed means the logon by address and password.
  connect(m_edHostedPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
    // An empty edit or an already checked box changes nothing; otherwise checking the box here
    // also updates the label and mail server row, since setChecked emits no clicked.
    if (text.isEmpty() || m_chkHosted->isChecked()) return;
    m_chkHosted->setChecked(true);
    OnHostedExchange();
  });
  // A manual refresh tells the user when the list is empty, passing on the listing's failure text.
  connect(m_btnRefresh, &QPushButton::clicked, this, [this] {
    const QString error = RefreshProfiles();
    TellWhenNoProfileFound(m_cbProfiles->count(), error);
  });
  // Editing any of the three name fields makes the mail server row look its server up again.
  for (QLineEdit* typed : {m_edExchangeName, m_edMailboxName, m_edUserName}) m_mailServer->LookUpAfter(typed);
  connect(m_edUserName, &QLineEdit::editingFinished, m_signIn, &COffice365SignInRow::Refresh);
  // Paired with UnregisterWindow in the destructor.
  RegisterWindow();
}

CExportInLiveExchangeTargetPage::~CExportInLiveExchangeTargetPage() {
  UnregisterWindow();
  // Joins the logon thread so it does not outlive the members and session it reads.
  m_logonThread.Join();
}

// Kinds 1..3 are on-premises (mailbox, public folder, archive) and kinds 4..6 are Office 365. For
// example, kind 5 selects index 0 (the mailbox) and kind 6 selects index 1 (the archive). Any
// other kind leaves "Export In" empty, and the refilled target type list keeps its first entry,
// on-premises.
void CExportInLiveExchangeTargetPage::OnInitDialog(int targetKind) {
  m_waitLine.SetWindowText(QString());
  m_cbTargetType->clear();
  m_cbTargetType->addItems({QStringLiteral("On-Premises Exchange"), QStringLiteral("Hosted Exchange\\Office 365")});
  m_cbExportIn->clear();
  if (targetKind >= 1 && targetKind <= 3) {
    m_cbExportIn->addItems(OnPremisesEntries());
    m_cbExportIn->setCurrentIndex(targetKind - 1);
    m_cbTargetType->setCurrentIndex(kOnPremises);
    m_rdProfile->setText(QStringLiteral("Migrate in default store (Microsoft Exchange online profile)"));
    m_rdCredentials->setText(QStringLiteral("Migrate in selected mailbox (On-Premises Exchange)"));
  } else if (targetKind >= 4 && targetKind <= 6) {
    m_cbExportIn->addItems(Office365Entries());
    m_cbExportIn->setCurrentIndex(targetKind == 6 ? 1 : 0);
    m_cbTargetType->setCurrentIndex(kOffice365);
    m_rdProfile->setText(QStringLiteral("Migrate in default store (Office 365 online profile)"));
    m_rdCredentials->setText(QStringLiteral("Migrate in selected mailbox (Office 365 Mailbox))"));
  }
  // Must come after the target type is set, because ShowTargetChoice picks the visible fields from
  // TargetType().
  RestoreLogonFields();
}

// The logon fields of the last run that passed the page's checks, never a password.
void CExportInLiveExchangeTargetPage::RestoreLogonFields() {
  AppSettings settings;
  // Any stored value other than kCredentialsChoice, including a missing one, falls back to the
  // profile choice.
  const int choice = settings.GetProfileInt(kLogonSection, QStringLiteral("Choice"), kProfileChoice) == kCredentialsChoice
                         ? kCredentialsChoice
                         : kProfileChoice;
  m_edExchangeName->setText(settings.GetProfileString(kLogonSection, QStringLiteral("ExchangeName")));
  m_edMailboxName->setText(settings.GetProfileString(kLogonSection, QStringLiteral("MailboxName")));
  m_chkHosted->setChecked(settings.GetProfileInt(kLogonSection, QStringLiteral("HostedExchange"), 0) != 0);
  // Set here by hand because setChecked does not emit clicked, so OnHostedExchange does not run.
  m_lblMailboxName->setText(m_chkHosted->isChecked() ? QStringLiteral("User Email") : QStringLiteral("Mailbox Name"));
  m_edUserName->setText(settings.GetProfileString(kLogonSection, QStringLiteral("UserName")));
  m_mailServer->Restore(kLogonSection);
  ShowTargetChoice(choice);
}

// Called only after PrepareSession accepts the fields. No password is written.
void CExportInLiveExchangeTargetPage::SaveLogonFields() const {
  AppSettings settings;
  settings.WriteProfileInt(kLogonSection, QStringLiteral("Choice"), m_rdCredentials->isChecked() ? kCredentialsChoice : kProfileChoice);
  // An empty profile list keeps the profile stored by an earlier run.
  if (!m_cbProfiles->currentText().isEmpty())
    settings.WriteProfileString(kLogonSection, QStringLiteral("Profile"), m_cbProfiles->currentText());
  settings.WriteProfileString(kLogonSection, QStringLiteral("ExchangeName"), m_edExchangeName->text());
  settings.WriteProfileString(kLogonSection, QStringLiteral("MailboxName"), m_edMailboxName->text());
  settings.WriteProfileInt(kLogonSection, QStringLiteral("HostedExchange"), m_chkHosted->isChecked() ? 1 : 0);
  settings.WriteProfileString(kLogonSection, QStringLiteral("UserName"), m_edUserName->text());
  m_mailServer->Save(kLogonSection);
}

// Only the logon by address and password goes to a mail server of the user's choice.
bool CExportInLiveExchangeTargetPage::UsesMailServer() const {
  // For example, credentials with on-premises and Hosted Exchange unchecked give false, so the
  // mail server row stays disabled.
  return m_rdCredentials->isChecked() && (TargetType() == kOffice365 || m_chkHosted->isChecked());
}

int CExportInLiveExchangeTargetPage::TargetType() const {
  // Any other index, including -1 from an empty list, counts as on-premises.
  return m_cbTargetType->currentIndex() == kOffice365 ? kOffice365 : kOnPremises;
}

void CExportInLiveExchangeTargetPage::ShowTargetChoice(int choice) {
  // UpdateData later re-reads the choice from the radios, so both ways of setting it agree.
  m_nTargetChoice = choice;
  const bool profile = choice == kProfileChoice;
  // The two choices sit in frames of their own, so Qt does not make them exclusive.
  m_rdProfile->setChecked(profile);
  m_rdCredentials->setChecked(!profile);
  const bool office365 = TargetType() == kOffice365;
  // The profile widgets are usable only with the profile choice.
  for (QWidget* w : std::initializer_list<QWidget*>{m_lblProfile, m_cbProfiles, m_btnRefresh}) w->setEnabled(profile);
  const std::initializer_list<QWidget*> onPremises{m_lblExchangeName, m_edExchangeName, m_lblMailboxName,
                                                   m_edMailboxName,   m_chkHosted,      m_lblHostedPassword,
                                                   m_edHostedPassword};
  const std::initializer_list<QWidget*> cloud{m_lblUserName, m_edUserName, m_lblUserPassword, m_edUserPassword,
                                              m_signIn, m_clientFields};
  // Each group is shown for its own target type but enabled only with the credentials choice, so
  // the profile choice greys out the visible one.
  for (QWidget* w : onPremises) {
    w->setVisible(!office365);
    w->setEnabled(!profile && !office365);
  }
  for (QWidget* w : cloud) {
    w->setVisible(office365);
    w->setEnabled(!profile && office365);
  }
  // Exchange Online takes no password: the mailbox is reached with the Office 365 sign-in, whatever
  // the settings say (a password logon is the Hosted Exchange one of the Exchange page).
  m_lblUserPassword->setVisible(false);
  m_edUserPassword->setVisible(false);
  // The client fields appear only for Office 365 when the stored sign-in settings carry no
  // application client ID.
  m_clientFields->setVisible(office365 && o365::SignInSettings::Load().appClientId.isEmpty());
  // Recomputed on every choice change, as OnHostedExchange does on every Hosted Exchange change.
  m_lblMailServer->setEnabled(UsesMailServer());
  m_mailServer->setEnabled(UsesMailServer());
  if (office365) m_signIn->Refresh();
}

void CExportInLiveExchangeTargetPage::OnHostedExchange() {
  const bool hosted = m_chkHosted->isChecked();
  m_lblMailboxName->setText(hosted ? QStringLiteral("User Email") : QStringLiteral("Mailbox Name"));
  m_lblMailServer->setEnabled(UsesMailServer());
  m_mailServer->setEnabled(UsesMailServer());
}

void CExportInLiveExchangeTargetPage::OnSetActive() {
  // True on first entry and after Back. OnLogonFinished clears it on success, so a return to this
  // page keeps the list and its selection.
  if (m_bRefreshProfiles) RefreshProfiles();
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
}

QString CExportInLiveExchangeTargetPage::RefreshProfiles() {
  // A separate local session only lists profiles; m_pSession is left untouched.
  CTargetMailboxSession lister;
  QStringList names;
  QString defaultProfile;
  QString error;  // a failed listing leaves the list empty; Next then asks for a profile
  // A listing may carry a notice for the user (a profile file set aside as damaged).
  if (lister.ListProfiles(names, defaultProfile, error) && !error.isEmpty()) KitMessageBox(error, MB_OK | MB_ICONWARNING);
  m_cbProfiles->clear();
  int selected = -1;
  for (const QString& name : names) {
    if (name.isEmpty()) continue;
    m_cbProfiles->addItem(name);
    // The first entry equal to the default profile is selected, unless an earlier run's profile
    // overrides it.
    if (selected < 0 && name == defaultProfile) selected = m_cbProfiles->count() - 1;
  }
  // The profile of the last run before the default one.
  const int last = m_cbProfiles->findText(AppSettings().GetProfileString(kLogonSection, QStringLiteral("Profile")));
  // For example, with entries A and B, default B and stored A, entry 0 (A) is selected.
  if (last >= 0) selected = last;
  // With an empty list no index is set, and PrepareSession then asks for a profile.
  if (m_cbProfiles->count() > 0) m_cbProfiles->setCurrentIndex(selected >= 0 ? selected : 0);
  return error;
}

void CExportInLiveExchangeTargetPage::OnWizardBack() { m_bRefreshProfiles = true; }

// Snapshots the widgets into members before the logon thread starts; the thread reads these
// members, never the widgets.
void CExportInLiveExchangeTargetPage::UpdateData() {
  m_nTargetChoice = m_rdCredentials->isChecked() ? kCredentialsChoice : kProfileChoice;
  m_strProfile = m_cbProfiles->currentText();
  m_strExchangeName = m_edExchangeName->text();
  m_strMailboxName = m_edMailboxName->text();
  m_bHostedExchange = m_chkHosted->isChecked() ? 1 : 0;
  m_strHostedPassword = m_edHostedPassword->text();
  m_strUserName = m_edUserName->text();
  m_nExportIn = m_cbExportIn->currentIndex();
  m_nTargetType = TargetType();
  m_strMailServer = m_mailServer->Chosen();
}

// Worked values: profile, on-premises, index 1 (public folder) gives 2. Credentials, Office 365,
// index 1 (archive) becomes index 2 and gives 6. Profile, Office 365, index 1 gives 3. An index
// outside 0..2, or 2 for Office 365, gives 1.
int CExportInLiveExchangeTargetPage::TargetModeFor(int choice, int targetType, int exportInIndex) {
  if (exportInIndex < 0 || exportInIndex > 2) return 1;
  if (targetType == kOffice365) {
    // Office 365 lists the mailbox and the archive (no public folders over IMAP).
    if (exportInIndex > 1) return 1;
    if (exportInIndex == 1) exportInIndex = 2;
  }
  if (choice == kCredentialsChoice && targetType == kOffice365) return 4 + exportInIndex;
  return 1 + exportInIndex;
}

bool CExportInLiveExchangeTargetPage::PrepareSession() {
  // Replaced before the checks, so even a rejected Next drops the previous session.
  m_pSession = std::make_unique<CTargetMailboxSession>();
  m_pSession->SetTargetMode(TargetModeFor(m_nTargetChoice, m_nTargetType, m_nExportIn));

  QString message;
  // The checks run in order, and only the first failing one is told. The profile choice needs a
  // profile; Office 365 needs an address with '@' and the client fields when shown. On-premises
  // needs an Exchange name, then either a mailbox name or, for Hosted Exchange, an email with '@'
  // and a password.
  if (m_nTargetChoice == kProfileChoice) {
    if (m_strProfile.isEmpty()) message = QStringLiteral("Please Select a profile name from combo box");
  } else if (m_nTargetType == kOffice365) {
    if (m_strUserName.isEmpty())
      message = QStringLiteral("Please Enter the Office 365 User Name");
    else if (!HasAt(m_strUserName))
      message = QStringLiteral("Please Enter the Office 365 User Name like \"%1\"").arg(kExampleOffice365Address);
    else if (m_clientFields->isVisibleTo(this))
      message = m_clientFields->Missing();
  } else if (m_strExchangeName.isEmpty()) {
    message = QStringLiteral("Please Enter Exchange Name");
  } else if (!m_bHostedExchange) {
    if (m_strMailboxName.isEmpty())
      message = QStringLiteral("Please enter user login name.(for example: %1)").arg(kExampleAddress);
  } else if (m_strMailboxName.isEmpty()) {
    message = QStringLiteral("Please Enter User Email Id");
  } else if (!HasAt(m_strMailboxName)) {
    message = QStringLiteral("Please Enter User Email Id like \"%1\"").arg(kExampleAddress);
  } else if (m_strHostedPassword.isEmpty()) {
    message = QStringLiteral("Please Enter Hosted Password");
  }
  if (message.isEmpty()) return true;
  KitMessageBox(message);
  return false;
}

void CExportInLiveExchangeTargetPage::EnablePage(bool enable) {
  setEnabled(enable);
  if (!m_pSheet) return;
  m_pSheet->SetWizardButtons(enable ? PSWIZB_BACK | PSWIZB_NEXT : 0);
  m_pSheet->SetCancelText(enable ? QStringLiteral("Cancel") : QStringLiteral("Stop"));
  m_pSheet->EnableCancel(true);
  m_pSheet->EnableCloseCommand(true);
}

// Only a failed check or a failed save of the client ID returns here without starting a logon.
bool CExportInLiveExchangeTargetPage::OnWizardNext() {
  UpdateData();
  if (!PrepareSession()) return false;
  // The fields are stored only once they passed the checks, so a rejected entry never overwrites
  // the last good one.
  SaveLogonFields();
  if (m_nTargetChoice == kCredentialsChoice && m_nTargetType == kOffice365 && m_clientFields->isVisibleTo(this) &&
      !m_clientFields->Keep()) {
    KitMessageBox(QStringLiteral("Cannot keep the Office 365 application (client) ID in the settings."));
    return false;
  }
  // The state is reset before the thread starts. EnablePage(false) disables Back and Next and
  // turns Cancel into Stop.
  m_nLogonState = RUN_STATE_RUNNING;
  m_bLogonStopped = false;
  m_bLogonIdle = false;
  m_nLogonResult = 0;
  EnablePage(false);
  m_logonThread.Start([this] { LogonThread(); });
  // Always false: OnLogonFinished moves the wizard on after a successful logon.
  return false;
}

void CExportInLiveExchangeTargetPage::LogonThread() {
  bool loggedOn = false;
  // The base wait text; the watch appends the server's wait to it while one lasts.
  const QString waiting = m_nTargetChoice == kProfileChoice
                              ? QStringLiteral("Please wait for the initializing Session for the given Profile...")
                              : QStringLiteral("Please wait for the initializing Session for the given Credential...");
  m_waitLine.SetWindowText(waiting);
  // A server that takes the connection and does not greet it holds the logon for its waits:
  // the line tells that wait while it lasts.
  CMailServerWaitWatch::Run(
      m_pSession.get(),
      [&](const QString& wait) { m_waitLine.SetWindowText(wait.isEmpty() ? waiting : waiting + QLatin1Char(' ') + wait); },
      [&] {
        if (m_nTargetChoice == kProfileChoice)
          loggedOn = LogonWithProfile();
        else
          loggedOn = m_nTargetType == kOffice365 ? LogonOffice365() : LogonOnPremises();
      });
  // The public folder is chosen only after an on-premises logon for the public-folder index, and
  // not after a stop.
  if (loggedOn && m_nTargetType != kOffice365 && m_nExportIn == kPublicFolderIndex && !m_bLogonStopped)
    loggedOn = ChoosePublicFolder();
  // Published before the pause loop, so OnLogonFinished reads the final result.
  m_nLogonResult = loggedOn ? 1 : 0;
  // Holds the thread while the state is paused. Every fifth poll pumps pending messages and the
  // others call ServingSleep(10).
  for (int polls = 1; m_nLogonState == RUN_STATE_PAUSED; ++polls) {
    if (polls % 5 == 0)
      PumpPendingMessages();
    else
      ServingSleep(10);
  }
  // Handled by OnMessage on the page, which calls OnLogonFinished.
  PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

bool CExportInLiveExchangeTargetPage::ChoosePublicFolder() {
  int result = IDCANCEL;
  CTargetMailboxSession* session = m_pSession.get();
  // The dialog runs on the GUI thread and writes its result into the captured variable.
  RunOnGuiThread([&] {
    CDlgPFMailboxSelection dialog(session, this);
    result = RunModal(dialog);
  });
  if (result == IDOK) return true;
  // A failure was shown by the dialog; a cancel is the user's stop.
  if (result == IDCANCEL) KitMessageBox(kStoppedByUser);
  return false;
}

bool CExportInLiveExchangeTargetPage::LogonWithProfile() {
  if (m_strProfile.isEmpty()) return false;
  QString error;
  // The two empty strings go to the session's profile logon as its last two arguments, which the
  // many-mailbox page fills with an address and a password.
  if (m_pSession->LogonProfile(m_strProfile, error, GetSafeHwnd(), QString(), QString())) return true;
  if (m_bLogonStopped) return false;  // the user's stop ended it: no fault to tell
  KitMessageBox(error.isEmpty()
                    ? QStringLiteral("Cannot login to the selected profile. Please verify the profile. or login to outlook")
                    : PlainLogonFailure(error));
  return false;
}

bool CExportInLiveExchangeTargetPage::LogonOnPremises() {
  if (m_strExchangeName.isEmpty() || m_strMailboxName.isEmpty()) return false;
  // Repeats PrepareSession's checks as a guard; failing them returns false with no message.
  if (m_bHostedExchange && (!HasAt(m_strMailboxName) || m_strHostedPassword.isEmpty())) return false;
  QString error;
  const bool loggedOn =
      m_bHostedExchange
          ? m_pSession->LogonExchangeByCredentials(m_strExchangeName, m_strMailboxName, m_strHostedPassword, error,
                                                   GetSafeHwnd(), m_strMailServer)
          : m_pSession->LogonExchangeMailbox(m_strExchangeName, m_strMailboxName, error, GetSafeHwnd());
  // After a stop a failed logon returns false with no message, since OnLogonFinished tells the
  // stop.
  if (loggedOn || m_bLogonStopped) return loggedOn;
  KitMessageBox(error.isEmpty() ? QStringLiteral("Cannot login to the selected mailbox.") : PlainLogonFailure(error));
  return false;
}

bool CExportInLiveExchangeTargetPage::LogonOffice365() {
  if (m_strUserName.isEmpty() || !HasAt(m_strUserName)) return false;
  QString error;
  // No password is passed: the Office 365 mailbox is reached through the sign-in.
  if (m_pSession->LogonHostedMailbox(m_strUserName, QString(), error, GetSafeHwnd(), m_strMailServer)) return true;
  if (m_bLogonStopped) return false;
  KitMessageBox(error.isEmpty() ? QStringLiteral("Cannot login to the selected Host mailbox.")
                                : PlainLogonFailure(error, true));
  return false;
}

LRESULT CExportInLiveExchangeTargetPage::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_JOB_FINISHED) OnLogonFinished();
  return 0;
}

void CExportInLiveExchangeTargetPage::OnStopConfirmed() {
  // Read by the logon methods and OnLogonFinished to silence failures and report the stop instead.
  m_bLogonStopped = true;
  // A logon answered late, or turned away for now, ends at once.
  if (m_pSession) m_pSession->StopTraffic(true);
}

// Joins first, so every member the thread wrote is settled before it is read.
void CExportInLiveExchangeTargetPage::OnLogonFinished() {
  m_logonThread.Join();
  m_bLogonIdle = true;
  m_nLogonState = RUN_STATE_STOP;
  // The page's logon is over: the session talks again for the job.
  if (m_pSession) m_pSession->StopTraffic(false);
  EnablePage(true);
  m_waitLine.SetWindowText(QString());
  if (TargetType() == kOffice365) m_signIn->Refresh();
  // A stop wins even over a successful logon: the page stays put.
  if (m_bLogonStopped) {
    KitMessageBox(kStoppedByUser);
    return;
  }
  if (m_nLogonResult == 1) {
    // Keeps the profile list as it is if the user comes back to this page.
    m_bRefreshProfiles = false;
    if (m_pSheet) m_pSheet->SetActivePage(CExportInLiveExchangeSheet::kFilterPage);
  }
}

// Reads the combo's current text, not the snapshot taken at Next.
int CExportInLiveExchangeTargetPage::GetProfileForReport(QString& profile) const {
  if (m_nTargetChoice != kProfileChoice) return 0;
  profile = m_cbProfiles->currentText();
  return 1;
}
