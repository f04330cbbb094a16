/*
 * Tests how CRunState behaves while AskStopQuestion has a worker paused. The worker sits in
 * WaitWhilePaused and must still dispatch its messages. It resumes on No and stops on Yes. The
 * engine callback's values are recorded in order. PatientHooks stand in for the message box and
 * time its answer.
 */
#include "util/RunState.h"

#include "platform/Thread.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

using namespace std::chrono;
using pelinor::test::ScopedUiHooks;
using pelinor::test::ScriptedUiHooks;

namespace {

constexpr UINT kPing = WM_USER + 700;

// Answers the stop question only after the paused worker has dispatched a message posted to
// it during the pause, and notes when it answered.
class PatientHooks : public ScriptedUiHooks {
 public:
  PatientHooks(Event& paused, Event& pinged, HWND& workerWindow, int answer)
      : m_paused(paused), m_pinged(pinged), m_workerWindow(workerWindow) {
    QueueMessageBoxAnswer(answer);
  }
  int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption, UINT type) override {
    // Waiting for the pause first means pingDelivered can only be true if the paused worker
    // dispatched the post.
    EXPECT_TRUE(m_paused.Wait(10000));
    PostMessage(m_workerWindow, kPing, 0, 0);
    pingDelivered = m_pinged.Wait(10000);
    answeredAt = steady_clock::now();
    return ScriptedUiHooks::ShowMessageBox(kind, text, caption, type);
  }
  bool pingDelivered = false;
  steady_clock::time_point answeredAt;

 private:
  Event& m_paused;
  Event& m_pinged;
  HWND& m_workerWindow;
};

TEST(RunState, APausedWorkerResumesOnNoAndStopsOnYes) {
  struct Case {
    int answer;
    int expectedState;
    std::vector<int> expectedEngine;
  };
  // expectedEngine is the exact sequence of values the state's callback must receive for each
  // answer.
  const Case cases[] = {{IDNO, RUN_STATE_RUNNING, {2, 0}}, {IDYES, RUN_STATE_STOP, {2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer == IDYES ? "Yes" : "No");
    std::mutex engineMutex;
    std::vector<int> engine;
    CRunState state(RUN_STATE_RUNNING, [&](int value) {
      std::lock_guard lock(engineMutex);
      engine.push_back(value);
    });
    Event paused(true), pinged(true), ready(true);
    HWND workerWindow;
    PatientHooks hooks(paused, pinged, workerWindow, c.answer);
    ScopedUiHooks installed(&hooks);

    int returned = -1;
    steady_clock::time_point resumedAt;
    WorkerThread worker([&] {
      struct Pinged : MessageTarget {
        Event* event;
        LRESULT OnMessage(UINT msg, WPARAM, LPARAM) override {
          if (msg == kPing) event->Set();
          return 0;
        }
      } window;
      window.event = &pinged;
      workerWindow = window.RegisterWindow();
      ready.Set();
      while (state.Get() != RUN_STATE_PAUSED) std::this_thread::yield();
      paused.Set();
      returned = state.WaitWhilePaused();
      resumedAt = steady_clock::now();
    });
    // The worker's window must be registered before the question can post to it.
    ready.Wait();

    const bool stop = AskStopQuestion(state);
    worker.Join();

    EXPECT_EQ(stop, c.answer == IDYES);
    EXPECT_EQ(returned, c.expectedState);
    EXPECT_EQ(state.Get(), c.expectedState);
    EXPECT_TRUE(hooks.pingDelivered) << "a paused worker dispatches its messages";
    // The worker must resume soon after the answer is given, within 150 ms scaled.
    EXPECT_LT(duration_cast<milliseconds>(resumedAt - hooks.answeredAt).count(), pelinor::test::ScaledMs(150))
        << "resumes within a few 10 ms polls";
    EXPECT_EQ(engine, c.expectedEngine);
    const auto shown = hooks.MessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Would you like to stop the process?");
    EXPECT_EQ(shown[0].caption, "Confirmation");
    EXPECT_EQ(shown[0].type & MB_TYPEMASK, MB_YESNO);
  }
}

// WaitWhilePaused on a plain atomic must return its value at once when that value is not paused.
TEST(RunState, WaitWhilePausedReturnsAtOnceWhenNotPaused) {
  for (int value : {RUN_STATE_RUNNING, RUN_STATE_STOP}) {
    std::atomic<int> word{value};
    const auto start = steady_clock::now();
    EXPECT_EQ(WaitWhilePaused(word), value);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), pelinor::test::ScaledMs(10));
  }
}

}  // namespace
