// Measures window-message round trips: same-thread sends, cross-thread sends into a thread
// blocked in a serving wait, and posts. Not a test; run it by hand after changing the queue.
#include "platform/Event.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/support/BenchmarkUsage.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

namespace {

// The target's handler counts each message and returns its wParam, so a round trip does no other
// work.
class Echo : public MessageTarget {
 public:
  Echo() { RegisterWindow(); }
  LRESULT OnMessage(UINT, WPARAM wParam, LPARAM) override {
    ++handled;
    return LRESULT(wParam);
  }
  long handled = 0;
};

// Average time per message in microseconds. For example, 20000 messages in 40 ms give 40000 /
// 20000 = 2 us each.
double MicrosPer(std::chrono::steady_clock::duration d, int n) {
  return std::chrono::duration<double, std::micro>(d).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: bench_platform_send\n"
      "Times window-message round trips: same-thread sends, cross-thread sends into a thread blocked in\n"
      "a serving wait, and posts.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  QCoreApplication app(argc, argv);
  constexpr int kCount = 20000;
  Echo gui;

  auto start = std::chrono::steady_clock::now();
  // Every send here comes from the thread that created gui.
  for (int i = 0; i < kCount; ++i) SendMessage(gui.GetSafeHwnd(), WM_USER, i, 0);
  std::printf("same-thread send:       %8.3f us\n", MicrosPer(std::chrono::steady_clock::now() - start, kCount));

  Event done(true);
  start = std::chrono::steady_clock::now();
  // The worker's sends must be served by gui's thread, which is why this thread waits instead of
  // doing other work.
  WorkerThread sender([&] {
    for (int i = 0; i < kCount; ++i) SendMessage(gui.GetSafeHwnd(), WM_USER, i, 0);
    done.Set();
  });
  done.Wait();  // serves the sends
  // done is set only after the last send has been answered, so the time covers all of them.
  std::printf("cross-thread send:      %8.3f us\n", MicrosPer(std::chrono::steady_clock::now() - start, kCount));
  // Joined after the time is read, so the thread's exit is not counted.
  sender.Join();

  start = std::chrono::steady_clock::now();
  WorkerThread poster([&] {
    for (int i = 0; i < kCount; ++i) PostMessage(gui.GetSafeHwnd(), WM_USER, i, 0);
  });
  // This thread handles nothing while it waits for the join, so every post is queued before any is
  // delivered.
  poster.Join();
  // handled already counts the earlier sends, so delivery is counted from this value.
  const long before = gui.handled;
  while (gui.handled - before < kCount) PumpPendingMessages();
  std::printf("post and delivery:      %8.3f us\n", MicrosPer(std::chrono::steady_clock::now() - start, kCount));
  return 0;
}
