#pragma once
// A started application with its main frame, as the program's start-up leaves it.

#include "app/MainFrame.h"
#include "app/QuomiraApp.h"
#include "app/SingleInstanceGuard.h"
#include "sources/AddMultipleFiles.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/TestSupport.h"

#include <QSettings>
#include <gtest/gtest.h>
#include <memory>

namespace pelinor::test {

// Removes the program's settings so every test starts as a first run.
inline void ClearProgramSettings() {
  QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarvox Quomira Applications Settings 20.12"),
            QStringLiteral("Tarvox Pelinor"))
      .clear();
}

// How long the end-to-end tests wait for the engine's dialogs and the viewer.
constexpr int kWaitMs = 30000;

// The Add Files dialog gets the files from its open question and is confirmed.
inline void QueueAddFiles(const QStringList& files) {
  TestUiHooks().QueueDialogAction([files](QDialog& dialog) {
    auto& chooser = dynamic_cast<CAddMultipleFiles&>(dialog);
    TestUiHooks().QueueOpenFiles(files);
    chooser.OnAddFiles();
    chooser.OnOK();
  });
}

// A folder item anywhere below item, by its text.
inline QTreeWidgetItem* FindFolder(QTreeWidgetItem* item, const QString& name) {
  for (int i = 0; i < item->childCount(); ++i) {
    if (item->child(i)->text(0) == name) return item->child(i);
    if (QTreeWidgetItem* found = FindFolder(item->child(i), name)) return found;
  }
  return nullptr;
}

// Clicks a ribbon element the way a user does: after the frame's idle-time update pass has set
// the elements' enabled states from the current state.
inline bool TriggerCommand(CMainFrame* frame, UINT command) {
  frame->UpdateCommandUI();
  return frame->Ribbon()->Trigger(command);
}

class StartedApp {
 public:
  // Without realSources the start-up's Add PST Files does nothing (unless the test set its own
  // handler), so no Add Files dialog waits for an answer.
  explicit StartedApp(bool realSources = false) {
    m_previousHandlers = CMainFrame::Sources();
    if (!realSources && !m_previousHandlers.addPSTFiles) {
      CMainFrame::SourceHandlers quiet = m_previousHandlers;
      quiet.addPSTFiles = [](CMainFrame&) {};
      CMainFrame::SetSourceHandlers(quiet);
      m_restoreHandlers = true;
    }
    app = std::make_unique<CQuomiraApp>();
    guard = std::make_unique<CSingleInstanceGuard>(QString::fromLatin1(kInstanceMutexName));
    started = app->InitInstance(*guard);
    if (started) frame = app->MainFrame();
  }
  ~StartedApp() {
    if (started) app->ExitInstance();
    app.reset();
    guard.reset();
    if (m_restoreHandlers) CMainFrame::SetSourceHandlers(m_previousHandlers);
  }
  StartedApp(const StartedApp&) = delete;
  StartedApp& operator=(const StartedApp&) = delete;

  std::unique_ptr<CQuomiraApp> app;
  std::unique_ptr<CSingleInstanceGuard> guard;
  bool started = false;
  CMainFrame* frame = nullptr;

 private:
  CMainFrame::SourceHandlers m_previousHandlers;
  bool m_restoreHandlers = false;
};

// A test that starts the program itself (in run): a first run, and its questions at the end
// answered.
class StartedAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PELINOR_REQUIRE_FIXTURES();
    ClearProgramSettings();
  }
  void TearDown() override {
    TestUiHooks().QueueMessageBoxAnswer(IDYES);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);
    run.reset();
  }

  std::unique_ptr<StartedApp> run;
};

}  // namespace pelinor::test
