/*
 * Lets the user choose how the many-mailbox export logs on to the mail server: an existing profile
 * checked against a chosen mailbox, or new credentials for on-premises Exchange (by mailbox, or by
 * address and password when hosted) or for Office 365 (by sign-in token). OnSetActive fills the
 * lists from the target page's mailbox list while m_bRefreshLists holds. OnWizardNext copies the
 * controls into members (UpdateData), checks them (CheckFields), gives the target page a new
 * session and starts LogonThread, always returning false. The thread posts WM_JOB_FINISHED, and
 * OnLogonFinished joins it, restores the page and moves the sheet on only after a logon that
 * succeeded and was not stopped.
 */
#include "exchange/ExportMultipleMailboxInLiveProfilePage.h"
#include "exchange/LogonFailureText.h"
#include "exchange/MailServerWaitWatch.h"
#include "exchange/ProfileRefreshText.h"

#include "companions/o365list/TokenClient.h"

#include "controls/CheckBoxGridBase.h"
#include "engine/records/PstMessages.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "exchange/MailServerRow.h"
#include "exchange/Office365ClientFields.h"
#include "exchange/Office365SignInRow.h"
#include "jobs/JobStatusPage.h"
#include "mailstore/TargetMailboxSession.h"
#include "platform/UiHooks.h"
#include "util/TextHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Shown by OnLogonFinished in place of any result once OnStopConfirmed has set m_bLogonStopped.
const QString kStoppedByUser = QStringLiteral("Process stopped by the user");
// Examples of the expected form, shown when an Office 365 user name or a hosted address has no
// "@".
const QString kExampleOffice365Address = QStringLiteral("admin@contoso.onmicrosoft.com");
const QString kExampleAddress = QStringLiteral("john.smith@contoso.com");

// Compares names with end blanks and letter case ignored: " Exch1 " and "exch1" both give "exch1".
QString Key(const QString& text) { return text.trimmed().toLower(); }

// The entry a list item stands for: two entries may show one name, and the choice is the item's
// entry, never the first of its name.
const ST_MAILBOX_DETAIL* ItemMailbox(const QComboBox* list, int index) {
  // A negative index (no item) gives null. The item's data holds the entry's pointer as a
  // quintptr, which AddMailboxItems and the Office 365 branch of OnSetActive store.
  return index < 0 ? nullptr : reinterpret_cast<const ST_MAILBOX_DETAIL*>(list->itemData(index).value<quintptr>());
}

// The current item's entry, where the text shown is the item's (not one typed over it).
const ST_MAILBOX_DETAIL* ChosenMailbox(const QComboBox* list) {
  // An item whose shown text differs from the combo's current text gives null, so the caller falls
  // back to a lookup by that text.
  const int shown = list->currentIndex();
  return shown >= 0 && list->itemText(shown) == list->currentText() ? ItemMailbox(list, shown) : nullptr;
}

// Adds the mailboxes to the list as the user tells them apart: each by its shown name, and by its
// address too where several of them show one name.
void AddMailboxItems(QComboBox* list, const ST_MAILBOX_LIST& mailboxes) {
  // Counts the entries of each shown name, trimmed and lower-cased. For example, two "Ann Lee"
  // entries with addresses a@x and b@x become "Ann Lee <a@x>" and "Ann Lee <b@x>". An entry with
  // no logon address keeps its bare name, so two items can still show one text, but each item's
  // data still points to its own entry.
  QMap<QString, int> named;
  for (const ST_MAILBOX_DETAIL* mailbox : mailboxes) ++named[ShownName(mailbox->m_strDisplayName).trimmed().toLower()];
  for (const ST_MAILBOX_DETAIL* mailbox : mailboxes) {
    QString text = ShownName(mailbox->m_strDisplayName).trimmed();
    if (named.value(text.toLower()) > 1 && !mailbox->LogonAddress().isEmpty())
      text = QStringLiteral("%1 <%2>").arg(text, mailbox->LogonAddress());
    list->addItem(text, QVariant::fromValue(reinterpret_cast<quintptr>(mailbox)));
  }
}

// The mailboxes of a group that a logon may be made for (archives are not).
ST_MAILBOX_LIST OwnMailboxes(const ST_EXCHANGE& group) {
  // A group without a mailbox list gives an empty list. Entries with an archive name are skipped.
  ST_MAILBOX_LIST mailboxes;
  if (group.m_pMailboxes)
    for (ST_MAILBOX_DETAIL* mailbox : *group.m_pMailboxes)
      if (mailbox->m_strArchiveName.isEmpty()) mailboxes << mailbox;
  return mailboxes;
}

