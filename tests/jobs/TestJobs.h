#pragma once
// A job type of the tests over the real engine: its 50 writers "write" each item into a sink
// that records it and fails the items it is told to fail.

#include "jobs/ItemWriterPool.h"
#include "jobs/JobDialog.h"
#include "jobs/JobStatusPage.h"
#include "platform/Event.h"

#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

namespace jobtest {

constexpr int kTestJobType = 101;
constexpr int kFailingFactoryJobType = 102;
// A job without folders: its worker ends as soon as the stop question is open; it signals WorkerEndSeen() when the worker's
// WM_JOB_FINISHED reaches it.
constexpr int kEmptyJobType = 103;

struct TestSink {
  std::mutex lock;
  QStringList written;
  int failEvery = 0;  // every n-th item fails; 0: none
  int delivered = 0;
  int failed = 0;
};

Event& WorkerEndSeen();

// The sink the registered test job writes into.
TestSink& Sink();
void ResetSink(int failEvery);
// Registers the test job types once.
void RegisterTestJobs();

// A sheet that records what its status page asks of it.
class RecordingSheet : public CJobSheetHost {
 public:
  void SetWizardButtons(int flags) override { buttons = flags; }
  void SetCancelText(const QString& text) override { cancelText = text; }
  void EnableCancel(bool enable) override { cancelEnabled = enable; }
  void EnableCloseCommand(bool enable) override { closeEnabled = enable; }
  bool IsStatusPageActive() const override { return statusActive; }

  int buttons = 0;
  QString cancelText = QStringLiteral("Cancel");
  bool cancelEnabled = true;
  bool closeEnabled = true;
  bool statusActive = true;
};

}  // namespace jobtest
