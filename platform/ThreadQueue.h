#pragma once
// Internal to the platform library: the per-thread queue behind window messages, events and
// calls marshalled to another thread.

#include "platform/WinTypes.h"

#include <QtGlobal>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace platform_detail {

class ThreadQueue;

// A send or a function call waiting to run on its target thread. Lives on the sender's stack;
// done and result are guarded by the sender's queue mutex.
struct PendingCall {
  quint64 window = 0;  // 0 for a function call
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  const std::function<void()>* function = nullptr;
  ThreadQueue* sender = nullptr;
  LRESULT result = 0;
  bool done = false;
  bool ran = false;
};

class ThreadQueue {
 public:
  // The calling thread's queue, created on first use.
  static ThreadQueue* Current();
  static std::shared_ptr<ThreadQueue> CurrentShared();

  // Creates the object that wakes this thread's event loops (call on the owning thread).
  void EnsureWaker();
  // Serves every send waiting in the inbox.
  void ServeInbox();
  // Blocks until call.done, serving the inbox meanwhile.
  void WaitForCall(PendingCall& call);
  // Marks the queue dead: drops its windows, answers everything pending with 0.
  void Die();
  // Queues a call for this thread and wakes it; false when the thread has ended.
  // Caller holds no queue lock.
  bool Enqueue(PendingCall& call);

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<PendingCall*> inbox;
  QObject* waker = nullptr;
  bool wakePending = false;
  bool dead = false;
  std::uint64_t signalTick = 0;  // advanced by Event::Set for the events this thread waits on

  static void Complete(PendingCall& call, LRESULT result, bool ran);
  void Serve(PendingCall& call);
};

// The GUI thread's queue, or null before the application object exists.
std::shared_ptr<ThreadQueue> GuiQueue();

// Queues a function call to target's thread and waits (serving sends); false when not run.
bool CallOnQueue(const std::shared_ptr<ThreadQueue>& target, const std::function<void()>& fn);

}  // namespace platform_detail
