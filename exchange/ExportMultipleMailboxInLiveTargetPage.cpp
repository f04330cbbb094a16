/*
 * Lets the user choose how the wizard's target mailboxes are listed: from an Outlook profile's
 * stores, from the domain directory with credentials, or from Office 365 with an administrator's
 * sign-in. After that, the page-owned session is logged on. OnInitDialog shows the directory or
 * the Office 365 field set according to the sheet's flag. OnWizardNext copies the fields into
 * members, checks them, keeps the Office 365 sign-in settings and starts FetchThread on the worker
 * thread. The thread fetches, logs on unless stopped, and posts WM_JOB_FINISHED; OnFetchFinished
 * joins it, re-enables the page and either shows a refused logon or lets the sheet move on. The
 * file also holds the Office 365 login error dialog, whose result is Accepted only when its switch
 * box is ticked.
 */
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"

#include "companions/o365list/TokenClient.h"
#include "exchange/ProfileRefreshText.h"

#include "controls/CheckBoxGridBase.h"
#include "controls/StaticDescreption.h"
#include "engine/records/PstMessages.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/LogonFailureText.h"
#include "exchange/MailServerRow.h"
#include "exchange/Office365ClientFields.h"
#include "exchange/Office365ApplicationFields.h"
#include "exchange/Office365SignInRow.h"
#include "jobs/JobStatusPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/HelpPage.h"
#include "platform/UiHooks.h"
#include "util/HostNames.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const QString kStoppedByUser = QStringLiteral("Process stopped by the user");
// Shown in the validation message as the expected form of the Office 365 administrator's address.
const QString kExampleOffice365Address = QStringLiteral("admin@contoso.onmicrosoft.com");
const QString kExampleDomainUser = QStringLiteral("administrator@contoso.local");
const QString kPermissionsHelp = QStringLiteral("https://learn.microsoft.com/exchange/recipients/mailbox-permissions");
const QString kProfileHelp =
    QStringLiteral("https://support.microsoft.com/office/create-an-outlook-profile-f544c1ba-3352-4b3b-be0b-8d42a540459d");

// The Office 365 service addresses of the server list, worldwide first; each names its cloud
// (the sign-in and Graph follow it).
const QStringList kOffice365Servers{QStringLiteral("https://outlook.office365.com"),
                                    QStringLiteral("https://outlook.office365.us"),
                                    QStringLiteral("https://outlook-dod.office365.us"),
                                    QStringLiteral("https://partner.outlook.cn")};

// Creates a label owned by parent and tags it with the numeric control id through SetControlId,
// the same tagging WithControlId gives the other controls.
QLabel* Label(const QString& text, int id, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  SetControlId(label, id);
  return label;
}

}  // namespace

// --- Office 365 login error dialog

CDlgOffice365Support::CDlgOffice365Support(const QString& error, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Office 365 Login Error"));
  auto* layout = new QVBoxLayout(this);
  m_text = WithControlId(new QTextEdit(this), 1157);
  m_text->setReadOnly(true);
  layout->addWidget(m_text, 1);
  m_chkSwitch = WithControlId(new QCheckBox(QStringLiteral("Switch to Outlook Profile Option"), this), 1145);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  auto* row = new QHBoxLayout;
  row->addWidget(m_chkSwitch, 1);
  row->addWidget(buttons);
  layout->addLayout(row);
  // OK goes through OnOK rather than accept(), so the dialog's result depends on the switch box.
  connect(buttons, &QDialogButtonBox::accepted, this, &CDlgOffice365Support::OnOK);
  resize(720, 390);

  // Each block after the first is separated by an empty paragraph; the colour is set before
  // inserting so it applies to this block only, and the view scrolls to the new text.
  const auto add = [this](const QString& text, const QColor& colour) {
    if (!m_text->document()->isEmpty()) m_text->append(QString());
    m_text->setTextColor(colour);
    m_text->insertPlainText(text);
    m_text->ensureCursorVisible();
  };
  // The error heading is written directly in red, so it gets no blank line before it; every later
  // block goes through add.
  m_text->setTextColor(Qt::red);
  m_text->insertPlainText(QStringLiteral("Error: ") + error + QStringLiteral("\r\n"));
  add(QStringLiteral("Please execute your task using the Outlook Profile Option. For this,\r\n"), Qt::black);
  add(QStringLiteral("Firstly, please create an Outlook profile (Recommended: Global Admin Profile). Make sure the "
                     "profile is on online mode."),
      Qt::black);
  add(QStringLiteral("Guide to creating Outlook Profile:"), Qt::black);
  // Help addresses are inserted in blue so they stand apart from the black instructions.
  add(kProfileHelp + QStringLiteral("\r\n"), Qt::blue);
  add(QStringLiteral("Now, manually give the delegate rights to other users."), Qt::black);
  add(QStringLiteral("Guide to providing delegate rights:"), Qt::black);
  add(kPermissionsHelp + QStringLiteral("\r\n"), Qt::blue);
  add(QStringLiteral("After creating a profile and giving delegates rights, please open this profile in Outlook and "
                     "wait for some time."),
      Qt::black);
  add(QStringLiteral("Now your Outlook profile is ready, you can use the Outlook profile option to complete your "
                     "desired task.\r\n"),
      Qt::black);
}

