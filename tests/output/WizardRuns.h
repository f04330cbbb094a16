#pragma once
// The save-items and the export-into-PST jobs run through their wizards as a user runs them, for
// the output benchmarks: every folder of a PST the browse frame opens, timed from the status page.
#include "BrowseTestFrame.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/EmailMapping.h"
#include "jobs/SourceFolderPage.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/Window.h"
#include "tests/support/ProcessCpu.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace output_benchmark {

// Sleeps between events rather than spinning, so that the jobs' threads have the processor.
inline void WaitFor(const bool& finished) {
  QTimer tick;
  tick.start(20);
  while (!finished) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    PumpPendingMessages();
  }
}

// Seconds the export of every folder of the PST into a new PST in hooks.target takes.
inline double TimeExport(const QString& pst, int threads, double* cpu) {
  BrowseTestFrame frame;
  CMailItemFileSaver saver{*frame.mail};
  CPSTEngineLibrary::SetEmbeddedMessageSaver(&saver);
  CGlobalEmailMapping emailMapping;
  const HTREEITEM root = frame.AddPst(pst);
  if (!root) return -1;
  frame.tree->Control().SelectItem(root);
  CExportSheet sheet(frame.engine.get(), frame.tree, frame.mail.get(), &emailMapping);
  PumpPendingMessages();
  TreeControl& tree = sheet.FolderPage()->Tree()->Control();
  for (HTREEITEM item = tree.GetChildItem(TVI_ROOT); item; item = tree.GetNextSiblingItem(item)) tree.SetCheck(item, true);
  sheet.FilterPage()->m_Filter.m_nItemThreadCount = threads;
  sheet.OnNext();
  sheet.TargetPage()->BrowseFolderButton()->click();
  if (sheet.TargetPage()->IncrementalBox()->isChecked()) sheet.TargetPage()->IncrementalBox()->click();
  sheet.OnNext();
  QElapsedTimer timer;
  timer.start();
  const double cpuBefore = ProcessCpuSeconds();
  sheet.OnNext();  // the status page starts the job
  WaitFor(sheet.StatusPage()->m_bJobFinished);
  const double seconds = timer.elapsed() / 1000.0;
  *cpu = ProcessCpuSeconds() - cpuBefore;
  std::printf("export outcome: %s\n", qPrintable(sheet.StatusPage()->OutcomeShown()));
  CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr);
  return seconds;
}

// Seconds the save of every item of the PST in the given save type into hooks.target takes; -1
// when the PST cannot be opened.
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

}  // namespace output_benchmark
