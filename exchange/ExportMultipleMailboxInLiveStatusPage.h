#pragma once
// The last page of the many-mailbox wizard: starts the many-mailbox job on the target page's
// session with the mapping page's grid, shows its grid and outcome, the desktop alerts of the
// target reads, and saves the grid as an HTML report.

#include "exchange/ExportInLiveExchangeStatusPage.h"

class CExportMultipleMailboxInLiveSheet;

class CExportMultipleMailboxInLiveStatusPage : public CExportInLiveExchangeStatusPage {
  Q_OBJECT

 public:
  explicit CExportMultipleMailboxInLiveStatusPage(CExportMultipleMailboxInLiveSheet* sheet, QWidget* parent = nullptr);

  void OnSetActive();
  void OnSaveReport() override;

 protected:
  void FillJobSetup(ST_JOB_SETUP& setup) override;

 private:
  CExportMultipleMailboxInLiveSheet* m_pManySheet;
  QString m_strGroupName;
};
