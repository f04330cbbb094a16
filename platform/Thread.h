#pragma once
// A worker thread that is always joined by its owner, never detached.

#include "platform/Event.h"

#include <functional>
#include <memory>
#include <thread>

class WorkerThread {
 public:
  WorkerThread() = default;
  explicit WorkerThread(std::function<void()> body) { Start(std::move(body)); }
  // Joins (serving sends meanwhile) when still running.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts body on a new thread; a thread started earlier is joined first.
  void Start(std::function<void()> body);
  // Waits for the thread to end while serving the sends addressed to the calling thread
  // (a worker may still be sending to it), then joins. Does nothing when not started.
  void Join();
  // Waits up to timeoutMs for the end (serving sends); joins and returns true when ended.
  bool JoinFor(int timeoutMs);
  bool IsRunning() const;
  // Waits for the end while the calling thread's events and messages go on being processed
  // (a window stays responsive), then joins.
  void JoinPumping();
  bool IsStarted() const { return m_thread.joinable(); }
  std::thread::id Id() const { return m_thread.get_id(); }

 private:
  std::thread m_thread;
  std::shared_ptr<Event> m_finished;  // set by the thread as its last step
};

// Runs body on a worker thread and returns when it has ended; meanwhile the calling thread
// keeps processing its events and messages.
void RunOnWorkerPumping(std::function<void()> body);
