/*
 * The shared frame of the list save dialogs. It lays out the target, hierarchy, progress and
 * Start/Cancel controls, then runs one save: OnOK copies the choices into m_settings and calls
 * PrepareRun. It then starts a worker on RunRows, which posts WM_JOB_COUNT for each row and
 * WM_JOB_FINISHED at the end. OnMessage takes both posts on the GUI thread. The run state is
 * shared with the engine through its change sink. If the worker ends while the stop question is
 * open, the end message waits until the question closes.
 */
#include "output/ListSaveDialog.h"

#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "jobs/JobDialog.h"
#include "platform/OleDateTime.h"
#include "platform/UiHooks.h"
#include "sources/DiskSearch.h"
#include "util/FileHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {
constexpr int IDC_BROWSE = 1065;
constexpr int IDC_TARGET = 1066;
constexpr int IDC_PROGRESS = 1067;
constexpr int IDC_COUNT = 1069;
constexpr int IDC_FOLDER_NAME = 1075;
constexpr int IDC_MESSAGE_DATE = 1076;
constexpr int IDC_DATE_FORMAT = 1077;
constexpr int IDC_DATE_SAMPLE = 1079;
}  // namespace

const QStringList& CListSaveDialog::DateFormats() {
  static const QStringList formats = {"%d-%m-%y", "%d-%m-%Y", "%m-%d-%y", "%m-%d-%Y", "%A, %B %d, %Y", "%A, %B %d, %y"};
  return formats;
}

CListSaveDialog::CListSaveDialog(QWidget* parent, const QString& title, int heightDlu)
    : CSourceDialog(parent, title, 300, heightDlu) {
  // Every run state change is passed to the engine as its PST stop flag, so a stop confirmed here
  // reaches engine work already under way. Nothing is passed while no engine has been set.
  m_nRunState.SetChangeSink([this](int state) {
    if (m_pEngine) m_pEngine->SetPSTStopProcessFlag(state);
  });
}

CListSaveDialog::~CListSaveDialog() {
  UnregisterWindow();
  // The stop is set before the wait, so that closing during a run waits only for the worker to
  // notice it rather than for every remaining row.
  if (m_worker.IsRunning()) m_nRunState.SetRunState(RUN_STATE_STOP);
  WaitForWorkerEnd(m_worker);
}