// A plain OK without the box ticked ends the dialog as Rejected.
void CDlgOffice365Support::OnOK() { done(m_chkSwitch->isChecked() ? QDialog::Accepted : QDialog::Rejected); }

void CDlgOffice365Support::closeEvent(QCloseEvent* event) {
  // The close box is not allowed to reject the dialog on its own; it is routed to OnOK, so closing
  // gives the same result as OK.
  event->ignore();
  OnOK();
}

// --- the page

CExportMultipleMailboxInLiveTargetPage::CExportMultipleMailboxInLiveTargetPage(CExportMultipleMailboxInLiveSheet* sheet,
                                                                               QWidget* parent)
    : QWidget(parent), m_pSession(std::make_unique<CTargetMailboxSession>()), m_pSheet(sheet) {
  // The session is created before the controls, so it exists before any other page reads it.
  BuildControls();
}

CExportMultipleMailboxInLiveTargetPage::CExportMultipleMailboxInLiveTargetPage(CExportMultipleMailboxInLiveSheet* sheet,
                                                                               const QString& directoryLibrary,
                                                                               QWidget* parent)
    : QWidget(parent),
      m_pSession(std::make_unique<CTargetMailboxSession>()),
      m_DirectoryLibrary(directoryLibrary),
      m_pSheet(sheet) {
  // Differs from the first constructor only in handing the directory library its path.
  BuildControls();
}

CExportMultipleMailboxInLiveTargetPage::~CExportMultipleMailboxInLiveTargetPage() {
  // A listing or logon under way is stopped: the page going away leaves nothing running.
  SetRunState(RUN_STATE_STOP);
  // The thread is joined before the session and lists are freed, because the fetch thread works
  // with them; only after the join is freeing them ordered safely.
  m_fetchThread.JoinPumping();
  m_pSession.reset();
  // FreeDirectoryList picks the free routine that matches where the directory list came from.
  FreeDirectoryList();
  FreeExchangeList(&m_pMailboxList);
  m_Office365Lister.End();
}

