/*
 * Tests the cross-thread message layer. SendMessage blocks until the owner thread answers, and a
 * thread blocked in its own send, in Join or in ServingSleep serves sends addressed to its
 * windows. That serving is what lets send chains and mutual sends finish. PostMessage queues until
 * the owner thread pumps. Dead handles are refused: a post returns false and a send returns 0,
 * whether the handle is null, never issued, unregistered, or belongs to an ended thread. The later
 * tests cover MessageWindow's modal loop and RunOnWindowThread.
 */
#include "tests/platform/PlatformTestWindows.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr UINT kMsgA = WM_USER + 500;
constexpr UINT kMsgB = WM_USER + 501;
constexpr UINT kMsgC = WM_USER + 502;

// Trace: the worker sends A to job, and job sends A to the GUI. While blocked, the GUI sends B to
// job (20) and C to the worker's window (30), so it returns 150. job adds 1, making 151. Each step
// needs the blocked sender to serve the next send.
TEST(SendMessage, ChainWorkerToJobThreadToGuiServesEveryWaitingThread) {
  const auto guiThread = std::this_thread::get_id();
  std::atomic<quint64> workerWindow{0};
  HWND gui;
  HWND job;
  std::vector<std::thread::id> handledOn(4);

  // The job thread forwards the worker's message to the GUI; the GUI calls back into both
  // blocked senders before it answers.
  WindowThread jobThread([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kMsgA) {
      handledOn[0] = std::this_thread::get_id();
      return SendMessage(gui, kMsgA, 0, 0) + 1;
    }
    // Reached for kMsgB while the same job thread is still waiting in its kMsgA send.
    handledOn[1] = std::this_thread::get_id();
    return 20;
  });
  job = jobThread.Handle();
  FunctionWindow guiWindow([&](UINT, WPARAM, LPARAM) -> LRESULT {
    handledOn[2] = std::this_thread::get_id();
    const LRESULT fromJob = SendMessage(job, kMsgB, 0, 0);
    // The worker publishes its window before sending, so by the time this handler runs the atomic
    // holds it.
    const LRESULT fromWorker = SendMessage(HWND(workerWindow.load()), kMsgC, 0, 0);
    return 100 + fromJob + fromWorker;
  });
  gui = guiWindow.GetSafeHwnd();

  std::thread::id workerId;
  LRESULT result = 0;
  WorkerThread worker([&] {
    workerId = std::this_thread::get_id();
    FunctionWindow own([&](UINT, WPARAM, LPARAM) -> LRESULT {
      handledOn[3] = std::this_thread::get_id();
      return 30;
    });
    workerWindow = own.GetSafeHwnd().id();
    result = SendMessage(job, kMsgA, 0, 0);
  });
  worker.Join();  // serves the GUI's share of the chain

  EXPECT_EQ(result, 100 + 20 + 30 + 1);
  EXPECT_NE(handledOn[0], guiThread);
  EXPECT_EQ(handledOn[1], handledOn[0]);
  EXPECT_EQ(handledOn[2], guiThread);
  EXPECT_EQ(handledOn[3], workerId);
}

// Each thread sends to the other while the other sends to it. Every answer is 2i, so each sum is 2
// × (1 + … + 300) = 300 × 301.
TEST(SendMessage, MutualSendsBetweenTwoThreadsNeverDeadlock) {
  constexpr int kRounds = 300;
  std::atomic<quint64> windows[2] = {0, 0};
  // Manual-reset events make each thread wait until the other has published its window before
  // sending.
  Event ready[2] = {Event(true), Event(true)};
  std::atomic<long> sums[2] = {0, 0};
  auto body = [&](int self) {
    FunctionWindow window([](UINT, WPARAM wParam, LPARAM) -> LRESULT { return LRESULT(wParam) * 2; });
    windows[self] = window.GetSafeHwnd().id();
    ready[self].Set();
    ready[1 - self].Wait();
    for (int i = 1; i <= kRounds; ++i) sums[self] += SendMessage(HWND(windows[1 - self].load()), kMsgA, i, 0);
    // Keep serving until the other side is done with this window.
    while (sums[1 - self].load() < long(kRounds) * (kRounds + 1)) ServingSleep(1);
  };
  WorkerThread a([&] { body(0); });
  WorkerThread b([&] { body(1); });
  a.Join();
  b.Join();
  EXPECT_EQ(sums[0].load(), long(kRounds) * (kRounds + 1));
  EXPECT_EQ(sums[1].load(), long(kRounds) * (kRounds + 1));
}

