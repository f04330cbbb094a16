#pragma once
// What a wizard's status page and its running job share: the run-state word, the stop request
// and the outcome counts. Both sides hold it by reference count, so a Stop pressed while the job
// ends (or after) reaches a live object; nothing reaches the job through its thread object.

#include "engine/records/PstMessages.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CJobControl {
 public:
  using EngineSink = std::function<void(int)>;

  // Stores the word and hands it to the engine while the job is attached to one.
  void SetRunState(int state);
  int GetRunState() const { return m_nRunState.load(); }
  const std::atomic<int>& Word() const { return m_nRunState; }
  // Reads the word until it is not 2, polling with message dispatch; returns it.
  int WaitWhilePaused() const;
  // For a thread that owns no window (an item writer) before it starts an item: waits while the
  // job is paused, serving only the calls sent to the thread; true when the job goes on, false
  // once it is to stop.
  bool MayStartItem() const;

  void RequestStop() { m_bStopRequested = true; }
  bool IsStopRequested() const { return m_bStopRequested.load(); }

  // The job attaches the engine's stop flag while it runs and detaches it when it ends, so the
  // page's later changes never reach an engine that another dialog uses. Attaching hands the
  // engine the job's present state.
  void AttachEngine(EngineSink sink);
  void DetachEngine();
  // While held the engine is kept stopped whatever the job's state: it then tells each folder's
  // size and sends none of its items (the job counts what it will go through). Letting go hands
  // the engine the job's present state, a stop or pause pressed meanwhile included.
  void HoldEngineStopped(bool hold);
  // The job hears of every pause as it begins (on the thread that pauses, which must not wait
  // for the job: the notice only posts). Attaching while paused gives the notice at once.
  void AttachPauseNotice(std::function<void()> notice);
  void DetachPauseNotice();

  // Outcome: items looked at, items failed.
  std::atomic<int> m_nItemsCounted{0};
  std::atomic<int> m_nItemsFailed{0};
  // Set when the job could not run at all (an unknown job type); the page reports it.
  std::atomic<bool> m_bNotStarted{false};
  // A job's own outcome text (what failed besides items); written by the job before it ends,
  // read by the page after the job thread has been joined.
  QString m_strOutcome;
  // The sentence on the items the job passed over as not of the chosen format's kind; the page
  // adds it to the outcome.
  QString m_strPassedOver;
  // The sentence on the items written without what could not be recovered of them; the page adds it
  // to the outcome, which then does not call the job a success.
  QString m_strIncomplete;
  // Sentences on what the job could not keep beside the items it wrote (warnings): the page adds
  // them to the outcome, which they do not make one with errors.
  QString m_strNotes;

 private:
  std::atomic<int> m_nRunState{RUN_STATE_RUNNING};
  std::atomic<bool> m_bStopRequested{false};
  std::mutex m_sinkLock;
  EngineSink m_engineSink;
  bool m_bEngineHeld = false;
  std::function<void()> m_pauseNotice;
};

using JobControlPtr = std::shared_ptr<CJobControl>;
