#pragma once

#include <QSortFilterProxyModel>
#include <QWidget>

#include "browse/preview/PropertyGridModel.h"

class CQMMessageInfo;
class QTableView;

// The "Item Property" tab: one read-only grid listing every property of the item on show.
class CDlgPriviewFileds : public QWidget {
  Q_OBJECT

public:
  explicit CDlgPriviewFileds(QWidget* parent = nullptr);
  ~CDlgPriviewFileds() override;

  // Creates and sets up the grid; 1 once done. Called by the constructor.
  int OnInitDialog();
  // Re-applies the application's look to the grid (after every change of look).
  void ApplyLook();
  // Rebuilds all rows from the record; null leaves the grid empty.
  void FillProperties(const CQMMessageInfo* record);

  QTableView* Grid() const { return m_pGrid; }
  const PropertyGridModel& Model() const { return m_model; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QTableView* m_pGrid = nullptr;
  bool m_bInitialized = false;
  PropertyGridModel m_model;
  QSortFilterProxyModel m_sorted;
};
