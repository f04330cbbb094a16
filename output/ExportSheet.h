#pragma once
// "Export Item in PST": the four-page wizard that exports the checked folders into new PST
// files or one existing PST (source folders, target, filter, status), and its status page,
// which starts the export job and shows its grid.

#include "jobs/JobStatusPage.h"
#include "jobs/SourceFilterPage.h"

#include <QDialog>

class CExportTargetPage;
class CMailLibrary;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSourceFolderPage;
class QPushButton;
class QStackedWidget;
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

class CExportSheet : public QDialog, public CJobSheetHost {
  Q_OBJECT

 public:
  enum Page { kFolderPage = 0, kTargetPage = 1, kFilterPage = 2, kStatusPage = 3 };

  // mail: the application's mail library, which builds the mail items; emailMapping: the global
  // target-store engine's e-mail mapping as the filter page drives it.
  CExportSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail,
               CEmailMappingHost* emailMapping = nullptr, QWidget* parent = nullptr);
  ~CExportSheet() override;

  void OnNext();
  void OnBack();
  void OnFinish();

  // CJobSheetHost
  void SetWizardButtons(int flags) override;
  void SetCancelText(const QString& text) override;
  void EnableCancel(bool enable) override;
  void EnableCloseCommand(bool enable) override;
  bool IsStatusPageActive() const override;

  void reject() override;  // Cancel, Escape and the close box
  void accept() override {}

  int CurrentPage() const;
  CSourceFolderPage* FolderPage() const { return m_pFolderPage; }
  CExportTargetPage* TargetPage() const { return m_pTargetPage; }
  CSourceFilterPage* FilterPage() const { return m_pFilterPage; }
  CExportStatusPage* StatusPage() const { return m_pStatusPage; }
  QPushButton* NextButton() const { return m_btnNext; }
  QPushButton* BackButton() const { return m_btnBack; }
  QPushButton* FinishButton() const { return m_btnFinish; }
  QPushButton* CancelButton() const { return m_btnCancel; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowPage(int page);

  CPSTEngineLibrary* m_pEngine;
  CMailLibrary* m_pMail;
  CSourceFolderPage* m_pFolderPage;
  CExportTargetPage* m_pTargetPage;
  CSourceFilterPage* m_pFilterPage;
  CExportStatusPage* m_pStatusPage;
  QStackedWidget* m_pStack;
  QPushButton* m_btnBack;
  QPushButton* m_btnNext;
  QPushButton* m_btnFinish;
  QPushButton* m_btnCancel;
  bool m_bCloseEnabled = true;
};
