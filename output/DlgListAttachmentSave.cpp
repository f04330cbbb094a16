/*
 * Saves the attachments of each row in m_lstRows through a CListRowSaver, with the dialog's
 * widgets read before the rows are walked. PrepareRun copies the "Subject Name" choice into
 * m_settings and resets the saved label, and RunRows depends on that. RunRows then saves row by
 * row and posts running counts to the dialog's own window. OnJobCount turns those counts back into
 * label text. Counts of failed, partial and unreadable attachments are gathered over the whole run
 * and returned as one message.
 */
#include "output/DlgListAttachmentSave.h"

#include "engine/records/PstMessages.h"
#include "util/TextHelpers.h"

#include <QCheckBox>
#include <QLabel>

namespace {
constexpr int IDC_SAVED = 1074;
constexpr int IDC_SUBJECT = 1084;
}  // namespace

CDlgListAttachmentSave::CDlgListAttachmentSave(QWidget* parent)
    : CListSaveDialog(parent, QStringLiteral("List Attachment Save"), 150) {
  CreateFrameControls(44);
  m_chkSubject = Place(new QCheckBox(QStringLiteral("Subject Name")), IDC_SUBJECT, 100, 56, 80, 10);
  m_wndSaved = Place(new QLabel, IDC_SAVED, 160, 150 - 22, 80, 8);
}

void CDlgListAttachmentSave::OnInitDialog() {
  CListSaveDialog::OnInitDialog();
  // Only cleared here; PrepareRun writes the zero count at the start of each run.
  m_wndSaved->clear();
}

void CDlgListAttachmentSave::EnableControls(bool running) {
  CListSaveDialog::EnableControls(running);
  // The box is read only in PrepareRun, so changing it during a run would have no effect; locking
  // it keeps the label honest.
  m_chkSubject->setEnabled(!running);
}

bool CDlgListAttachmentSave::PrepareRun(QString* problem) {
  // RunRows reads m_settings, not the widget, so the choice is fixed for the whole run.
  m_settings.m_bBySubject = m_chkSubject->isChecked();
  m_wndSaved->setText(QStringLiteral("0 Attachment Saved"));
  if (!m_pEngine) {
    *problem = QStringLiteral("The attachments cannot be saved: the PST engine is not available.");
    return false;
  }
  return true;
}

QString CDlgListAttachmentSave::RunRows() {
  CListRowSaver saver(m_pEngine, m_pMail);
  // failed and incomplete are added to by SaveAttachments through their pointers; unreadable is
  // counted here from a negative return.
  int processed = 0, saved = 0, failed = 0, incomplete = 0, unreadable = 0;
  QString lastError;
  for (const ST_SAVE_ROW& row : m_lstRows) {
    // Stops at the first state other than running after any pause; later rows are neither saved
    // nor counted.
    if (m_nRunState.WaitWhilePaused() != RUN_STATE_RUNNING) break;
    QString error;
    // A negative count marks an unreadable item, a positive one the attachments saved for this
    // row.
    const int count = saver.SaveAttachments(row, m_settings, &failed, &incomplete, &error);
    if (count < 0) ++unreadable;
    // Only the latest error survives; earlier ones are overwritten.
    if (!error.isEmpty()) lastError = ItemNameInMessage(row.m_item.m_strSubject) + QStringLiteral(": ") + error;
    if (count > 0) {
      saved += count;
      // Posts the running total, not this row's share: rows saving 2 then 3 post 2 then 5.
      PostMessage(GetSafeHwnd(), WM_JOB_COUNT, kAttachmentsSaved, static_cast<LPARAM>(saved));
    }
    // Every row reached is counted, whether or not it had attachments.
    PostMessage(GetSafeHwnd(), WM_JOB_COUNT, kRowsProcessed, static_cast<LPARAM>(++processed));
  }
  // An empty string means the run had nothing to report.
  if (failed == 0 && incomplete == 0 && unreadable == 0) return QString();
  return QStringLiteral("%1 attachments could not be saved, %2 could be saved only in part and %3 items could not be "
                        "read. The last failure: %4")
      .arg(failed)
      .arg(incomplete)
      .arg(unreadable)
      .arg(lastError);
}

void CDlgListAttachmentSave::OnJobCount(WPARAM code, LPARAM count) {
  // Any other code, kRowsProcessed in practice, goes to the base's row count display.
  if (code == kAttachmentsSaved) m_wndSaved->setText(QStringLiteral("%1 Attachment Saved").arg(count));
  else ShowRowCount(static_cast<int>(count));
}
