#pragma once
// The frame of the list save dialogs: the target folder, the folder-hierarchy choices, one
// worker per Start that goes through the rows, the stop question and the end message.

#include "browse/ListSaveLauncher.h"
#include "output/ListRowSaver.h"
#include "platform/Thread.h"
#include "sources/SourceDialog.h"
#include "util/RunState.h"

#include <QDateTime>
#include <QStringList>
#include <atomic>
#include <vector>

class CMailLibrary;
class CPSTEngineLibrary;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CListSaveDialog : public CSourceDialog {
  Q_OBJECT
 public:
  // The date formats of the "Message Date" level, in the box's order.
  static const QStringList& DateFormats();

  ~CListSaveDialog() override;

  void OnInitDialog() override;
  void OnOK() override;  // Start
  void OnCancel() override;
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnBrowseTarget();
  void OnMessageDateClick();
  void OnDateFormatChange();
  void SetRunState(int state);

  // Set by the launcher.
  CPSTEngineLibrary* m_pEngine = nullptr;
  CMailLibrary* m_pMail = nullptr;
  std::vector<ST_SAVE_ROW> m_lstRows;

  CRunState m_nRunState{RUN_STATE_STOP};
  int m_nTotal = 0;
  QString m_strTarget;
  QDateTime m_dtOpened;
  ListSaveSettings m_settings;

  QLineEdit* m_wndTarget = nullptr;
  QCheckBox* m_chkFolderName = nullptr;
  QCheckBox* m_chkMessageDate = nullptr;
  QComboBox* m_wndDateFormat = nullptr;
  QLineEdit* m_wndDateSample = nullptr;
  QProgressBar* m_wndProgress = nullptr;
  QLabel* m_wndCount = nullptr;
  QPushButton* m_btnBrowse = nullptr;
  QPushButton* m_btnStart = nullptr;
  // The text of the last end message.
  QString m_strLastResult;

 protected:
  CListSaveDialog(QWidget* parent, const QString& title, int heightDlu);
  // Lays out the frame's controls; hierarchyBottom: where the hierarchy group ends.
  void CreateFrameControls(int hierarchyY);
  virtual void EnableControls(bool running);
  // Runs on the worker: processes the rows, posting WM_JOB_COUNT; returns the run's failure text
  // (empty when everything was saved).
  virtual QString RunRows() = 0;
  // Takes the target from the controls; false (after saying why) when it is missing.
  virtual bool CheckTarget();
  // Prepares a run on the GUI thread; false with the text to show when it cannot start.
  virtual bool PrepareRun(QString* problem) { (void)problem; return true; }
  virtual void OnJobCount(WPARAM code, LPARAM count);
  // What became of a row, as the worker posts it with its count.
  enum RowOutcome : WPARAM { kRowWritten = 0, kRowPassedOver = 1, kRowFailed = 2 };
  // Posts the count of processed rows; outcome: what became of the last one.
  void PostRowCount(int rows, RowOutcome outcome = kRowWritten);
  // "Process W of T Item", rows written of rows chosen, then "(P passed over, F failed)" where
  // there are any, as the save wizard's line says.
  void ShowRowCount(int rows);
  // Written by the worker: the sentence on the items the save type does not hold, told after
  // the outcome.
  QString m_strPassedOver;
  // Written by the worker: the sentence on the items saved without what could not be recovered of
  // them (see IncompleteItemsSentence), told after the outcome, which then is no success.
  QString m_strIncomplete;
  // Written by PrepareRun: where the items go when it is not where the user said, told after the
  // outcome.
  QString m_strTargetNote;
  // "<n> of <total> items were saved incomplete." and the notes of the first few of them.
  static QString IncompleteItemsSentence(const QStringList& notes, int total);

 private:
  void OnJobFinished();

  WorkerThread m_worker;
  QString m_strFailure;  // written by the worker, read after it ended
  bool m_bAsking = false;
  bool m_bJobEndPending = false;
  // Of the rows shown as processed (GUI thread): those passed over and those that failed.
  int m_nRowsPassedOver = 0;
  int m_nRowsFailed = 0;
};
