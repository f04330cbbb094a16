/*
 * The save wizards' status page copies the target page's choices into ST_SAVE_JOB_SETTINGS and
 * starts the job. On first construction it registers factories that build the save-items and
 * save-attachments job dialogs. FillJobSetup puts the settings into the job's setup. The
 * attachment variant adds a "Copied Attachments" column and a total label, whose facade reaches
 * the job through the settings. Before the report is saved, each variant sets its heading and
 * header lines, then calls the shared report code.
 */
#include "output/SaveStatusPage.h"

#include "engine/PSTEngineLibrary.h"
#include "jobs/JobThread.h"
#include "output/DlgPSTSaveAttachment.h"
#include "output/DlgPSTSaveItem.h"
#include "output/SaveTargetPage.h"
#include "platform/OleDateTime.h"

#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString kReportDatePattern = QStringLiteral("%a %m/%d/%Y %I:%M %p");

}  // namespace

void CSaveStatusPage::RegisterSaveJobs() {
  // The function-local static makes both factories register once per process, however many pages
  // are built.
  static const bool registered = [] {
    CThreadExportPSTItem::RegisterJobType(CThreadExportPSTItem::kSaveItems, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CDlgPSTSaveItem(setup));
    });
    CThreadExportPSTItem::RegisterJobType(CThreadExportPSTItem::kSaveAttachments, [](const ST_JOB_SETUP& setup) {
      return std::unique_ptr<CJobDialog>(new CDlgPSTSaveAttachment(setup));
    });
    return true;
  }();
  (void)registered;
}

CSaveStatusPage::CSaveStatusPage(CJobSheetHost* sheet, QWidget* parent)
    : CSaveStatusPage(CThreadExportPSTItem::kSaveItems, sheet, parent) {
  // Eight titles and eight widths; the first column has no title and width 0.
  SetColumns({QString(), QStringLiteral("Source Folder"), QStringLiteral("Target Folder"), QStringLiteral("Item Count"),
              QStringLiteral("Copied Items"), QStringLiteral("Filtered Items"), QStringLiteral("Failed Items"),
              QStringLiteral("Status")});
  SetColumnWidths({0, 120, 100, 62, 72, 74, 72, 65});
}

// Both public constructors come through here, so the job types are registered before any columns
// are set.
CSaveStatusPage::CSaveStatusPage(int jobType, CJobSheetHost* sheet, QWidget* parent)
    : CJobStatusPage(jobType, sheet, parent) {
  RegisterSaveJobs();
}

QString CSaveStatusPage::MakeOutcomeText(bool stopped, int failed, int total) const {
  // A run that was not stopped and found no item gets its own text instead of the shared outcome.
  if (stopped || total > 0) return CJobStatusPage::MakeOutcomeText(stopped, failed, total);
  return QStringLiteral("Nothing was saved: no item was found in the checked folders.");
}

void CSaveStatusPage::OnSetActive(CPSTEngineLibrary* engine, CSourceFolderTree* tree, const ST_EXPORT_FILTER* filter,
                                  const CSaveTargetPage& target, CMailLibrary* mail) {
  m_Settings.m_strTargetFolder = target.m_strTargetFolder;
  m_Settings.m_nSaveType = target.m_nSaveType;
  // The target page's int flags become bools: any nonzero value is true.
  m_Settings.m_bByFolderName = target.m_bByFolderName != 0;
  m_Settings.m_bByDate = target.m_bByDate != 0;
  m_Settings.m_bBySubject = target.m_bBySubject != 0;
  m_Settings.m_strDateFormat = target.m_strDateFormat;
  m_Settings.m_pMail = mail;
  // The extension is cleared and fetched only for the save-items job; the attachment report title
  // does not use it.
  m_strExtension.clear();
  if (engine && m_nJobType == CThreadExportPSTItem::kSaveItems)
    engine->GetPSTItemTypeFlag(static_cast<uint32_t>(m_Settings.m_nSaveType), &m_strExtension);
  // The settings are filled first, since FillJobSetup copies m_Settings into the job's setup.
  StartJob(engine, tree, filter);
}

void CSaveStatusPage::FillJobSetup(ST_JOB_SETUP& setup) {
  setup.m_JobSettings = m_Settings;
}

QString CSaveStatusPage::ReportTitle(const QString& now) const {
  QString format = m_strExtension.toUpper();
  while (format.startsWith(QLatin1Char('.'))) format.remove(0, 1);
  return QStringLiteral("Save PST File Item on Disk at \"%1\" save format \"%2\"").arg(now, format);
}

void CSaveStatusPage::OnSaveReport() {
  m_lstReportHeaderLines = {QStringLiteral("Target Folder: ") + m_Settings.m_strTargetFolder};
  // The progress label's text is added only when it is not empty.
  if (!ProgressLabel()->text().isEmpty()) m_lstReportHeaderLines << ProgressLabel()->text();
  m_strReportHeading = ReportTitle(OleDateTime(QDateTime::currentDateTime()).Format(kReportDatePattern));
  CJobStatusPage::OnSaveReport();
}

CSaveAttachStatusPage::CSaveAttachStatusPage(CJobSheetHost* sheet, QWidget* parent)
    : CSaveStatusPage(CThreadExportPSTItem::kSaveAttachments, sheet, parent) {
  SetColumns({QString(), QStringLiteral("Source Folder"), QStringLiteral("Target Folder"), QStringLiteral("Item Count"),
              QStringLiteral("Processed Items"), QStringLiteral("Filtered Items"), QStringLiteral("Failed Items"),
              QStringLiteral("Copied Attachments"), QStringLiteral("Status")});
  SetColumnWidths({0, 120, 100, 62, 88, 74, 72, 105, 65});
  m_label = new QLabel(QStringLiteral("Total attachment save count = 0"), this);
  m_labelFacade.Attach(m_label);
  // The total label goes at index 1 of the page's layout, only when that layout is a QVBoxLayout.
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(1, m_label);
}

void CSaveAttachStatusPage::FillJobSetup(ST_JOB_SETUP& setup) {
  // The label facade is set before the base copies the settings, so the job receives it.
  m_Settings.m_pAttachLabel = &m_labelFacade;
  CSaveStatusPage::FillJobSetup(setup);
}

QString CSaveAttachStatusPage::ReportTitle(const QString& now) const {
  return QStringLiteral("Extract PST File Attachment on Disk at \"%1\"").arg(now);
}

void CSaveAttachStatusPage::OnSaveReport() {
  QStringList lines = {QStringLiteral("Target Folder: ") + m_Settings.m_strTargetFolder};
  if (!ProgressLabel()->text().isEmpty()) lines << ProgressLabel()->text();
  // The attachment total follows the progress line in the report header.
  if (!m_label->text().isEmpty()) lines << m_label->text();
  m_lstReportHeaderLines = lines;
  m_strReportHeading = ReportTitle(OleDateTime(QDateTime::currentDateTime()).Format(kReportDatePattern));
  CJobStatusPage::OnSaveReport();
}
