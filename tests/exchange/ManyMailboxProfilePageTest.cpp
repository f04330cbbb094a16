// The migration profile page: its lists from the target list, the checks of Next, and a failed
// profile logon that keeps the page.

#include "exchange/ExportMultipleMailboxInLiveProfilePage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "exchange/Office365ClientFields.h"
#include "exchange/MailServerRow.h"
#include "exchange/Office365SignInRow.h"
#include "ManyMailboxProfileSheet.h"
#include "platform/Settings.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using pelinor::test::TestUiHooks;
using Sheet = CExportMultipleMailboxInLiveSheet;

namespace {

// Tests for the migration profile page of the multi-mailbox export sheet, driven through a Wizard
// fixture. The fixture fills the target page with a fetched mailbox list and then opens the
// profile page; Group builds that list and Items reads combo contents back. The tests check the
// lists the page builds from that data, the hidden Office 365 password under each sign-in setting,
// the one message each bad field gives on Next, and that a failed profile logon leaves the page
// active and idle. Tests that depend on the Office 365 sign-in setting write it first.
ST_EXCHANGE* Group(const QString& name, const QList<QStringList>& mailboxes) {
  auto* group = new ST_EXCHANGE;
  group->m_strName = name;
  group->m_pMailboxes = new ST_MAILBOX_LIST;
  for (const QStringList& m : mailboxes) {
    auto* mailbox = new ST_MAILBOX_DETAIL;
    mailbox->m_strDisplayName = m.value(0);
    mailbox->m_strEmail = m.value(1);
    // QStringList::value returns an empty string for a missing index, so a two-item entry gets an
    // empty archive name and only three-item entries are archives.
    mailbox->m_strArchiveName = m.value(2);
    group->m_pMailboxes->append(mailbox);
  }
  return group;
}

// Reads every item in index order, so comparing with a QStringList checks both the contents and
// their order.
QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  return items;
}

// Order matters here: the Office 365 flag and the target page's mode, list and user are set before
// SetActivePage, because the profile page is checked straight after construction and must already
// show lists taken from that state.
struct Wizard {
  explicit Wizard(bool office365) : sheet("caption", nullptr, nullptr, nullptr) {
    sheet.m_bOffice365 = office365 ? 1 : 0;
    sheet.show();
    CExportMultipleMailboxInLiveTargetPage* target = sheet.TargetPage();
    target->m_nFetchMode = CExportMultipleMailboxInLiveTargetPage::kCredentialsMode;
    ST_EXCHANGE_LIST* list = new ST_EXCHANGE_LIST;
    if (office365) {
      // The archive entry repeats Ann's address; the expected Office 365 user list holds only ann
      // and bob, so the archive isn't offered as a separate user.
      list->append(Group("Office 365", {{"Ann Lee", "ann@contoso.test"},
                                        {"(Archive) - Ann Lee", "ann@contoso.test", "ann@contoso.test"},
                                        {"Bob Roe", "bob@contoso.test"}}));
      // Office 365 mailboxes go in m_pMailboxList, while on-premises groups go in
      // m_pDirectoryList.
      target->m_pMailboxList = list;
      target->m_strOffice365User = "bob@contoso.test";
      // The surrounding spaces make any copied password easy to spot; the tests expect the profile
      // page's password field to stay empty.
      target->Office365PasswordEdit()->setText(" secret ");
    } else {
      list->append(Group("MAIL01", {{"John Smith", "jsmith@example.test"}, {"Tom Lee", "tlee@example.test"}}));
      list->append(Group("MAIL02", {{"Rina Khan", "rkhan@example.test"},
                                    {"(Archive) - Rina Khan", "rkhan@example.test", "rkhan@example.test"}}));
      target->m_pDirectoryList = list;
      target->m_bDirectoryListFromCache = 1;  // freed by the page as the program's own list
      // The user name "tom" leads to "Tom Lee" being preselected and is quoted in the profile
      // page's note line.
      target->m_strUserName = "tom";
    }
    sheet.SetActivePage(Sheet::kProfilePage);
  }
  CExportMultipleMailboxInLiveProfilePage* page() { return sheet.ProfilePage(); }
  Sheet sheet;
};

