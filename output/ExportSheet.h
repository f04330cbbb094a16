#pragma once
// "Export Item in PST": the four-page wizard that exports the checked folders into new PST
// files or one existing PST (source folders, target, filter, status), and its status page,
// which starts the export job and shows its grid.

#include "jobs/JobStatusPage.h"
#include "jobs/SourceFilterPage.h"

#include "jobs/JobWizardSheet.h"

class CExportTargetPage;
class CMailLibrary;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSourceFolderPage;
struct ST_EXPORT_PST_SETTINGS;

class CExportStatusPage : public CJobStatusPage {
  Q_OBJECT

 public:
  explicit CExportStatusPage(CJobSheetHost* sheet, QWidget* parent = nullptr);

  // Starts the job with the values of the other pages.
  void OnSetActive(CSourceFolderPage* folders, CExportTargetPage* target, CSourceFilterPage* filter,
                   CMailLibrary* mail);
  void OnSaveReport() override;

  // What the job was handed (the new-PST folder, the existing PST, ...).
  QString m_strTargetFolder;
  QString m_strExistingPst;
  QString m_strPassword;
  int m_bUnicode = 1;
  int m_bSplit = 0;
  qint64 m_nSplitSize = 0;
  QString m_strProfile;
  CMailLibrary* m_pMail = nullptr;

 protected:
  void FillJobSetup(ST_JOB_SETUP& setup) override;
};

class CExportSheet : public CJobWizardSheet {
  Q_OBJECT

 public:
  enum Page { kFolderPage = 0, kTargetPage = 1, kFilterPage = 2, kStatusPage = 3 };

  // mail: the application's mail library, which builds the mail items; emailMapping: the global
  // target-store engine's e-mail mapping as the filter page drives it.
  CExportSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail,
               CEmailMappingHost* emailMapping = nullptr, QWidget* parent = nullptr);
  ~CExportSheet() override;

  // Finish: closes once the job has ended.
  void accept() override;

  CSourceFolderPage* FolderPage() const { return m_pFolderPage; }
  CExportTargetPage* TargetPage() const { return m_pTargetPage; }
  CSourceFilterPage* FilterPage() const { return m_pFilterPage; }
  CExportStatusPage* StatusPage() const { return m_pStatusPage; }

 protected:
  // The first page is active from construction on.
  void OnInitDialog() override {}
  void OnPageActivated(int page) override;
  int OnPageNext(int page) override;
  int OnPageBack(int page) override;
  bool ConfirmStop() override;

 private:
  CPSTEngineLibrary* m_pEngine;
  CMailLibrary* m_pMail;
  CSourceFolderPage* m_pFolderPage;
  CExportTargetPage* m_pTargetPage;
  CSourceFilterPage* m_pFilterPage;
  CExportStatusPage* m_pStatusPage;
};
