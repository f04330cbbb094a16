#include "browse/preview/AttachmentSource.h"

#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"

EngineAttachmentSource::EngineAttachmentSource(EngineProvider engine, SelectedItemReader selectedItem)
    : m_engine(std::move(engine)), m_selectedItem(std::move(selectedItem)) {}

std::unique_ptr<CQMMessageInfo> EngineAttachmentSource::FetchSelectedMessage() {
  SelectedItemLocators row;
  if (!m_selectedItem || !m_selectedItem(row)) return nullptr;
  CPSTEngineLibrary* engine = m_engine ? m_engine() : nullptr;
  if (!engine || !engine->IsLoaded()) return nullptr;
  m_fetchedFrom = engine;
  auto record = std::make_unique<CQMMessageInfo>();
  engine->GetPSTMessageInformation(row.locator3, row.locator1, row.locator2, record.get(),
                                   row.marker == 1 ? 1 : 0);
  return record;
}

QString EngineAttachmentSource::SaveAttachment(const QString& folder, CQMAttachmentInfo* attachment) {
  m_lastSaveIncomplete = false;
  // The engine the record came from: asking the provider again reads the window's state, and
  // saves run on a worker.
  CPSTEngineLibrary* engine = m_fetchedFrom;
  if (!engine) return {};
  const QString path = engine->SavePSTAttachment(folder, attachment);
  // The engine hands back what it could read, with a reason when that is not all of it.
  m_lastSaveIncomplete = !path.isEmpty() && !engine->GetPSTErrorMessage().isEmpty();
  return path;
}

void EngineAttachmentSource::ReleaseMessage(CQMMessageInfo* record) {
  CPSTEngineLibrary* engine = m_engine ? m_engine() : nullptr;
  if (engine && record) engine->RelesePSTData(record);
}

QString EngineAttachmentSource::TempFolder() {
  CPSTEngineLibrary* engine = m_engine ? m_engine() : nullptr;
  return engine ? engine->GetPSTTempFolderPath() : QString();
}
