#include "output/DlgPSTSaveItem.h"

#include "browse/ListSaveLauncher.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "output/ListRowSaver.h"

CDlgPSTSaveItem::CDlgPSTSaveItem(const ST_JOB_SETUP& setup)
    : CSaveJobDialog(setup, QStringLiteral("Source File \"<<SF>>\" Items to Target Folder \"<<TF>>\"")),
      m_pSaver(std::make_unique<CListRowSaver>(m_pEngine, m_Settings.m_pMail)) {}

CDlgPSTSaveItem::~CDlgPSTSaveItem() = default;

void CDlgPSTSaveItem::PrepareJob() {
  m_strExtension.clear();
  if (m_pEngine) m_nSaveFormat = m_pEngine->GetPSTItemTypeFlag(static_cast<uint32_t>(m_Settings.m_nSaveType), &m_strExtension);
}

LRESULT CDlgPSTSaveItem::OnPstItem(WPARAM, LPARAM lParam) {
  const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
  if (!header || FilterOut(*header)) return 0;
  QString error;
  bool written = false;
  if (!m_Settings.m_pMail) {
    error = QStringLiteral("The mail session library is not available.");
  } else {
    ListSaveSettings settings;
    settings.m_strWorkFolder = m_strCurrentFolder;
    settings.m_bByFolderName = false;
    settings.m_bByDate = m_Settings.m_bByDate;
    settings.m_strDateFormat = m_Settings.m_strDateFormat;
    written = m_pSaver->SaveItem(RowOf(*header), settings, m_nSaveFormat, m_strExtension, &error);
  }
  CountItem(written ? kColProcessed : kColFailed, error);
  StopCheck();
  return 0;
}
