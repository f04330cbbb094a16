#pragma once
// The item-writer slots of a job that copies items into PST files or live stores: up to 50
// writers, each working on one slot. A slot's event is signalled exactly while no writer owns
// it. The job thread takes slots and waits for them in short steps with message dispatch
// (WaitForAllWriters, TakeWriterSlot), so it never blocks.
// A slot's writer is a thread of its own, or, where writing is bound by the processor, one of a
// few threads shared by all slots: the taken slots then queue for them, and no thread is woken
// and put to sleep per item beyond what the work needs.

#include "platform/Controls.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/automation/DispatchDriver.h"
#include "platform/Window.h"

#include <QString>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CJobDialog;
class CMailLibrary;
class CTargetStoreEngine;
class CWriterRunners;
class CEventGate;

struct ST_ITEM_WRITER_SLOT {
  ST_ITEM_WRITER_SLOT();
  ~ST_ITEM_WRITER_SLOT();
  ST_ITEM_WRITER_SLOT(const ST_ITEM_WRITER_SLOT&) = delete;
  ST_ITEM_WRITER_SLOT& operator=(const ST_ITEM_WRITER_SLOT&) = delete;

  DispatchDriver m_MailItem;
  CTargetStoreEngine* m_pTargetEngine = nullptr;
  QString m_strError;
  QString m_strSubject;
  QString m_strLost;  // what could not be recovered of the item (it is written without it)
  WindowHandle m_hJobWindow;
  CJobDialog* m_pJob = nullptr;
  bool m_bWritten = false;
  Event m_FreeEvent;
  int m_pRow = -1;  // the status-grid row of the item's folder; -1 for none
  StaticText* m_pLabel = nullptr;
  bool m_bSkip = false;
  QString m_strItemKey;
  QString m_strMessageId;
  QString m_strTableName;
  std::unique_ptr<WorkerThread> m_pThread;  // the slot's writer, started on first use
  CMailLibrary* m_pMailLibrary = nullptr;

  // Translates the item's addresses through the process-wide e-mail mapping when one is loaded,
  // holding gate. An entry whose translation the item cannot carry keeps its address, and
  // m_strLost tells so: the item's row notes it as written incomplete.
  void TranslateAddresses(CEventGate& gate);

  // Hands body to the slot's writer: the shared threads when the slot has them, else its own
  // thread (started when missing), which stays for the slot's next item.
  void Run(std::function<void()> body);
  CWriterRunners* m_pRunners = nullptr;

 private:
  void WriterLoop();
  std::mutex m_bodyMutex;
  std::condition_variable m_bodyReady;
  std::function<void()> m_body;
  bool m_bQuit = false;
};

class CItemWriterPool {
 public:
  static constexpr int kMaxWriters = 50;
  // Writers of a job without a filter record.
  static constexpr int kDefaultWriters = 10;
  static constexpr int kWaitStepMs = 200;

  // 0 counts as 1, more than 50 as 50.
  static int ClampCount(int count);

  // threads: how many threads run the slots' writers, shared by all slots (at most count);
  // 0 gives each slot a thread of its own.
  explicit CItemWriterPool(int count, int threads = 0);
  // Waits until every active slot is free, then resets them all.
  ~CItemWriterPool();
  CItemWriterPool(const CItemWriterPool&) = delete;
  CItemWriterPool& operator=(const CItemWriterPool&) = delete;

  bool WaitAllFree(int timeoutMs, bool reset);
  ST_ITEM_WRITER_SLOT* TakeFreeSlot(int timeoutMs);
  void ResetSlot(ST_ITEM_WRITER_SLOT* slot);
  // The slot's place in m_Slots, or -1: lets a job keep what it hands each slot beside the pool.
  int IndexOf(const ST_ITEM_WRITER_SLOT* slot) const;
  // Lets go of the slot's mail item. A writer does so as it finishes, so that the item is taken
  // apart on its thread, beside the others, rather than on the job thread that hands out slots.
  static void ReleaseMailItem(ST_ITEM_WRITER_SLOT* slot);

  // The job thread's waits: 200 ms steps with the thread's messages dispatched in between.
  void WaitForAllWriters();
  ST_ITEM_WRITER_SLOT* TakeWriterSlot();

  // Runs body on the slot's writer thread; the slot's event must be cleared (taken).
  // The body's last step must signal the slot's event.
  void StartWriter(ST_ITEM_WRITER_SLOT* slot, std::function<void()> body);

  int m_nActive;
  std::array<std::unique_ptr<ST_ITEM_WRITER_SLOT>, kMaxWriters> m_Slots;

 private:
  std::vector<Event*> m_SlotEvents;  // of the active slots
  std::unique_ptr<CWriterRunners> m_pRunners;  // ends before the slots do
};

// Threads that run queued writer bodies in the order they came.
class CWriterRunners {
 public:
  explicit CWriterRunners(int threads);
  // Runs what is queued, then ends the threads.
  ~CWriterRunners();
  CWriterRunners(const CWriterRunners&) = delete;
  CWriterRunners& operator=(const CWriterRunners&) = delete;

  void Queue(std::function<void()> body);

 private:
  void RunLoop();
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_queue;
  int m_nIdle = 0;
  bool m_bQuit = false;
  std::vector<std::unique_ptr<WorkerThread>> m_threads;
};
