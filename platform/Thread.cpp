/*
 * Runs a body on a std::thread that sets a shared event as its last step, so the owner can wait
 * with a timeout, poll, or keep pumping messages before the final join.
 */
#include "platform/Thread.h"

#include "platform/Window.h"

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::Start(std::function<void()> body) {
  Join();
  // Captured by the thread itself, so the event stays alive while the thread sets it.
  auto finished = std::make_shared<Event>(true, false);
  m_finished = finished;
  m_thread = std::thread([body = std::move(body), finished]() {
    body();
    finished->Set();
  });
}

void WorkerThread::Join() {
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() != std::this_thread::get_id()) m_finished->Wait();
  m_thread.join();
}

bool WorkerThread::JoinFor(int timeoutMs) {
  if (!m_thread.joinable()) return true;
  // On timeout the thread stays joinable and can be waited on again.
  if (!m_finished->Wait(timeoutMs)) return false;
  m_thread.join();
  return true;
}

bool WorkerThread::IsRunning() const { return m_thread.joinable() && !m_finished->IsSet(); }

void WorkerThread::JoinPumping() {
  while (IsRunning()) {
    // Polls every 2 ms, serving sends and events between checks.
    PumpPendingMessages();
    ServingSleep(2);
  }
  Join();
}

void RunOnWorkerPumping(std::function<void()> body) {
  WorkerThread worker(std::move(body));
  worker.JoinPumping();
}
