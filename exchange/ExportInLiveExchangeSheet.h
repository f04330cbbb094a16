#pragma once
// The wizard that exports the checked folders of one PST into one live target: a mailbox, a
// public folder or an archive mailbox of on-premises Exchange or Office 365. Pages, in order:
// source folders (the selected PST only), target, filter, status.

#include "jobs/JobStatusPage.h"

#include <QDialog>

class CExportInLiveExchangeStatusPage;
class CExportInLiveExchangeTargetPage;
class CEmailMappingHost;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSourceFilterPage;
class CSourceFolderPage;
class QPushButton;
class QStackedWidget;

class CExportInLiveExchangeSheet : public QDialog, public CJobSheetHost {
  Q_OBJECT

 public:
  enum Page { kFolderPage = 0, kTargetPage = 1, kFilterPage = 2, kStatusPage = 3 };

  // Target kinds: 1 on-premises mailbox, 2 on-premises public folder, 3 on-premises archive
  // mailbox, 4 Office 365 mailbox, 5 Office 365 public folder, 6 Office 365 archive mailbox.
  static QString CaptionForKind(int kind);

  CExportInLiveExchangeSheet(const QString& caption, CPSTEngineLibrary* engine, CQMFoldersTree* mainTree,
                             CEmailMappingHost* emailMapping = nullptr, QWidget* parent = nullptr);
  ~CExportInLiveExchangeSheet() override;

  void SetTargetKind(int kind) { m_nTargetKind = kind; }
  int TargetKind() const { return m_nTargetKind; }
  void LimitSourceToSelectedPST();
  // Caption of the kind, single-PST source page, the target page's controls, first page.
  void OnInitDialog();
  // Cancel and the close box: true when the wizard may close.
  bool ConfirmStop();

  void SetActivePage(int page);
  int ActivePage() const;
  void OnNext();
  void OnBack();

  // CJobSheetHost
  void SetWizardButtons(int flags) override;
  void SetCancelText(const QString& text) override;
  void EnableCancel(bool enable) override;
  void EnableCloseCommand(bool enable) override;
  bool IsStatusPageActive() const override;

  CSourceFolderPage* FolderPage() const { return m_pFolderPage; }
  CExportInLiveExchangeTargetPage* TargetPage() const { return m_pTargetPage; }
  CSourceFilterPage* FilterPage() const { return m_pFilterPage; }
  CExportInLiveExchangeStatusPage* StatusPage() const { return m_pStatusPage; }
  QPushButton* BackButton() const { return m_btnBack; }
  QPushButton* NextButton() const { return m_btnNext; }
  QPushButton* FinishButton() const { return m_btnFinish; }
  QPushButton* CancelButton() const { return m_btnCancel; }
  bool IsCloseEnabled() const { return m_bCloseEnabled; }

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int m_nTargetKind = 1;
  bool m_bInitialised = false;
  bool m_bCloseEnabled = true;
  CPSTEngineLibrary* m_pEngine;
  QStackedWidget* m_pStack;
  CSourceFolderPage* m_pFolderPage;
  CExportInLiveExchangeTargetPage* m_pTargetPage;
  CSourceFilterPage* m_pFilterPage;
  CExportInLiveExchangeStatusPage* m_pStatusPage;
  QPushButton* m_btnBack;
  QPushButton* m_btnNext;
  QPushButton* m_btnFinish;
  QPushButton* m_btnCancel;
};
