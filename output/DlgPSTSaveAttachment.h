#pragma once
// The save-attachments job: every attachment of the items of the checked folders written by
// the engine below the target folder's PST, folder-path, date and subject levels; embedded
// messages become message files.

#include "output/SaveJobDialog.h"

class CListRowSaver;

class CDlgPSTSaveAttachment : public CSaveJobDialog {
  Q_OBJECT

 public:
  // The status grid's column of the attachments written.
  static constexpr int kColCopiedAttachments = 7;

  explicit CDlgPSTSaveAttachment(const ST_JOB_SETUP& setup);
  ~CDlgPSTSaveAttachment() override;

  int SavedAttachments() const { return m_nAttachments; }

 protected:
  LRESULT OnPstItem(WPARAM wParam, LPARAM lParam) override;
  void RefreshLabels() override;
  // Says that the items done are the items with attachments, and how many had none.
  QString ProgressText() const override;

 private:
  void CountAttachments(int saved);
  // An item with none of the user's attachments: counted apart, no folder made.
  void CountWithoutAttachments();

  std::unique_ptr<CListRowSaver> m_pSaver;
  int m_nAttachments = 0;  // A: attachment files written by the whole job
  int m_nWithoutAttachments = 0;  // items read that have no attachment to save
};