// Selects the first entry that begins with text (any case), else leaves the list as it is.
void SelectStartingWith(QComboBox* list, const QString& text) {
  // Matching goes in list order, so the first item that begins with text wins.
  for (int i = 0; i < list->count(); ++i) {
    if (list->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
      list->setCurrentIndex(i);
      return;
    }
  }
}

}  // namespace

CExportMultipleMailboxInLiveProfilePage::CExportMultipleMailboxInLiveProfilePage(CExportMultipleMailboxInLiveSheet* sheet,
                                                                                 QWidget* parent)
    : QWidget(parent), m_pSheet(sheet) {
  RegisterWindow();
  auto* layout = new QVBoxLayout(this);
  m_rdExisting = WithControlId(new QRadioButton(QStringLiteral("Select Existing Profile For Migration"), this), 1109);
  auto* existing = WithControlId(new QGroupBox(this), 1245);
  auto* existingGrid = new QGridLayout(existing);
  m_cbProfile = WithControlId(new QComboBox(existing), 1111);
  auto* refresh = WithControlId(new QPushButton(QStringLiteral("Refresh"), existing), 1154);
  m_btnRefresh = refresh;
  m_cbValidateUser = WithControlId(new QComboBox(existing), 1150);
  auto* lblProfile = WithControlId(new QLabel(QStringLiteral("Select Profile"), existing), 1128);
  auto* lblValidate = WithControlId(new QLabel(QStringLiteral("Validate User"), existing), 1129);
  existingGrid->addWidget(lblProfile, 0, 0);
  existingGrid->addWidget(m_cbProfile, 0, 1);
  existingGrid->addWidget(refresh, 0, 2);
  existingGrid->addWidget(lblValidate, 1, 0);
  existingGrid->addWidget(m_cbValidateUser, 1, 1);
  // These are the controls ShowProfileChoice enables only for the existing-profile choice.
  m_profileControls = {lblProfile, m_cbProfile, refresh, lblValidate, m_cbValidateUser};

  m_rdNew = WithControlId(new QRadioButton(QStringLiteral("Create New Profile For Migration"), this), 1110);
  auto* credentials = WithControlId(new QGroupBox(this), 1246);
  auto* grid = new QGridLayout(credentials);
  auto* lblExchange = WithControlId(new QLabel(QStringLiteral("Exchange Name"), credentials), 1135);
  m_cbExchangeName = WithControlId(new QComboBox(credentials), 1151);
  auto* lblMailbox = WithControlId(new QLabel(QStringLiteral("Mailbox"), credentials), 1136);
  m_cbMailbox = WithControlId(new QComboBox(credentials), 1152);
  m_chkHosted = WithControlId(new QCheckBox(QStringLiteral("For Exchange 2013/2016 and above (Hosted Exchange)"), credentials),
                       1231);
  m_lblHostedPassword = WithControlId(new QLabel(QStringLiteral("Password"), credentials), 1233);
  m_edHostedPassword = WithControlId(new QLineEdit(credentials), 1087);
  m_edHostedPassword->setEchoMode(QLineEdit::Password);
  grid->addWidget(lblExchange, 0, 0);
  grid->addWidget(m_cbExchangeName, 0, 1);
  grid->addWidget(lblMailbox, 1, 0);
  grid->addWidget(m_cbMailbox, 1, 1);
  grid->addWidget(m_chkHosted, 2, 0, 1, 2);
  grid->addWidget(m_lblHostedPassword, 3, 0);
  grid->addWidget(m_edHostedPassword, 3, 1);
  // Enabled only for a new profile. OnSetActive shows either these or the Office 365 set, never
  // both, since the two sets share grid rows 1 and 3.
  m_onPremisesFields = {lblExchange, m_cbExchangeName, lblMailbox, m_cbMailbox, m_chkHosted, m_lblHostedPassword,
                        m_edHostedPassword};
  // The Office 365 fields take the rows of the mailbox and the password.
  auto* lblUser = WithControlId(new QLabel(QStringLiteral("User Name"), credentials), 1134);
  m_cbOffice365User = WithControlId(new QComboBox(credentials), 1153);
  m_cbOffice365User->setEditable(true);
  m_lblOffice365Password = WithControlId(new QLabel(QStringLiteral("Password"), credentials), 1137);
  m_edOffice365Password = WithControlId(new QLineEdit(credentials), 1080);
  m_edOffice365Password->setEchoMode(QLineEdit::Password);
  grid->addWidget(lblUser, 1, 0);
  grid->addWidget(m_cbOffice365User, 1, 1);
  grid->addWidget(m_lblOffice365Password, 3, 0);
  grid->addWidget(m_edOffice365Password, 3, 1);
  m_office365Fields = {lblUser, m_cbOffice365User, m_lblOffice365Password, m_edOffice365Password};
  // A logon by address and password: the mail server of the server name or address chosen.
  m_lblMailServer = new QLabel(QStringLiteral("Mail Server"), credentials);
  // Supplies what the mail server row looks up. For Office 365 it gives the user name, flagged as
  // such. For non-hosted Exchange it gives the server name only. For hosted Exchange it gives the
  // server name and an address: that of the chosen entry, else of the entry the typed text finds
  // in any group, else the typed text itself.
  m_mailServer = new CMailServerRow(
      [this]() -> CMailServerRow::Typed {
        if (m_bOffice365) return {QString(), m_cbOffice365User->currentText(), true};
        if (!m_chkHosted->isChecked()) return {m_cbExchangeName->currentText(), QString()};
        const ST_MAILBOX_DETAIL* mailbox = ChosenMailbox(m_cbMailbox);
        if (!mailbox) mailbox = FindTargetMailbox(m_cbMailbox->currentText(), nullptr);
        return {m_cbExchangeName->currentText(), mailbox ? mailbox->LogonAddress() : m_cbMailbox->currentText()};
      },
      credentials);
  grid->addWidget(m_lblMailServer, 4, 0);
  grid->addWidget(m_mailServer, 4, 1);
  m_mailServer->LookUpAfter(m_cbOffice365User->lineEdit());
  // The row reads the user name each time it refreshes. It refreshes when editing of the name ends
  // (309) and when the client fields change (320).
  m_signIn = new COffice365SignInRow([this] { return m_cbOffice365User->currentText(); }, credentials);
  connect(m_cbOffice365User->lineEdit(), &QLineEdit::editingFinished, m_signIn, &COffice365SignInRow::Refresh);
  grid->addWidget(m_signIn, 5, 0, 1, 2);
  m_office365Fields.append(m_signIn);
  // The user's own sign-in names the application the organization registered for it.
  m_clientFields = new COffice365ClientFields(true, credentials);
  grid->addWidget(m_clientFields, 6, 0, 1, 2);
  m_signIn->SetApplication([this](o365::SignInSettings& settings) {
    // The client fields supply an application id only when the loaded settings carry none.
    if (settings.appClientId.isEmpty()) m_clientFields->ApplyTo(settings);
    // This page's mailbox is reached with the sign-in's token whatever the setting: shown as such.
    if (settings.UsesPassword()) settings.method = QStringLiteral("Browser");
  });
  connect(m_clientFields, &COffice365ClientFields::Changed, m_signIn, &COffice365SignInRow::Refresh);

  m_lblNote = WithControlId(new QLabel(QStringLiteral("Note: "), this), 1133);
  m_lblNote->setWordWrap(true);
  m_lblWait = WithControlId(new QLabel(this), 1247);
  // The logon thread writes its progress line through m_waitText rather than through the label
  // directly.
  m_waitText.Attach(m_lblWait);
  for (QWidget* w : {static_cast<QWidget*>(m_rdExisting), static_cast<QWidget*>(existing),
                     static_cast<QWidget*>(m_rdNew), static_cast<QWidget*>(credentials),
                     static_cast<QWidget*>(m_lblNote), static_cast<QWidget*>(m_lblWait)})
    layout->addWidget(w);
  layout->addStretch(1);

  connect(m_rdExisting, &QRadioButton::clicked, this, [this] { ShowProfileChoice(kExistingProfile); });
  connect(m_rdNew, &QRadioButton::clicked, this, [this] { ShowProfileChoice(kNewProfile); });
  // m_bHostedExchange is kept as 0 or 1. Changing the box also changes whether the mail server row
  // is used.
  connect(m_chkHosted, &QCheckBox::clicked, this, [this] {
    m_bHostedExchange = m_chkHosted->isChecked() ? 1 : 0;
    m_edHostedPassword->setEnabled(m_bHostedExchange);
    m_lblHostedPassword->setEnabled(m_bHostedExchange);
    EnableMailServer();
  });
  connect(refresh, &QPushButton::clicked, this, [this] {
    // The refresh error and the resulting profile count go to TellWhenNoProfileFound.
    const QString error = RefreshProfiles();
    TellWhenNoProfileFound(m_cbProfile->count(), error);
  });
  connect(m_cbExchangeName, &QComboBox::activated, this, [this] {
    // The mailbox list depends on the server name, and so does the mail server lookup, hence both
    // run when the name is chosen.
    FillMailboxList();
    m_mailServer->LookUpIfChanged();
  });
  connect(m_cbMailbox, &QComboBox::activated, m_mailServer, &CMailServerRow::LookUpIfChanged);
  // An entry the mail server cannot tell from another is refused as it is chosen.
  connect(m_cbMailbox, &QComboBox::activated, this, [this] { TellRefusalOfChoice(m_cbMailbox); });
  connect(m_cbValidateUser, &QComboBox::activated, this, [this] { TellRefusalOfChoice(m_cbValidateUser); });
  // Makes the radio buttons and enabled controls agree with m_nProfileChoice from the start.
  ShowProfileChoice(m_nProfileChoice);
}