// The GUI thread polls: it pumps, then sleeps 10 ms while serving. Sends must be answered in both
// phases, each with wParam + 1.
TEST(SendMessage, ManySendsIntoAPollingGuiLoop) {
  constexpr int kSends = 3000;
  int handled = 0;
  FunctionWindow gui([&](UINT, WPARAM wParam, LPARAM) -> LRESULT {
    ++handled;
    return LRESULT(wParam) + 1;
  });
  std::atomic<bool> allAnswered{true};
  std::atomic<bool> done{false};
  WorkerThread worker([&] {
    for (int i = 0; i < kSends; ++i)
      if (SendMessage(gui.GetSafeHwnd(), kMsgA, i, 0) != i + 1) allAnswered = false;
    done = true;
  });
  while (!done) {
    PumpPendingMessages();
    ServingSleep(10);
  }
  worker.Join();
  EXPECT_TRUE(allAnswered);
  EXPECT_EQ(handled, kSends);
}

// The send is on the window's own thread, so it recurses directly: 3→2→1→0 gives 7 + 3 = 10, and
// the handler runs 4 times.
TEST(SendMessage, SameThreadSendIsADirectCall) {
  int depth = 0;
  FunctionWindow window;
  window.SetHandler([&](UINT, WPARAM wParam, LPARAM) -> LRESULT {
    ++depth;
    return wParam == 0 ? 7 : SendMessage(window.GetSafeHwnd(), kMsgA, wParam - 1, 0) + 1;
  });
  EXPECT_EQ(SendMessage(window.GetSafeHwnd(), kMsgA, 3, 0), 10);
  EXPECT_EQ(depth, 4);
}