void CExportMultipleMailboxInLiveTargetPage::BuildControls() {
  RegisterWindow();
  m_frameProfile = WithControlId(new QGroupBox(this), 1245);
  m_rdProfile = WithControlId(new QRadioButton(QStringLiteral("Fetch all Mailboxes from Outlook Profile"), this), 1156);
  m_lblProfile = Label(QStringLiteral("Select Profile"), 1128, m_frameProfile);
  m_cbProfile = WithControlId(new QComboBox(m_frameProfile), 1111);
  m_btnRefresh = WithControlId(new QPushButton(QStringLiteral("Refresh"), m_frameProfile), 1155);
  m_lblNote = Label(QStringLiteral("Please select Outlook Profile (Microsoft On-Premises Exchange/office365/POP3/"
                                   "Groupwise/MAPI etc.). Fetch all Mailboxes Store"),
                    1133, m_frameProfile);
  m_lblNote->setWordWrap(true);
  auto* profileGrid = new QGridLayout(m_frameProfile);
  profileGrid->addWidget(m_lblProfile, 0, 0);
  profileGrid->addWidget(m_cbProfile, 0, 1);
  profileGrid->addWidget(m_btnRefresh, 0, 2);
  profileGrid->addWidget(m_lblNote, 1, 0, 1, 3);

  m_frameCredentials = WithControlId(new QGroupBox(this), 1246);
  m_rdCredentials = WithControlId(new QRadioButton(this), 1157);
  auto* grid = new QGridLayout(m_frameCredentials);
  // The directory fields and the Office 365 fields share their rows; only one set is shown.
  QLabel* lblDomain = Label(QStringLiteral("Domain Name"), 1164, m_frameCredentials);
  m_edDomain = WithControlId(new QLineEdit(m_frameCredentials), 1080);
  QLabel* lblUser = Label(QStringLiteral("User Name"), 1165, m_frameCredentials);
  m_edUserName = WithControlId(new QLineEdit(m_frameCredentials), 1081);
  QLabel* lblPassword = Label(QStringLiteral("Password"), 1166, m_frameCredentials);
  m_edPassword = WithControlId(new QLineEdit(m_frameCredentials), 1082);
  m_edPassword->setEchoMode(QLineEdit::Password);
  grid->addWidget(lblDomain, 0, 0);
  grid->addWidget(m_edDomain, 0, 1);
  grid->addWidget(lblUser, 1, 0);
  grid->addWidget(m_edUserName, 1, 1);
  grid->addWidget(lblPassword, 2, 0);
  grid->addWidget(m_edPassword, 2, 1);
  // The directory controls are kept as one set so that OnInitDialog can show them and
  // OnModeChanged can enable them together.
  m_directoryFields = {lblDomain, m_edDomain, lblUser, m_edUserName, lblPassword, m_edPassword};

  QLabel* lblOffice365User = Label(QStringLiteral("User Email"), 1161, m_frameCredentials);
  m_edOffice365User = WithControlId(new QLineEdit(m_frameCredentials), 1159);
  m_edOffice365User->setPlaceholderText(QStringLiteral("<Office 365 Global Admin>"));
  m_lblOffice365Password = Label(QStringLiteral("Password"), 1162, m_frameCredentials);
  m_edOffice365Password = WithControlId(new QLineEdit(m_frameCredentials), 1079);
  m_edOffice365Password->setEchoMode(QLineEdit::Password);
  QLabel* lblServer = Label(QStringLiteral("Server Name"), 32973, m_frameCredentials);
  m_cbServer = WithControlId(new QComboBox(m_frameCredentials), 32974);
  // Editable so an address outside the four listed can be typed; UpdateData reads currentText, not
  // the index.
  m_cbServer->setEditable(true);
  m_chkGrantFullAccess =
      WithControlId(new QCheckBox(QStringLiteral("Grant full access rights of all Mailboxes to given user"), m_frameCredentials),
             32977);
  m_lnkReadMore = Label(QStringLiteral("<a href=\"%1\">Read More...</a>").arg(kPermissionsHelp), 32978,
                        m_frameCredentials);
  // Links are not opened by the label itself; activation goes through OpenHelpPage.
  m_lnkReadMore->setOpenExternalLinks(false);
  connect(m_lnkReadMore, &QLabel::linkActivated, this, [](const QString& link) { OpenHelpPage(link); });
  grid->addWidget(lblOffice365User, 0, 2);
  grid->addWidget(m_edOffice365User, 0, 3);
  grid->addWidget(m_lblOffice365Password, 1, 2);
  grid->addWidget(m_edOffice365Password, 1, 3);
  grid->addWidget(lblServer, 2, 2);
  grid->addWidget(m_cbServer, 2, 3);
  grid->addWidget(m_chkGrantFullAccess, 3, 0, 1, 3);
  grid->addWidget(m_lnkReadMore, 3, 3);
  // The mail server of the administrator's mailbox, found from the address typed.
  QLabel* lblMailServer = new QLabel(QStringLiteral("Mail Server"), m_frameCredentials);
  // The mail server row is given a callback that reads the typed administrator address each time,
  // and LookUpAfter ties its lookup to that edit.
  m_mailServer = new CMailServerRow(
      [this] {
        return CMailServerRow::Typed{QString(), m_edOffice365User->text(), true};
      },
                                    m_frameCredentials);
  m_mailServer->LookUpAfter(m_edOffice365User);
  grid->addWidget(lblMailServer, 5, 2);
  grid->addWidget(m_mailServer, 5, 3);
  m_signIn = new COffice365SignInRow([this] { return m_edOffice365User->text(); }, m_frameCredentials);
  // The sign-in row reads the user edit through its callback, and finishing an edit refreshes it
  // so its state follows the typed address.
  connect(m_edOffice365User, &QLineEdit::editingFinished, m_signIn, &COffice365SignInRow::Refresh);
  grid->addWidget(m_signIn, 6, 2, 1, 2);
  // Or the tenant's application signs in; the sign-in row follows its fields.
  // The user's own sign-in names the application the organization registered for it; the
  // server list above chooses the cloud.
  m_clientFields = new COffice365ClientFields(false, m_frameCredentials);
  grid->addWidget(m_clientFields, 7, 0, 1, 4);
  m_appFields = new COffice365ApplicationFields(m_frameCredentials);
  grid->addWidget(m_appFields, 8, 0, 1, 4);
  // The settings callback fills the sign-in settings from the client fields and then from the
  // application fields.
  m_signIn->SetApplication([this](o365::SignInSettings& settings) {
    m_clientFields->ApplyTo(settings);
    m_appFields->ApplyTo(settings);
    // The listing and the logons are made with the sign-in's token whatever the setting: shown as such.
    if (settings.UsesPassword()) settings.method = QStringLiteral("Browser");
  });
  // A change in either field set refreshes the sign-in row; its sign-out button makes the
  // application fields call ShowKept.
  connect(m_clientFields, &COffice365ClientFields::Changed, m_signIn, &COffice365SignInRow::Refresh);
  connect(m_appFields, &COffice365ApplicationFields::Changed, m_signIn, &COffice365SignInRow::Refresh);
  connect(m_signIn->SignOutButton(), &QPushButton::clicked, m_appFields, &COffice365ApplicationFields::ShowKept);
  // Every Office 365 control is in this set, including the password pair that ShowSignInFields
  // hides again afterwards.
  m_office365Fields = {lblOffice365User, m_edOffice365User, m_lblOffice365Password, m_edOffice365Password,
                       lblServer,        m_cbServer,        m_chkGrantFullAccess,   m_lnkReadMore,
                       lblMailServer,    m_mailServer,      m_signIn,               m_appFields,
                       m_clientFields};

  m_chkAdminProfile =
      WithControlId(new QCheckBox(QStringLiteral("Select admin Outlook Profile to connect "), m_frameCredentials), 1229);
  m_cbAdminProfile = WithControlId(new QComboBox(m_frameCredentials), 1139);
  grid->addWidget(m_chkAdminProfile, 4, 0, 1, 2);
  // The admin profile choice sits on row 4, between the shared credential rows and the mail server
  // rows 5 and 6.
  grid->addWidget(m_cbAdminProfile, 4, 2, 1, 2);

  m_lblStatus = WithControlId(new CStaticDescreption(this), 1247);
  // SetStatus writes through m_statusText, which is attached to this label.
  m_statusText.Attach(m_lblStatus);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_rdProfile);
  layout->addWidget(m_frameProfile);
  layout->addWidget(m_rdCredentials);
  layout->addWidget(m_frameCredentials);
  layout->addWidget(m_lblStatus);
  layout->addStretch(1);

  connect(m_rdProfile, &QRadioButton::clicked, this, [this] { OnModeChanged(kProfileMode); });
  connect(m_rdCredentials, &QRadioButton::clicked, this, [this] { OnModeChanged(kCredentialsMode); });
  connect(m_chkAdminProfile, &QCheckBox::clicked, this, [this] { OnAdminProfileClicked(); });
  connect(m_btnRefresh, &QPushButton::clicked, this, [this] {
    // The button refills both profile lists, then TellWhenNoProfileFound gets the refilled count
    // with the listing's error text.
    const QString error = RefreshProfiles();
    TellWhenNoProfileFound(m_cbProfile->count(), error);
  });
}

