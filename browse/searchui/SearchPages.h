#pragma once
// The criteria tabs of the search dialog: "General" (subject and addresses), "Item Property"
// (read status, message classes, message date) and "Attachment". Each page writes its part of
// the criteria; a page that refuses its input says why and stops the search from starting.

#include "platform/WinTypes.h"

#include <QTabWidget>
#include <QWidget>

struct ST_SEARCH_CRITERIA;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

class CDlgSearchGen : public QWidget {
  Q_OBJECT

 public:
  enum Field { kSubject = 0, kFrom, kTo, kCc, kBcc, kFieldCount };
  explicit CDlgSearchGen(QWidget* parent = nullptr);
  BYTE FillCriteria(ST_SEARCH_CRITERIA* pCriteria);

  QLineEdit* m_edText[kFieldCount] = {};
  QComboBox* m_cbMode[kFieldCount] = {};
};

class CDlgSearchAddvanced : public QWidget {
  Q_OBJECT

 public:
  explicit CDlgSearchAddvanced(QWidget* parent = nullptr);
  BYTE FillCriteria(ST_SEARCH_CRITERIA* pCriteria);
  void UpdateDateControls();
  void OnAddMessageClass();

  QComboBox* m_cbReadStatus = nullptr;
  QLineEdit* m_edMessageClass = nullptr;
  QPushButton* m_btnAdd = nullptr;
  QCheckBox* m_chkClassExclude = nullptr;
  QComboBox* m_cbDateOperator = nullptr;
  QLabel* m_lblFrom = nullptr;
  QLabel* m_lblTo = nullptr;
  QDateTimeEdit* m_dtFirst = nullptr;
  QDateTimeEdit* m_dtSecond = nullptr;
};

class CDlgSearchAttachment : public QWidget {
  Q_OBJECT

 public:
  explicit CDlgSearchAttachment(QWidget* parent = nullptr);
  BYTE FillCriteria(ST_SEARCH_CRITERIA* pCriteria);
  void OnAttachmentModeChanged() { EnableNameTypeControls(); }
  void EnableNameTypeControls();

  QComboBox* m_cbMode = nullptr;
  QLabel* m_lblName = nullptr;
  QLabel* m_lblType = nullptr;
  QLineEdit* m_edName = nullptr;
  QLineEdit* m_edType = nullptr;
};

class CSearchTab : public QTabWidget {
  Q_OBJECT

 public:
  explicit CSearchTab(QWidget* parent = nullptr);
  // Shows page index only; another index changes nothing.
  void ShowPage(int index);

  CDlgSearchGen* m_pageGeneral;
  CDlgSearchAddvanced* m_pageAdvanced;
  CDlgSearchAttachment* m_pageAttachment;
};
