#pragma once
// "List Attachment Save": saves the attachments of the selected list or search rows.

#include "output/ListSaveDialog.h"

class CDlgListAttachmentSave : public CListSaveDialog {
  Q_OBJECT
 public:
  // WM_JOB_COUNT codes: rows processed, attachments saved.
  static constexpr WPARAM kRowsProcessed = 1057;
  static constexpr WPARAM kAttachmentsSaved = 1058;

  explicit CDlgListAttachmentSave(QWidget* parent = nullptr);

  void OnInitDialog() override;

  QCheckBox* m_chkSubject = nullptr;
  QLabel* m_wndSaved = nullptr;

 protected:
  void EnableControls(bool running) override;
  bool PrepareRun(QString* problem) override;
  QString RunRows() override;
  void OnJobCount(WPARAM code, LPARAM count) override;
};
