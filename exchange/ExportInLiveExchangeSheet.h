#pragma once
// The wizard that exports the checked folders of one PST into one live target: a mailbox, a
// public folder or an archive mailbox of on-premises Exchange or Office 365. Pages, in order:
// source folders (the selected PST only), target, filter, status.

#include "jobs/JobWizardSheet.h"

class CExportInLiveExchangeStatusPage;
class CExportInLiveExchangeTargetPage;
class CEmailMappingHost;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSourceFilterPage;
class CSourceFolderPage;

class CExportInLiveExchangeSheet : public CJobWizardSheet {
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
  void OnInitDialog() override;

  CSourceFolderPage* FolderPage() const { return m_pFolderPage; }
  CExportInLiveExchangeTargetPage* TargetPage() const { return m_pTargetPage; }
  CSourceFilterPage* FilterPage() const { return m_pFilterPage; }
  CExportInLiveExchangeStatusPage* StatusPage() const { return m_pStatusPage; }

 protected:
  void OnPageActivated(int page) override;
  int OnPageNext(int page) override;
  int OnPageBack(int page) override;
  // Cancel and the close box: true when the wizard may close.
  bool ConfirmStop() override;

 private:
  int m_nTargetKind = 1;
  bool m_bInitialised = false;
  CPSTEngineLibrary* m_pEngine;
  CSourceFolderPage* m_pFolderPage;
  CExportInLiveExchangeTargetPage* m_pTargetPage;
  CSourceFilterPage* m_pFilterPage;
  CExportInLiveExchangeStatusPage* m_pStatusPage;
};
