#pragma once
// The save wizards: "Save Items in MSG/EML etc. Format" and "Save Attachment in Disk". Each has
// the source folder page, its target page, the filter page and its status page, which starts
// the job when it becomes active. While the job runs, Cancel (and the close box) ask before
// stopping it.

#include "jobs/JobStatusPage.h"

#include <QDialog>

class CMailLibrary;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSaveStatusPage;
class CSaveTargetPage;
class CSourceFilterPage;
class CSourceFolderPage;
class QPushButton;
class QStackedWidget;

class CSaveWizardSheet : public QDialog, public CJobSheetHost {
  Q_OBJECT

 public:
  ~CSaveWizardSheet() override;

  int ActivePage() const;
  // Next, Back, Finish and Cancel as the buttons do them.
  void OnWizardNext();
  void OnWizardBack();
  void OnWizardFinish();
  void OnCancel();

  void SetWizardButtons(int flags) override;
  void SetCancelText(const QString& text) override;
  void EnableCancel(bool enable) override;
  void EnableCloseCommand(bool enable) override;
  bool IsStatusPageActive() const override;

  CSourceFolderPage* m_pFolderPage = nullptr;
  CSourceFilterPage* m_pFilterPage = nullptr;
  CSaveTargetPage* m_pTargetPage = nullptr;
  CSaveStatusPage* m_pStatusPage = nullptr;

  QPushButton* m_btnBack;
  QPushButton* m_btnNext;
  QPushButton* m_btnFinish;
  QPushButton* m_btnCancel;

 protected:
  CSaveWizardSheet(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail, const QString& title,
                   bool attachments);
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowPage(int index);

  CPSTEngineLibrary* m_pEngine;
  CMailLibrary* m_pMail;
  QStackedWidget* m_pPages;
  bool m_bCloseEnabled = true;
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
