/*
 * Tests Event, WaitForEvents and WorkerThread joining. An auto-reset event is consumed by the wait
 * that takes it, while a manual-reset one stays set. Wait-any takes only the lowest signalled
 * index. Wait-all takes every signal or none. A thread blocked in Wait still serves sends
 * addressed to its windows.
 */
#include "tests/platform/PlatformTestWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(WaitForEvents, WaitAnyReturnsTheLowestSignalledIndexAndTakesOnlyIt) {
  Event e0, e1, e2, e3;
  std::vector<Event*> events{&e0, &e1, &e2, &e3};
  e3.Set();
  e1.Set();
  // e1 and e3 are set, so this returns 1 and consumes only e1. The next call returns 3, and then
  // nothing is left.
  EXPECT_EQ(WaitForEvents(events, false, 0), 1);
  EXPECT_TRUE(e3.IsSet());
  EXPECT_EQ(WaitForEvents(events, false, 0), 3);
  EXPECT_EQ(WaitForEvents(events, false, 0), WAIT_TIMEOUT_INDEX);
  EXPECT_EQ(WaitForEvents(events, false, 20), WAIT_TIMEOUT_INDEX);
}

TEST(WaitForEvents, WaitAllTakesEverySignalAtOnceOrNone) {
  Event autoA, autoB;
  Event manual(true);
  std::vector<Event*> events{&autoA, &manual, &autoB};
  autoA.Set();
  autoB.Set();
  // manual is not set yet, so the wait-all fails and must leave both auto events untouched.
  EXPECT_EQ(WaitForEvents(events, true, 0), WAIT_TIMEOUT_INDEX);
  EXPECT_TRUE(autoA.IsSet()) << "a failed wait-all takes nothing";
  EXPECT_TRUE(autoB.IsSet());
  manual.Set();
  EXPECT_EQ(WaitForEvents(events, true, 0), 0);
  EXPECT_FALSE(autoA.IsSet());
  EXPECT_FALSE(autoB.IsSet());
  EXPECT_TRUE(manual.IsSet()) << "a manual-reset event stays signalled";
}

TEST(WaitForEvents, WaitAllFromAnotherThreadWakesOnTheLastSignal) {
  Event a, b;
  std::atomic<int> result{-2};
  WorkerThread waiter([&] { result = WaitForEvents({&a, &b}, true, -1); });
  a.Set();
  // With only a set, the waiter must still be blocked after 30 ms.
  EXPECT_FALSE(waiter.JoinFor(30));
  b.Set();
  waiter.Join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_FALSE(b.IsSet());
}

TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
  Event gate;
  std::atomic<int> passed{0};
  WorkerThread first([&] {
    if (gate.Wait(5000)) ++passed;
  });
  WorkerThread second([&] {
    if (gate.Wait(5000)) ++passed;
  });
  gate.Set();
  while (passed.load() < 1) std::this_thread::yield();
  EXPECT_FALSE(gate.IsSet());
  gate.Set();
  first.Join();
  second.Join();
  EXPECT_EQ(passed.load(), 2);
}

// gui belongs to this thread, which sits in done.Wait. The worker's send can only be answered if
// that wait serves it; otherwise the wait runs out after 10 s.
TEST(Event, AWaitingThreadServesSendsAddressedToIt) {
  Event done;
  int handled = 0;
  FunctionWindow gui([&](UINT, WPARAM wParam, LPARAM) -> LRESULT {
    ++handled;
    return LRESULT(wParam);
  });
  LRESULT answer = 0;
  WorkerThread worker([&] {
    answer = SendMessage(gui.GetSafeHwnd(), WM_USER + 1, 12, 0);
    done.Set();
  });
  EXPECT_TRUE(done.Wait(10000));
  EXPECT_EQ(answer, 12);
  EXPECT_EQ(handled, 1);
}

TEST(WorkerThread, JoinForTimesOutWhileRunningAndJoinsOnceEnded) {
  Event release;
  WorkerThread worker([&] { release.Wait(); });
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_FALSE(worker.JoinFor(20));
  release.Set();
  EXPECT_TRUE(worker.JoinFor(10000));
  EXPECT_FALSE(worker.IsStarted());
  EXPECT_FALSE(worker.IsRunning());
}

}  // namespace
