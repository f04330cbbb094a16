// The mailbox records and the lookups over a group list.

#include "engine/records/MailboxRecords.h"

#include <gtest/gtest.h>

namespace {

ST_EXCHANGE* MakeGroup(const QString& name, const QList<QPair<QString, QString>>& mailboxes) {
  auto* group = new ST_EXCHANGE;
  group->m_strName = name;
  group->m_pMailboxes = new ST_MAILBOX_LIST;
  for (const auto& m : mailboxes) {
    auto* mailbox = new ST_MAILBOX_DETAIL;
    mailbox->m_strDisplayName = m.first;
    mailbox->m_strEmail = m.second;
    group->m_pMailboxes->append(mailbox);
  }
  return group;
}

TEST(MailboxRecordsTest, NewRecordsAreEmptyAndGroupsClearTheirMailboxes) {
  const ST_MAILBOX_DETAIL mailbox;
  for (const QString* text : {&mailbox.m_strDisplayName, &mailbox.m_strExchangeDN, &mailbox.m_strPrincipalName,
                              &mailbox.m_strEmail, &mailbox.m_strDistinguishedName, &mailbox.m_strHomeServer,
                              &mailbox.m_strArchiveName, &mailbox.m_strAccountName, &mailbox.m_strProfileStore})
    EXPECT_TRUE(text->isEmpty());
  ST_EXCHANGE group;
  EXPECT_TRUE(group.m_strName.isEmpty() && group.m_strVersion.isEmpty() && group.m_strServer.isEmpty());
  EXPECT_EQ(group.m_pMailboxes, nullptr);
  group.ClearMailboxes();
  EXPECT_EQ(group.m_pMailboxes, nullptr);

  // A text shared with a record is detached again only once that record is freed.
  QString name = QString::fromLatin1("jsmith").repeated(2);
  ASSERT_TRUE(name.isDetached());
  group.m_pMailboxes = new ST_MAILBOX_LIST{new ST_MAILBOX_DETAIL{name}, new ST_MAILBOX_DETAIL{name}};
  EXPECT_FALSE(name.isDetached());
  group.ClearMailboxes();
  EXPECT_EQ(group.m_pMailboxes, nullptr);
  EXPECT_TRUE(name.isDetached());

  QString value = QString::fromLatin1("v").repeated(2);
  {
    ST_OFFICE365_MAILBOX raw;
    raw.m_pData = new ST_OFFICE365_DATA_LIST{new ST_OFFICE365_DATA{value, "k"}};
    EXPECT_FALSE(value.isDetached());
  }
  EXPECT_TRUE(value.isDetached());  // the record freed its pairs
}

TEST(MailboxRecordsTest, ReadsTheMajorVersion) {
  const struct {
    const char* text;
    int number;
  } cases[] = {{"Version 14.3 (Build 123.4)", 14}, {"Version 15.1", 15}, {"Version 6.5", 6}, {"", 0},
               {"Version 8.3", 8}, {"version16", 16}, {"Version x1", 0}, {"VERSION 2010", 20}};
  for (const auto& c : cases) {
    ST_EXCHANGE group;
    group.m_strVersion = c.text;
    EXPECT_EQ(group.GetVersionNumber(), c.number) << c.text;
  }
}

TEST(MailboxRecordsTest, FindsGroupsByNameAndByUser) {
  auto* groups = new ST_EXCHANGE_LIST;
  EXPECT_EQ(FindGroupByName(groups, "x"), nullptr);
  EXPECT_EQ(FindGroupByName(nullptr, "x"), nullptr);
  groups->append(MakeGroup("EXCH01", {{"jsmith", "j.smith@example.com"}, {"Nobody", ""}}));
  EXPECT_EQ(FindGroupByName(groups, "anything"), groups->at(0));  // a single group is always found
  groups->append(MakeGroup("Office 365", {{"Ann", "ann@example.com"}}));
  groups->append(MakeGroup("Added", {}));
  EXPECT_EQ(FindGroupByName(groups, " exch01 "), groups->at(0));
  EXPECT_EQ(FindGroupByName(groups, "other"), groups->at(2));  // no match: the last group

  groups->at(0)->m_pMailboxes->at(0)->m_strAccountName = "jsmith";
  groups->at(0)->m_pMailboxes->at(1)->m_strAccountName = "nobody";
  EXPECT_TRUE(groups->at(0)->HasMailboxOfUser("  JSmith "));
  EXPECT_TRUE(groups->at(0)->HasMailboxOfUser("J.SMITH@example.com"));
  EXPECT_FALSE(groups->at(0)->HasMailboxOfUser("nobody"));  // found, but without an address
  EXPECT_EQ(FindGroupOfUser(groups, "ann@EXAMPLE.com"), groups->at(1));
  // An entry whose display name reads like the user's address is not the user's.
  groups->at(1)->m_pMailboxes->prepend(new ST_MAILBOX_DETAIL{"ann@example.com", "", "", "mallory@example.com"});
  ASSERT_NE(groups->at(1)->FindMailboxOfLogon("ann@example.com"), nullptr);
  EXPECT_EQ(groups->at(1)->FindMailboxOfLogon("ann@example.com")->m_strEmail, "ann@example.com");
  EXPECT_EQ(groups->at(0)->FindMailboxOfLogon("Nobody "), groups->at(0)->m_pMailboxes->at(1));
  EXPECT_EQ(FindGroupOfUser(groups, "nobody"), nullptr);
  EXPECT_EQ(FindGroupOfUser(nullptr, "ann"), nullptr);

  FreeExchangeList(&groups);
  EXPECT_EQ(groups, nullptr);
  FreeExchangeList(&groups);  // harmless on null
}

TEST(MailboxRecordsTest, FindsAMailboxByNameOrAddressAndDirectoryName) {
  ST_EXCHANGE* group = MakeGroup("EXCH01", {{"John Smith", "john@example.com"},
                                            {"John Smith", "john.two@example.com"},
                                            {"(Archive) - Ann", "ann@example.com"}});
  group->m_pMailboxes->at(1)->m_strDistinguishedName = "CN=Two,DC=example";
  const struct {
    const char* name;
    const char* dn;
    int index;  // -1: none
  } cases[] = {
      {"  john SMITH ", "", 0},              // the first of two equal names
      {"JOHN.TWO@example.com", "", 1},
      {"John Smith", " cn=two,dc=EXAMPLE ", 1},  // the directory name picks the second
      {"John Smith", "CN=Three", -1},
      {"(archive) - ann", "", 2},
      {"ann", "", -1},
      {"", "", -1},
  };
  for (const auto& c : cases) {
    ST_MAILBOX_DETAIL* found = group->FindMailbox(c.name, c.dn);
    EXPECT_EQ(found, c.index < 0 ? nullptr : group->m_pMailboxes->at(c.index)) << c.name << " / " << c.dn;
  }
  group->ClearMailboxes();
  EXPECT_EQ(group->FindMailbox("John Smith", ""), nullptr);
  delete group;
}

}  // namespace
