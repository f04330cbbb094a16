#include "platform/ribbon/CaptionBar.h"
#include "platform/ribbon/RibbonBar.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

TEST(RibbonBar, ElementsIssueTheirCommandsAndShareStateByNumber) {
  RibbonBar bar;
  QSignalSpy issued(&bar, &RibbonBar::CommandIssued);
  bar.AddMainMenuCommand(QStringLiteral("Add"), 10, {});
  RibbonCategory* category = bar.AddCategory(QStringLiteral("Home"), {}, {});
  RibbonPanel* panel = category->AddPanel(QStringLiteral("Actions"), {});
  RibbonButton* add = panel->AddButton(QStringLiteral("Add"), 10, 0, 0);
  RibbonButton* split = panel->AddButton(QStringLiteral("Save"), 20, 1, -1, true);
  split->AddSubItem(QStringLiteral("MSG"), 21);
  split->AddSubItem(QStringLiteral("EML"), 22);
  auto* menu = new QMenu(&bar);
  QToolButton* style = bar.AddTabMenuButton(QStringLiteral("Style"), 30, menu, QStringLiteral("tip"), QString());

  EXPECT_EQ(bar.CommandActions(10).size(), 2);  // main menu and panel
  bar.SetCommandEnabled(10, false);
  EXPECT_FALSE(add->Action()->isEnabled());
  EXPECT_FALSE(bar.IsCommandEnabled(10));
  EXPECT_FALSE(bar.Trigger(10));
  add->Widget()->click();
  EXPECT_EQ(issued.count(), 0);

  bar.SetCommandEnabled(10, true);
  add->Widget()->click();
  split->SubItems().at(1)->trigger();
  ASSERT_EQ(issued.count(), 2);
  EXPECT_EQ(issued.at(0).at(0).toUInt(), 10u);
  EXPECT_EQ(issued.at(1).at(0).toUInt(), 22u);

  // The menu button stands for its number in the update pass but issues nothing itself.
  style->defaultAction()->trigger();
  EXPECT_EQ(issued.count(), 2);
  EXPECT_EQ(bar.CommandActions(30).size(), 1);

  bar.SetCommandChecked(22, true);
  EXPECT_TRUE(bar.IsCommandChecked(22));
  EXPECT_FALSE(bar.IsCommandChecked(21));

  delete split->SubItems().at(0);
  EXPECT_TRUE(bar.CommandActions(21).isEmpty());
  EXPECT_FALSE(bar.Commands().contains(21u));
}

TEST(CaptionBar, KeepsTextAlignmentAndBorderStyle) {
  CaptionBar bar;
  bar.SetText(QStringLiteral("<Put your caption here>"), Qt::AlignRight);
  EXPECT_EQ(bar.TextAlignment(), Qt::AlignRight);
  bar.SetText(QStringLiteral("Inbox: <Item Count = 3>"), Qt::AlignLeft);
  EXPECT_EQ(bar.Text(), QStringLiteral("Inbox: <Item Count = 3>"));
  EXPECT_EQ(bar.TextAlignment(), Qt::AlignLeft);
  bar.SetFlatBorder(false);
  EXPECT_FALSE(bar.IsFlatBorder());
}