CExportMultipleMailboxInLiveProfilePage::~CExportMultipleMailboxInLiveProfilePage() {
  // The stop state is set before the join, so a thread waiting while paused can end before the
  // page goes away.
  m_nLogonState.SetRunState(RUN_STATE_STOP);
  m_logonThread.JoinPumping();
}

void CExportMultipleMailboxInLiveProfilePage::ShowProfileChoice(int choice) {
  // Any value other than kExistingProfile is taken as kNewProfile.
  m_nProfileChoice = choice == kExistingProfile ? kExistingProfile : kNewProfile;
  m_rdExisting->setChecked(m_nProfileChoice == kExistingProfile);
  m_rdNew->setChecked(m_nProfileChoice == kNewProfile);
  const bool existing = m_nProfileChoice == kExistingProfile;
  for (QWidget* w : m_profileControls) w->setEnabled(existing);
  for (QWidget* w : m_onPremisesFields + m_office365Fields) w->setEnabled(!existing);
  // The hosted password is usable only for a new profile with the hosted box checked, whatever the
  // loops above set.
  m_edHostedPassword->setEnabled(!existing && m_chkHosted->isChecked());
  m_lblHostedPassword->setEnabled(!existing && m_chkHosted->isChecked());
  EnableMailServer();
}

// Only the logon by address and password goes to a mail server of the user's choice.
void CExportMultipleMailboxInLiveProfilePage::EnableMailServer() {
  // For example, a new on-premises profile without the hosted box leaves the mail server row
  // disabled.
  const bool used = m_nProfileChoice == kNewProfile && (m_bOffice365 || m_chkHosted->isChecked());
  m_lblMailServer->setEnabled(used);
  m_mailServer->setEnabled(used);
}

