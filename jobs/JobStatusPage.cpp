#include "jobs/JobStatusPage.h"

#include "browse/search/ExportFilter.h"
#include "jobs/JobReport.h"
#include "jobs/SourceFolderTree.h"
#include "platform/UiHooks.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QString kSuccess = QStringLiteral("Process completed successfully");
const QString kStopped = QStringLiteral("Process stopped by the user");

// Paints a cell from no more of its text than the cell can show. A folder path hundreds of levels
// deep is tens of thousands of characters, and the style shapes the whole text of every cell it
// paints: with the rows of a deep chain in view, every repaint would cost as much as the paths are
// long. The text is cut a few characters past the width of the lines the cell has room for (each
// line may also end in a blank where it wraps) and ends in an ellipsis, as the style would end it.
// The size a cell asks for (a column fitted to its contents) still comes from the whole text.
class CutTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    m_bPainting = true;
    QStyledItemDelegate::paint(painter, option, index);
    m_bPainting = false;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!m_bPainting || option->textElideMode != Qt::ElideRight) return;
    constexpr qsizetype kSpareCharacters = 8;  // for kerning, which the advances one by one leave out
    const QFontMetrics& metrics = option->fontMetrics;
    const qint64 lines = option->rect.height() / std::max(1, metrics.lineSpacing()) + 1;
    const qint64 room = lines * (std::max(0, option->rect.width()) + metrics.horizontalAdvance(u' '));
    const QString& text = option->text;
    qint64 width = 0;
    qsizetype shown = 0;
    while (shown < text.size() && width <= room) {
      const bool pair = text.at(shown).isHighSurrogate() && shown + 1 < text.size();
      width += pair ? metrics.horizontalAdvance(text.mid(shown, 2)) : metrics.horizontalAdvance(text.at(shown));
      shown += pair ? 2 : 1;
    }
    shown += kSpareCharacters;
    if (shown >= text.size()) return;
    if (text.at(shown - 1).isHighSurrogate()) --shown;
    option->text = text.left(shown) + QChar(0x2026);
  }

 private:
  mutable bool m_bPainting = false;  // paint runs on the view's thread only
};
}  // namespace

CJobStatusPage::CJobStatusPage(int jobType, CJobSheetHost* sheet, QWidget* parent)
    : QWidget(parent), m_nJobType(jobType), m_pSheet(sheet) {
  m_label = new QLabel(QStringLiteral("Process 0 of 0 Item"), this);
  m_labelFacade.Attach(m_label);
  m_gridView = new QTableView(this);
  m_gridView->setModel(&m_grid);
  m_gridView->verticalHeader()->hide();
  m_gridView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_gridView->setItemDelegate(new CutTextDelegate(m_gridView));
  m_btnSaveReport = new QPushButton(QStringLiteral("Save Report"), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_label);
  layout->addWidget(m_gridView, 1);
  layout->addWidget(m_btnSaveReport, 0, Qt::AlignRight);
  connect(m_btnSaveReport, &QPushButton::clicked, this, &CJobStatusPage::OnSaveReport);
  // A new folder row is brought into view.
  connect(&m_grid, &QAbstractItemModel::rowsInserted, m_gridView, [this] { m_gridView->scrollToBottom(); });
  RegisterWindow();
}

CJobStatusPage::~CJobStatusPage() {
  UnregisterWindow();
  if (m_pControl) {
    // The wizard goes while the job runs: stop it and wait for it.
    m_pControl->RequestStop();
    m_pControl->SetRunState(RUN_STATE_STOP);
  }
  m_pJobThread.reset();
}

void CJobStatusPage::SetColumns(const QStringList& headers) {
  m_grid.SetColumns(headers);
  m_gridView->setColumnHidden(0, true);
  QList<int> widths;
  for (int column = 0; column < headers.size(); ++column) widths << m_gridView->columnWidth(column);
  SetColumnWidths(widths);
}

void CJobStatusPage::SetColumnWidths(const QList<int>& widths) {
  // Every title is read whole at the wizard's size; the grid scrolls sideways where they do not
  // all fit.
  const QHeaderView* header = m_gridView->horizontalHeader();
  for (int column = 1; column < widths.size() && column < header->count(); ++column)
    m_gridView->setColumnWidth(column, qMax(widths[column], header->sectionSizeHint(column)));
}

