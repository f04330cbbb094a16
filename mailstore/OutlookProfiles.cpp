#include "mailstore/TargetStoreEngine.h"

#include "mailstore/ComCallGuard.h"

bool CTargetStoreEngine::CreateProfile(QString&, QString&) { return false; }

bool CTargetStoreEngine::CreatePstProfile(QString& name, QString, QString, int, QString&) {
  name.clear();
  return false;
}

void CTargetStoreEngine::DeleteProfileByName(QString) {}

bool CTargetStoreEngine::RemoveProfileByName(QString) { return false; }