// Lists profiles with a session made only for this call. The returned error text is passed on by
// the Refresh button.
QString CExportMultipleMailboxInLiveProfilePage::RefreshProfiles() {
  CTargetMailboxSession lister;
  QStringList names;
  QString defaultName;
  QString error;
  // A listing may carry a notice for the user (a profile file set aside as damaged).
  if (lister.ListProfiles(names, defaultName, error) && !error.isEmpty()) KitMessageBox(error, MB_OK | MB_ICONWARNING);
  m_cbProfile->clear();
  for (const QString& name : names)
    if (!name.isEmpty()) m_cbProfile->addItem(name);
  const int index = m_cbProfile->findText(defaultName, Qt::MatchExactly);
  // Selects the default profile where it is listed, else the first profile, else nothing (-1).
  m_cbProfile->setCurrentIndex(index >= 0 ? index : (m_cbProfile->count() > 0 ? 0 : -1));
  return error;
}

// The lists are rebuilt only while m_bRefreshLists holds. OnWizardBack sets it and a successful
// logon clears it, so returning to this page after a logon keeps what the user entered.
void CExportMultipleMailboxInLiveProfilePage::OnSetActive() {
  CExportMultipleMailboxInLiveTargetPage* target = m_pSheet ? m_pSheet->TargetPage() : nullptr;
  if (m_bRefreshLists) {
    m_cbExchangeName->clear();
    m_cbValidateUser->clear();
    m_cbOffice365User->clear();
    // Without a sheet, the page keeps its own Office 365 flag.
    m_bOffice365 = m_pSheet ? m_pSheet->m_bOffice365 : m_bOffice365;
    RefreshProfiles();
    // Kept as the address of the target page's list pointer and dereferenced at each use, so a
    // list the target page replaces later is still seen.
    m_ppTargetList = target ? target->GetMailboxList() : nullptr;
    const ST_EXCHANGE_LIST* groups = m_ppTargetList ? *m_ppTargetList : nullptr;
    if (!m_bOffice365) {
      if (groups)
        for (const ST_EXCHANGE* group : *groups) m_cbExchangeName->addItem(group->m_strName);
      m_cbExchangeName->setCurrentIndex(m_cbExchangeName->count() > 0 ? 0 : -1);
    } else if (groups && !groups->isEmpty() && groups->first()->m_pMailboxes) {
      for (const ST_MAILBOX_DETAIL* mailbox : *groups->first()->m_pMailboxes) {
        if (!mailbox->m_strArchiveName.isEmpty()) continue;
        m_cbOffice365User->addItem(mailbox->m_strEmail);
        m_cbValidateUser->addItem(mailbox->m_strEmail, QVariant::fromValue(reinterpret_cast<quintptr>(mailbox)));
      }
    }
    for (QWidget* w : m_onPremisesFields) w->setVisible(!m_bOffice365);
    for (QWidget* w : m_office365Fields) w->setVisible(m_bOffice365);
    // Exchange Online takes no password: the mailbox is reached with the sign-in's token, whatever
    // the settings say and whatever the target page was given.
    m_lblOffice365Password->setVisible(false);
    m_edOffice365Password->setVisible(false);
    // The client fields appear only for Office 365 and only when the stored settings name no
    // application.
    m_clientFields->setVisible(m_bOffice365 && o365::SignInSettings::Load().appClientId.isEmpty());
    m_clientFields->Load();
    EnableMailServer();
    if (m_bOffice365) {
      const QString user = target ? target->m_strOffice365User : QString();
      m_edOffice365Password->clear();
      m_cbOffice365User->setCurrentText(user);
      // Where no item begins with the target page's user, the list keeps its current choice.
      SelectStartingWith(m_cbValidateUser, user);
      m_signIn->Refresh();
      m_lblNote->setText(QStringLiteral("Note: The software cannot create Profile for the Office 365 user \"%1\". Please "
                                        "Select Different Office 365 credential or you can use Existing Office 365 "
                                        "Profile for extracting Office 365 Mailboxes.")
                             .arg(user));
    } else {
      // A later group's names stand before an earlier one's.
      ST_MAILBOX_LIST mailboxes;
      if (groups)
        for (auto group = groups->crbegin(); group != groups->crend(); ++group) mailboxes << OwnMailboxes(**group);
      AddMailboxItems(m_cbValidateUser, mailboxes);
      m_cbValidateUser->setCurrentIndex(m_cbValidateUser->count() > 0 ? 0 : -1);
      // Fills the mailbox list for the server name selected just above (the first group's).
      FillMailboxList();
      const QString user = target ? target->m_strUserName : QString();
      SelectStartingWith(m_cbMailbox, user);
      SelectStartingWith(m_cbValidateUser, user);
      m_lblNote->setText(QStringLiteral("Note: The software cannot create Profile for the On-Premises Exchange user "
                                        "\"%1\". Please Select Different On-Premises Exchange credential or you can use "
                                        "Existing On-Premises Exchange Profile for extracting On-Premises Exchange "
                                        "Mailboxes.")
                             .arg(user));
    }
  }
  // Back and Next are enabled whether or not the lists were rebuilt.
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
}

