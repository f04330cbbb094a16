#include "mailstore/PstTargetSession.h"

#include "mailstore/ComCallGuard.h"

bool CTargetStoreEngine::CreatePstFile(QString, QString, QString, QString&) { return false; }

CPstTargetSession::CPstTargetSession() = default;

CPstTargetSession::~CPstTargetSession() { CloseAll(); }

bool CPstTargetSession::OpenSession(QString&, HWND) { return false; }

bool CPstTargetSession::OpenTargetPst(QString, QString, QString&, QString) { return false; }

bool CPstTargetSession::GetOrCreateTargetFolder(QString, QString, QString&) { return false; }

void CPstTargetSession::DropTargetFolder() {
  CTargetStoreEngine::SafeReleaseDispatch(m_engine.m_targetItems);
  CTargetStoreEngine::SafeReleaseDispatch(m_engine.m_targetFolder);
}

void CPstTargetSession::ClosePst() {}

void CPstTargetSession::CloseAll() {}

bool CPstTargetSession::IsLoggedOn() { return false; }

void CPstTargetSession::OpenTargetRoot(QString&) {}

void CPstTargetSession::ApplySessionOptions(HWND) {}

void CPstTargetSession::RemoveSessionStores() {}

void CPstTargetSession::DeleteTempFiles() {}
