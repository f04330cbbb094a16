#pragma once
// "Search": the user checks folders of the current PST in a copy of the folder tree, sets
// criteria on three tabs and presses Search. A worker walks the checked folders and has the
// engine list each folder's items; the engine sends every item to this dialog, which tests it
// on the GUI thread and adds the matches to the result list.

#include "browse/searchui/SearchItemList.h"
#include "browse/searchui/SearchPages.h"
#include "jobs/SourceFolderTree.h"
#include "platform/Controls.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "util/RunState.h"

#include <QDialog>
#include <QMutex>
#include <QStringList>
#include <memory>

struct ST_SEARCH_CRITERIA;
class CMailLibrary;
class CPSTEngineLibrary;
class CQMFoldersTree;
class CQMPropertyBag;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

class CDlgSearch : public QDialog, public MessageTarget {
  Q_OBJECT

 public:
  CDlgSearch(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail = nullptr,
             QWidget* parent = nullptr);
  ~CDlgSearch() override;

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  void OnFillSearchTree();
  void OnCheckSubFolders();
  void OnSearch();
  void OnStop();
  void OnClear();
  void OnOK();
  void OnCancel();
  virtual void OnSearchCount(WPARAM code);
  void OnSearchFinished();
  LRESULT OnSearchItem(WPARAM code, LPARAM header);

  void SetRunState(int state) { m_nRunState.SetRunState(state); }
  int GetRunState() const { return m_nRunState.Get(); }
  int WaitWhilePaused() const { return m_nRunState.WaitWhilePaused(); }
  void UpdateControls();
  void EnableResultButtons(bool idle);
  void DisableForStop();
  QString FormatFoundLabel(int found) const;

  // The item tests that need more than the header.
  bool HasFromCriterion() const;
  bool HasRecipientCriteria() const;
  bool NeedsAttachmentTest(bool hasAttachments) const;
  // The result row of a matching item header, with the current folder.
  ST_SEARCH_ROW MakeResultRow(const CQMPropertyBag& header) const;

  // Worker side.
  void RunSearch();
  void SearchFolderTree(HTREEITEM item);
  virtual void SearchFolder(HTREEITEM item);

  CSourceFolderTree* FolderTree() const { return m_wndFolderTree; }
  CSearchTab* SearchTab() const { return m_wndSearchTab; }
  CQMSearchItemList* ResultList() const { return m_wndResultList; }
  ST_SEARCH_CRITERIA* Criteria() const { return m_pSearchCriteria.get(); }
  QPushButton* SearchButton() const { return m_btnSearch; }
  QPushButton* StopButton() const { return m_btnStop; }
  QPushButton* ClearButton() const { return m_btnClear; }
  QToolButton* SaveItemButton() const { return m_btnSaveItem; }
  // Moves while a search runs; hidden while the dialog is idle.
  QProgressBar* Animation() const { return m_wndAnimation; }
  QString FolderLabelText() const;
  QString CountLabelText() const;
  int TotalCount() const { return m_nTotalCount; }
  int FoundCount() const { return m_nFoundCount; }
  int MessagesFetched() const { return m_nMessagesFetched; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override { OnCancel(); }
  void accept() override { OnOK(); }

 private:
  HTREEITEM m_hCurrentFolder = nullptr;
  std::unique_ptr<ST_SEARCH_CRITERIA> m_pSearchCriteria;
  int m_nTotalCount = 0;
  int m_nFoundCount = 0;
  int m_nMessagesFetched = 0;
  int m_nUnreadableItems = 0;        // GUI thread: items whose details could not be read
  QStringList m_lstFailedFolders;    // worker while it runs: "folder: reason" of failed listings
  bool m_bCheckSubFolders = true;
  CRunState m_nRunState{RUN_STATE_STOP};
  CPSTEngineLibrary* m_pEngine;
  CQMFoldersTree* m_pMainTree;
  CMailLibrary* m_pMail;
  CSearchTab* m_wndSearchTab;
  CSourceFolderTree* m_wndFolderTree;
  CQMSearchItemList* m_wndResultList;
  QCheckBox* m_chkSubFolders;
  QLabel* m_wndFolderLabel;
  QLabel* m_wndCountLabel;
  StaticText m_folderLabel;
  StaticText m_countLabel;
  QString m_strCurrentFolderPath;
  QString m_strPstPath;  // the PST searched, as the main tree names it
  mutable QMutex m_folderLock;  // m_strCurrentFolderPath and m_hCurrentFolder
  QPushButton* m_btnSearch;
  QPushButton* m_btnStop;
  QPushButton* m_btnClear;
  QPushButton* m_btnSaveAttachment;
  QToolButton* m_btnSaveItem;
  QPushButton* m_btnExport;
  QMenu* m_pSaveItemMenu;
  QProgressBar* m_wndAnimation;
  WorkerThread m_worker;
};

// Opens the search dialog for the PST of the main tree's current item and runs it modally.
int RunSearchDialog(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CMailLibrary* mail);
