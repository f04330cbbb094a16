#pragma once
// "List Item Save": saves the selected list or search rows as files, one per row, in one of the
// eight save types.

#include "output/ListSaveDialog.h"

class CDlgListItemSave : public CListSaveDialog {
  Q_OBJECT
 public:
  // The save-type box's entries; the index is the engine's save type.
  static const QStringList& SaveTypes();

  explicit CDlgListItemSave(QWidget* parent = nullptr);

  void OnInitDialog() override;

  int m_nDefaultSaveType = 0;  // set by the launcher
  int m_nSaveType = 0;
  QComboBox* m_wndSaveType = nullptr;

 protected:
  void EnableControls(bool running) override;
  bool PrepareRun(QString* problem) override;
  QString RunRows() override;

 private:
  int m_nFormat = 0;
  QString m_strExtension;
};
