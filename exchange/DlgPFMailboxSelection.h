#pragma once
// "Select Public Folder": lists the sub-folders of the session's public-folder root and makes
// the chosen one the root below which the export creates its folders. A store without
// sub-folders says so, and OK keeps its root. A listing or a choice that fails ends the dialog
// with kFailed after saying why, so the export never writes into a root the user did not choose.

#include "platform/Window.h"

#include <QDialog>

class CTargetMailboxSession;
class QLabel;
class QLineEdit;
class QTableWidget;

class CDlgPFMailboxSelection : public QDialog, public MessageTarget {
  Q_OBJECT

 public:
  // The dialog's result when no public folder could be had (IDOK: chosen, IDCANCEL: stopped).
  static constexpr int kFailed = 3;
  // The label when the store has no public folder to choose.
  static const QString kEmptyStoreText;

  CDlgPFMailboxSelection(CTargetMailboxSession* session, QWidget* parent = nullptr);
  ~CDlgPFMailboxSelection() override;

  void FillFolderList();
  void OnOK();
  // Asks whether to stop; Yes ends the dialog with IDCANCEL.
  void OnCancel();

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  QTableWidget* FolderGrid() const { return m_grid; }
  QLineEdit* FilterEdit() const { return m_filter; }
  QLabel* PromptLabel() const { return m_label; }

 public slots:
  void reject() override { OnCancel(); }

 private:
  void ApplyFilter();

  CTargetMailboxSession* m_pSession;
  QLabel* m_label;
  QLineEdit* m_filter;
  QTableWidget* m_grid;
  bool m_bStoreEmpty = false;  // listed, and there is no folder: OK exports into the root
};
