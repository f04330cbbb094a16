/*
 * Runs the writers of a job's item slots. A slot's body goes either to the slot's own thread,
 * started on first use and fed one body at a time under the slot's mutex, or to a CWriterRunners
 * queue that a few shared threads serve in order. The job thread finds free slots, and waits for
 * all of them, through WaitForEvents on the active slots' events, in 200 ms steps with
 * PumpPendingMessages between. ResetSlot clears a slot's item fields and lets go of its mail item
 * before setting the slot's event.
 */
#include "jobs/ItemWriterPool.h"

#include "engine/MailLibrary.h"
#include "mailstore/ComCallGuard.h"
#include "mailstore/TargetStoreEngine.h"
#include "util/EventGate.h"

#include <algorithm>

// The event is set at once, so a new slot counts as free.
ST_ITEM_WRITER_SLOT::ST_ITEM_WRITER_SLOT() : m_FreeEvent(false, false) { m_FreeEvent.Set(); }

ST_ITEM_WRITER_SLOT::~ST_ITEM_WRITER_SLOT() {
  {
    std::lock_guard lock(m_bodyMutex);
    // m_bQuit is set under the mutex so that the waiting WriterLoop sees it when notified; Join
    // then waits for the loop to end.
    m_bQuit = true;
  }
  m_bodyReady.notify_one();
  if (m_pThread) m_pThread->Join();
  // The dispatch is released only after the writer thread has ended, so no body is still using it.
  ComCallGuard([this] { m_MailItem.ReleaseDispatch(); });
}

void ST_ITEM_WRITER_SLOT::TranslateAddresses(CEventGate& gate) {
  CTargetStoreEngine& mapping = GlobalTargetStoreEngine();
  // Nothing is done without an item or a loaded mapping; the gate is held only around the
  // translation.
  if (!m_MailItem || !mapping.HasEmailMapping()) return;
  CEventGateHold hold(gate);
  QStringList notApplied;
  mapping.TranslateItemAddresses(m_MailItem, &notApplied);
  if (!notApplied.isEmpty())
    m_strLost += (m_strLost.isEmpty() ? QString() : QStringLiteral("\n")) + notApplied.join(QLatin1Char('\n'));
}

void ST_ITEM_WRITER_SLOT::Run(std::function<void()> body) {
  // With shared runners, the slot's own thread is never started.
  if (m_pRunners) {
    m_pRunners->Queue(std::move(body));
    return;
  }
  {
    std::lock_guard lock(m_bodyMutex);
    m_body = std::move(body);
  }
  // The thread is started after the body is stored, so its first wait already finds the body.
  if (!m_pThread) m_pThread = std::make_unique<WorkerThread>([this] { WriterLoop(); });
  m_bodyReady.notify_one();
}

void ST_ITEM_WRITER_SLOT::WriterLoop() {
  for (;;) {
    std::function<void()> body;
    {
      std::unique_lock lock(m_bodyMutex);
      m_bodyReady.wait(lock, [this] { return m_body || m_bQuit; });
      // The loop ends only when no body is waiting, so a body stored before m_bQuit was set still
      // runs.
      if (!m_body) return;
      body.swap(m_body);
    }
    // The body runs outside the lock, so Run can store the next body meanwhile.
    body();
  }
}

// Examples: -3 and 0 give 1, 75 gives 50, 12 stays 12.
int CItemWriterPool::ClampCount(int count) { return count <= 0 ? 1 : (count > kMaxWriters ? kMaxWriters : count); }

CWriterRunners::CWriterRunners(int threads) {
  for (int i = 0; i < threads; ++i) m_threads.push_back(std::make_unique<WorkerThread>([this] { RunLoop(); }));
}

CWriterRunners::~CWriterRunners() {
  {
    std::lock_guard lock(m_mutex);
    m_bQuit = true;
  }
  m_ready.notify_all();
  for (auto& thread : m_threads) thread->Join();
}

void CWriterRunners::Queue(std::function<void()> body) {
  bool wake;
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(body));
    // A busy thread takes the body when it is done with its own: none is woken for it.
    wake = m_nIdle > 0;
  }
  if (wake) m_ready.notify_one();
}

