#pragma once
// The save wizards: "Save Items in MSG/EML etc. Format" and "Save Attachment in Disk". Each has
// the source folder page, its target page, the filter page and its status page, which starts
// the job when it becomes active. While the job runs, Cancel (and the close box) ask before
// stopping it.

#include "jobs/JobWizardSheet.h"

class CMailLibrary;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSaveStatusPage;
class CSaveTargetPage;
class CSourceFilterPage;
class CSourceFolderPage;

class CSaveWizardSheet : public CJobWizardSheet {
  Q_OBJECT

 public:
  ~CSaveWizardSheet() override;

  // Next, Back, Finish and Cancel as the buttons do them (nothing while a button is disabled).
  void OnWizardNext();
  void OnWizardBack();
  void OnWizardFinish();
  void OnCancel();

  CSourceFolderPage* m_pFolderPage = nullptr;
  CSourceFilterPage* m_pFilterPage = nullptr;
  CSaveTargetPage* m_pTargetPage = nullptr;
  CSaveStatusPage* m_pStatusPage = nullptr;

 protected:
  CSaveWizardSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail, const QString& title,
                   bool attachments);
  // The first page is active from construction on.
  void OnInitDialog() override {}
  void OnPageActivated(int page) override;
  int OnPageNext(int page) override;
  int OnPageBack(int page) override;
  bool ConfirmStop() override;

 private:
  CPSTEngineLibrary* m_pEngine;
  CMailLibrary* m_pMail;
  bool m_bTargetInitialised = false;
};

class CSaveSheet : public CSaveWizardSheet {
  Q_OBJECT

 public:
  CSaveSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail);
};

class CSaveAttachSheet : public CSaveWizardSheet {
  Q_OBJECT

 public:
  CSaveAttachSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail);
};