QLabel* CExportMultipleMailboxInLiveTargetPage::StatusLine() const { return m_lblStatus; }

void CExportMultipleMailboxInLiveTargetPage::OnInitDialog() {
  // The sheet's Office 365 flag wins; without a sheet the page keeps its own value.
  m_bOffice365 = m_pSheet ? m_pSheet->m_bOffice365 : m_bOffice365;
  m_cbAdminProfile->setEnabled(m_bUseAdminProfile);
  // The server list is cleared before being refilled, so repeated inits don't add the same
  // addresses again; index 0 selects the first listed address.
  m_cbServer->clear();
  m_cbServer->addItems(kOffice365Servers);
  m_cbServer->setCurrentIndex(0);
  m_lblStatus->clear();
  m_rdCredentials->setText(m_bOffice365 ? QStringLiteral("Fetch all Mailboxes from Office 365")
                                        : QStringLiteral("Fetch all Mailboxes from Active Directory (AD)"));
  // Exactly one of the two field sets is visible, chosen by the Office 365 flag.
  for (QWidget* field : m_directoryFields) field->setVisible(!m_bOffice365);
  for (QWidget* field : m_office365Fields) field->setVisible(m_bOffice365);
  // Runs after the blanket setVisible above, so the password pair ends up hidden even though it
  // belongs to m_office365Fields.
  ShowSignInFields();
  // A stored server address then overrides the index-0 choice made above.
  ShowMembers();
  // Reapplying the stored mode sets the radios and enables the fields to match it.
  OnModeChanged(m_nFetchMode);
  // Only in Office 365 mode are the kept application and client settings loaded and the sign-in
  // row refreshed with them.
  if (m_bOffice365) {
    m_appFields->Load();
    m_clientFields->Load();
    m_signIn->Refresh();
  }
}