TEST(PostMessage, ArrivesInOrderOnTheOwnerThread) {
  std::vector<WPARAM> received;
  std::vector<std::thread::id> threads;
  FunctionWindow gui([&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    EXPECT_EQ(msg, kMsgB);
    EXPECT_EQ(lParam, LPARAM(-5));
    received.push_back(wParam);
    threads.push_back(std::this_thread::get_id());
    return 0;
  });
  WorkerThread worker([&] {
    for (WPARAM i = 0; i < 100; ++i) EXPECT_TRUE(PostMessage(gui.GetSafeHwnd(), kMsgB, i, -5));
  });
  worker.Join();
  // Join serves sends but not posts, so nothing may run before this pump.
  EXPECT_TRUE(received.empty()) << "posts wait for the owner thread to pump";
  PumpPendingMessages();
  ASSERT_EQ(received.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

// Each kind of dead handle is tried from this thread and from another thread. Nothing may reach a
// handler even after a pump.
TEST(DeadHandles, PostsAndSendsAreDroppedWithoutACrash) {
  int handled = 0;
  Handler count = [&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; };

  auto unregistered = std::make_unique<FunctionWindow>(count);
  const HWND removed = unregistered->GetSafeHwnd();
  unregistered.reset();

  HWND ofEndedThread;
  std::unique_ptr<FunctionWindow> outlived;  // its thread ends without unregistering it
  WorkerThread([&] {
    outlived = std::make_unique<FunctionWindow>(count);
    ofEndedThread = outlived->GetSafeHwnd();
  }).Join();

  struct Case {
    const char* name;
    HWND handle;
  };
  const Case cases[] = {{"null", HWND()},
                        {"never issued", HWND(quint64(1) << 60)},
                        {"unregistered", removed},
                        {"owner thread ended", ofEndedThread}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsWindow(c.handle));
    EXPECT_FALSE(PostMessage(c.handle, kMsgA, 1, 2));
    EXPECT_EQ(SendMessage(c.handle, kMsgA, 1, 2), 0);
    WorkerThread([&] {
      EXPECT_FALSE(PostMessage(c.handle, kMsgA, 1, 2));
      EXPECT_EQ(SendMessage(c.handle, kMsgA, 1, 2), 0);
    }).Join();
  }
  PumpPendingMessages();
  EXPECT_EQ(handled, 0);
}

// The window's QThread runs one event loop pass and ends, leaving the window object alive here.
// The handle must be dead as soon as wait returns.
TEST(DeadHandles, WindowsOfAFinishedQThreadAreGoneOnceWaitReturns) {
  std::promise<HWND> published;
  std::unique_ptr<FunctionWindow> window;  // outlives its thread, never unregistered there
  QThread* thread = QThread::create([&] {
    window = std::make_unique<FunctionWindow>([](UINT, WPARAM, LPARAM) -> LRESULT { return 5; });
    published.set_value(window->GetSafeHwnd());
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
  });
  thread->start();
  const HWND handle = published.get_future().get();
  while (!thread->wait(QDeadlineTimer(5))) ServePendingSends();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(SendMessage(handle, kMsgA, 0, 0), 0);
  EXPECT_FALSE(PostMessage(handle, kMsgA, 0, 0));
  delete thread;
}

// Posts queued while the window lived must be dropped once it is gone, not delivered at the next
// pump.
TEST(DeadHandles, PostsQueuedBeforeTheWindowWentAreDropped) {
  int handled = 0;
  auto window = std::make_unique<FunctionWindow>([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
  const HWND handle = window->GetSafeHwnd();
  WorkerThread([&] {
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(PostMessage(handle, kMsgA, i, 0));
  }).Join();
  window.reset();
  PumpPendingMessages();
  EXPECT_EQ(handled, 0);
}

// A send waiting in the inbox of a thread that does not serve it is answered with 0 when the
// window goes away, or when the thread ends.
TEST(DeadHandles, WaitingSendsAreAnsweredWhenTheTargetGoes) {
  // The target thread never pumps. Once the send sits in its inbox, the window either goes or the
  // thread simply ends. Either way the blocked sender must get 0 and the handler must never run.
  for (bool threadEnds : {false, true}) {
    SCOPED_TRACE(threadEnds ? "thread ends" : "window unregistered");
    std::atomic<bool> handled{false};
    std::promise<HWND> published;
    std::unique_ptr<FunctionWindow> window;
    WorkerThread target([&] {
      window = std::make_unique<FunctionWindow>([&](UINT, WPARAM, LPARAM) -> LRESULT {
        handled = true;
        return 9;
      });
      published.set_value(window->GetSafeHwnd());
      while (!HasPendingSends()) std::this_thread::yield();
      if (!threadEnds) window.reset();
    });
    const HWND handle = published.get_future().get();
    LRESULT result = -1;
    WorkerThread sender([&] { result = SendMessage(handle, kMsgA, 0, 0); });
    sender.Join();
    target.Join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(handled);
    EXPECT_FALSE(IsWindow(handle));
  }
}

TEST(PumpPendingMessages, EmptyQueueReturnsAtOnce) {
  int handled = 0;
  FunctionWindow window([&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
  PumpPendingMessages();
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(HasPendingSends());
}

// The handler queues a quit for outer and then pumps into it. exec must still return 0; the 10 s
// timer would make it return 1.
TEST(PumpPendingMessages, AQuitMetWhilePumpingStillEndsTheLoopOutside) {
  QEventLoop outer;
  bool pumpedInside = false;
  FunctionWindow window([&](UINT, WPARAM, LPARAM) -> LRESULT {
    QMetaObject::invokeMethod(&outer, &QEventLoop::quit, Qt::QueuedConnection);
    PumpPendingMessages();  // meets the quit
    pumpedInside = true;
    return 0;
  });
  PostMessage(window.GetSafeHwnd(), kMsgA, 0, 0);
  bool timedOut = false;
  QTimer::singleShot(10000, &outer, [&] {
    timedOut = true;
    outer.exit(1);
  });
  EXPECT_EQ(outer.exec(), 0);
  EXPECT_TRUE(pumpedInside);
  EXPECT_FALSE(timedOut);
}

TEST(MessageWindow, EndedFromAnotherThreadReturnsTheResult) {
  WindowThread thread([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  EXPECT_EQ(SendMessage(thread.Handle(), kMsgA, 0, 0), 0);  // the loop is running
  // Stop ends the loop with 41 and returns the loop's result.
  EXPECT_EQ(thread.Stop(41), 41);
}

// EndModalLoop called before RunModalLoop must make the loop return that result straight away.
TEST(MessageWindow, EndBeforeTheLoopRunsReturnsAtOnce) {
  int result = -1;
  WorkerThread([&] {
    FunctionMessageWindow window([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    window.EndModalLoop(IDCANCEL);
    result = window.RunModalLoop();
  }).Join();
  EXPECT_EQ(result, IDCANCEL);
}

// While the modal loop runs it serves the send (5 × 3 = 15). The posted kMsgB then makes the
// handler end the loop with 77.
TEST(MessageWindow, HandlerEndsItsOwnLoopAndServesSendsWhileRunning) {
  int result = -1;
  std::atomic<quint64> handle{0};
  WorkerThread job([&] {
    FunctionMessageWindow* self = nullptr;
    FunctionMessageWindow window([&](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
      // self is set before the handle is published, so no message can arrive while it is still
      // null.
      if (msg == kMsgB) self->EndModalLoop(int(wParam));
      return LRESULT(wParam) * 3;
    });
    self = &window;
    handle = window.GetSafeHwnd().id();
    result = window.RunModalLoop();
  });
  while (!handle) std::this_thread::yield();
  EXPECT_EQ(SendMessage(HWND(handle.load()), kMsgA, 5, 0), 15);
  EXPECT_TRUE(PostMessage(HWND(handle.load()), kMsgB, 77, 0));
  job.Join();
  EXPECT_EQ(result, 77);
}

// After Stop the window is gone, so RunOnWindowThread must refuse and never run the function.
TEST(RunOnWindowThread, RunsOnTheOwnerAndRefusesAGoneWindow) {
  std::thread::id ranOn;
  WindowThread thread([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  EXPECT_TRUE(RunOnWindowThread(thread.Handle(), [&] { ranOn = std::this_thread::get_id(); }));
  EXPECT_NE(ranOn, std::this_thread::get_id());
  const HWND gone = thread.Handle();
  thread.Stop();
  bool ran = false;
  EXPECT_FALSE(RunOnWindowThread(gone, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
