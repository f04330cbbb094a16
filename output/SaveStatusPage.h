#pragma once
// The status pages of the save wizards: they start the save-items job (type 2) or the
// save-attachments job (type 3) with the target page's choices, show its grid and write its
// report.

#include "jobs/JobStatusPage.h"
#include "output/SaveJobDialog.h"

class CSaveTargetPage;

class CSaveStatusPage : public CJobStatusPage {
  Q_OBJECT

 public:
  explicit CSaveStatusPage(CJobSheetHost* sheet, QWidget* parent = nullptr);

  // Registers the two save jobs with the job thread (once).
  static void RegisterSaveJobs();

  // The job start of the page's activation.
  void OnSetActive(CPSTEngineLibrary* engine, CSourceFolderTree* tree, const ST_EXPORT_FILTER* filter,
                   const CSaveTargetPage& target, CMailLibrary* mail);
  void OnSaveReport() override;

  ST_SAVE_JOB_SETTINGS m_Settings;
  QString m_strExtension;

 protected:
  CSaveStatusPage(int jobType, CJobSheetHost* sheet, QWidget* parent);
  void FillJobSetup(ST_JOB_SETUP& setup) override;
  // A run that found no item in the checked folders saved nothing: it is not told as a success.
  QString MakeOutcomeText(bool stopped, int failed, int total) const override;
  // The report's title at the time it is written.
  virtual QString ReportTitle(const QString& now) const;
};

class CSaveAttachStatusPage : public CSaveStatusPage {
  Q_OBJECT

 public:
  static constexpr int kAttachLabelId = 1094;

  explicit CSaveAttachStatusPage(CJobSheetHost* sheet, QWidget* parent = nullptr);

  void OnSaveReport() override;
  QLabel* AttachLabel() const { return m_label; }

 protected:
  void FillJobSetup(ST_JOB_SETUP& setup) override;
  QString ReportTitle(const QString& now) const override;

 private:
  QLabel* m_label;
  StaticText m_labelFacade;
};