void CExportMultipleMailboxInLiveTargetPage::ShowSignInFields() {
  // Exchange Online takes no password: the listing and the mailboxes are reached with the Office 365
  // sign-in's token, whatever the settings say (a password logon is the Hosted Exchange one of the
  // Exchange page).
  m_lblOffice365Password->setVisible(false);
  m_edOffice365Password->setVisible(false);
  m_appFields->setVisible(m_bOffice365);
  m_clientFields->setVisible(m_bOffice365);
}

void CExportMultipleMailboxInLiveTargetPage::OnSetActive() {
  // The flag starts true, Back sets it again, and only a successful fetch clears it; so profiles
  // are re-read on first entry and after returning from later pages.
  if (m_bRefillProfiles) RefreshProfiles();
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
}

void CExportMultipleMailboxInLiveTargetPage::OnWizardBack() { m_bRefillProfiles = true; }

void CExportMultipleMailboxInLiveTargetPage::OnModeChanged(int mode) {
  // Any value other than kProfileMode counts as credentials mode.
  m_nFetchMode = mode == kProfileMode ? kProfileMode : kCredentialsMode;
  m_rdProfile->setChecked(m_nFetchMode == kProfileMode);
  m_rdCredentials->setChecked(m_nFetchMode == kCredentialsMode);
  const bool profile = m_nFetchMode == kProfileMode;
  for (QWidget* control : {static_cast<QWidget*>(m_lblProfile), static_cast<QWidget*>(m_cbProfile),
                           static_cast<QWidget*>(m_btnRefresh), static_cast<QWidget*>(m_lblNote)})
    control->setEnabled(profile);
  // Profile mode disables every directory and Office 365 control, whether shown or hidden.
  for (QWidget* control : m_directoryFields + m_office365Fields) control->setEnabled(!profile);
  m_chkAdminProfile->setEnabled(!profile);
  // The admin profile list is enabled only in credentials mode with its box ticked.
  m_cbAdminProfile->setEnabled(!profile && m_bUseAdminProfile);
}

void CExportMultipleMailboxInLiveTargetPage::OnAdminProfileClicked() {
  // The stored flag is toggled and then mirrored onto the box, so the member decides the box's
  // state, not the click.
  m_bUseAdminProfile = m_bUseAdminProfile ? 0 : 1;
  m_chkAdminProfile->setChecked(m_bUseAdminProfile);
  m_cbAdminProfile->setEnabled(m_bUseAdminProfile);
}

