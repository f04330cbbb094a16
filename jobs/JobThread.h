#pragma once
// The thread a wizard job runs on: it creates the job dialog of the job type on itself, runs
// it modally and destroys it (which tells the status page). The status page owns the thread
// object and joins it once the page has heard that the job ended.

#include "jobs/JobDialog.h"
#include "platform/Thread.h"

#include <functional>
#include <memory>

class CThreadExportPSTItem {
 public:
  // Job types of the wizards.
  enum JobType {
    kExportInPst = 1,
    kSaveItems = 2,
    kSaveAttachments = 3,
    kExportInLiveTarget = 4,
    kExportInManyMailboxes = 5,
  };
  using DialogFactory = std::function<std::unique_ptr<CJobDialog>(const ST_JOB_SETUP&)>;

  // The job Parts register the dialog of their type; tests register their own types.
  static void RegisterJobType(int type, DialogFactory factory);
  static bool IsJobTypeKnown(int type);

  CThreadExportPSTItem() = default;
  // Joins the thread (serving sends meanwhile).
  ~CThreadExportPSTItem();
  CThreadExportPSTItem(const CThreadExportPSTItem&) = delete;
  CThreadExportPSTItem& operator=(const CThreadExportPSTItem&) = delete;

  // Stores the type; false for a type without a dialog, and then the thread, once started,
  // only reports the end of the job.
  bool CreateJobDialog(int type);
  // What the dialog is given when the thread creates it.
  void SetSetup(const ST_JOB_SETUP& setup) { m_setup = setup; }
  // Starts the thread: creates the dialog, runs it, destroys it.
  void Start();
  void Join() { m_thread.Join(); }
  bool JoinFor(int timeoutMs) { return m_thread.JoinFor(timeoutMs); }
  bool IsRunning() const { return m_thread.IsRunning(); }

  int m_nJobType = kExportInPst;

 private:
  void Run();

  DialogFactory m_factory;
  ST_JOB_SETUP m_setup;
  WorkerThread m_thread;
};
