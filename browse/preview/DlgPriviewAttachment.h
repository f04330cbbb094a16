#pragma once

#include <QWidget>

class CQMMessageInfo;
class CQMPriviewAttach;
class QPushButton;

// The "Attachment" tab: the attachment grid with its "Open", "Save" and "Select All" buttons.
class CDlgPriviewAttachment : public QWidget {
  Q_OBJECT

public:
  explicit CDlgPriviewAttachment(QWidget* parent = nullptr);

  int OnInitDialog();
  void ApplyLook();
  // Rebuilds all rows from the record; null leaves the grid empty.
  void FillAttachments(const CQMMessageInfo* record);

  CQMPriviewAttach* Grid() const { return m_pGrid; }
  QPushButton* OpenButton() const { return m_pOpen; }
  QPushButton* SaveButton() const { return m_pSave; }
  QPushButton* SelectAllButton() const { return m_pSelectAll; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  CQMPriviewAttach* m_pGrid = nullptr;
  QPushButton* m_pOpen = nullptr;
  QPushButton* m_pSave = nullptr;
  QPushButton* m_pSelectAll = nullptr;
  bool m_bInitialized = false;
};
