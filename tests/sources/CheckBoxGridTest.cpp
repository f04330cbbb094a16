// Check-box grids: header state from the rows, row and header clicks, new rows, linked control.
#include "controls/CheckBoxGridCtrl.h"
#include "controls/CheckBoxReportCtrl.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QPushButton>
#include <QTest>

namespace {

// Sets two columns and adds one row per entry, /mail/0.pst and onward, each checked as its entry
// says.
template <class Grid>
void Fill(Grid& grid, const std::vector<int>& checks)
{
    grid.SetColumns({"PST File Name", "Kind"}, {200, 80});
    for (std::size_t i = 0; i < checks.size(); ++i) {
        grid.AddRow({QStringLiteral("/mail/%1.pst").arg(i), QString()});
        grid.SetRowCheck(int(i), checks[i]);
    }
}

// Reads each row's check state in row order.
std::vector<int> Checks(const CCheckBoxGridBase& grid)
{
    std::vector<int> out;
    for (int i = 0; i < grid.GetRowCount(); ++i)
        out.push_back(grid.GetRowCheck(i));
    return out;
}

TEST(CheckBoxGrid, HeaderFollowsTheRows)
{
    struct Case { std::vector<int> rows; int header; };
    // Header states: 0 for no rows or none checked, 1 for all checked, 2 for some checked.
    const Case cases[] = {{{}, 0}, {{0, 0}, 0}, {{1, 0, 0}, 2}, {{1, 1, 1}, 1}, {{0, 1}, 2}};
    for (const Case& c : cases) {
        CCheckBoxBCGPGridCtrl grid(1);
        Fill(grid, c.rows);
        grid.UpdateHeaderCheck();
        EXPECT_EQ(grid.GetShownHeaderCheck(), c.header) << c.rows.size();
        EXPECT_EQ(grid.GetHeaderCheckState(), c.header);
        EXPECT_EQ(grid.GetKnownRowCount(), int(c.rows.size()));

        CCheckBoxBCGPReportCtrl report(1);
        Fill(report, c.rows);
        report.UpdateHeaderCheck();
        EXPECT_EQ(report.GetShownHeaderCheck(), c.header);
        // AnyRowChecked is true for both the all state and the some state.
        EXPECT_EQ(report.AnyRowChecked(), c.header != 0);
    }
}

TEST(CheckBoxGrid, RowAndHeaderClicksFollowWhatTheUserDidLast)
{
    CCheckBoxBCGPReportCtrl grid(1);
    Fill(grid, {1, 0, 0});
    grid.UpdateHeaderCheck();
    // Checking row 1 of {1,0,0} leaves some checked. Checking row 2 then makes all three checked,
    // so the header shows 1.
    grid.OnRowCheckClick(1);
    EXPECT_EQ(grid.GetShownHeaderCheck(), 2);
    grid.OnRowCheckClick(2);
    EXPECT_EQ(grid.GetShownHeaderCheck(), 1);

    grid.OnHeaderCheckClick();  // checked -> clear all
    EXPECT_EQ(Checks(grid), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(grid.GetShownHeaderCheck(), 0);
    grid.OnHeaderCheckClick();  // clear -> check all
    EXPECT_EQ(Checks(grid), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(grid.GetShownHeaderCheck(), 1);

    // Clearing one row shows "some"; the header click then clears every row.
    grid.OnRowCheckClick(0);
    EXPECT_EQ(grid.GetShownHeaderCheck(), 2);
    grid.OnHeaderCheckClick();
    EXPECT_EQ(Checks(grid), (std::vector<int>{0, 0, 0}));

    // Checking one row of a clear grid shows "some"; the header click then checks every row.
    grid.OnRowCheckClick(2);
    EXPECT_EQ(grid.GetShownHeaderCheck(), 2);
    grid.OnHeaderCheckClick();
    EXPECT_EQ(Checks(grid), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(grid.GetShownHeaderCheck(), 1);
}

TEST(CheckBoxGrid, MouseClicksOnTheBoxesReachTheGrid)
{
    CCheckBoxBCGPGridCtrl grid(1);
    grid.resize(400, 200);
    Fill(grid, {0, 0});
    grid.UpdateHeaderCheck();
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

    const QModelIndex first = grid.model()->index(0, 0);
    QRect rect = grid.visualRect(first);
    // The indicator sits at the left of the first cell.
    QPoint inBox(rect.left() + 4 + grid.style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2, rect.center().y());
    // Clicks the middle of the indicator: 4 pixels in from the cell's left, plus half the
    // indicator's width.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, inBox);
    EXPECT_EQ(grid.GetRowCheck(0), 1);
    EXPECT_EQ(grid.GetShownHeaderCheck(), 2);
    // A click on the text selects, it does not toggle.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 5, rect.center().y()));
    EXPECT_EQ(grid.GetRowCheck(0), 1);

    // A click near the header's left edge, where its box is drawn, checks every row, because the
    // user's last act was to check a row.
    QTest::mouseClick(grid.header()->viewport(), Qt::LeftButton, {}, QPoint(6, grid.header()->height() / 2));
    EXPECT_EQ(Checks(grid), (std::vector<int>{1, 1}));
    EXPECT_EQ(grid.GetShownHeaderCheck(), 1);
}

TEST(CheckBoxGrid, NewRowsTakeTheHeaderState)
{
    CCheckBoxBCGPGridCtrl grid(1);
    Fill(grid, {1, 0});
    grid.UpdateHeaderCheck();  // some checked
    grid.AddRow({"/mail/new.pst", ""});
    grid.CheckNewRows(2);  // "some" gives new rows the checked state
    EXPECT_EQ(Checks(grid), (std::vector<int>{1, 0, 1}));

    // Clearing all rows also makes all three rows known, as the count shows.
    grid.CheckAllRows(0);
    EXPECT_EQ(grid.GetKnownRowCount(), 3);
    grid.SetRowCheck(1, 1);
    grid.AddRow({"/mail/later.pst", ""});
    grid.CheckNewRows(0);  // the owner asks for clear: only the new row is touched
    EXPECT_EQ(Checks(grid), (std::vector<int>{0, 1, 0, 0}));
    // Row 1 stays checked while the others are clear, so the header shows some.
    EXPECT_EQ(grid.GetShownHeaderCheck(), 2);

    CCheckBoxBCGPGridCtrl fresh(1);
    Fill(fresh, {0, 0});
    // No header update has run yet, so CheckNewRows treats both rows as new and checks them.
    fresh.CheckNewRows(1);
    EXPECT_EQ(Checks(fresh), (std::vector<int>{1, 1}));
    EXPECT_EQ(fresh.GetShownHeaderCheck(), 1);
}

TEST(CheckBoxGrid, LinkedControlFollowsTheSelectedRowKind)
{
    QDialog dialog;
    auto* remove = new QPushButton("Remove", &dialog);
    SetControlId(remove, 1114);
    auto* grid = new CCheckBoxBCGPGridCtrl(1, &dialog);
    grid->SetColumns({"Class", "Kind"}, {200, 80});
    // The grid enables control 1114 of this dialog according to the Kind of the selected row.
    grid->m_pLinkedDialog = &dialog;
    grid->m_nLinkedControlId = 1114;
    // Kind 10, Kind 11 as a number, and "11" as text. Only the numeric 11 enables the control.
    const QVariant kinds[] = {QVariant(10), QVariant(11), QVariant(QStringLiteral("11"))};
    for (const QVariant& kind : kinds) {
        QTreeWidgetItem* row = grid->AddRow({"IPM.Note", ""});
        row->setData(1, Qt::DisplayRole, kind);
    }
    ASSERT_EQ(FindDialogControl(&dialog, 1114), remove);

    struct Step { int select; bool enabled; };
    const Step steps[] = {{1, true}, {0, false}, {1, true}, {2, false}, {-1, false}};
    for (const Step& s : steps) {
        grid->clearSelection();
        if (s.select >= 0)
            grid->GetRow(s.select)->setSelected(true);
        EXPECT_EQ(remove->isEnabled(), s.enabled) << s.select;
    }
    // The same row again changes nothing.
    grid->GetRow(1)->setSelected(true);
    ASSERT_TRUE(remove->isEnabled());
    remove->setEnabled(false);
    // For the row already handled, the update leaves the control alone, even after it was switched
    // off by hand.
    grid->UpdateLinkedControl();
    EXPECT_FALSE(remove->isEnabled());
    // A new row in the place of a removed one is another row.
    grid->RemoveAllRows();
    // A row added after RemoveAllRows counts as new even where it takes the old row's place, so
    // selecting it enables the control again.
    QTreeWidgetItem* again = grid->AddRow({"IPM.Custom", ""});
    again->setData(1, Qt::DisplayRole, 11);
    again->setSelected(true);
    EXPECT_TRUE(remove->isEnabled());
}

TEST(CheckBoxGrid, RowsWithoutBoxesIgnoreChecks)
{
    // Built with 0 instead of 1, the grid ignores SetRowCheck and reports no row as checked.
    CCheckBoxBCGPReportCtrl grid(0);
    Fill(grid, {1, 1});
    EXPECT_EQ(Checks(grid), (std::vector<int>{0, 0}));
    EXPECT_FALSE(grid.AnyRowChecked());
}

}  // namespace