QString CExportMultipleMailboxInLiveTargetPage::RefreshProfiles() {
  // A local session only lists the profiles; the page's own session is left untouched.
  CTargetMailboxSession lister;
  QStringList names;
  QString defaultName;
  QString error;
  // A listing may carry a notice for the user (a profile file set aside as damaged).
  if (lister.ListProfiles(names, defaultName, error) && !error.isEmpty()) KitMessageBox(error, MB_OK | MB_ICONWARNING);
  // Both lists get the same names with blanks dropped. Each then selects the default profile when
  // it is listed, else the first entry, else nothing. For example, names A and B with default B
  // select index 1; an unlisted default selects 0; no names select -1.
  for (QComboBox* list : {m_cbProfile, m_cbAdminProfile}) {
    list->clear();
    for (const QString& name : names)
      if (!name.isEmpty()) list->addItem(name);
    const int index = list->findText(defaultName, Qt::MatchExactly);
    list->setCurrentIndex(index >= 0 ? index : (list->count() > 0 ? 0 : -1));
  }
  // A failed listing's text is not shown here but returned to the caller, unlike the notice of a
  // successful one.
  return error;
}

void CExportMultipleMailboxInLiveTargetPage::UpdateData() {
  // Passwords are taken as typed: blanks may belong to them.
  m_strDomain = m_edDomain->text().trimmed();
  m_strUserName = m_edUserName->text().trimmed();
  m_strPassword = m_edPassword->text();
  m_strOffice365User = m_edOffice365User->text().trimmed();
  // The server is read as text, so a typed address is taken as well as a listed one.
  m_strServerAddress = m_cbServer->currentText().trimmed();
  m_strMailServer = m_mailServer->Chosen();
  m_bGrantFullAccess = m_chkGrantFullAccess->isChecked() ? 1 : 0;
}

void CExportMultipleMailboxInLiveTargetPage::ShowMembers() {
  m_edDomain->setText(m_strDomain);
  m_edUserName->setText(m_strUserName);
  m_edPassword->setText(m_strPassword);
  m_edOffice365User->setText(m_strOffice365User);
  if (!m_strServerAddress.isEmpty()) m_cbServer->setCurrentText(m_strServerAddress);
  m_chkGrantFullAccess->setChecked(m_bGrantFullAccess);
  m_chkAdminProfile->setChecked(m_bUseAdminProfile);
}

bool CExportMultipleMailboxInLiveTargetPage::CheckFields() {
  QString message;
  // Each branch stops at its first problem, so only one message is shown.
  if (m_nFetchMode == kProfileMode) {
    if (m_cbProfile->currentText().isEmpty()) message = QStringLiteral("Please Select a profile");
  } else if (m_bOffice365) {
    if (m_strOffice365User.isEmpty())
      message = QStringLiteral("Please Enter the Office 365 User Name");
    else if (!m_strOffice365User.contains(QLatin1Char('@')))
      message = QStringLiteral("Please Enter the Office 365 User Name like \"%1\"").arg(kExampleOffice365Address);
    else if (m_strServerAddress.isEmpty())
      message = QStringLiteral("Please Enter Office 365 Server Name.");
    else {
      // With address and server given, the application fields' own check comes first.
      message = m_appFields->Missing();
      // The administrator's application signs in without the users' public client.
      if (message.isEmpty() && !m_appFields->ApplicationBox()->isChecked()) message = m_clientFields->Missing();
    }
  } else {
    if (m_strDomain.isEmpty())
      message = QStringLiteral("Please Enter Domain Name");
    else if (!IsSingleHost(m_strDomain))
      message = QStringLiteral("The domain %1 Please enter it as, for example: contoso.local or "
                               "dc1.contoso.local:389.").arg(SingleHostProblem(m_strDomain));
    else if (m_strUserName.isEmpty())
      message = QStringLiteral("Please enter user login name.(for example: %1)").arg(kExampleDomainUser);
    else if (m_strPassword.isEmpty())
      message = QStringLiteral("Please Enter Password");
  }
  // The admin profile must be chosen whenever credentials mode uses it, whether directory or
  // Office 365; this is checked only when nothing else failed.
  if (message.isEmpty() && m_nFetchMode == kCredentialsMode && m_bUseAdminProfile &&
      m_cbAdminProfile->currentText().isEmpty())
    message = QStringLiteral("Please Select a profile");
  // True lets OnWizardNext go on; otherwise the one message is shown and the page stays.
  if (message.isEmpty()) return true;
  KitMessageBox(message);
  return false;
}

