#pragma once
// The wizard that exports several PSTs into several live mailboxes, each PST into the mailbox
// mapped to it, on-premises or in Office 365. Pages, in order: source folders, target list and
// logon, migration profile (only when the target page could not log on), mailbox mapping,
// filter, status.

#include "jobs/JobWizardSheet.h"

class CEmailMappingHost;
class CExportMultipleMailboxInLiveMappingPage;
class CExportMultipleMailboxInLiveProfilePage;
class CExportMultipleMailboxInLiveStatusPage;
class CExportMultipleMailboxInLiveTargetPage;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CSourceFilterPage;
class CSourceFolderPage;

class CExportMultipleMailboxInLiveSheet : public CJobWizardSheet {
  Q_OBJECT

 public:
  enum Page { kFolderPage = 0, kTargetPage, kProfilePage, kMappingPage, kFilterPage, kStatusPage };

  CExportMultipleMailboxInLiveSheet(const QString& caption, CPSTEngineLibrary* engine, CQMFoldersTree* mainTree,
                                    CEmailMappingHost* emailMapping = nullptr, QWidget* parent = nullptr);
  // A sheet whose target page loads the directory library from another path (tests).
  CExportMultipleMailboxInLiveSheet(const QString& caption, CPSTEngineLibrary* engine, CQMFoldersTree* mainTree,
                                    const QString& directoryLibrary, QWidget* parent = nullptr);
  ~CExportMultipleMailboxInLiveSheet() override;

  // After a successful fetch: the mapping page when the session is logged on, else the
  // migration profile page.
  void MoveOnFromTargetPage(bool loggedOn);
  // After the migration profile page logged the session on: the mapping page.
  void MoveOnFromProfilePage();

  CSourceFolderPage* FolderPage() const { return m_pFolderPage; }
  CExportMultipleMailboxInLiveTargetPage* TargetPage() const { return m_pTargetPage; }
  CExportMultipleMailboxInLiveProfilePage* ProfilePage() const { return m_pProfilePage; }
  CExportMultipleMailboxInLiveMappingPage* MappingPage() const { return m_pMappingPage; }
  CSourceFilterPage* FilterPage() const { return m_pFilterPage; }
  CExportMultipleMailboxInLiveStatusPage* StatusPage() const { return m_pStatusPage; }

  unsigned char m_bOffice365 = 0;

 protected:
  void OnInitDialog() override;
  void OnPageActivated(int page) override;
  int OnPageNext(int page) override;
  int OnPageBack(int page) override;
  bool ConfirmStop() override;

 private:
  void AddPages(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CEmailMappingHost* emailMapping);

  CSourceFolderPage* m_pFolderPage = nullptr;
  CExportMultipleMailboxInLiveTargetPage* m_pTargetPage = nullptr;
  CExportMultipleMailboxInLiveProfilePage* m_pProfilePage = nullptr;
  CExportMultipleMailboxInLiveMappingPage* m_pMappingPage = nullptr;
  CSourceFilterPage* m_pFilterPage = nullptr;
  CExportMultipleMailboxInLiveStatusPage* m_pStatusPage = nullptr;
};