void CWriterRunners::RunLoop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_queue.empty()) {
      // Threads quit only on an empty queue, so everything queued before destruction still runs.
      if (m_bQuit) return;
      // m_nIdle counts the waiting threads, which lets Queue skip the notify when none is waiting.
      ++m_nIdle;
      m_ready.wait(lock, [this] { return !m_queue.empty() || m_bQuit; });
      --m_nIdle;
      continue;
    }
    std::function<void()> body = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    body();
    body = nullptr;  // what the body holds goes on this thread, before the next one
    lock.lock();
  }
}

CItemWriterPool::CItemWriterPool(int count, int threads) : m_nActive(ClampCount(count)) {
  // There are never more runner threads than active slots: count 10 with threads 4 gives 4; count
  // 2 with threads 4 gives 2.
  if (threads > 0) m_pRunners = std::make_unique<CWriterRunners>(std::min(threads, m_nActive));
  // All 50 slots are made, active or not, and each gets the runners pointer, which is null when
  // threads is 0.
  for (auto& slot : m_Slots) {
    slot = std::make_unique<ST_ITEM_WRITER_SLOT>();
    slot->m_pRunners = m_pRunners.get();
  }
  for (int i = 0; i < m_nActive; ++i) m_SlotEvents.push_back(&m_Slots[i]->m_FreeEvent);
}

CItemWriterPool::~CItemWriterPool() {
  WaitForEvents(m_SlotEvents, true, -1);
  for (int i = 0; i < m_nActive; ++i) ResetSlot(m_Slots[i].get());
}

bool CItemWriterPool::WaitAllFree(int timeoutMs, bool reset) {
  // On timeout no slot is touched. Without reset, each active slot's event is set again.
  if (WaitForEvents(m_SlotEvents, true, timeoutMs) == WAIT_TIMEOUT_INDEX) return false;
  for (int i = 0; i < m_nActive; ++i) {
    if (reset)
      ResetSlot(m_Slots[i].get());
    else
      m_Slots[i]->m_FreeEvent.Set();
  }
  return true;
}

ST_ITEM_WRITER_SLOT* CItemWriterPool::TakeFreeSlot(int timeoutMs) {
  const int index = WaitForEvents(m_SlotEvents, false, timeoutMs);
  // A timeout, or an index outside the active slots, gives nullptr.
  if (index < 0 || index >= m_nActive) return nullptr;
  ST_ITEM_WRITER_SLOT* slot = m_Slots[index].get();
  ResetSlot(slot);
  return slot;
}

int CItemWriterPool::IndexOf(const ST_ITEM_WRITER_SLOT* slot) const {
  // Searches all 50 slots, not only the active ones.
  for (int i = 0; i < kMaxWriters; ++i)
    if (m_Slots[i].get() == slot) return i;
  return -1;
}

void CItemWriterPool::ResetSlot(ST_ITEM_WRITER_SLOT* slot) {
  if (!slot) return;
  // The writer signals its event as its last step and touches the slot no more after it.
  slot->m_strError.clear();
  slot->m_strSubject.clear();
  slot->m_strLost.clear();
  slot->m_strItemKey.clear();
  slot->m_strMessageId.clear();
  slot->m_bWritten = false;
  slot->m_bSkip = false;
  slot->m_pRow = -1;
  ReleaseMailItem(slot);
  slot->m_pTargetEngine = nullptr;
  slot->m_strTableName.clear();
  slot->m_pMailLibrary = nullptr;
  slot->m_FreeEvent.Set();
}

void CItemWriterPool::ReleaseMailItem(ST_ITEM_WRITER_SLOT* slot) {
  // The library's redemption pointer is released only when the slot has both an item and a
  // library; the dispatch is released in every case.
  if (slot->m_MailItem && slot->m_pMailLibrary) {
    CMailLibrary* library = slot->m_pMailLibrary;
    ComCallGuard([&] { library->ReleaseRedemptionPointer(&slot->m_MailItem); });
  }
  ComCallGuard([&] { slot->m_MailItem.ReleaseDispatch(); });
}

void CItemWriterPool::WaitForAllWriters() {
  while (!WaitAllFree(kWaitStepMs, true)) PumpPendingMessages();
}

ST_ITEM_WRITER_SLOT* CItemWriterPool::TakeWriterSlot() {
  for (;;) {
    if (ST_ITEM_WRITER_SLOT* slot = TakeFreeSlot(kWaitStepMs)) return slot;
    PumpPendingMessages();
  }
}

void CItemWriterPool::StartWriter(ST_ITEM_WRITER_SLOT* slot, std::function<void()> body) { slot->Run(std::move(body)); }
