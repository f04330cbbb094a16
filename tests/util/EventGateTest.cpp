#include "util/EventGate.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Long enough for a wrongly admitted thread to get through; used only where passing is the fault.
constexpr int kMustStayBlockedMs = 100;
constexpr int kMustPassMs = 10000;

TEST(EventGate, ExcludesConcurrentHolders) {
  CEventGate gate;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  long long unguarded = 0;  // only ever touched while the gate is held
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CEventGateHold hold(gate);
        const int now = ++inside;
        int seen = mostInside.load();
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
        ++unguarded;
        --inside;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_EQ(unguarded, static_cast<long long>(kThreads) * kRounds);
}

TEST(EventGate, StartsFreeAndBlocksASecondWaiterUntilReleased) {
  CEventGate gate;
  gate.Wait();  // a new gate lets the first waiter through at once
  gate.ResetEvent();
  Event passed(true);
  std::thread second([&] {
    gate.Wait();
    passed.Set();
    gate.SetEvent();
  });
  EXPECT_FALSE(passed.Wait(kMustStayBlockedMs));
  gate.SetEvent();
  EXPECT_TRUE(passed.Wait(kMustPassMs));
  second.join();
}

TEST(EventGate, HoldReleasesOnEveryExit) {
  CEventGate gate;
  auto failingWork = [&] {
    CEventGateHold hold(gate);
    throw std::runtime_error("write failed");
  };
  EXPECT_THROW(failingWork(), std::runtime_error);
  auto earlyReturn = [&](bool leave) {
    CEventGateHold hold(gate);
    if (leave) return 1;
    return 2;
  };
  EXPECT_EQ(earlyReturn(true), 1);
  // Free again: another thread takes it without waiting.
  bool free = false;
  std::thread probe([&] { free = gate.TryWait(0); });
  probe.join();
  EXPECT_TRUE(free);
  gate.SetEvent();
}

TEST(EventGate, DestructionWaitsForTheHolder) {
  auto gate = std::make_unique<CEventGate>();
  Event held(true), release(true), destroyed(true);
  std::thread writer([&] {
    CEventGateHold hold(*gate);
    held.Set();
    release.Wait();
  });
  ASSERT_TRUE(held.Wait(kMustPassMs));
  std::thread owner([&] {
    gate.reset();
    destroyed.Set();
  });
  EXPECT_FALSE(destroyed.Wait(kMustStayBlockedMs));
  release.Set();
  EXPECT_TRUE(destroyed.Wait(kMustPassMs));
  writer.join();
  owner.join();
}

}  // namespace
