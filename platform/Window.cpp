/*
 * Builds window messages on top of Qt. Each thread gets a ThreadQueue whose inbox holds
 * synchronous sends and function calls, plus a QueueWaker that wakes the thread's Qt loop. A
 * global registry maps window ids to their MessageTarget and owning queue. Posts travel as Qt
 * events to the owner's waker, while sends are PendingCalls the sender waits on, serving its own
 * inbox meanwhile, so two threads sending to each other keep making progress. A queue dies when
 * its thread finishes, when its thread-local holder goes, or at shutdown for the GUI queue, and
 * each call left in its inbox is then answered with 0.
 */
#include "platform/Window.h"

#include "platform/ThreadQueue.h"
#include "platform/Tsan.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <unordered_map>
#include <vector>

namespace platform_detail {
namespace {

// Two private event types: one asks the waker to drain the inbox, the other carries a posted
// message.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct RegistryEntry {
  MessageTarget* target = nullptr;
  std::shared_ptr<ThreadQueue> queue;
};

// Never destroyed: threads may outlive static destructors. Lock order: registry, then one
// queue; never two queue locks at once.
struct Registry {
  std::mutex mutex;
  // Ids come from lastId and are never handed out twice, so a stale handle finds no entry rather
  // than a newer window.
  std::unordered_map<quint64, RegistryEntry> windows;
  quint64 lastId = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

class PostedMessageEvent : public QEvent {
 public:
  PostedMessageEvent(quint64 window, UINT msg, WPARAM wParam, LPARAM lParam)
      : QEvent(kPostedMessageEvent), window(window), msg(msg), wParam(wParam), lParam(lParam) {}
  // Qt may delete an undelivered event on another thread than the one that made it.
  ~PostedMessageEvent() override { TsanAcquire(this); }
  quint64 window;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Returns the target only when the window belongs to the given queue, so a window re-registered on
// another thread is never called from the old one.
MessageTarget* FindOwnTarget(quint64 window, ThreadQueue* own) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.windows.find(window);
  if (it == registry.windows.end() || it->second.queue.get() != own) return nullptr;
  return it->second.target;
}

// Lives on the queue's thread and wakes whatever loop that thread is in.
class QueueWaker : public QObject {
 public:
  explicit QueueWaker(ThreadQueue* queue) : m_queue(queue) {}

  bool event(QEvent* e) override {
    TsanAcquire(e);
    if (e->type() == kWakeEvent) {
      {
        std::lock_guard lock(m_queue->mutex);
        // Cleared before serving, so an Enqueue during serving posts a fresh wake event instead of
        // counting on this one.
        m_queue->wakePending = false;
      }
      m_queue->ServeInbox();
      return true;
    }
    if (e->type() == kPostedMessageEvent) {
      auto* posted = static_cast<PostedMessageEvent*>(e);
      // A posted message for a window that was unregistered or moved to another thread is dropped.
      if (MessageTarget* target = FindOwnTarget(posted->window, m_queue))
        target->OnMessage(posted->msg, posted->wParam, posted->lParam);
      return true;
    }
    return QObject::event(e);
  }

 private:
  ThreadQueue* m_queue;
};

// Marks the thread's queue dead when the thread ends.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) queue->Die();
  }
};

// Destroyed when its thread ends, which marks that thread's queue dead.
thread_local QueueHolder t_holder;

std::mutex g_guiMutex;
std::shared_ptr<ThreadQueue> g_guiQueue;

// Run as a Qt post routine when the application object goes. The GUI queue is taken out under
// g_guiMutex and killed after that lock is released.
void ForgetGuiQueue() {
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard lock(g_guiMutex);
    queue.swap(g_guiQueue);
  }
  if (queue) queue->Die();
}

// Run by Qt when the application object is constructed. A queue that is already dead is not
// published as the GUI queue.
void InitGuiQueue() {
  auto queue = ThreadQueue::CurrentShared();
  {
    std::lock_guard lock(queue->mutex);
    if (queue->dead) return;
  }
  queue->EnsureWaker();
  {
    std::lock_guard lock(g_guiMutex);
    g_guiQueue = queue;
  }
  qAddPostRoutine(ForgetGuiQueue);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InitGuiQueue)

std::shared_ptr<ThreadQueue> ThreadQueue::CurrentShared() {
  // Created lazily for each thread. The holder keeps the queue until thread exit, and registry
  // entries or callers can hold it longer through their shared pointers.
  if (!t_holder.queue) t_holder.queue = std::make_shared<ThreadQueue>();
  return t_holder.queue;
}

ThreadQueue* ThreadQueue::Current() { return CurrentShared().get(); }

std::shared_ptr<ThreadQueue> GuiQueue() {
  std::lock_guard lock(g_guiMutex);
  return g_guiQueue;
}

