/*
 * Saves each row as a file in the format picked in "Save Type", using a CListRowSaver. PrepareRun
 * turns the picked index into the engine's format flag and file extension, and refuses the run
 * when the engine cannot supply them. RunRows uses those values and sorts each row into saved,
 * passed over or failed. Saved items that lost parts are gathered into a note. Passed-over items
 * are reported apart from failures, and only failures make the returned message.
 */
#include "output/DlgListItemSave.h"

#include "engine/PSTEngineLibrary.h"
#include "jobs/JobDialog.h"
#include "output/SaveTypeItems.h"
#include "util/TextHelpers.h"

#include <QComboBox>
#include <QGroupBox>

namespace {
constexpr int IDC_SAVE_TYPE = 1070;
}  // namespace

// The position in this list is the save type passed to the engine and the saver, so reordering it
// changes which format each entry means.
const QStringList& CDlgListItemSave::SaveTypes() {
  static const QStringList types = {"MSG Unicode", "MSG", "EML", "RTF", "Cal", "VCal", "VCard", "HTML"};
  return types;
}

CDlgListItemSave::CDlgListItemSave(QWidget* parent) : CListSaveDialog(parent, QStringLiteral("List Item Save"), 170) {
  CreateFrameControls(44);
  auto* group = Place(new QGroupBox(QStringLiteral("Save Type")), 0, 7, 97, 286, 30);
  group->lower();
  m_wndSaveType = Place(new QComboBox, IDC_SAVE_TYPE, 14, 109, 120, 14);
  m_wndSaveType->addItems(SaveTypes());
}

void CDlgListItemSave::OnInitDialog() {
  CListSaveDialog::OnInitDialog();
  // A default outside the list falls back to the first entry.
  m_wndSaveType->setCurrentIndex(m_nDefaultSaveType >= 0 && m_nDefaultSaveType < SaveTypes().size() ? m_nDefaultSaveType : 0);
}

void CDlgListItemSave::EnableControls(bool running) {
  CListSaveDialog::EnableControls(running);
  m_wndSaveType->setEnabled(!running);
}

bool CDlgListItemSave::PrepareRun(QString* problem) {
  m_nSaveType = m_wndSaveType->currentIndex();
  // Reset first, so a missing engine leaves format 0 and an empty extension.
  m_nFormat = 0;
  m_strExtension.clear();
  if (m_pEngine) m_nFormat = m_pEngine->GetPSTItemTypeFlag(static_cast<uint32_t>(m_nSaveType), &m_strExtension);
  // Checked after the lookup; with no engine the lookup was skipped.
  if (!m_pEngine || !m_pMail) {
    *problem = QStringLiteral("The items cannot be saved: the PST engine or the mail session is not available.");
    return false;
  }
  // A format flag of zero or less, or no extension, means the engine has no such save type.
  if (m_nFormat <= 0 || m_strExtension.isEmpty()) {
    *problem = QStringLiteral("The save type \"%1\" is not supported.").arg(m_wndSaveType->currentText());
    return false;
  }
  return true;
}

QString CDlgListItemSave::RunRows() {
  CListRowSaver saver(m_pEngine, m_pMail);
  int processed = 0, failed = 0, passedOver = 0;
  QString lastError;
  QStringList incomplete;
  for (const ST_SAVE_ROW& row : m_lstRows) {
    if (m_nRunState.WaitWhilePaused() != RUN_STATE_RUNNING) break;
    QString error, lost;
    bool otherKind = false;
    if (saver.SaveItem(row, m_settings, m_nFormat, m_strExtension, &error, m_nSaveType, &otherKind, &lost)) {
      // A non-empty lost means the item was saved without some of its parts; it still counts as
      // processed, not failed.
      if (!lost.isEmpty()) incomplete << CJobDialog::IncompleteItemNote(row.m_item.m_strSubject, QStringLiteral("saved"), lost);
      PostRowCount(++processed);
    } else if (otherKind) {
      ++passedOver;
      PostRowCount(++processed, kRowPassedOver);
    } else {
      ++failed;
      lastError = ItemNameInMessage(row.m_item.m_strSubject) + QStringLiteral(": ") + error;
      PostRowCount(++processed, kRowFailed);
    }
  }
  // Items of another kind than the format holds are not failures: they are told apart.
  m_strPassedOver = PassedOverSentence(m_nSaveType, passedOver);
  // Passed-over rows are left out of the total: 10 processed with 3 passed over gives 7.
  m_strIncomplete = IncompleteItemsSentence(incomplete, processed - passedOver);
  // Only failures make an error message; passed-over and incomplete items are reported through the
  // two sentences above.
  if (failed == 0) return QString();
  return QStringLiteral("%1 of %2 items could not be saved. The last failure: %3")
      .arg(failed)
      .arg(processed - passedOver)
      .arg(lastError);
}
