#pragma once
// The "Item Preview" pane: a default page while no item is shown, else four tabs. Placeholder:
// the preview pipeline is filled in by the preview's own implementation.

#include <QDockWidget>

class QLabel;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

class CQMPreviewView : public QDockWidget {
  Q_OBJECT

 public:
  CQMPreviewView(const QString& caption, QWidget* parent);

  void ShowDefaultPage();
  bool IsDefaultPageShown() const;
  void RefreshLook();

  // True when the Attachment tab is active and one of its rows is selected.
  bool HasSelectedAttachment() const;
  // When the Attachment tab is active: its row count, with the selected count in selected.
  int CountAttachmentRows(int& selected) const;
  void OpenSelectedAttachment();
  void SaveSelectedAttachments();
  void SelectAllAttachmentRows();

  QTabWidget* Tabs() const { return m_pTabs; }
  QTreeWidget* AttachmentList() const { return m_pAttachments; }
  void ShowTabs();

 private:
  bool AttachmentTabActive() const;

  QStackedWidget* m_pStack;
  QWidget* m_pDefaultPage;
  QLabel* m_pTitle;
  QLabel* m_pCompany;
  QLabel* m_pDescription;
  QTabWidget* m_pTabs;
  QTreeWidget* m_pAttachments;
};