void ThreadQueue::EnsureWaker() {
  if (waker) return;
  if (QCoreApplication::instance()) {
    // Gives a thread that Qt did not start an event dispatcher, so posted events reach it.
    QEventLoop ensureDispatcher;
  }
  auto* created = new QueueWaker(this);
  // A QThread ends its windows as soon as it finishes, before QThread::wait() returns; other
  // threads when their thread-local storage goes. The connection goes with the waker.
  if (QThread* thread = QThread::currentThread())
    QObject::connect(thread, &QThread::finished, created, [this] { Die(); }, Qt::DirectConnection);
  // waker is published under the mutex because Enqueue and PostMessage read it from other threads.
  std::lock_guard lock(mutex);
  waker = created;
}

void ThreadQueue::Complete(PendingCall& call, LRESULT result, bool ran) {
  ThreadQueue* sender = call.sender;
  // Written under the sender's mutex, the lock WaitForCall holds while it checks done.
  std::lock_guard lock(sender->mutex);
  call.result = result;
  call.ran = ran;
  call.done = true;
  // The sender may return (and destroy call) as soon as the lock is released.
  sender->cv.notify_all();
}

void ThreadQueue::Serve(PendingCall& call) {
  // A function call always counts as run. A send counts as run only when its window still belongs
  // to this queue.
  if (call.function) {
    (*call.function)();
    Complete(call, 0, true);
    return;
  }
  LRESULT result = 0;
  bool ran = false;
  if (MessageTarget* target = FindOwnTarget(call.window, this)) {
    result = target->OnMessage(call.msg, call.wParam, call.lParam);
    ran = true;
  }
  Complete(call, result, ran);
}

void ThreadQueue::ServeInbox() {
  std::unique_lock lock(mutex);
  while (!inbox.empty()) {
    PendingCall* call = inbox.front();
    inbox.pop_front();
    // The lock is dropped while serving, so the handler can send, post or enqueue to this same
    // queue without blocking on its mutex.
    lock.unlock();
    Serve(*call);
    lock.lock();
  }
}

void ThreadQueue::WaitForCall(PendingCall& call) {
  std::unique_lock lock(mutex);
  // Other calls to this thread are served in arrival order while waiting. done is checked again
  // after each one, since the answer may have arrived meanwhile.
  while (!call.done) {
    if (!inbox.empty()) {
      PendingCall* other = inbox.front();
      inbox.pop_front();
      lock.unlock();
      Serve(*other);
      lock.lock();
      continue;
    }
    // Woken by Complete from the target thread or by Enqueue adding another call.
    cv.wait(lock);
  }
}

bool ThreadQueue::Enqueue(PendingCall& call) {
  std::lock_guard lock(mutex);
  if (dead) return false;
  inbox.push_back(&call);
  // At most one wake event is outstanding at a time. Its high priority lets sends run ahead of
  // posted messages already waiting in Qt's queue.
  if (waker && !wakePending) {
    wakePending = true;
    auto* wake = new QEvent(kWakeEvent);
    TsanRelease(wake);
    QCoreApplication::postEvent(waker, wake, Qt::HighEventPriority);
  }
  // Also wakes a thread blocked in WaitForCall or ServingSleep, which waits on cv rather than in a
  // Qt loop.
  cv.notify_all();
  return true;
}

void ThreadQueue::Die() {
  // Entries, calls and the waker are collected under the locks and handled afterwards. Lock order
  // is the registry first, then this queue, as the registry requires.
  std::vector<RegistryEntry> released;
  std::deque<PendingCall*> pending;
  QObject* oldWaker = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard registryLock(registry.mutex);
    for (auto it = registry.windows.begin(); it != registry.windows.end();) {
      if (it->second.queue.get() == this) {
        released.push_back(std::move(it->second));
        it = registry.windows.erase(it);
      } else {
        ++it;
      }
    }
    std::lock_guard lock(mutex);
    dead = true;
    pending.swap(inbox);
    oldWaker = waker;
    waker = nullptr;
  }
  // Each waiting sender gets 0 with ran false, so SendMessage returns 0 and CallOnQueue returns
  // false.
  for (PendingCall* call : pending) Complete(*call, 0, false);
  released.clear();
  // The waker is deleted here only when Die runs on the waker's own thread.
  if (oldWaker && oldWaker->thread() == QThread::currentThread()) delete oldWaker;
}

bool CallOnQueue(const std::shared_ptr<ThreadQueue>& target, const std::function<void()>& fn) {
  if (!target) return false;
  ThreadQueue* own = ThreadQueue::Current();
  // A call to the caller's own queue runs directly, without queuing.
  if (target.get() == own) {
    fn();
    return true;
  }
  // call lives on this stack. The target touches it only up to Complete, and WaitForCall does not
  // return before then.
  PendingCall call;
  call.function = &fn;
  call.sender = own;
  if (!target->Enqueue(call)) return false;
  own->WaitForCall(call);
  return call.ran;
}

}  // namespace platform_detail

using namespace platform_detail;

MessageTarget::~MessageTarget() { UnregisterWindow(); }

