#pragma once
// "List Item Export in PST": copies the selected list or search rows into an existing PST or a
// new one made in a chosen folder (optionally with a password). The items keep the folders they
// have below their source PST.

#include "output/DlgExportInPST.h"
#include "output/ListSaveDialog.h"
#include "platform/Controls.h"
#include "platform/automation/DispatchDriver.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

class CPstTargetSession;
class CQMFoldersTree;
class QGroupBox;
class QRadioButton;

class CDlgListItemExportInPST : public CListSaveDialog {
  Q_OBJECT
 public:
  explicit CDlgListItemExportInPST(bool fromSearch, QWidget* parent = nullptr);
  ~CDlgListItemExportInPST() override;

  void OnInitDialog() override;
  void SetMode(bool newPst);
  void OnSetPasswordClick();
  void OnBrowsePst();

  // The PST file name: "pst" is the extension whether or not it was typed.
  static QString PstNameWithoutExtension(const QString& name);
  // The ".pst" extension of a typed name in the letter case typed; "pst" where the name has none.
  static QString PstExtensionAsTyped(const QString& name);

  // Set by the launcher.
  CQMFoldersTree* m_pFolderTree = nullptr;
  HTREEITEM m_hTreeItem = nullptr;  // the folder of list rows

  bool m_bFromSearch;
  QString m_strStoreName;
  QString m_strNewPstName;    // as typed
  QString m_strNewPstFolder;  // where the typed name puts the new PST, made at Start
  QString m_strNewPstFile;    // the typed name's last level
  QString m_strExistingPst;
  QString m_strPstPath;
  int m_bNewPst = 1;
  QString m_strPassword;
  int m_bUnicode = 1;
  int m_bSetPassword = 0;

  QRadioButton* ExistingRadio() const { return m_rdExisting; }
  QRadioButton* NewRadio() const { return m_rdNew; }
  QLineEdit* ExistingEdit() const { return m_edExisting; }
  QLineEdit* NameEdit() const { return m_edName; }
  QLineEdit* PasswordEdit() const { return m_edPassword; }
  QCheckBox* PasswordBox() const { return m_chkPassword; }

 protected:
  void EnableControls(bool running) override;
  bool CheckTarget() override;
  bool PrepareRun(QString* problem) override;
  QString RunRows() override;

 private:
  // Fetches the row's item and builds its mail item; false with *error when either fails.
  // marker: the one the copy carries in the target, for a row of the source folder folderPath;
  // legacyMarker: the one an earlier version's copy of it carries.
  bool BuildMailItem(const ST_SAVE_ROW& row, const QString& folderPath, DispatchDriver& item, QString* marker,
                     QString* legacyMarker, QString* error);
  // The identities given to the rows of each target folder so far.
  std::map<QString, CPstItemIdentities> m_Identities;

  std::unique_ptr<CPstTargetSession> m_session;
  // Per row, taken on the GUI thread at Start: its target folder path and class path.
  std::vector<std::pair<QString, QString>> m_lstTargetPaths;
  QRadioButton* m_rdExisting;
  QRadioButton* m_rdNew;
  QGroupBox* m_grpExisting;
  QGroupBox* m_grpNew;
  QLineEdit* m_edExisting;
  QPushButton* m_btnBrowsePst;
  QLineEdit* m_edName;
  QCheckBox* m_chkUnicode;
  QCheckBox* m_chkPassword;
  QLineEdit* m_edPassword;
  QList<QWidget*> m_lstExistingControls;
  QList<QWidget*> m_lstNewControls;
};
