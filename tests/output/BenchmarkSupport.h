#pragma once
// What the output benchmarks share: answers to the wizards' questions, a generated source PST, the
// save-items job run through its wizard and a count of the files a job wrote.
#include "BrowseTestFrame.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "tests/support/ProcessCpu.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <cstdio>

namespace output_benchmark {

// Answers the wizards' questions: the target folder, and no to every yes/no question.
class BenchmarkHooks : public UiHooks {
 public:
  int ShowMessageBox(MessageBoxKind, const QString& text, const QString&, UINT) override {
    lastMessage = text;
    return IDNO;
  }
  QString AskFolder(const QString&, const QString&) override { return target; }

  QString target;
  QString lastMessage;
};

// A one-folder PST of the given number of messages, made by pst_generator beside the program.
inline bool GenerateOneFolderPst(const QString& path, int messages) {
  QProcess generator;
  generator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pst_generator"),
                  {path, QStringLiteral("--folders"), QStringLiteral("1"), QStringLiteral("--messages"),
                   QString::number(messages)});
  if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
    std::fprintf(stderr, "pst_generator failed: %s\n", generator.readAllStandardError().constData());
    return false;
  }
  return true;
}

// Sleeps between events rather than spinning, so that the jobs' threads have the processor.
inline void WaitFor(const bool& finished) {
  QTimer tick;
  tick.start(20);
  while (!finished) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    PumpPendingMessages();
  }
}

// Seconds the save of every item of the PST in the given save type into the target the hooks
// answer takes; -1 when the PST cannot be opened.
inline double TimeSave(const QString& pst, int saveType, double* cpu) {
  BrowseTestFrame frame;
  const HTREEITEM root = frame.AddPst(pst);
  if (!root) return -1;
  frame.tree->Control().SelectItem(root);
  CSaveSheet sheet(frame.engine.get(), frame.tree, frame.mail.get());
  sheet.m_pTargetPage->m_nDefaultSaveType = saveType;
  sheet.show();
  PumpPendingMessages();
  sheet.OnWizardNext();
  sheet.m_pTargetPage->OnBrowse();
  sheet.OnWizardNext();
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = ProcessCpuSeconds();
  sheet.OnWizardNext();  // the status page starts the job
  WaitFor(sheet.m_pStatusPage->m_bJobFinished);
  const double seconds = timer.elapsed() / 1000.0;
  *cpu = ProcessCpuSeconds() - cpuBefore;
  std::printf("save outcome: %s\n", qPrintable(sheet.m_pStatusPage->OutcomeShown()));
  return seconds;
}

inline int CountFiles(const QString& folder) {
  int files = 0;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++files;
  }
  return files;
}

}  // namespace output_benchmark
