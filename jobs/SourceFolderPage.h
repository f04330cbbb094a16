#pragma once
// The first page of every job wizard: a check-box copy of the main folder tree in which the
// user chooses the folders to process. The tree is filled once, from a message the page posts
// to itself when it is set up.

#include "jobs/SourceFolderTree.h"
#include "platform/Window.h"

#include <QWidget>

class CJobSheetHost;
class CPSTEngineLibrary;
class CQMFoldersTree;
class QCheckBox;

class CSourceFolderPage : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  static constexpr int kCheckSubFoldersId = 1140;
  static constexpr int kTreeId = 1089;

  CSourceFolderPage(CPSTEngineLibrary* engine, CQMFoldersTree* mainTree, CJobSheetHost* sheet = nullptr,
                    QWidget* parent = nullptr);
  ~CSourceFolderPage() override;

  // Checks the check box; makes the main tree's PST the engine's selected one; posts the fill.
  void OnInitDialog();
  void OnFillTree();
  void OnCheckSubFolders();
  void OnSetActive();
  // False (with a message) when no folder is chosen; otherwise true and the wizard moves on.
  bool OnWizardNext();

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  CSourceFolderTree* Tree() const { return m_wndTree; }
  QCheckBox* CheckSubFoldersBox() const { return m_chkSubFolders; }

  bool m_bSeveralPSTsChecked = false;
  bool m_bSinglePSTMode = false;
  bool m_bCheckSubFolders = true;
  CPSTEngineLibrary* m_pEngine;

 private:
  CJobSheetHost* m_pSheet;
  CQMFoldersTree* m_pMainTree;
  CSourceFolderTree* m_wndTree;
  QCheckBox* m_chkSubFolders;
};
