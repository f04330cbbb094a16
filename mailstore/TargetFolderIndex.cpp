#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"

void CTargetStoreEngine::IndexTargetFolder(HWND) {}

bool CTargetStoreEngine::CheckDuplicate(const QString& messageId, const QString& markerKey, const QString& tableName) {
  EnsureOutlookMajor();
  return m_duplicates.CheckAndRecord(messageId, markerKey, tableName);
}

Variant CTargetStoreEngine::MakeIndexColumns(int) { return Variant(); }

void CTargetStoreEngine::ReleaseTargetItems() {
  SafeReleaseDispatch(m_targetItems);
  LendTargetItems();
}

void CTargetStoreEngine::LendTargetItems() {}

bool CTargetStoreEngine::IsInTargetItems(DispatchDriver&, const QString&, const QString&) { return false; }
