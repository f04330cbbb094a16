#pragma once
// The save-items job: every item of the checked folders saved as one file in the chosen save
// type, below the target folder's PST, folder-path and date levels.

#include "output/SaveJobDialog.h"

class CListRowSaver;

class CDlgPSTSaveItem : public CSaveJobDialog {
  Q_OBJECT

 public:
  explicit CDlgPSTSaveItem(const ST_JOB_SETUP& setup);
  ~CDlgPSTSaveItem() override;

  QString m_strExtension;
  int m_nSaveFormat = -1;

 protected:
  void PrepareJob() override;
  LRESULT OnPstItem(WPARAM wParam, LPARAM lParam) override;

 private:
  std::unique_ptr<CListRowSaver> m_pSaver;
};