void CExportMultipleMailboxInLiveTargetPage::EnablePage(bool enable) {
  setEnabled(enable);
  if (!m_pSheet) return;
  // While disabled, Back and Next disappear and Cancel reads Stop; Cancel and the close command
  // stay enabled so a running fetch can still be stopped.
  m_pSheet->SetWizardButtons(enable ? PSWIZB_BACK | PSWIZB_NEXT : 0);
  m_pSheet->SetCancelText(enable ? QStringLiteral("Cancel") : QStringLiteral("Stop"));
  m_pSheet->EnableCancel(true);
  m_pSheet->EnableCloseCommand(true);
}

void CExportMultipleMailboxInLiveTargetPage::FreeDirectoryList() {
  // A list loaded from the cache is freed with FreeExchangeList, and one built by the directory
  // library goes back to that library. The flag is cleared afterwards, so the next list counts as
  // library-made unless it is loaded from the cache.
  if (m_bDirectoryListFromCache)
    FreeExchangeList(&m_pDirectoryList);
  else
    m_DirectoryLibrary.ReleaseList(&m_pDirectoryList);
  m_bDirectoryListFromCache = 0;
}

bool CExportMultipleMailboxInLiveTargetPage::OnWizardNext() {
  // Members are refreshed from the controls first, because CheckFields validates the members, not
  // the controls.
  UpdateData();
  if (!CheckFields()) return false;
  // The application's secret is kept as the listing starts; the export signs in with it too.
  if (m_bOffice365 && m_nFetchMode == kCredentialsMode) {
    QString error;
    // The application fields are kept only if the client fields were kept first; a failure that
    // brings no text of its own gets the generic message.
    const bool kept = m_clientFields->Keep() && m_appFields->Keep(&error);
    if (error.isEmpty() && !kept) error = QStringLiteral("Cannot keep the Office 365 sign-in in the settings.");
    // The cloud is chosen from the server address and the sign-in row refreshed even when keeping
    // failed, before the error is shown.
    o365::Cloud::Choose(m_strServerAddress);
    m_signIn->Refresh();
    if (!kept) {
      KitMessageBox(error);
      return false;
    }
  }
  // Per-run state is reset before the thread starts: running, not stopped, busy, not logged on, no
  // refusal text.
  m_nRunState.SetRunState(RUN_STATE_RUNNING);
  m_bStopped = false;
  m_bIdle = false;
  m_bLoggedOn = 0;
  m_strLogonRefusal.clear();
  EnablePage(false);
  // The previous directory list is freed and the library's earlier stop request cleared, so the
  // new listing isn't stopped at once.
  FreeDirectoryList();
  m_DirectoryLibrary.RequestStop(false);
  m_fetchThread.Start([this] { FetchThread(); });
  // Always false: the page stays, and OnFetchFinished asks the sheet to move on once the thread
  // has ended.
  return false;
}

