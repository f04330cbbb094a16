#include "output/DlgPSTSaveAttachment.h"

#include "browse/ListSaveLauncher.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "output/ListRowSaver.h"

namespace {
constexpr std::uint32_t kHasAttachmentFlag = 0x10;  // MSGFLAG_HASATTACH
}

CDlgPSTSaveAttachment::CDlgPSTSaveAttachment(const ST_JOB_SETUP& setup)
    : CSaveJobDialog(setup, QStringLiteral("Source File \"<<SF>>\" Attachments to Target Folder \"<<TF>>\"")),
      m_pSaver(std::make_unique<CListRowSaver>(m_pEngine, m_Settings.m_pMail)) {}

CDlgPSTSaveAttachment::~CDlgPSTSaveAttachment() = default;

LRESULT CDlgPSTSaveAttachment::OnPstItem(WPARAM, LPARAM lParam) {
  const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
  if (!header) return 0;
  if (!(header->GetULong(PropId::MessageFlags) & kHasAttachmentFlag)) {
    // Nothing to save: the item is only counted, and no folder is made for it.
    CountWithoutAttachments();
    return 0;
  }
  if (FilterOut(*header)) return 0;
  ListSaveSettings settings;
  settings.m_strWorkFolder = m_strCurrentFolder;
  settings.m_strWorkFolderProblem = m_strCurrentFolderProblem;
  settings.m_bByFolderName = false;
  settings.m_bByDate = m_Settings.m_bByDate;
  settings.m_bBySubject = m_Settings.m_bBySubject;
  settings.m_strDateFormat = m_Settings.m_strDateFormat;
  int failed = 0, incomplete = 0, found = 0;
  QString error;
  const int saved = m_pSaver->SaveAttachments(RowOf(*header), settings, &failed, &incomplete, &error, &found);
  if (saved == 0 && found == 0) {
    // The store counts an appointment's changed occurrences as attachments; none is the user's.
    CountWithoutAttachments();
    return 0;
  }
  // Only whole attachments count as saved; an item with an attachment saved only in part fails
  // with the text that says where what could be read was kept.
  if (saved > 0) CountAttachments(saved);
  CountItem(saved >= 0 && failed == 0 && incomplete == 0 ? kColProcessed : kColFailed, error);
  StopCheck();
  return 0;
}

void CDlgPSTSaveAttachment::CountWithoutAttachments() {
  {
    CEventGateHold hold(Gate());
    ++m_nWithoutAttachments;
  }
  CountItem(-1);
  StopCheck();
}

void CDlgPSTSaveAttachment::CountAttachments(int saved) {
  CEventGateHold hold(Gate());
  m_nAttachments += saved;
  if (m_pStatusGrid && CurrentRow() >= 0) m_pStatusGrid->IncrementCell(CurrentRow(), kColCopiedAttachments, saved);
}

QString CDlgPSTSaveAttachment::ProgressText() const {
  const QString counts = CSaveJobDialog::ProgressText();
  if (m_nWithoutAttachments == 0) return counts;
  return counts + QStringLiteral(": of the %1 items read, %2 had attachments and %3 had none")
                      .arg(CountedItems())
                      .arg(DoneItems())
                      .arg(m_nWithoutAttachments);
}

void CDlgPSTSaveAttachment::RefreshLabels() {
  CSaveJobDialog::RefreshLabels();
  if (m_Settings.m_pAttachLabel && m_nAttachments > 0)
    m_Settings.m_pAttachLabel->SetWindowText(QStringLiteral("Total attachment save count = %1").arg(m_nAttachments));
}