TEST(ManyMailboxProfilePageTest, FillsItsListsFromTheTargetList) {
  AppSettings().WriteProfileString("Office365", "SignIn", "Password");  // not even then is a password carried over
  {
    // Each mode gets its own block, so one Wizard is destroyed before the next is built.
    Wizard wizard(false);
    CExportMultipleMailboxInLiveProfilePage* page = wizard.page();
    EXPECT_EQ(Items(page->ExchangeNameList()), QStringList({"MAIL01", "MAIL02"}));
    // A later group's names stand before an earlier one's; archives are never offered.
    EXPECT_EQ(Items(page->ValidateUserList()), QStringList({"Rina Khan", "John Smith", "Tom Lee"}));
    // Only the current Exchange name's group is listed: index 0 is MAIL01, so MAIL02's names stay
    // out.
    EXPECT_EQ(Items(page->MailboxList()), QStringList({"John Smith", "Tom Lee"}));
    EXPECT_EQ(page->MailboxList()->currentText(), "Tom Lee");  // from the target page's user name
    EXPECT_EQ(page->ValidateUserList()->currentText(), "Tom Lee");
    EXPECT_TRUE(page->NoteLine()->text().contains("On-Premises Exchange user \"tom\""));
    page->ExchangeNameList()->setCurrentIndex(1);
    // FillMailboxList is called explicitly after the selection change. MAIL02 then gives just
    // "Rina Khan", because its archive entry is dropped.
    page->FillMailboxList();
    EXPECT_EQ(Items(page->MailboxList()), QStringList({"Rina Khan"}));
  }
  {
    Wizard wizard(true);
    CExportMultipleMailboxInLiveProfilePage* page = wizard.page();
    EXPECT_EQ(Items(page->Office365UserList()), QStringList({"ann@contoso.test", "bob@contoso.test"}));
    EXPECT_EQ(page->ValidateUserList()->currentText(), "bob@contoso.test");
    EXPECT_EQ(page->Office365PasswordEdit()->text(), "");
    EXPECT_TRUE(page->NoteLine()->text().contains("Office 365 user \"bob@contoso.test\""));
  }
}

// Exchange Online refuses a password logon: neither the migration profile page nor the target page
// asks the Office 365 user's password, whatever the sign-in setting; both show the sign-in.
TEST(ManyMailboxProfilePageTest, TheOffice365PasswordIsNeverAskedOnTheProfilePage) {
  for (const char* method : {"Browser", "DeviceCode", "Password"}) {
    // Tags any failure with the sign-in method being tried.
    SCOPED_TRACE(method);
    AppSettings().WriteProfileString("Office365", "SignIn", method);
    Wizard wizard(true);
    CExportMultipleMailboxInLiveProfilePage* page = wizard.page();
    // isVisibleTo(page) judges visibility against the page rather than the screen, so the check
    // doesn't depend on the window being mapped.
    EXPECT_FALSE(page->Office365PasswordEdit()->isVisibleTo(page));
    EXPECT_EQ(page->Office365PasswordEdit()->text(), "");
    EXPECT_TRUE(page->SignInRow()->StatusLine()->isVisibleTo(page));
    CExportMultipleMailboxInLiveTargetPage* target = wizard.sheet.TargetPage();
    EXPECT_FALSE(target->Office365PasswordEdit()->isVisibleTo(target));
    EXPECT_TRUE(target->SignInRow()->StatusLine()->isVisibleTo(target));
    EXPECT_TRUE(target->ClientFields()->isVisibleTo(target));
  }
}

TEST(ManyMailboxProfilePageTest, NextChecksTheFieldsOfTheChoice) {
  // The Office 365 password is never asked for, not even where the settings choose the password grant.
  AppSettings().WriteProfileString("Office365", "SignIn", "Password");
  // Each case gives the mode, the profile choice passed to ShowProfileChoice, a change that breaks
  // one field, and the one message expected. Some cases add "Outlook" to ProfileList so that the
  // earlier profile check passes and the later check is the one reached. "bob" has no domain, so
  // it triggers the format message rather than the empty-name one.
  const struct {
    bool office365;
    int choice;
    std::function<void(CExportMultipleMailboxInLiveProfilePage*)> set;
    const char* message;
  } cases[] = {
      {false, 0, [](auto* p) { p->ProfileList()->clear(); }, "Please Select a profile"},
      {false, 0, [](auto* p) { p->ProfileList()->addItem("Outlook"); p->ValidateUserList()->clear(); },
       "Please Select a Profile to validate Exchange Mailbox"},
      {true, 0, [](auto* p) { p->ProfileList()->addItem("Outlook"); p->ValidateUserList()->clear(); },
       "Please Select a Profile to validate Office 365 Mailbox"},
      {false, 1, [](auto* p) { p->ExchangeNameList()->clear(); }, "Please Select an Exchange Name"},
      {false, 1, [](auto* p) { p->MailboxList()->clear(); }, "Please Select a Mailbox Name"},
      {false, 1, [](auto* p) { p->HostedExchangeBox()->setChecked(true); }, "Please Enter Hosted Password"},
      {true, 1, [](auto* p) { p->Office365UserList()->setCurrentText(""); }, "Please Enter the Office 365 User Name"},
      {true, 1, [](auto* p) { p->Office365UserList()->setCurrentText("bob"); },
       "Please Enter the Office 365 User Name like \"admin@contoso.onmicrosoft.com\""},
  };
  for (const auto& c : cases) {
    // Clears the recorded messages so each case compares only its own.
    TestUiHooks().Reset();
    Wizard wizard(c.office365);
    CExportMultipleMailboxInLiveProfilePage* page = wizard.page();
    page->ShowProfileChoice(c.choice);
    c.set(page);
    wizard.sheet.OnNext();
    // Exactly one message is expected, so a check that fires twice or never fails too.
    EXPECT_EQ(TestUiHooks().MessageTexts(), QStringList{c.message}) << c.message;
    // A failed field check must not leave a logon running.
    EXPECT_TRUE(page->IsLogonIdle());
  }
}