// Takes the first group whose name equals the current server name exactly, letter case included,
// and lists its non-archive mailboxes. No match leaves the list empty with no selection.
void CExportMultipleMailboxInLiveProfilePage::FillMailboxList() {
  m_cbMailbox->clear();
  const ST_EXCHANGE_LIST* groups = m_ppTargetList ? *m_ppTargetList : nullptr;
  const QString name = m_cbExchangeName->currentText();
  if (groups) {
    for (const ST_EXCHANGE* group : *groups) {
      if (group->m_strName != name) continue;
      AddMailboxItems(m_cbMailbox, OwnMailboxes(*group));
      break;
    }
  }
  m_cbMailbox->setCurrentIndex(m_cbMailbox->count() > 0 ? 0 : -1);
}

// Makes the next OnSetActive rebuild every list.
void CExportMultipleMailboxInLiveProfilePage::OnWizardBack() { m_bRefreshLists = true; }

// The logon thread reads these members rather than the controls, so OnWizardNext calls this before
// it starts the thread.
void CExportMultipleMailboxInLiveProfilePage::UpdateData() {
  m_strProfile = m_cbProfile->currentText();
  m_strValidateUser = m_cbValidateUser->currentText();
  m_pValidateMailbox = ChosenMailbox(m_cbValidateUser);
  m_strExchangeName = m_cbExchangeName->currentText();
  m_strMailbox = m_cbMailbox->currentText();
  // The entry of the list item shown, not the first entry of its name; none for a typed text.
  m_pMailbox = ChosenMailbox(m_cbMailbox);
  m_bHostedExchange = m_chkHosted->isChecked() ? 1 : 0;
  m_strHostedPassword = m_edHostedPassword->text();
  m_strOffice365User = m_cbOffice365User->currentText().trimmed();
  m_strMailServer = m_mailServer->Chosen();
}

