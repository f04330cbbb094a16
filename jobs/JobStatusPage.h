#pragma once
// The last page of every job wizard: it starts the job when it becomes active, shows the job's
// status grid and progress label, asks before stopping, and reports the outcome.
//
// The page reaches the running job only through the control block it shares with it, so a Stop
// answered while the job ends never touches a job that is gone.

#include "jobs/JobControl.h"
#include "jobs/JobThread.h"
#include "platform/Controls.h"
#include "platform/Window.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QTableView;
class CPSTEngineLibrary;
class CSourceFolderTree;
struct ST_EXPORT_FILTER;

// Wizard buttons (PSM_SETWIZBUTTONS).
constexpr int PSWIZB_BACK = 1;
constexpr int PSWIZB_NEXT = 2;
constexpr int PSWIZB_FINISH = 4;
constexpr int PSWIZB_DISABLEDFINISH = 8;

// What a status page needs of its wizard sheet.
class CJobSheetHost {
 public:
  virtual ~CJobSheetHost() = default;
  virtual void SetWizardButtons(int flags) = 0;
  virtual void SetCancelText(const QString& text) = 0;
  virtual void EnableCancel(bool enable) = 0;
  // The Close item of the system menu (and the close box).
  virtual void EnableCloseCommand(bool enable) = 0;
  // True while the status page is the active page.
  virtual bool IsStatusPageActive() const = 0;
};

class CJobStatusPage : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  static constexpr int kSaveReportId = 1118;
  static constexpr int kProgressLabelId = 1092;

  CJobStatusPage(int jobType, CJobSheetHost* sheet, QWidget* parent = nullptr);
  ~CJobStatusPage() override;

  // The status grid's columns (the first stays hidden).
  void SetColumns(const QStringList& headers);
  // The columns' widths from column 1 on (column 0 is hidden); a column is never made narrower
  // than its title.
  void SetColumnWidths(const QList<int>& widths);

  // The job start of the page's activation.
  void StartJob(CPSTEngineLibrary* engine, CSourceFolderTree* sourceTree, const ST_EXPORT_FILTER* filter);
  // The sheet's Cancel and close box: true when the sheet may close now.
  bool ConfirmStop();
  void SetRunState(int state);
  void StopJob();
  void OnJobFinished();
  // Writes the status grid as an HTML report (the page's heading and header lines).
  virtual void OnSaveReport();

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  // The outcome texts.
  static QString OutcomeText(bool stopped, int failed, int total);

  GridControl* StatusGrid() { return &m_grid; }
  QTableView* GridView() const { return m_gridView; }
  QLabel* ProgressLabel() const { return m_label; }
  QPushButton* SaveReportButton() const { return m_btnSaveReport; }
  bool IsJobRunning() const { return m_pJobThread != nullptr; }
  const JobControlPtr& Control() const { return m_pControl; }
  QString OutcomeShown() const { return m_strOutcome; }

  int m_nJobType;
  int m_nRunState = RUN_STATE_RUNNING;
  bool m_bStopRequested = false;
  bool m_bJobFinished = false;
  QString m_strReportHeading;
  QStringList m_lstReportHeaderLines;

 protected:
  // Called with the setup before the thread starts: the job's own settings go in here.
  virtual void FillJobSetup(ST_JOB_SETUP& setup) { (void)setup; }
  // The outcome shown when the job has ended; a job whose failures are not all items says so here.
  virtual QString MakeOutcomeText(bool stopped, int failed, int total) const { return OutcomeText(stopped, failed, total); }

 private:
  CJobSheetHost* m_pSheet;
  CSourceFolderTree* m_pSourceTree = nullptr;
  std::unique_ptr<CThreadExportPSTItem> m_pJobThread;
  JobControlPtr m_pControl;
  GridControl m_grid;
  StaticText m_labelFacade;
  QLabel* m_label;
  QTableView* m_gridView;
  QPushButton* m_btnSaveReport;
  QString m_strOutcome;
};
