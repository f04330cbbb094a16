#include "output/DlgPSTSaveItem.h"

#include "browse/ListSaveLauncher.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PropertyTags.h"
#include "engine/records/QMRecords.h"
#include "output/ListRowSaver.h"
#include "output/SaveItemPool.h"
#include "output/SaveTypeItems.h"

CDlgPSTSaveItem::CDlgPSTSaveItem(const ST_JOB_SETUP& setup)
    : CSaveJobDialog(setup, QStringLiteral("Source File \"<<SF>>\" Items to Target Folder \"<<TF>>\"")),
      m_pSaver(std::make_unique<CListRowSaver>(m_pEngine, m_Settings.m_pMail)) {}

CDlgPSTSaveItem::~CDlgPSTSaveItem() = default;

void CDlgPSTSaveItem::RunWorker() {
  CSaveJobDialog::RunWorker();
  m_pPool.reset();  // every item is handed back by now; the workers end with the walk
}

void CDlgPSTSaveItem::PrepareJob() {
  m_strExtension.clear();
  if (m_pEngine) m_nSaveFormat = m_pEngine->GetPSTItemTypeFlag(static_cast<uint32_t>(m_Settings.m_nSaveType), &m_strExtension);
  m_pPool = std::make_unique<CSaveItemPool>(CSaveItemPool::DefaultWorkers(), [this] { return !m_pControl->MayStartItem(); },
                                            [this](ST_POOLED_ITEM& item) { RetireItem(item); });
}

LRESULT CDlgPSTSaveItem::OnPstItem(WPARAM, LPARAM lParam) {
  const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
  if (!header || !m_pPool) return 0;
  ST_POOLED_ITEM item;
  if (IsFilteredOut(*header)) {
    item.m_nColumn = kColFiltered;
    m_pPool->SubmitDone(std::move(item));
  } else if (IsPassedOverBySaveType(m_Settings.m_nSaveType, header->GetString(PropId::MessageClass))) {
    // An item the chosen format does not hold is counted beside the filtered ones, not failed.
    item.m_nColumn = kColFiltered;
    item.m_bPassedOver = true;
    m_pPool->SubmitDone(std::move(item));
  } else if (!m_Settings.m_pMail) {
    item.m_nColumn = kColFailed;
    item.m_strError = QStringLiteral("The mail session library is not available.");
    m_pPool->SubmitDone(std::move(item));
  } else {
    ListSaveSettings settings;
    settings.m_strWorkFolder = m_strCurrentFolder;
    settings.m_strWorkFolderProblem = m_strCurrentFolderProblem;
    settings.m_bByFolderName = false;
    settings.m_bByDate = m_Settings.m_bByDate;
    settings.m_strDateFormat = m_Settings.m_strDateFormat;
    const ST_SAVE_ROW row = RowOf(*header);
    item.m_strName = row.m_item.m_strSubject;
    m_pPool->Submit(std::move(item),
                    [saver = m_pSaver.get(), row, settings, format = m_nSaveFormat,
                     extension = m_strExtension](ST_POOLED_ITEM& work) {
                      work.m_bWritten = saver->WriteItem(row, settings, format, extension, &work.m_strFolder,
                                                         &work.m_strTemp, &work.m_strError, &work.m_strLost);
                    });
  }
  StopCheck();
  return 0;
}

void CDlgPSTSaveItem::FinishFolderItems() {
  if (m_pPool) m_pPool->Drain();
}

void CDlgPSTSaveItem::RetireItem(ST_POOLED_ITEM& item) {
  if (!item.m_bRun) {
    // The job stopped before the item was started: it is not counted, and its folder was not
    // saved whole.
    MarkRowStopped();
    return;
  }
  if (item.m_nColumn >= 0) {
    if (item.m_bPassedOver) {
      CEventGateHold hold(Gate());
      ++m_nPassedOver;
      m_pControl->m_strPassedOver = PassedOverSentence(m_Settings.m_nSaveType, m_nPassedOver);
    }
    CountItem(item.m_nColumn, item.m_strError);
    StopCheck();
    return;
  }
  QString path;
  const bool written = item.m_bWritten && PlaceItemFile(item.m_strTemp, item.m_strFolder, item.m_strName,
                                                        m_strExtension, &path, &item.m_strError);
  item.m_strTemp.clear();
  CountItem(written ? kColProcessed : kColFailed, item.m_strError);
  if (written && !item.m_strLost.isEmpty()) NoteIncompleteItem(item.m_strName, item.m_strLost);
  StopCheck();
}
