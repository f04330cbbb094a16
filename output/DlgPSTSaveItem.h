#pragma once
// The save-items job: every item of the checked folders saved as one file in the chosen save
// type, below the target folder's PST, folder-path and date levels. The job thread reads the
// rows; a few worker threads fetch, build and write each item under a hidden name, and the job
// thread moves the files into place and counts them in row order.

#include "output/SaveJobDialog.h"

class CListRowSaver;
class CSaveItemPool;
struct ST_POOLED_ITEM;

class CDlgPSTSaveItem : public CSaveJobDialog {
  Q_OBJECT

 public:
  explicit CDlgPSTSaveItem(const ST_JOB_SETUP& setup);
  ~CDlgPSTSaveItem() override;

  QString m_strExtension;
  int m_nSaveFormat = -1;

 protected:
  void PrepareJob() override;
  void RunWorker() override;
  LRESULT OnPstItem(WPARAM wParam, LPARAM lParam) override;
  void FinishFolderItems() override;

 private:
  // The pool's retiring thread, in row order: moves a written item into place and counts it.
  void RetireItem(ST_POOLED_ITEM& item);

  std::unique_ptr<CListRowSaver> m_pSaver;
  std::unique_ptr<CSaveItemPool> m_pPool;  // after the saver: its workers end before the saver goes
};