// Without a target list, or for a typed text that picked no entry, there is no refusal to give.
QString CExportMultipleMailboxInLiveProfilePage::SameAddressRefusal(const ST_MAILBOX_DETAIL* mailbox) const {
  const ST_EXCHANGE_LIST* groups = m_ppTargetList ? *m_ppTargetList : nullptr;
  if (!groups || !mailbox) return QString();
  return CExportMultipleMailboxInLiveMappingPage::SameAddressRefusal(*groups, *mailbox,
                                                                     QStringLiteral("no logon is made for either"));
}

void CExportMultipleMailboxInLiveProfilePage::TellRefusalOfChoice(const QComboBox* list) {
  // Shows nothing when the chosen entry has an address no other entry of its kind shares.
  const QString refusal = SameAddressRefusal(ChosenMailbox(list));
  if (!refusal.isEmpty()) KitMessageBox(refusal);
}

// Only the first failing check of the current mode is reported. For example, an existing profile
// with no profile selected says "Please Select a profile", and the validate user is not checked at
// all.
bool CExportMultipleMailboxInLiveProfilePage::CheckFields() {
  QString message;
  if (m_nProfileChoice == kExistingProfile) {
    if (m_strProfile.isEmpty())
      message = QStringLiteral("Please Select a profile");
    else if (m_strValidateUser.isEmpty())
      message = m_bOffice365 ? QStringLiteral("Please Select a Profile to validate Office 365 Mailbox")
                             : QStringLiteral("Please Select a Profile to validate Exchange Mailbox");
    else
      message = SameAddressRefusal(m_pValidateMailbox);
  } else if (m_bOffice365) {
    if (m_strOffice365User.isEmpty())
      message = QStringLiteral("Please Enter the Office 365 User Name");
    else if (!m_strOffice365User.contains(QLatin1Char('@')))
      message = QStringLiteral("Please Enter the Office 365 User Name like \"%1\"").arg(kExampleOffice365Address);
    else if (m_clientFields->isVisibleTo(this))
      message = m_clientFields->Missing();
  } else {
    if (m_strExchangeName.isEmpty())
      message = QStringLiteral("Please Select an Exchange Name");
    else if (m_strMailbox.isEmpty())
      message = QStringLiteral("Please Select a Mailbox Name");
    else if (m_bHostedExchange && m_strHostedPassword.isEmpty())
      message = QStringLiteral("Please Enter Hosted Password");
    else
      message = SameAddressRefusal(m_pMailbox);
  }
  if (message.isEmpty()) return true;
  KitMessageBox(message);
  return false;
}

// While a logon runs, the page and the wizard buttons are disabled and Cancel reads "Stop". Cancel
// and close stay enabled so the user can stop the logon.
void CExportMultipleMailboxInLiveProfilePage::EnablePage(bool enable) {
  setEnabled(enable);
  if (!m_pSheet) return;
  m_pSheet->SetWizardButtons(enable ? PSWIZB_BACK | PSWIZB_NEXT : 0);
  m_pSheet->SetCancelText(enable ? QStringLiteral("Cancel") : QStringLiteral("Stop"));
  m_pSheet->EnableCancel(true);
  m_pSheet->EnableCloseCommand(true);
}

// Always returns false. On success the sheet is moved on later from OnLogonFinished.
bool CExportMultipleMailboxInLiveProfilePage::OnWizardNext() {
  UpdateData();
  if (!CheckFields()) return false;
  if (m_bOffice365 && m_nProfileChoice != kExistingProfile && m_clientFields->isVisibleTo(this) && !m_clientFields->Keep()) {
    KitMessageBox(QStringLiteral("Cannot keep the Office 365 application (client) ID in the settings."));
    return false;
  }
  CExportMultipleMailboxInLiveTargetPage* target = m_pSheet ? m_pSheet->TargetPage() : nullptr;
  if (target) {
    // Each attempt gets a new session, owned by the target page, with this page holding a plain
    // pointer to it. Without a target page, m_pSession is left as it was.
    target->m_pSession = std::make_unique<CTargetMailboxSession>();
    m_pSession = target->m_pSession.get();
  }
  // The flags are reset before the thread starts, since the thread and OnLogonFinished read them.
  m_nLogonState.SetRunState(RUN_STATE_RUNNING);
  m_bLogonStopped = false;
  m_bLogonIdle = false;
  m_nLogonResult = 0;
  EnablePage(false);
  // Joins any earlier logon thread so that only one runs.
  m_logonThread.JoinPumping();
  m_logonThread.Start([this] { LogonThread(); });
  return false;
}

