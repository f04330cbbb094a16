#pragma once
// Shared logic of the grids that give every row a check box and keep a three-state check box
// in the header of column 0 in step with the rows.

#include <QHeaderView>
#include <QStringList>
#include <QTreeWidget>

#include <cstdint>

// Header whose first section carries a three-state check box (0 clear, 1 checked, 2 some).
class CCheckBoxGridHeader : public QHeaderView
{
    Q_OBJECT
public:
    explicit CCheckBoxGridHeader(QWidget* parent = nullptr);

    int GetCheckState() const { return m_nShownState; }
    void SetCheckState(int state);
    bool IsCheckBoxVisible() const { return m_bCheckBoxVisible; }
    void SetCheckBoxVisible(bool visible);
    // Width at the left of section 0 that takes the check-box click.
    int CheckBoxAreaWidth() const;

signals:
    void checkBoxClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_nShownState = 0;
    bool m_bCheckBoxVisible = false;
};

class CCheckBoxGridBase : public QTreeWidget
{
    Q_OBJECT
public:
    explicit CCheckBoxGridBase(std::uint8_t checkBoxes, QWidget* parent = nullptr);

    // Row access by index from 0; a missing index gives null.
    int GetRowCount() const { return topLevelItemCount(); }
    QTreeWidgetItem* GetRow(int index) const;
    // Appends a row with the given cell texts; its check box (when rows have one) starts clear.
    QTreeWidgetItem* AddRow(const QStringList& cells);
    // As AddRow for many rows, in one insertion.
    void AddRows(const QList<QStringList>& rows);
    void RemoveRow(int index);
    void RemoveAllRows();
    // Check value of a row: 0 or 1; rows without a check box give 0.
    int GetRowCheck(int index) const;
    void SetRowCheck(int index, int state);
    QString GetCellText(int row, int column) const;
    // Indices of the selected rows in grid order.
    QList<int> GetSelectedRows() const;
    void SetColumns(const QStringList& titles, const QList<int>& widths);

    int GetHeaderCheckState() const { return m_nHeaderCheckState; }
    int GetShownHeaderCheck() const { return m_pHeader->GetCheckState(); }
    int GetKnownRowCount() const { return m_nKnownRowCount; }

    void UpdateHeaderCheck();
    void CheckAllRows(int state);

    // The kit's notifications, also callable directly.
    virtual void OnRowCheckClick(int row);
    virtual void OnHeaderCheckClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QRect CheckIndicatorRect(const QModelIndex& index) const;
    void ShowHeaderState(int state);

    std::uint8_t m_bCheckBoxes = 0;
    int m_nHeaderCheckState = 1;
    int m_nKnownRowCount = 0;

private:
    QTreeWidgetItem* MakeRow(const QStringList& cells) const;

    CCheckBoxGridHeader* m_pHeader = nullptr;
};

// Finds a control of a dialog by the numeric id given to it with SetControlId.
QWidget* FindDialogControl(const QWidget* dialog, int controlId);
void SetControlId(QWidget* control, int controlId);
// Gives the control its id and returns it, for building dialogs in one expression.
template <typename T>
T* WithControlId(T* control, int controlId)
{
    SetControlId(control, controlId);
    return control;
}