TEST(ManyMailboxProfilePageTest, AFailedProfileLogonKeepsThePage) {
  Wizard wizard(false);
  CExportMultipleMailboxInLiveProfilePage* page = wizard.page();
  page->ShowProfileChoice(CExportMultipleMailboxInLiveProfilePage::kExistingProfile);
  // A profile that doesn't exist, so the logon started by Next fails.
  page->ProfileList()->addItem("No Such Profile");
  page->ProfileList()->setCurrentText("No Such Profile");
  wizard.sheet.OnNext();
  QElapsedTimer timer;
  timer.start();
  while (!page->IsLogonIdle() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Stops here on a timeout, so the later checks don't run against a logon still in progress.
  ASSERT_TRUE(page->IsLogonIdle());
  ASSERT_EQ(TestUiHooks().MessageTexts().size(), 1);
  // The wording comes from the failed logon, so only its presence is checked.
  EXPECT_FALSE(TestUiHooks().MessageTexts().first().isEmpty());
  // After the failure, the page stays on screen, the cancel button reads "Cancel" again and Next
  // can be pressed again.
  EXPECT_EQ(wizard.sheet.ActivePage(), Sheet::kProfilePage);
  EXPECT_EQ(wizard.sheet.CancelButton()->text(), "Cancel");
  EXPECT_TRUE(wizard.sheet.NextButton()->isEnabled());
}

}  // namespace

namespace {

// Two entries named alike, in two domains: the items tell them apart by address, and the hosted
// logon's mail server is looked up for the entry chosen, not for the first of its name.
TEST(ManyMailboxProfilePageTest, TheMailServerIsLookedUpForTheMailboxChosenNotTheFirstOfItsName) {
  // Builds the sheet directly rather than through Wizard, so the list holds only the two
  // same-named entries.
  Sheet sheet("caption", nullptr, nullptr, nullptr);
  auto* first = new ST_MAILBOX_DETAIL;
  first->m_strDisplayName = "John Smith";
  first->m_strEmail = "jsmith@example.test";
  auto* second = new ST_MAILBOX_DETAIL;
  second->m_strDisplayName = "John Smith";
  second->m_strEmail = "john@other.test";
  CExportMultipleMailboxInLiveProfilePage* page = pelinor::test::OpenProfilePage(sheet, "MAIL01", {first, second});
  page->ExchangeNameList()->setCurrentText("MAIL01");
  page->FillMailboxList();
  // Items with the same display name carry their address, which tells them apart.
  EXPECT_EQ(Items(page->MailboxList()), QStringList({"John Smith <jsmith@example.test>", "John Smith <john@other.test>"}));
  page->HostedExchangeBox()->click();
  // Selects the second "John Smith", whose domain differs from the first's.
  page->MailboxList()->setCurrentIndex(1);
  page->MailServerRow()->Find();
  // The domain in the status line comes from the chosen entry's address after '@', not from the
  // first entry of that name.
  EXPECT_EQ(page->MailServerRow()->StatusLine()->text(), "Looking for the mail server of \"other.test\"...");
  QElapsedTimer timer;
  timer.start();
  // Waits up to 30 seconds for the lookup to end before the sheet goes out of scope; the lookup's
  // result isn't checked.
  while (page->MailServerRow()->IsFinding() && timer.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace
