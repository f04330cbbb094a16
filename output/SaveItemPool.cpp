#include "output/SaveItemPool.h"

#include "platform/Window.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <chrono>

namespace {
// The job thread serves its messages at least this often while it waits for a worker.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// Items queued per worker: enough to keep every worker busy while the job thread retires.
constexpr size_t kItemsPerWorker = 16;
}  // namespace

int CSaveItemPool::DefaultWorkers() { return std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers); }

CSaveItemPool::CSaveItemPool(int workers, std::function<bool()> stopRequested)
    : m_stopRequested(std::move(stopRequested)) {
  workers = std::clamp(workers, 1, kMaxWorkers);
  m_nMaxInFlight = kItemsPerWorker * size_t(workers);
  for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { WorkerLoop(); });
}

CSaveItemPool::~CSaveItemPool() {
  {
    std::lock_guard lock(m_mutex);
    m_bClosing = true;
  }
  m_workAvailable.notify_all();
  for (std::thread& worker : m_workers) worker.join();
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
    {
      std::lock_guard lock(m_mutex);
      entry->done = true;
    }
    m_workDone.notify_all();
  }
}

void CSaveItemPool::Submit(ST_POOLED_ITEM item, Work work, const Retire& retire) {
  RetireFinished(retire);
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_inFlight.size() < m_nMaxInFlight) break;
    }
    RetireFront(retire, true);
  }
  auto entry = std::make_shared<Entry>();
  entry->item = std::move(item);
  entry->work = std::move(work);
  {
    std::lock_guard lock(m_mutex);
    m_inFlight.push_back(entry);
    m_queue.push_back(std::move(entry));
  }
  m_workAvailable.notify_one();
}

void CSaveItemPool::SubmitDone(ST_POOLED_ITEM item, const Retire& retire) {
  auto entry = std::make_shared<Entry>();
  entry->item = std::move(item);
  entry->item.m_bRun = true;
  entry->done = true;
  {
    std::lock_guard lock(m_mutex);
    m_inFlight.push_back(std::move(entry));
  }
  RetireFinished(retire);
}

void CSaveItemPool::RetireFinished(const Retire& retire) {
  while (RetireFront(retire, false)) {
  }
}

void CSaveItemPool::Drain(const Retire& retire) {
  while (RetireFront(retire, true)) {
  }
}

bool CSaveItemPool::RetireFront(const Retire& retire, bool wait) {
  std::shared_ptr<Entry> front;
  {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_inFlight.empty()) return false;
      if (m_inFlight.front()->done) break;
      if (!wait) return false;
      if (!m_workDone.wait_for(lock, kWaitStep, [this] { return m_inFlight.front()->done; })) {
        // A worker may be sending to this thread's windows: serve them, then wait on.
        lock.unlock();
        PumpPendingMessages();
        lock.lock();
      }
    }
    front = std::move(m_inFlight.front());
    m_inFlight.pop_front();
  }
  retire(front->item);
  return true;
}
