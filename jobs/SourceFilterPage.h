#pragma once
// The filter page of every job wizard: message classes to include or exclude, message date
// ranges, "Export All Items" for the live exports and the advanced options. Everything lands in
// the page's ST_EXPORT_FILTER, which the job reads.

#include "browse/search/ExportFilter.h"
#include "platform/OleDateTime.h"

#include <QWidget>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

// The global target-store engine's e-mail mapping, as the filter page drives it.
class CEmailMappingHost {
 public:
  virtual ~CEmailMappingHost() = default;
  virtual void ClearEmailMapping() = 0;
  virtual void LoadEmailMapping(int translateRecipients) = 0;
};

class CSourceFilterPage : public QWidget {
  Q_OBJECT

 public:
  explicit CSourceFilterPage(int showExportAll, CEmailMappingHost* emailMapping = nullptr, QWidget* parent = nullptr);
  ~CSourceFilterPage() override;

  void OnSetActive();
  void OnAddMessageClasses();
  void OnAddDateRange();
  void OnRemoveDateRange();
  void OnAdvanceOption();
  // Fills the record from the page; stays, saying why, on a date range that cannot be used.
  bool OnWizardNext();

  // The page data read from the controls.
  void UpdateData();
  // False, the user told, when a range has a day the local clock skips whole.
  bool CollectDateRanges();

  QLineEdit* ClassEdit() const { return m_edClasses; }
  QRadioButton* IncludeRadio() const { return m_rdInclude; }
  QRadioButton* ExcludeRadio() const { return m_rdExclude; }
  QDateEdit* FromPicker() const { return m_dtFrom; }
  QDateEdit* ToPicker() const { return m_dtTo; }
  QTableWidget* DateGrid() const { return m_grid; }
  QCheckBox* ExportAllBox() const { return m_chkExportAll; }
  QPushButton* AdvanceOptionButton() const { return m_btnAdvance; }

  bool m_bOfferAdvancedOptions = true;
  bool m_bShowBoostOptions = true;
  ST_EXPORT_FILTER m_Filter;
  QString m_strClassText;
  OleDateTime m_dtToPick;
  OleDateTime m_dtFromPick;
  int m_bExportAll = 1;
  bool m_bFirstActivation = true;
  bool m_bShowExportAll;
  int m_nIncludeExclude = 0;

 private:
  CEmailMappingHost* m_pEmailMapping;
  QRadioButton* m_rdInclude;
  QRadioButton* m_rdExclude;
  QLineEdit* m_edClasses;
  QDateEdit* m_dtFrom;
  QDateEdit* m_dtTo;
  QTableWidget* m_grid;
  QCheckBox* m_chkExportAll;
  QPushButton* m_btnReadMoreDuplicates;
  QPushButton* m_btnAdvance;
  QPushButton* m_btnReadMoreAdvanced;
};
