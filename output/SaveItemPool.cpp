#include "output/SaveItemPool.h"

#include "platform/Window.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace {
// The job thread serves its messages at least this often while it waits for the pool.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// Items in flight per worker: enough that one slow item at the front does not idle the others.
constexpr size_t kItemsPerWorker = 16;
}  // namespace

int CSaveItemPool::DefaultWorkers() { return std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers); }

CSaveItemPool::CSaveItemPool(int workers, std::function<bool()> stopRequested, Retire retire)
    : m_stopRequested(std::move(stopRequested)), m_retire(std::move(retire)) {
  workers = std::clamp(workers, 1, kMaxWorkers);
  m_nMaxInFlight = kItemsPerWorker * size_t(workers);
  for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
  m_retirer = std::thread([this] { RetireLoop(); });
}

CSaveItemPool::~CSaveItemPool() {
  {
    std::lock_guard lock(m_mutex);
    m_bClosing = true;
  }
  m_workAvailable.notify_all();
  m_frontDone.notify_all();
  for (std::thread& worker : m_workers) worker.join();
  m_retirer.join();
  for (const auto& entry : m_inFlight)
    if (!entry->item.m_strTemp.isEmpty()) QFile::remove(entry->item.m_strTemp);
}

void CSaveItemPool::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Entry> entry;
    bool closing = false;
    {
      std::unique_lock lock(m_mutex);
      m_workAvailable.wait(lock, [this] { return m_bClosing || !m_queue.empty(); });
      if (m_queue.empty()) return;  // closing
      entry = std::move(m_queue.front());
      m_queue.pop_front();
      closing = m_bClosing;
    }
    // Once the job stops, the items not yet started are handed back unrun.
    const bool run = !closing && !(m_stopRequested && m_stopRequested());
    entry->item.m_bRun = run;
    if (run) entry->work(entry->item);
    bool front;
    {
      std::lock_guard lock(m_mutex);
      entry->done = true;
      front = !m_inFlight.empty() && m_inFlight.front() == entry;
    }
    if (front) m_frontDone.notify_one();
  }
}

void CSaveItemPool::RetireLoop() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_frontDone.wait(lock, [this] { return m_bClosing || (!m_inFlight.empty() && m_inFlight.front()->done); });
    if (m_bClosing) return;
    // The entry stays at the front while it is retired: Drain returns only once it is gone.
    const std::shared_ptr<Entry> front = m_inFlight.front();
    lock.unlock();
    m_retire(front->item);
    lock.lock();
    m_inFlight.pop_front();
    m_retired.notify_all();
  }
}

void CSaveItemPool::WaitServing(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
  while (!ready()) {
    if (!m_retired.wait_for(lock, kWaitStep, ready)) {
      // The retiring thread or a worker may be sending to this thread's windows: serve them.
      lock.unlock();
      PumpPendingMessages();
      lock.lock();
    }
  }
}

void CSaveItemPool::Push(std::shared_ptr<Entry> entry, bool queue) {
  bool front;
  {
    std::unique_lock lock(m_mutex);
    WaitServing(lock, [this] { return m_inFlight.size() < m_nMaxInFlight; });
    m_inFlight.push_back(entry);
    front = m_inFlight.size() == 1 && entry->done;
    if (queue) m_queue.push_back(std::move(entry));
  }
  if (queue) m_workAvailable.notify_one();
  if (front) m_frontDone.notify_one();
}

void CSaveItemPool::Submit(ST_POOLED_ITEM item, Work work) {
  auto entry = std::make_shared<Entry>();
  entry->item = std::move(item);
  entry->work = std::move(work);
  Push(std::move(entry), true);
}

void CSaveItemPool::SubmitDone(ST_POOLED_ITEM item) {
  auto entry = std::make_shared<Entry>();
  entry->item = std::move(item);
  entry->item.m_bRun = true;
  entry->done = true;
  Push(std::move(entry), false);
}

void CSaveItemPool::Drain() {
  std::unique_lock lock(m_mutex);
  WaitServing(lock, [this] { return m_inFlight.empty(); });
}
