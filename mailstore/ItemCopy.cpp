#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"

bool CTargetStoreEngine::CopyItemToFolder(const QString&, DispatchDriver&, DispatchDriver&, QString&) { return false; }

bool CTargetStoreEngine::CopyItemToTargetFolder(DispatchDriver&, QString&) { return false; }

bool CTargetStoreEngine::SaveItemToTempFile(DispatchDriver&, QString&, int&, bool) { return false; }

void CTargetStoreEngine::DeleteTempFile(const QString&) {}

bool CTargetStoreEngine::IsItemInFolder(DispatchDriver&, const QString&) { return false; }
