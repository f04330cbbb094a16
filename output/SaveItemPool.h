#pragma once
// A few worker threads that run the save jobs' per-item work (fetch, build, write under a hidden
// name) while the job thread goes on reading rows, and one thread that hands the results back in
// the order the items were submitted, so that naming, the grid, the report and the counters follow
// the rows exactly as when every item was saved on the job thread. Moving a file into place is
// as slow as building it on a large folder: the job thread neither waits for it nor does it.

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
  QString m_strLost;        // what could not be recovered of the item (it is saved without it)
  int m_nColumn = -1;       // a result decided on the job thread: the column to count (filtered)
  bool m_bPassedOver = false;  // counted as filtered: the save type does not hold the item
};

class CSaveItemPool {
 public:
  using Work = std::function<void(ST_POOLED_ITEM&)>;
  using Retire = std::function<void(ST_POOLED_ITEM&)>;

  // The threads a job uses: the machine's cores, at most kMaxWorkers, at least one.
  static int DefaultWorkers();
  static constexpr int kMaxWorkers = 8;

  // stopRequested is asked (from the workers) before each item starts, and may wait there while
  // the job is paused: no item starts during a pause. Once it answers true the items not yet
  // started are handed back unrun. retire gets every item, in submission order, on
  // the pool's retiring thread.
  CSaveItemPool(int workers, std::function<bool()> stopRequested, Retire retire);
  // Hands back nothing more: items not yet retired are dropped and their hidden files removed.
  ~CSaveItemPool();
  CSaveItemPool(const CSaveItemPool&) = delete;
  CSaveItemPool& operator=(const CSaveItemPool&) = delete;

  // Queues work for an item; waits first (serving the calling thread's messages) while too many
  // items are in flight.
  void Submit(ST_POOLED_ITEM item, Work work);
  // Queues a result the job thread decided itself; it is retired in its place among the others.
  void SubmitDone(ST_POOLED_ITEM item);
  // Waits (serving the calling thread's messages) until every submitted item is retired.
  void Drain();

 private:
  struct Entry {
    ST_POOLED_ITEM item;
    Work work;
    bool done = false;
  };

  void WorkerLoop();
  void RetireLoop();
  void Push(std::shared_ptr<Entry> entry, bool queue);
  // Waits, serving the calling thread's messages, until ready() holds (m_mutex is held).
  void WaitServing(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);

  std::function<bool()> m_stopRequested;
  Retire m_retire;
  std::mutex m_mutex;
  std::condition_variable m_workAvailable;
  std::condition_variable m_frontDone;  // the retiring thread waits on it
  std::condition_variable m_retired;    // the job thread waits on it
  std::deque<std::shared_ptr<Entry>> m_inFlight;  // in submission order, not yet retired
  std::deque<std::shared_ptr<Entry>> m_queue;     // not yet taken by a worker
  std::vector<std::thread> m_workers;
  std::thread m_retirer;
  bool m_bClosing = false;
  size_t m_nMaxInFlight;
};
