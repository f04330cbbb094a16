#pragma once

#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QWidget>

class CQMMessageInfo;
class QTableView;

// The "Recipient" tab: name, address type, address and TO/CC/BCC of each recipient.
class CDlgPriviewRecipient : public QWidget {
  Q_OBJECT

public:
  explicit CDlgPriviewRecipient(QWidget* parent = nullptr);

  int OnInitDialog();
  void ApplyLook();
  // Rebuilds all rows from the record; null leaves the grid empty.
  void FillRecipients(const CQMMessageInfo* record);

  QTableView* Grid() const { return m_pGrid; }
  const QStandardItemModel& Rows() const { return m_rows; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QTableView* m_pGrid = nullptr;
  bool m_bInitialized = false;
  QStandardItemModel m_rows;
  QSortFilterProxyModel m_sorted;
};
