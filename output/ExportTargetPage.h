#pragma once
// The target page of the export-into-PST wizard: new PST files (one per source PST) in a chosen
// folder, optionally protected by a password, or one existing PST file; splitting by size and
// incremental export.

#include <QString>
#include <QWidget>
#include <QtGlobal>

class CJobSheetHost;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The incremental switch the export job reads; set when the user leaves the target page.
bool IsIncrementalExportOn();
void SetIncrementalExportOn(bool on);

class CQMFoldersTree;

class CExportTargetPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinSplitMb = 100;
  static constexpr int kMaxSplitMb = 51200;
  static constexpr int kMinSplitGb = 1;
  static constexpr int kMaxSplitGb = 50;

  explicit CExportTargetPage(QWidget* parent = nullptr);

  // The program's folder tree: an existing PST open in it is refused as the target.
  const CQMFoldersTree* m_pOpenFiles = nullptr;

  void OnInitDialog();
  // severalPsts: the source folder page's choice spans more than one PST.
  void OnSetActive(bool severalPsts);
  void OnExistingMode();
  void OnNewMode();
  void EnableModeControls(bool existingMode);
  void OnPasswordClick();
  void OnSplitClick();
  void OnBrowsePst();
  void OnBrowseFolder();
  // Checks and takes the page's values; false (with a message) keeps the page.
  bool OnWizardNext();

  // The page's data read from the controls.
  void UpdateData();

  QString m_strExistingPst;
  QString m_strTargetFolder;
  QString m_strPassword;
  int m_nSplitValue = 0;
  int m_bUnicode = 1;
  int m_bIncremental = 1;
  bool m_bNewPstMode = true;
  int m_bSplit = 0;
  int m_bPassword = 0;
  int m_bAddToProfile = 0;
  QString m_strProfile;
  qint64 m_nSplitSize = 0;

  QRadioButton* ExistingRadio() const { return m_rdExisting; }
  QRadioButton* NewRadio() const { return m_rdNew; }
  QLineEdit* ExistingEdit() const { return m_edExisting; }
  QLineEdit* FolderEdit() const { return m_edFolder; }
  QLineEdit* PasswordEdit() const { return m_edPassword; }
  QLineEdit* SplitEdit() const { return m_edSplit; }
  QComboBox* SplitUnitBox() const { return m_cbSplitUnit; }
  QCheckBox* IncrementalBox() const { return m_chkIncremental; }
  QCheckBox* PasswordBox() const { return m_chkPassword; }
  QCheckBox* SplitBox() const { return m_chkSplit; }
  QPushButton* BrowsePstButton() const { return m_btnBrowsePst; }
  QPushButton* BrowseFolderButton() const { return m_btnBrowseFolder; }

 private:
  QRadioButton* m_rdExisting;
  QRadioButton* m_rdNew;
  QGroupBox* m_grpExisting;
  QGroupBox* m_grpNew;
  QLineEdit* m_edExisting;
  QPushButton* m_btnBrowsePst;
  QLineEdit* m_edFolder;
  QPushButton* m_btnBrowseFolder;
  QCheckBox* m_chkUnicode;
  QCheckBox* m_chkPassword;
  QLineEdit* m_edPassword;
  QCheckBox* m_chkSplit;
  QLineEdit* m_edSplit;
  QComboBox* m_cbSplitUnit;
  QCheckBox* m_chkIncremental;
  QPushButton* m_btnReadMore;
  QCheckBox* m_chkAddToProfile;
  QComboBox* m_cbProfile;
};
