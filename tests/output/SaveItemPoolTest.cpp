// The save jobs' worker pool: results come back in submission order whatever order the workers
// finish in, results decided on the job thread keep their place, a stop hands the items not yet
// started back unrun, and hidden files of items never handed back are removed.
#include "output/SaveItemPool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Holds every worker until the test lets the items go, one by one and in an order it chooses.
class Gate {
 public:
  void Wait(int item) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_released.count(item) > 0; });
  }
  void Release(int item) {
    {
      std::lock_guard lock(m_mutex);
      m_released.insert(item);
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::set<int> m_released;
};

}  // namespace

TEST(SaveItemPool, ResultsComeBackInSubmissionOrderWithDecidedOnesInTheirPlace) {
  constexpr int kItems = 12;
  Gate gate;
  std::mutex mutex;
  std::condition_variable finishedChanged;
  int finished = 0;
  QStringList retired;  // written by the pool's retiring thread
  const auto retire = [&](ST_POOLED_ITEM& item) {
    EXPECT_TRUE(item.m_bRun);
    std::lock_guard lock(mutex);
    retired << item.m_strName + QLatin1Char(':') + (item.m_nColumn >= 0 ? QStringLiteral("decided") : item.m_strError);
  };
  {
    CSaveItemPool pool(4, [] { return false; }, retire);
    int worked = 0;
    for (int i = 0; i < kItems; ++i) {
      ST_POOLED_ITEM item;
      item.m_strName = QString::number(i);
      if (i % 5 == 2) {
        item.m_nColumn = 5;
        pool.SubmitDone(std::move(item));
        continue;
      }
      ++worked;
      pool.Submit(std::move(item), [&, i](ST_POOLED_ITEM& work) {
        gate.Wait(i);
        work.m_strError = QStringLiteral("done");
        {
          std::lock_guard lock(mutex);
          ++finished;
        }
        finishedChanged.notify_all();
      });
    }
    // The last items finish first; nothing may come back before the first one.
    for (int i = kItems - 1; i > 0; --i) gate.Release(i);
    {
      std::unique_lock lock(mutex);
      finishedChanged.wait(lock, [&] { return finished == worked - 1; });
      EXPECT_TRUE(retired.isEmpty()) << retired.join(' ').toStdString();
    }
    gate.Release(0);
    pool.Drain();
    std::lock_guard lock(mutex);
    QStringList expected;
    for (int i = 0; i < kItems; ++i) expected << QString::number(i) + (i % 5 == 2 ? ":decided" : ":done");
    EXPECT_EQ(retired, expected);
  }
}

TEST(SaveItemPool, AStopLeavesUnstartedItemsUnrunAndDroppedItemsLeaveNoHiddenFile) {
  QTemporaryDir folder;
  std::atomic<bool> stop{false};
  Gate gate;
  std::mutex mutex;
  std::condition_variable startedChanged;
  int started = 0;
  const auto work = [&](int i) {
    return [&, i](ST_POOLED_ITEM& item) {
      // A whole file under its hidden name, as the item writers leave it.
      item.m_strTemp = folder.filePath(QStringLiteral(".%1.part").arg(i));
      QFile file(item.m_strTemp);
      item.m_bWritten = file.open(QIODevice::WriteOnly) && file.write("x") == 1;
      {
        std::lock_guard lock(mutex);
        ++started;
      }
      startedChanged.notify_all();
      gate.Wait(i);
    };
  };
  const auto waitStarted = [&](int count) {
    std::unique_lock lock(mutex);
    startedChanged.wait(lock, [&] { return started >= count; });
  };

  // Both workers are inside items 0 and 1 when the stop comes: those two finish, the rest never start.
  QList<bool> ran;
  // The job moves a retired item's file into place; here it is removed.
  const auto retire = [&](ST_POOLED_ITEM& item) {
    ran << item.m_bRun;
    if (item.m_bRun) {
      EXPECT_TRUE(QFile::remove(item.m_strTemp));
    }
    item.m_strTemp.clear();
  };
  {
    CSaveItemPool pool(2, [&] { return stop.load(); }, retire);
    for (int i = 0; i < 8; ++i) pool.Submit(ST_POOLED_ITEM(), work(i));
    waitStarted(2);
    stop = true;
    gate.Release(0);
    gate.Release(1);
    pool.Drain();
  }
  EXPECT_EQ(ran, (QList<bool>{true, true, false, false, false, false, false, false}));

  // A pool that goes while it holds written items: whatever it did not hand back, it removes. Item
  // 9 is whole while item 8 before it is still being written when the pool is asked to go.
  stop = false;
  {
    auto pool = std::make_unique<CSaveItemPool>(2, [] { return false; }, retire);
    pool->Submit(ST_POOLED_ITEM(), work(8));
    pool->Submit(ST_POOLED_ITEM(), work(9));
    gate.Release(9);
    waitStarted(4);
    std::thread closing([&] { pool.reset(); });
    gate.Release(8);
    closing.join();
  }
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
