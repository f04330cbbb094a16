#pragma once
// The target pages of the save wizards: the target folder (chosen only through "Browse..."),
// the folder hierarchy (folder name, message date with its format and preview) and, for items,
// the save type; for attachments a subject level instead of the save type.

#include <QDateTime>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class CSaveTargetPage : public QWidget {
  Q_OBJECT

 public:
  explicit CSaveTargetPage(QWidget* parent = nullptr);

  // Fills the boxes, presets the save type and the first date format.
  void OnInitDialog();
  void OnBrowse();
  void OnMessageDateClick();
  void OnDateFormatChange();
  // Reads the controls; false (with the message) while no target folder is chosen.
  bool OnWizardNext();
  void UpdateData();

  int m_nDefaultSaveType = 0;
  int m_nSaveType = 0;
  int m_bByFolderName = 1;
  int m_bByDate = 0;
  int m_bBySubject = 0;
  QString m_strDateFormat;
  QString m_strTargetFolder;
  QDateTime m_dtOpened;

  QLineEdit* m_wndTarget = nullptr;
  QPushButton* m_btnBrowse = nullptr;
  QCheckBox* m_chkFolderName = nullptr;
  QCheckBox* m_chkSubject = nullptr;  // attachments only
  QCheckBox* m_chkMessageDate = nullptr;
  QComboBox* m_wndDateFormat = nullptr;
  QLineEdit* m_wndDatePreview = nullptr;
  QComboBox* m_wndSaveType = nullptr;  // items only

 protected:
  CSaveTargetPage(bool attachments, QWidget* parent);
};

class CSaveAttachTargetPage : public CSaveTargetPage {
  Q_OBJECT

 public:
  explicit CSaveAttachTargetPage(QWidget* parent = nullptr) : CSaveTargetPage(true, parent) {}
};