void CListSaveDialog::CreateFrameControls(int hierarchyY) {
  auto* targetGroup = Place(new QGroupBox(QStringLiteral("Select Target")), 0, 7, 7, 286, 32);
  targetGroup->lower();
  m_wndTarget = Place(new QLineEdit, IDC_TARGET, 14, 19, 216, 14);
  m_wndTarget->setReadOnly(true);
  m_btnBrowse = Place(new QPushButton(QStringLiteral("Browse...")), IDC_BROWSE, 236, 19, 50, 14);
  connect(m_btnBrowse, &QPushButton::clicked, this, [this] { OnBrowseTarget(); });

  auto* hierarchy = Place(new QGroupBox(QStringLiteral("Create Folder Hierarchy by")), 0, 7, hierarchyY, 286, 48);
  hierarchy->lower();
  m_chkFolderName = Place(new QCheckBox(QStringLiteral("Folder Name")), IDC_FOLDER_NAME, 14, hierarchyY + 12, 70, 10);
  m_chkFolderName->setChecked(true);
  m_chkMessageDate = Place(new QCheckBox(QStringLiteral("Message Date")), IDC_MESSAGE_DATE, 14, hierarchyY + 28, 70, 10);
  connect(m_chkMessageDate, &QCheckBox::clicked, this, [this] { OnMessageDateClick(); });
  m_wndDateFormat = Place(new QComboBox, IDC_DATE_FORMAT, 90, hierarchyY + 26, 100, 14);
  m_wndDateFormat->addItems(DateFormats());
  connect(m_wndDateFormat, &QComboBox::currentIndexChanged, this, [this] { OnDateFormatChange(); });
  m_wndDateSample = Place(new QLineEdit, IDC_DATE_SAMPLE, 196, hierarchyY + 26, 90, 14);
  m_wndDateSample->setReadOnly(true);

  const int bottom = height() * 8 / 13;
  m_wndProgress = Place(new QProgressBar, IDC_PROGRESS, 7, bottom - 42, 286, 12);
  m_wndProgress->setRange(0, 100);
  m_wndProgress->setTextVisible(false);
  m_wndCount = Place(new QLabel, IDC_COUNT, 7, bottom - 22, 150, 8);
  m_btnStart = Place(new QPushButton(QStringLiteral("Start")), IDOK, 189, bottom - 21, 50, 14);
  connect(m_btnStart, &QPushButton::clicked, this, [this] { OnOK(); });
  auto* cancel = Place(new QPushButton(QStringLiteral("Cancel")), IDCANCEL, 243, bottom - 21, 50, 14);
  connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CListSaveDialog::OnInitDialog() {
  m_dtOpened = QDateTime::currentDateTime();
  m_wndDateFormat->setCurrentIndex(0);
  // These calls set the date controls to match the checkbox and fill the sample before the dialog
  // is shown. The progress bar stays hidden until a run starts.
  OnMessageDateClick();
  OnDateFormatChange();
  m_wndProgress->hide();
}

void CListSaveDialog::OnMessageDateClick() {
  const bool on = m_chkMessageDate->isChecked();
  m_wndDateFormat->setEnabled(on);
  m_wndDateSample->setEnabled(on);
}

void CListSaveDialog::OnDateFormatChange() {
  // The sample is drawn from the time the dialog opened, not the current time, so switching
  // formats changes only the layout of one fixed date.
  const OleDateTime opened(m_dtOpened);
  m_wndDateSample->setText(opened.Format(m_wndDateFormat->currentText()));
}

void CListSaveDialog::OnBrowseTarget() {
  const QString chosen = AskFolder(QStringLiteral("Please select the target folder"), m_strTarget);
  if (chosen.isEmpty()) return;
  m_strTarget = StripTrailingSeparators(chosen);
  m_wndTarget->setText(m_strTarget);
}

void CListSaveDialog::SetRunState(int state) { m_nRunState.SetRunState(state); }

void CListSaveDialog::EnableControls(bool running) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_btnBrowse, m_btnStart, m_chkFolderName, m_chkMessageDate})
    w->setEnabled(!running);
  m_wndProgress->setVisible(running);
  // During a run the format box is disabled whatever the checkbox says. Afterwards
  // OnMessageDateClick gives it back the checkbox's state.
  if (running) m_wndDateFormat->setEnabled(false);
  else OnMessageDateClick();
}

void CListSaveDialog::OnOK() {
  if (!CheckTarget()) return;
  if (m_worker.IsRunning()) return;
  // The settings are copied on the GUI thread before the worker starts, because RunRows reads
  // m_settings rather than the controls.
  m_settings.m_strWorkFolder = m_strTarget;
  m_settings.m_bByFolderName = m_chkFolderName->isChecked();
  m_settings.m_bByDate = m_chkMessageDate->isChecked();
  m_settings.m_strDateFormat = m_wndDateFormat->currentText();
  QString problem;
  // The note is cleared before PrepareRun because PrepareRun may write a new one, which the end
  // message then reports.
  m_strTargetNote.clear();
  if (!PrepareRun(&problem)) {
    m_strLastResult = problem;
    KitMessageBox(problem);
    return;
  }
  m_nTotal = static_cast<int>(m_lstRows.size());
  SetRunState(RUN_STATE_RUNNING);
  EnableControls(true);
  m_nRowsPassedOver = m_nRowsFailed = 0;
  ShowRowCount(0);
  m_strFailure.clear();
  m_strPassedOver.clear();
  m_strIncomplete.clear();
  // The worker writes m_strFailure before posting the end. OnJobFinished joins the worker before
  // reading it, so the two threads never touch the string at once.
  m_worker.Start([this] {
    m_strFailure = RunRows();
    PostMessage(GetSafeHwnd(), WM_JOB_FINISHED, 0, 0);
  });
}

bool CListSaveDialog::CheckTarget() {
  m_strTarget = m_wndTarget->text();
  if (m_strTarget.isEmpty()) {
    KitMessageBox(QStringLiteral("Please select the folder path to save file."));
    return false;
  }
  QString problem;
  if (!MakeChosenFolder(m_strTarget, &problem).isEmpty()) return true;
  KitMessageBox(problem);
  return false;
}

void CListSaveDialog::PostRowCount(int rows, RowOutcome outcome) {
  PostMessage(GetSafeHwnd(), WM_JOB_COUNT, outcome, static_cast<LPARAM>(rows));
}