// Runs on m_logonThread and picks one of three logons by the profile choice and the Office 365
// flag.
void CExportMultipleMailboxInLiveProfilePage::LogonThread() {
  bool loggedOn = false;
  const QString waiting = m_nProfileChoice == kExistingProfile
                              ? QStringLiteral("Please wait for the initializing Session for the given Profile...")
                              : QStringLiteral("Please wait for the initializing Session for the given Credential...");
  m_waitText.SetWindowText(waiting);
  // As the single-target logon page: the line tells a wait for the server's greeting.
  CMailServerWaitWatch::Run(
      m_pSession,
      [&](const QString& wait) { m_waitText.SetWindowText(wait.isEmpty() ? waiting : waiting + QLatin1Char(' ') + wait); },
      [&] {
        if (m_nProfileChoice == kExistingProfile)
          loggedOn = LogonWithValidation();
        else
          loggedOn = m_bOffice365 ? LogonOffice365() : LogonOnPremises();
      });
  // The result is stored before the post, so OnLogonFinished reads the final value.
  m_nLogonResult = loggedOn ? 1 : 0;
  m_nLogonState.WaitWhilePaused();
  // Handled on the page's thread through OnMessage.
  PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
}

// The first group whose FindMailbox matches text wins, and its name is given back through
// groupName.
ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveProfilePage::FindTargetMailbox(const QString& text,
                                                                              QString* groupName) const {
  const ST_EXCHANGE_LIST* groups = m_ppTargetList ? *m_ppTargetList : nullptr;
  if (!groups) return nullptr;
  for (const ST_EXCHANGE* group : *groups) {
    if (ST_MAILBOX_DETAIL* mailbox = group->FindMailbox(text, QString())) {
      if (groupName) *groupName = group->m_strName;
      return mailbox;
    }
  }
  return nullptr;
}

// Matches by pointer, not by name, so it gives back the very entry passed in, along with its
// group's name, only while some group still lists that entry.
ST_MAILBOX_DETAIL* CExportMultipleMailboxInLiveProfilePage::GroupOfMailbox(const ST_MAILBOX_DETAIL* mailbox,
                                                                           QString* groupName) const {
  const ST_EXCHANGE_LIST* groups = m_ppTargetList ? *m_ppTargetList : nullptr;
  if (!groups || !mailbox) return nullptr;
  for (const ST_EXCHANGE* group : *groups) {
    if (!group->m_pMailboxes) continue;
    for (ST_MAILBOX_DETAIL* listed : *group->m_pMailboxes)
      if (listed == mailbox) {
        if (groupName) *groupName = group->m_strName;
        return listed;
      }
  }
  return nullptr;
}

// Opens the profile, then validates it by setting the chosen mailbox on the session. A validate
// entry picked from the list is preferred to a lookup by the typed text.
bool CExportMultipleMailboxInLiveProfilePage::LogonWithValidation() {
  if (m_strProfile.isEmpty() || m_strValidateUser.isEmpty() || !m_pSession) return false;
  QString error;
  if (!m_pSession->LogonProfile(m_strProfile, error, GetSafeHwnd(), QString(), QString())) {
    if (m_bLogonStopped) return false;  // the user's stop ended it: no fault to tell
    KitMessageBox(error.isEmpty()
                      ? QStringLiteral("Cannot login to the selected profile. Please verify the profile. or login to outlook")
                      : PlainLogonFailure(error));
    return false;
  }
  // Set before SetMailboxDetail so the mailbox is looked up the way the profile's server expects.
  m_pSession->SetMailboxLookupKind(m_bOffice365 ? kLookupOffice365 : kLookupOnPremises);
  QString groupName;
  ST_MAILBOX_DETAIL* mailbox = m_pValidateMailbox ? GroupOfMailbox(m_pValidateMailbox, &groupName)
                                                  : FindTargetMailbox(m_strValidateUser, &groupName);
  error.clear();
  if (mailbox && m_pSession->SetMailboxDetail(error, GetSafeHwnd(), mailbox, groupName)) return true;
  if (m_bLogonStopped) return false;
  // Both a mailbox that cannot be found and a rejected detail lead here, unless the user stopped
  // the logon.
  KitMessageBox(QStringLiteral("\"%1\" is not online profile, or may be profile cannot validate given \"%2\" user "
                               "mailbox. Please select another Profile, or change the Validate User.")
                    .arg(m_strProfile, m_strValidateUser));
  return false;
}

