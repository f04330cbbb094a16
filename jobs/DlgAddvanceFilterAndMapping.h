#pragma once
// "Advance Option": the item-thread count, the date the date filter tests, folder mapping and
// e-mail translation with their pair grids (kept in their mapping files), of a wizard's filter
// record. OK writes the record; each mapping file is rewritten after every Add, Edit and Remove
// on its grid and at OK while its switch is on. Every e-mail pair keeps to the translation's rule
// (EmailTranslationProblem): the pair dialog and the CSV import refuse the others, and OK a row
// the mapping file brought.

#include <QDialog>
#include <QString>

class CCheckBoxGridBase;
class CDlgMappingPair;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
struct ST_EXPORT_FILTER;

class CDlgAddvanceFilterAndMapping : public QDialog {
  Q_OBJECT

 public:
  enum class Grid { Folders, Emails };

  explicit CDlgAddvanceFilterAndMapping(QWidget* parent = nullptr);

  void OnInitDialog();
  void OnOK();
  void OnFolderMappingClick();
  void OnEmailTranslationClick();

  // The five buttons of each grid.
  void OnAdd(Grid which);
  void OnEdit(Grid which);
  void OnRemove(Grid which);
  void OnImportCsv(Grid which);
  void OnExportCsv(Grid which);

  void WriteFolderMappingFile();
  void ReadFolderMappingFile();
  void WriteEmailMappingFile();
  void ReadEmailMappingFile();

  // The grid's rule for a new pair: both texts trimmed; nothing added when either is empty.
  static bool AddPairRow(CCheckBoxGridBase* grid, const QString& source, const QString& target);
  // Whether a row other than exceptRow holds source (trimmed, without regard to case).
  static bool IsSourceMapped(const CCheckBoxGridBase* grid, const QString& source, int exceptRow);

  ST_EXPORT_FILTER* m_pFilter = nullptr;
  int m_nDateFieldIndex = 0;
  int m_nThreadIndex = 0;
  int m_bRecipientsChecked = 1;
  int m_bBoostChecked = 0;
  int m_bHardDeletedChecked = 0;
  int m_bFolderMappingChecked = 0;
  int m_bEmailTranslationChecked = 0;
  CCheckBoxGridBase* m_gridFolders = nullptr;
  CCheckBoxGridBase* m_gridEmails = nullptr;

  QComboBox* m_cbThreads = nullptr;
  QComboBox* m_cbDateField = nullptr;
  QCheckBox* m_chkHardDeleted = nullptr;
  QCheckBox* m_chkFolderMapping = nullptr;
  QCheckBox* m_chkEmailTranslation = nullptr;
  QCheckBox* m_chkRecipients = nullptr;
  QCheckBox* m_chkBoost = nullptr;
  QLabel* m_lblBoostNote = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void UpdateData(bool fromControls);
  void EnableFolderGroup();
  void EnableEmailGroup();
  CCheckBoxGridBase* GridOf(Grid which) const;
  void WriteMappingFile(Grid which);
  // Runs the pair dialog of the grid; false when it was cancelled.
  bool RunPairDialog(Grid which, QString& source, QString& target);

  QPushButton* m_folderButtons[5] = {};
  QPushButton* m_emailButtons[5] = {};
  bool m_bInitialised = false;
};