WindowHandle MessageTarget::RegisterWindow() {
  auto queue = ThreadQueue::CurrentShared();
  queue->EnsureWaker();
  Registry& registry = TheRegistry();
  // Registering again on the same thread keeps the handle. On another thread the old entry is
  // dropped and a new id is issued.
  if (m_handle) {
    {
      std::lock_guard lock(registry.mutex);
      auto it = registry.windows.find(m_handle.id());
      if (it != registry.windows.end() && it->second.queue == queue) return m_handle;
    }
    UnregisterWindow();  // answers the sends still waiting at a previous owner thread
  }
  std::lock_guard lock(registry.mutex);
  // lastId is incremented first, so ids start at 1 and none equals the 0 that marks a function
  // call in PendingCall.
  m_handle = WindowHandle(++registry.lastId);
  registry.windows[m_handle.id()] = RegistryEntry{this, queue};
  return m_handle;
}

void MessageTarget::UnregisterWindow() {
  if (!m_handle) return;
  RegistryEntry entry;
  std::vector<PendingCall*> answered;
  {
    Registry& registry = TheRegistry();
    std::lock_guard registryLock(registry.mutex);
    auto it = registry.windows.find(m_handle.id());
    if (it == registry.windows.end()) return;
    // Moved out so the entry's queue pointer is released only after both locks are dropped.
    entry = std::move(it->second);
    registry.windows.erase(it);
    std::lock_guard lock(entry.queue->mutex);
    auto& inbox = entry.queue->inbox;
    for (auto call = inbox.begin(); call != inbox.end();) {
      // Sends to this window still waiting in the owner's inbox are taken out and answered with 0
      // after the locks are released.
      if ((*call)->window == m_handle.id()) {
        answered.push_back(*call);
        call = inbox.erase(call);
      } else {
        ++call;
      }
    }
  }
  for (PendingCall* call : answered) ThreadQueue::Complete(*call, 0, false);
}

bool PostMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam) {
  Registry& registry = TheRegistry();
  std::lock_guard registryLock(registry.mutex);
  auto it = registry.windows.find(window.id());
  if (it == registry.windows.end()) return false;
  ThreadQueue& queue = *it->second.queue;
  std::lock_guard lock(queue.mutex);
  // A post fails for a dead queue or for one that never created a waker.
  if (queue.dead || !queue.waker) return false;
  auto* event = new PostedMessageEvent(window.id(), msg, wParam, lParam);
  TsanRelease(event);
  // With both locks held, Die cannot clear waker between the check above and this postEvent.
  QCoreApplication::postEvent(queue.waker, event, Qt::NormalEventPriority);
  return true;
}

LRESULT SendMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam) {
  ThreadQueue* own = ThreadQueue::Current();
  std::shared_ptr<ThreadQueue> target;
  MessageTarget* direct = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(window.id());
    if (it == registry.windows.end()) return 0;
    target = it->second.queue;
    // A send to a window of the calling thread calls OnMessage directly, outside the registry
    // lock.
    if (target.get() == own) direct = it->second.target;
  }
  if (direct) return direct->OnMessage(msg, wParam, lParam);
  PendingCall call;
  call.window = window.id();
  call.msg = msg;
  call.wParam = wParam;
  call.lParam = lParam;
  call.sender = own;
  // Returns 0 for a dead target. call.result also stays 0 when the window goes away before it is
  // served.
  if (!target->Enqueue(call)) return 0;
  own->WaitForCall(call);
  return call.result;
}

bool IsWindow(WindowHandle window) {
  if (!window) return false;
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.windows.count(window.id()) != 0;
}

bool HasPendingSends() {
  ThreadQueue* own = ThreadQueue::Current();
  std::lock_guard lock(own->mutex);
  return !own->inbox.empty();
}

void ServePendingSends() { ThreadQueue::Current()->ServeInbox(); }

// The inbox is drained on both sides of processEvents, so sends queued while events run are
// answered before returning.
void PumpPendingMessages() {
  ThreadQueue* own = ThreadQueue::Current();
  own->ServeInbox();
  // Only processEvents: a nested exec() would swallow a quit meant for the loop outside.
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  own->ServeInbox();
}

void ServingSleep(int ms) {
  ThreadQueue* own = ThreadQueue::Current();
  // A negative ms counts as 0, which still serves the sends already waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(ms, 0));
  std::unique_lock lock(own->mutex);
  for (;;) {
    if (!own->inbox.empty()) {
      PendingCall* call = own->inbox.front();
      own->inbox.pop_front();
      lock.unlock();
      own->Serve(*call);
      lock.lock();
      continue;
    }
    // The loop ends only at the deadline with an empty inbox, so a send that arrives just before
    // the deadline is still served first.
    if (own->cv.wait_until(lock, deadline) == std::cv_status::timeout && own->inbox.empty()) break;
  }
}

bool RunOnWindowThread(WindowHandle window, const std::function<void()>& fn) {
  std::shared_ptr<ThreadQueue> target;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.windows.find(window.id());
    if (it == registry.windows.end()) return false;
    target = it->second.queue;
  }
  // The registry lock is released before the call, so fn may itself look up windows.
  return CallOnQueue(target, fn);
}
