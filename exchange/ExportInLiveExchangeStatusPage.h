#pragma once
// The last page of the single-target live export: starts the export job on the target page's
// session, shows its grid and outcome, closes the session when the job ends, shows the desktop
// alert the target-store engine asks for while a target folder does not answer, and saves the
// grid as an HTML report.

#include "jobs/JobStatusPage.h"

#include <functional>

class CExportInLiveExchangeSheet;
class CPSTEngineLibrary;
class CTargetMailboxSession;

class CExportInLiveExchangeStatusPage : public CJobStatusPage {
  Q_OBJECT

 public:
  using AlertShow = std::function<void(const QString& text)>;
  using AlertClose = std::function<void()>;

  explicit CExportInLiveExchangeStatusPage(CExportInLiveExchangeSheet* sheet, QWidget* parent = nullptr);

  // The application's desktop alert (the launcher connects it; without it alerts are dropped).
  void SetDesktopAlert(AlertShow show, AlertClose close);

  void OnSetActive();
  void OnSaveReport() override;
  // The report title of the target (the profile's, else the target mode's).
  QString ReportTitle(const QString& when) const;

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  int m_bProfileTarget = 0;
  QString m_strProfileName;
  int m_nTargetMode = 1;
  CTargetMailboxSession* m_pSession = nullptr;
  CPSTEngineLibrary* m_pEngine = nullptr;

 protected:
  // A status page of another live-export wizard (the many-mailbox one): its job type, its sheet.
  CExportInLiveExchangeStatusPage(int jobType, CJobSheetHost* sheet, QWidget* parent);
  void FillJobSetup(ST_JOB_SETUP& setup) override;
  QString MakeOutcomeText(bool stopped, int failed, int total) const override;

 private:
  CExportInLiveExchangeSheet* m_pSheet;
  AlertShow m_showAlert;
  AlertClose m_closeAlert;
};
