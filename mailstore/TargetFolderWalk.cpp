#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"

void CTargetStoreEngine::SetTargetFolder(const DispatchDriver& folder) {
  SafeReleaseDispatch(m_targetItems);
  SafeReleaseDispatch(m_targetFolder);
  if (folder) m_targetFolder.AttachDispatch(folder.m_lpDispatch, false);
  m_duplicates.Reset();
  m_duplicates.ResetAndReleaseTarget();
  LendTargetItems();
}

void CTargetStoreEngine::SetCreateMissingFolders(BYTE flag) {
  m_bCreateMissingFolders = flag;
  m_strLastError.clear();
}

void CTargetStoreEngine::GetOrCreateFolderPath(QString, QString, QString, DispatchDriver&) {}

bool CTargetStoreEngine::FindChildFolderEntryID(const QString&, DispatchDriver&, QString&) { return false; }

bool CTargetStoreEngine::OpenChildFolder(const QString&, const QString&, DispatchDriver&, DispatchDriver&) {
  return false;
}

bool CTargetStoreEngine::CreateChildFolder(const QString&, DispatchDriver&, DispatchDriver&, const QString&, QString&) {
  return false;
}

QString CTargetStoreEngine::GetCreateFolderClass(const QString&) { return QStringLiteral("IPF.Note"); }

Variant CTargetStoreEngine::BuildHierarchyColumns(int) { return Variant(); }

void CTargetStoreEngine::ParseFolderRow(const Variant&, ST_FOLDER_ROW&) {}

void CTargetStoreEngine::FreeRowsVariant(Variant& rows) { rows.Clear(); }
