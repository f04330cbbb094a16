#include "jobs/JobThread.h"

#include "engine/records/PstMessages.h"

#include <QHash>
#include <mutex>

namespace {
std::mutex& FactoryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
QHash<int, CThreadExportPSTItem::DialogFactory>& Factories() {
  static auto* factories = new QHash<int, CThreadExportPSTItem::DialogFactory>;
  return *factories;
}
}  // namespace

void CThreadExportPSTItem::RegisterJobType(int type, DialogFactory factory) {
  std::lock_guard guard(FactoryLock());
  Factories().insert(type, std::move(factory));
}

bool CThreadExportPSTItem::IsJobTypeKnown(int type) {
  std::lock_guard guard(FactoryLock());
  return Factories().contains(type);
}

CThreadExportPSTItem::~CThreadExportPSTItem() { m_thread.Join(); }

bool CThreadExportPSTItem::CreateJobDialog(int type) {
  m_nJobType = type;
  std::lock_guard guard(FactoryLock());
  m_factory = Factories().value(type);
  return bool(m_factory);
}

void CThreadExportPSTItem::Start() {
  m_thread.Start([this] { Run(); });
}

void CThreadExportPSTItem::Run() {
  if (!m_factory) {
    // Nothing to run: the page still hears that the job has ended.
    if (m_setup.m_pControl) m_setup.m_pControl->m_bNotStarted = true;
    if (m_setup.m_hStatusPage) PostMessage(m_setup.m_hStatusPage, WM_JOB_FINISHED, 0, 0);
    return;
  }
  std::unique_ptr<CJobDialog> dialog = m_factory(m_setup);
  if (!dialog) {
    if (m_setup.m_pControl) m_setup.m_pControl->m_bNotStarted = true;
    if (m_setup.m_hStatusPage) PostMessage(m_setup.m_hStatusPage, WM_JOB_FINISHED, 0, 0);
    return;
  }
  dialog->DoModal();
  dialog.reset();  // its destructor tells the status page
}