void CExportMultipleMailboxInLiveTargetPage::FetchThread() {
  m_bFetchSucceeded = FetchMailboxes() ? 1 : 0;
  // The logon runs only after a successful fetch, and only if the run state, after any pause, is
  // still running.
  if (m_bFetchSucceeded && m_nRunState.WaitWhilePaused() == RUN_STATE_RUNNING) LogonSession();
  // A stop seen after the fetch and logon still cancels the success, so a stopped run never moves
  // on.
  if (m_nRunState.WaitWhilePaused() == RUN_STATE_STOP) m_bFetchSucceeded = 0;
  // The result reaches the UI thread as a posted WM_JOB_FINISHED, which OnMessage hands to
  // OnFetchFinished.
  PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

void CExportMultipleMailboxInLiveTargetPage::SetStatus(const QString& text) { m_statusText.SetWindowText(text); }

void CExportMultipleMailboxInLiveTargetPage::SetRunState(int state) {
  m_nRunState.SetRunState(state);
  // Stopping also asks the Office 365 lister, the directory library and the session to stop; other
  // states only change the run state.
  if (state == RUN_STATE_STOP) {
    m_Office365Lister.RequestStop();
    m_DirectoryLibrary.RequestStop(true);
    // A logon under way (one answered late, or turned away for now) ends at once.
    if (m_pSession) m_pSession->StopTraffic(true);
  }
}

void CExportMultipleMailboxInLiveTargetPage::OnStopConfirmed() {
  if (m_pSheet) {
    m_pSheet->SetCancelText(QStringLiteral("Cancel"));
    m_pSheet->EnableCancel(false);
    m_pSheet->EnableCloseCommand(false);
  }
  // The stop flag makes OnFetchFinished report the stop instead of moving on; Cancel and close are
  // greyed while the thread winds down.
  m_bStopped = true;
}

LRESULT CExportMultipleMailboxInLiveTargetPage::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_JOB_FINISHED) OnFetchFinished();
  return 0;
}

void CExportMultipleMailboxInLiveTargetPage::OnFetchFinished() {
  // Joins while pumping messages, then marks the page idle and the run stopped, before anything
  // reads the thread's results.
  m_fetchThread.JoinPumping();
  m_bIdle = true;
  m_nRunState.SetRunState(RUN_STATE_STOP);
  // The page's logon is over: the session talks again for the pages after it.
  if (m_pSession) m_pSession->StopTraffic(false);
  EnablePage(true);
  if (m_bOffice365) m_signIn->Refresh();
  SetStatus(QString());
  // After a user stop only the stopped message is shown: the sheet does not move on and the
  // profile fields are not restored.
  if (m_bStopped) {
    KitMessageBox(kStoppedByUser);
    return;
  }
  // A fetch that succeeded but whose logon was refused shows the refusal and stays on the page. A
  // successful fetch without a refusal moves on, telling the sheet whether the session is logged
  // on. A failed fetch does neither.
  if (m_bFetchSucceeded && !m_bLoggedOn && !m_strLogonRefusal.isEmpty()) {
    KitMessageBox(PlainLogonFailure(m_strLogonRefusal, m_bOffice365 != 0));
  } else if (m_bFetchSucceeded) {
    m_bRefillProfiles = false;
    if (m_pSheet) m_pSheet->MoveOnFromTargetPage(m_bLoggedOn != 0);
  }
  // Back to the resting value the flag starts with.
  m_bStopped = true;
  // In profile mode the stored fields are shown again and the mode reapplied to the controls.
  if (m_nFetchMode == kProfileMode) {
    ShowMembers();
    OnModeChanged(kProfileMode);
  }
}

ST_EXCHANGE* CExportMultipleMailboxInLiveTargetPage::FindSessionServerGroup() {
  // Uses the list of the current mode; a null or empty list gives null.
  ST_EXCHANGE_LIST* groups = *GetMailboxList();
  if (!groups || groups->isEmpty()) return nullptr;
  // Group names and the session's server name are compared trimmed and lower-cased, so ' EX01 '
  // matches 'ex01'; without a session the name compared is empty.
  const QString server = m_pSession ? m_pSession->GetExchangeServerName().trimmed().toLower() : QString();
  for (ST_EXCHANGE* group : *groups)
    if (group->m_strName.trimmed().toLower() == server) return group;
  // No group of the server's name: a single group is the one (the Office 365 list); among
  // several, the group of the session's user; never an unrelated group.
  if (groups->size() == 1) return groups->first();
  return m_pSession ? FindGroupOfUser(groups, m_pSession->GetUserAddress()) : nullptr;
}

bool CExportMultipleMailboxInLiveTargetPage::GetTargetKind(int& kind) const {
  // kind is 4 with Office 365 and 1 otherwise; the return value says whether the mailboxes come
  // from a profile.
  kind = m_bOffice365 ? 4 : 1;
  return m_nFetchMode == kProfileMode;
}