void CListSaveDialog::ShowRowCount(int rows) {
  // The m_nTotal test keeps the division away from zero. For example, 3 of 8 rows gives 3*100/8 =
  // 37.
  const int position = m_nTotal > 0 && rows > 0 && rows < m_nTotal ? rows * 100 / m_nTotal : 0;
  m_wndProgress->setValue(position);
  QStringList others;
  if (m_nRowsPassedOver > 0) others << QStringLiteral("%1 passed over").arg(m_nRowsPassedOver);
  if (m_nRowsFailed > 0) others << QStringLiteral("%1 failed").arg(m_nRowsFailed);
  // Only written rows count as done: 10 processed, with 2 passed over and 1 failed, shows 7.
  m_wndCount->setText(CJobDialog::ProgressLine(rows - m_nRowsPassedOver - m_nRowsFailed, m_nTotal, others));
}

void CListSaveDialog::OnJobCount(WPARAM code, LPARAM count) {
  // The counts come in the order the rows were done, one each.
  if (code == kRowPassedOver) ++m_nRowsPassedOver;
  else if (code == kRowFailed) ++m_nRowsFailed;
  ShowRowCount(static_cast<int>(count));
}

void CListSaveDialog::OnCancel() {
  if (m_bAsking) return;
  // With no run ever started and nothing running, Cancel simply closes the dialog.
  if (!m_worker.IsStarted() && m_nRunState.Get() == RUN_STATE_STOP) {
    EndDialog(IDCANCEL);
    return;
  }
  if (m_nRunState.Get() == RUN_STATE_STOP) return;  // a confirmed stop stands
  m_bAsking = true;
  // While the question is open m_bAsking is true, so a WM_JOB_FINISHED arriving then only sets
  // m_bJobEndPending. It is handled here once the question closes.
  AskStopQuestion(m_nRunState);
  m_bAsking = false;
  if (m_bJobEndPending) {
    m_bJobEndPending = false;
    OnJobFinished();
  }
}

QString CListSaveDialog::IncompleteItemsSentence(const QStringList& notes, int total) {
  if (notes.isEmpty()) return QString();
  constexpr int kNamed = 5;
  // With 7 notes of 20 items this gives "7 of 20 items were saved incomplete. ", then the first
  // five notes, then " (and 2 more)".
  QString text = QStringLiteral("%1 of %2 items %3 saved incomplete. ")
                     .arg(notes.size())
                     .arg(total)
                     .arg(notes.size() == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
                 notes.mid(0, kNamed).join(QLatin1Char(' '));
  if (notes.size() > kNamed) text += QStringLiteral(" (and %1 more)").arg(notes.size() - kNamed);
  return text;
}

void CListSaveDialog::OnJobFinished() {
  if (m_bAsking) {
    m_bJobEndPending = true;
    return;
  }
  m_worker.Join();
  const bool stopped = m_nRunState.Get() == RUN_STATE_STOP;
  QString text = stopped ? QStringLiteral("Process stopped by the user") : QStringLiteral("Process completed successfully");
  // A failure replaces the success text. After a user stop it follows the stop text after a blank
  // line instead.
  if (!m_strFailure.isEmpty()) text = (stopped ? text + QStringLiteral("\n\n") : QString()) + m_strFailure;
  if (!m_strIncomplete.isEmpty()) {
    // Incomplete items mean the run is no success. "Process completed successfully" becomes
    // "Process completed", and the incomplete sentence follows after ". ".
    if (text.endsWith(QLatin1String("successfully"))) text.chop(13);  // " successfully"
    text += (text.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + m_strIncomplete;
  }
  // A sentence told after the outcome: beside a plain success, after a blank line otherwise.
  const auto tellAfter = [&text](const QString& sentence) {
    if (!sentence.isEmpty())
      text += (text.endsWith(QLatin1String("successfully")) ? QStringLiteral(". ") : QStringLiteral("\n\n")) + sentence;
  };
  tellAfter(m_strPassedOver);
  tellAfter(m_strTargetNote);
  // Setting the stop state here also reaches the engine through the sink. It lets a later Cancel
  // close the dialog once the finished worker has been joined.
  SetRunState(RUN_STATE_STOP);
  EnableControls(false);
  m_strLastResult = text;
  KitMessageBox(text);
}

LRESULT CListSaveDialog::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_JOB_COUNT) OnJobCount(wParam, lParam);
  else if (msg == WM_JOB_FINISHED) OnJobFinished();
  return 0;
}
