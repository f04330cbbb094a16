/*
 * Tests for the ribbon bar and caption bar widgets. The first test joins main-menu, panel, split
 * sub-item and tab menu elements by command number. It then checks that enabling or checking a
 * number reaches every action carrying it, and that only enabled elements emit CommandIssued. The
 * caption test checks that text and alignment are replaced together by each SetText. The layout
 * test resizes a six-panel category through several widths and checks three things: panels
 * collapse from the right, visible buttons are never narrower than their size hint, and a
 * collapsed panel's drop-down issues commands.
 */
#include "platform/ribbon/CaptionBar.h"
#include "platform/ribbon/RibbonBar.h"

#include <QAction>
#include <QCoreApplication>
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
  // The split button has its own number 20, and its two sub-items get 21 and 22.
  RibbonButton* split = panel->AddButton(QStringLiteral("Save"), 20, 1, -1, true);
  split->AddSubItem(QStringLiteral("MSG"), 21);
  split->AddSubItem(QStringLiteral("EML"), 22);
  auto* menu = new QMenu(&bar);
  QToolButton* style = bar.AddTabMenuButton(QStringLiteral("Style"), 30, menu, QStringLiteral("tip"), QString());

  EXPECT_EQ(bar.CommandActions(10).size(), 2);  // main menu and panel
  bar.SetCommandEnabled(10, false);
  EXPECT_FALSE(add->Action()->isEnabled());
  EXPECT_FALSE(bar.IsCommandEnabled(10));
  // A disabled number makes Trigger return false, and the click below emits nothing either, so the
  // spy stays at zero.
  EXPECT_FALSE(bar.Trigger(10));
  add->Widget()->click();
  EXPECT_EQ(issued.count(), 0);

  bar.SetCommandEnabled(10, true);
  add->Widget()->click();
  // Sub-item index 1 is the second one added, "EML" with number 22, which the second signal must
  // carry.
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

  // Deleting a sub-item's action unregisters its number, so no action and no entry for 21 remain.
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

TEST(RibbonBar, PanelsCollapseFromTheRightSoThatEveryLabelShownIsWhole) {
  RibbonBar bar;
  QSignalSpy issued(&bar, &RibbonBar::CommandIssued);
  RibbonCategory* category = bar.AddCategory(QStringLiteral("Home"), {}, {});
  for (int p = 0; p < 6; ++p) {
    RibbonPanel* panel = category->AddPanel(QStringLiteral("Panel number %1").arg(p), {});
    for (int b = 0; b < 3; ++b)
      panel->AddButton(QStringLiteral("Large button %1 %2").arg(p).arg(b), 100 + p * 10 + b, -1, 0, b == 2);
  }
  // The sub-item gives panel 5's split button a sub-menu, which its collapsed drop-down entry must
  // show.
  category->Panels().at(5)->Buttons().at(2)->AddSubItem(QStringLiteral("Sub entry"), 199);

  int wide = 0;
  for (RibbonPanel* panel : category->Panels()) wide += panel->ExpandedWidth();
  // Only the first width fits every panel expanded; the other three must force collapsing, as the
  // check after the loop expects.
  for (const int width : {wide + 40, wide * 2 / 3, 300, 40}) {
    SCOPED_TRACE(width);
    bar.resize(width, bar.sizeHint().height());
    bar.show();
    QCoreApplication::processEvents();
    bool collapsedSeen = false;
    int used = 0;
    for (RibbonPanel* panel : category->Panels()) {
      // Collapsed panels form the right end of the row.
      if (collapsedSeen) EXPECT_TRUE(panel->IsCollapsed()) << panel->Name().toStdString();
      collapsedSeen = collapsedSeen || panel->IsCollapsed();
      // Hidden panels take no room, so they add nothing to the width used.
      if (!panel->isVisible()) continue;
      used += panel->IsCollapsed() ? panel->CollapsedWidth() : panel->ExpandedWidth();
      // Every button that shows has the room its label needs.
      for (QToolButton* button : panel->findChildren<QToolButton*>())
        if (button->isVisible()) EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    }
    EXPECT_EQ(collapsedSeen, width < wide);
    EXPECT_LE(used, category->width());
  }

  // A collapsed panel drops down its elements, which issue their commands.
  RibbonPanel* last = category->Panels().back();
  ASSERT_TRUE(last->IsCollapsed());
  QMenu* menu = last->CollapsedButton()->menu();
  ASSERT_NE(menu, nullptr);
  // The drop-down's entries are built when it is about to show. Emitting the signal by hand fills
  // it, and emitting again below rebuilds it with the new enabled state.
  emit menu->aboutToShow();
  QStringList entries;
  for (QAction* action : menu->actions()) entries << action->text();
  // Each element once: a split button is its sub-menu.
  EXPECT_EQ(entries, (QStringList{"Large button 5 0", "Large button 5 1", "Large button 5 2"}));
  ASSERT_NE(menu->actions().at(2)->menu(), nullptr);
  EXPECT_FALSE(menu->actions().at(2)->menu()->actions().isEmpty());
  // Entry 1 is "Large button 5 1", number 151.
  menu->actions().at(1)->trigger();
  ASSERT_EQ(issued.count(), 1);
  EXPECT_EQ(issued.at(0).at(0).toUInt(), 151u);
  bar.SetCommandEnabled(150, false);
  emit menu->aboutToShow();
  EXPECT_FALSE(menu->actions().at(0)->isEnabled());
}
