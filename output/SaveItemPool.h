#pragma once
// A few worker threads that run the save jobs' per-item work (fetch, build, write under a hidden
// name) while the job thread goes on reading rows. Results come back to the job thread in the
// order the items were submitted, so that naming, the grid, the report and the counters follow
// the rows exactly as when every item was saved on the job thread.

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct ST_POOLED_ITEM {
  bool m_bRun = false;      // false: never started (the job stopped first); nothing to count
  bool m_bWritten = false;  // the item's file is whole at m_strTemp
  QString m_strFolder;
  QString m_strTemp;
  QString m_strError;
  QString m_strName;        // the name the job asks for (the item's subject)
  int m_nColumn = -1;       // a result decided on the job thread: the column to count (filtered)
};

class CSaveItemPool {
 public:
  using Work = std::function<void(ST_POOLED_ITEM&)>;
  using Retire = std::function<void(ST_POOLED_ITEM&)>;

  // The threads a job uses: the machine's cores, at most kMaxWorkers, at least one.
  static int DefaultWorkers();
  static constexpr int kMaxWorkers = 8;

  // stopRequested is asked (from the workers) before each item starts; once it answers true the
  // items not yet started are handed back unrun.
  CSaveItemPool(int workers, std::function<bool()> stopRequested);
  // Hands back nothing: items not yet retired are dropped and their hidden files removed.
  ~CSaveItemPool();
  CSaveItemPool(const CSaveItemPool&) = delete;
  CSaveItemPool& operator=(const CSaveItemPool&) = delete;

  // Queues work for an item; waits first (serving the calling thread's messages) while too many
  // items are in flight, retiring the finished ones in order.
  void Submit(ST_POOLED_ITEM item, Work work, const Retire& retire);
  // Queues a result the job thread decided itself; it is retired in its place among the others.
  void SubmitDone(ST_POOLED_ITEM item, const Retire& retire);
  // Retires every item that is finished and not behind an unfinished one.
  void RetireFinished(const Retire& retire);
  // Waits for every submitted item and retires them all in order.
  void Drain(const Retire& retire);

 private:
  struct Entry {
    ST_POOLED_ITEM item;
    Work work;
    bool done = false;
  };

  void WorkerLoop();
  // Retires the front while finished; with wait, waits until the front is finished first.
  bool RetireFront(const Retire& retire, bool wait);

  std::function<bool()> m_stopRequested;
  std::mutex m_mutex;
  std::condition_variable m_workAvailable;
  std::condition_variable m_workDone;
  std::deque<std::shared_ptr<Entry>> m_inFlight;  // in submission order (job thread's view)
  std::deque<std::shared_ptr<Entry>> m_queue;     // not yet taken by a worker
  std::vector<std::thread> m_workers;
  bool m_bClosing = false;
  size_t m_nMaxInFlight;
};