void CJobStatusPage::StartJob(CPSTEngineLibrary* engine, CSourceFolderTree* sourceTree,
                              const ST_EXPORT_FILTER* filter) {
  if (m_pSheet) {
    m_pSheet->SetWizardButtons(PSWIZB_DISABLEDFINISH);
    m_pSheet->SetCancelText(QStringLiteral("Stop"));
  }
  m_btnSaveReport->setEnabled(false);
  m_pSourceTree = sourceTree;
  const bool exportJob = m_nJobType == CThreadExportPSTItem::kExportInPst ||
                         m_nJobType == CThreadExportPSTItem::kExportInLiveTarget ||
                         m_nJobType == CThreadExportPSTItem::kExportInManyMailboxes;
  if (exportJob && filter && filter->m_bFolderMappingOn && sourceTree) sourceTree->LoadFolderMapping();

  m_bJobFinished = false;
  m_bStopRequested = false;
  m_nRunState = RUN_STATE_RUNNING;
  m_pControl = std::make_shared<CJobControl>();
  m_pJobThread = std::make_unique<CThreadExportPSTItem>();
  m_pJobThread->CreateJobDialog(m_nJobType);
  ST_JOB_SETUP setup;
  setup.m_pControl = m_pControl;
  setup.m_pEngine = engine;
  setup.m_pSourceTree = sourceTree;
  setup.m_pFilter = filter;
  setup.m_pProgressLabel = &m_labelFacade;
  setup.m_pStatusGrid = &m_grid;
  setup.m_hStatusPage = GetSafeHwnd();
  FillJobSetup(setup);
  m_pJobThread->SetSetup(setup);
  m_pJobThread->Start();
}

void CJobStatusPage::SetRunState(int state) {
  m_nRunState = state;
  if (m_pJobThread && m_pControl) m_pControl->SetRunState(state);
}

bool CJobStatusPage::ConfirmStop() {
  if ((m_pSheet && !m_pSheet->IsStatusPageActive()) || m_bJobFinished || !m_pJobThread) return true;
  // A confirmed stop stands: the wizard stays until the job has wound down, without asking again.
  if (m_bStopRequested) return false;
  SetRunState(RUN_STATE_PAUSED);
  const int answer = KitMessageBox(QStringLiteral("Would you like to stop the process?"), MB_YESNO | MB_ICONQUESTION,
                                   QStringLiteral("Confirmation"));
  // The job may have ended while the question was open: nothing is left to stop.
  if (m_bJobFinished) return false;
  if (answer == IDYES) {
    SetRunState(RUN_STATE_STOP);
    StopJob();
  } else {
    SetRunState(RUN_STATE_RUNNING);
  }
  return false;
}

void CJobStatusPage::StopJob() {
  if (m_pSheet) {
    m_pSheet->SetCancelText(QStringLiteral("Cancel"));
    m_pSheet->EnableCancel(false);
    m_pSheet->EnableCloseCommand(false);
  }
  m_bStopRequested = true;
  if (m_pControl) m_pControl->RequestStop();
}

LRESULT CJobStatusPage::OnMessage(UINT msg, WPARAM, LPARAM) {
  if (msg == WM_JOB_FINISHED) OnJobFinished();
  return 0;
}

QString CJobStatusPage::OutcomeText(bool stopped, int failed, int total) {
  if (stopped) {
    if (failed > 0)
      return kStopped + QStringLiteral(". %1 of %2 items could not be processed.").arg(failed).arg(total);
    return kStopped;
  }
  if (failed > 0)
    return QStringLiteral("Process completed with errors: %1 of %2 items could not be processed.").arg(failed).arg(total);
  return kSuccess;
}

void CJobStatusPage::OnJobFinished() {
  if (!m_pJobThread) return;
  m_pJobThread->Join();  // the thread ends right after telling us
  m_pJobThread.reset();
  m_bJobFinished = true;
  const JobControlPtr control = m_pControl;
  if (control && control->m_bNotStarted)
    m_strOutcome = QStringLiteral("The process could not start: this kind of job is not available.");
  else if (control && !control->m_strOutcome.isEmpty())
    m_strOutcome = control->m_strOutcome;
  else
    m_strOutcome = MakeOutcomeText(m_bStopRequested, control ? control->m_nItemsFailed.load() : 0,
                                   control ? control->m_nItemsCounted.load() : 0);
  if (control && !control->m_strIncomplete.isEmpty()) {
    if (m_strOutcome.startsWith(kSuccess)) m_strOutcome.replace(0, kSuccess.size(), QStringLiteral("Process completed"));
    m_strOutcome += (m_strOutcome.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
                    control->m_strIncomplete;
  }
  if (control)
    for (const QString& note : {control->m_strPassedOver, control->m_strNotes})
      if (!note.isEmpty())
        m_strOutcome += (m_strOutcome.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + note;
  m_nRunState = RUN_STATE_STOP;
  if (m_pSheet) m_pSheet->SetWizardButtons(PSWIZB_FINISH);
  if (m_pSourceTree) m_pSourceTree->ClearFolderMapping();
  if (m_pSheet) {
    m_pSheet->SetCancelText(QStringLiteral("Cancel"));
    m_pSheet->EnableCancel(false);
    m_pSheet->EnableCloseCommand(true);
  }
  m_pControl.reset();
  KitMessageBox(m_strOutcome, MB_OK);
  m_btnSaveReport->setEnabled(true);
}

void CJobStatusPage::OnSaveReport() {
  CJobReport report;
  for (int c = 1; c < m_grid.GetColumnCount(); ++c) report.AddColumn(c);
  for (const QString& line : m_lstReportHeaderLines) report.AddHeaderLine(line);
  report.SaveAsHtml(&m_grid, m_strReportHeading, 0);
}