bool CExportMultipleMailboxInLiveProfilePage::LogonOnPremises() {
  if (m_strExchangeName.isEmpty() || m_strMailbox.isEmpty() || !m_pSession) return false;
  if (m_bHostedExchange && m_strHostedPassword.isEmpty()) return false;
  QString error;
  bool loggedOn = false;
  if (m_bHostedExchange) {
    QString address = m_strMailbox;
    const ST_EXCHANGE_LIST* groups = m_ppTargetList ? *m_ppTargetList : nullptr;
    const ST_EXCHANGE* group = nullptr;
    if (groups)
      for (const ST_EXCHANGE* g : *groups)
        if (Key(g->m_strName) == Key(m_strExchangeName)) {
          group = g;
          break;
        }
    const ST_MAILBOX_DETAIL* mailbox = m_pMailbox ? m_pMailbox : group ? group->FindMailbox(m_strMailbox, QString()) : nullptr;
    if (group) address = mailbox ? mailbox->LogonAddress() : Key(m_strMailbox);
    if (mailbox && address.isEmpty()) {
      // The mailbox was picked from the directory's list, which gives no address to log on with.
      KitMessageBox(QStringLiteral("The directory gives no e-mail address for the mailbox \"%1\". Please select "
                                   "another mailbox, or a profile.")
                        .arg(m_strMailbox));
      return false;
    }
    // This also catches a server name that matches no group and a typed mailbox that is not an
    // address.
    if (!address.contains(QLatin1Char('@'))) {
      KitMessageBox(QStringLiteral("Please Enter User Email Id like \"%1\"").arg(kExampleAddress));
      return false;
    }
    loggedOn = m_pSession->LogonExchangeByCredentials(m_strExchangeName, address, m_strHostedPassword, error,
                                                      GetSafeHwnd(), m_strMailServer);
  } else {
    // The entry chosen by its own address: its name may be another entry's too.
    const QString mailbox = m_pMailbox && !m_pMailbox->LogonAddress().isEmpty() ? m_pMailbox->LogonAddress() : m_strMailbox;
    // Without the hosted box, the logon goes by mailbox name or address with no password.
    loggedOn = m_pSession->LogonExchangeMailbox(m_strExchangeName, mailbox, error, GetSafeHwnd());
  }
  // No message is shown after a stop, since the failure then comes from the stop itself.
  if (!loggedOn && !m_bLogonStopped)
    KitMessageBox(error.isEmpty() ? QStringLiteral("Cannot login to the selected mailbox.")
                                  : PlainLogonFailure(error));
  return loggedOn;
}

bool CExportMultipleMailboxInLiveProfilePage::LogonOffice365() {
  if (!m_strOffice365User.contains(QLatin1Char('@')) || !m_pSession) return false;
  QString error;
  // No password is passed; the mailbox is reached with the sign-in's token.
  if (m_pSession->LogonHostedMailbox(m_strOffice365User, QString(), error, GetSafeHwnd(), m_strMailServer))
    return true;
  if (m_bLogonStopped) return false;
  KitMessageBox(error.isEmpty() ? QStringLiteral("Cannot login to the selected Host mailbox.") : PlainLogonFailure(error, true));
  return false;
}

// Cancel and close stay disabled until OnLogonFinished calls EnablePage(true).
void CExportMultipleMailboxInLiveProfilePage::OnStopConfirmed() {
  if (m_pSheet) {
    m_pSheet->SetCancelText(QStringLiteral("Cancel"));
    m_pSheet->EnableCancel(false);
    m_pSheet->EnableCloseCommand(false);
  }
  // Read by the logon functions to skip their failure messages, and by OnLogonFinished.
  m_bLogonStopped = true;
  // A logon answered late, or turned away for now, ends at once.
  if (m_pSession) m_pSession->StopTraffic(true);
}

LRESULT CExportMultipleMailboxInLiveProfilePage::OnMessage(UINT msg, WPARAM, LPARAM) {
  // Other messages are ignored, and 0 is returned for every message.
  if (msg == WM_JOB_FINISHED) OnLogonFinished();
  return 0;
}

// Joins the thread first, so the results it set are complete before they are read.
void CExportMultipleMailboxInLiveProfilePage::OnLogonFinished() {
  m_logonThread.JoinPumping();
  m_bLogonIdle = true;
  m_nLogonState.SetRunState(RUN_STATE_STOP);
  // The page's logon is over: the session talks again for the pages after it.
  if (m_pSession) m_pSession->StopTraffic(false);
  EnablePage(true);
  m_waitText.SetWindowText(QString());
  if (m_bOffice365) m_signIn->Refresh();
  // A stop takes precedence over the result, even for a logon that went through.
  if (m_bLogonStopped) {
    KitMessageBox(kStoppedByUser);
    return;
  }
  // A failed logon has already shown its message on the thread, so the page simply stays.
  if (!m_nLogonResult) return;
  // Sets the lookup kind again after the logon, since the Office 365 logon paths do not set it
  // themselves.
  if (m_bOffice365 && m_pSession) m_pSession->SetMailboxLookupKind(kLookupOffice365);
  // Keeps the filled lists for a later return to this page.
  m_bRefreshLists = false;
  if (m_pSheet) m_pSheet->MoveOnFromProfilePage();
}
