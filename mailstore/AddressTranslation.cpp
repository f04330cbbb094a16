#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"

void CTargetStoreEngine::LoadEmailMapping(int translateRecipients, const QStringList& sources,
                                          const QStringList& targets) {
  ClearEmailMapping();
  m_bTranslateRecipients = translateRecipients;
  const qsizetype pairs = qMin(sources.size(), targets.size());
  for (qsizetype i = 0; i < pairs; ++i) {
    m_lstSourceAddresses.append(sources[i]);
    m_lstTargetAddresses.append(targets[i]);
  }
}

void CTargetStoreEngine::ClearEmailMapping() {
  SafeReleaseDispatch(m_addressBook);
  m_bTranslateRecipients = 1;
  m_lstSourceAddresses.clear();
  m_lstTargetAddresses.clear();
}

bool CTargetStoreEngine::HasEmailMapping() const {
  return !m_lstSourceAddresses.isEmpty() && !m_lstTargetAddresses.isEmpty();
}

bool CTargetStoreEngine::TranslateItemAddresses(DispatchDriver&) { return false; }

QString CTargetStoreEngine::LookupMappedAddresses(QString, QString, QString, QString& mappedName, QString& fourthText) {
  mappedName.clear();
  fourthText.clear();
  return QString();
}

void CTargetStoreEngine::WriteSenderFields(DispatchDriver&, QString, QString, BYTE) {}

void CTargetStoreEngine::TranslateRecipient(DispatchDriver&) {}

QString CTargetStoreEngine::AddressTypeOf(const QString&) { return QString(); }
