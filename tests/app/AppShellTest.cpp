/*
 * Runs the started application through its shell behaviour: the single-instance lock across
 * processes and within one process, settings and profile files that are FIFOs, the stored
 * application look and its accent colour, the desktop alert popup, the startup message that runs
 * the add-files handler, the web view sandbox flag for root, and disabled palette colours. Two
 * tests start this same test binary again as a child QProcess. In one, an environment variable
 * makes a startup hook take the instance lock. In the other, a gtest filter runs a disabled test
 * with FIFOs in place, and the parent reads the child's stdout. The fixture clears program
 * settings before and after each test, so a saved look or file does not carry over to the next
 * test.
 */
#include "app/AppLooks.h"
#include "app/AppSettingsNames.h"
#include "app/CommandIds.h"
#include "app/StartupEnvironment.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "platform/Settings.h"
#include "platform/Folders.h"
#include "platform/ribbon/PopupWindow.h"
#include "tests/app/AppFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelinor::test;

namespace {

// Names the runtime folder the child should lock in. The parent sets it from its own
// XDG_RUNTIME_DIR so that both processes compete for the same lock.
const char* const kHoldLockVariable = "PELINOR_TEST_HOLD_INSTANCE_LOCK";

// In a child started with kHoldLockVariable set to a runtime folder, takes the instance lock
// there, reports it on stdout and waits until it is killed.
const bool s_holderHookRegistered = [] {
  // Registered from a static initialiser, so linking this file is enough to install the hook. In
  // an ordinary run the variable is unset and the hook returns at once.
  AddStartupHook([] {
    const QByteArray runtime = qgetenv(kHoldLockVariable);
    if (runtime.isEmpty()) return;
    // Points the guard at the parent's runtime folder, so the parent's later CSingleInstanceGuard
    // finds this process holding the lock.
    qputenv("XDG_RUNTIME_DIR", runtime);
    CSingleInstanceGuard guard(QString::fromLatin1(kInstanceMutexName));
    // The parent reads one line and expects LOCKED. BUSY means someone else already held the lock.
    std::printf(guard.IsAnotherInstance() ? "BUSY\n" : "LOCKED\n");
    std::fflush(stdout);
    char byte;
    // Blocks until stdin ends or fails. The parent never writes to or closes it, so the child
    // stays here, guard alive, until kill ends it.
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    // _exit skips atexit handlers and static destructors, so the guard is never released by a
    // destructor and the child runs no test machinery.
    _exit(0);
  });
  return true;
}();

// Counts visible top-level PopupWindow widgets, independent of the app's own alert pointer, so a
// second alert window would be caught.
int CountVisiblePopups() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<PopupWindow*>(widget) && widget->isVisible()) ++count;
  return count;
}

}  // namespace

class AppShell : public ::testing::Test {
 protected:
  void SetUp() override { ClearProgramSettings(); }
  void TearDown() override { ClearProgramSettings(); }
};

// The child holds the lock, a start in this process is refused, and once the child is killed a
// further start succeeds.
TEST_F(AppShell, SecondInstanceIsRefusedAndACrashedHolderDoesNotBlock) {
  QProcess holder;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kHoldLockVariable), qEnvironmentVariable("XDG_RUNTIME_DIR"));
  holder.setProcessEnvironment(env);
  // The filter "-*" selects no test, so the child does nothing beyond the startup hook.
  holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=-*")});
  ASSERT_TRUE(holder.waitForStarted(10000));
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readLine().trimmed(), QByteArray("LOCKED"));

  {
    // With the lock held, the start must fail, leave MainFrame null and record the refusal
    // message.
    StartedApp second;
    EXPECT_FALSE(second.started);
    EXPECT_EQ(second.app->MainFrame(), nullptr);
    ASSERT_FALSE(TestUiHooks().MessageTexts().isEmpty());
    EXPECT_EQ(TestUiHooks().MessageTexts().last(), QStringLiteral("Another instance running."));
  }

  // The kernel drops the lock of a killed process: the next start goes ahead.
  holder.kill();
  ASSERT_TRUE(holder.waitForFinished(10000));
  // Clears recorded messages, so the check below sees only what this start produced.
  TestUiHooks().Reset();
  StartedApp next;
  EXPECT_TRUE(next.started);
  ASSERT_NE(next.frame, nullptr);
  EXPECT_TRUE(next.frame->isVisible());
  EXPECT_FALSE(TestUiHooks().MessageTexts().contains(QStringLiteral("Another instance running.")));
}

// In a child of the test below: the settings file and the profile file are FIFOs (a read of one
// waits for a writer that never comes). The program starts, says what it did with them, and lists
// profiles; the parent sees how far it came.
TEST(AppStart, DISABLED_ChildStartsWithFifosForSettingsAndProfiles) {
  // Both paths come from the same sources the program reads at start, so the FIFOs sit exactly
  // where it looks.
  const QString ini = AppSettings(QString::fromLatin1(kRegistryKey), QString::fromLatin1(kProfileName)).FileName();
  const QString profiles = mapi::ProfileRegistry::FilePath();
  for (const QString& path : {ini, profiles}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // mkfifo fails with an existing path, so this needs a fresh settings location; the streamed
    // path shows which one failed.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
  }
  {
    StartedApp run;
    ASSERT_TRUE(run.started);
    // The unusable files are reported by a message after start; waiting for the first one keeps
    // the output from being printed too early.
    ASSERT_EVENTUALLY(!TestUiHooks().MessageTexts().isEmpty(), kWaitMs);
    for (const QString& text : TestUiHooks().MessageTexts()) std::printf("SHOWN=%s\n", qPrintable(text));
    // Reading the profile registry again reports its problem text, which the parent matches
    // against the expected sentence.
    std::printf("PROFILES=%s\n", qPrintable(mapi::ProfileRegistry::Read().problem));
    std::printf("STARTED\n");
  }
  for (const QString& path : {ini, profiles}) {
    // The set-aside entry is the original name followed by ".unusable-" and a suffix. QDir::System
    // is needed because Files alone does not list a FIFO.
    const QStringList kept = QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + ".unusable-*"},
                                                                          QDir::System | QDir::Files);
    struct stat info;
    // Exactly one set-aside entry must exist and, checked with lstat so a symlink is not followed,
    // still be a FIFO: the file was moved, not replaced or deleted.
    const bool fifo = kept.size() == 1 &&
                      ::lstat(QFile::encodeName(QFileInfo(path).absolutePath() + "/" + kept[0]).constData(), &info) == 0 &&
                      S_ISFIFO(info.st_mode);
    std::printf("KEPT=%s %d\n", qPrintable(QFileInfo(path).fileName()), fifo ? 1 : 0);
  }
  // Flushes before the test returns, so the parent reads every line even if the process ends
  // abruptly.
  std::fflush(stdout);
}

// A settings or profile file that is a FIFO once hung the program at start. It starts now, sets the
// FIFOs aside (kept, not removed) and tells the user. The child is waited for a bounded time: a hang
// is a failure, not a stuck test run.
TEST_F(AppShell, SettingsAndProfileFilesThatAreFifosDoNotHangTheStart) {
  QProcess child;
  // gtest skips DISABLED_ tests unless --gtest_also_run_disabled_tests is given, so both arguments
  // are needed to run the child test alone.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=AppStart.DISABLED_ChildStartsWithFifosForSettingsAndProfiles"),
               QStringLiteral("--gtest_also_run_disabled_tests")});
  ASSERT_TRUE(child.waitForStarted(10000));
  const bool finished = child.waitForFinished(kWaitMs * 2);
  if (!finished) {
    // Kills and reaps the child before its output is read, so no process is left running and the
    // output is final.
    child.kill();
    child.waitForFinished(10000);
  }
  // Read even on timeout, so the failure message shows how far the child got.
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  ASSERT_TRUE(finished) << "the program did not start: " << out.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("STARTED"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("SHOWN=The settings file \"[^\"]*Tarvox Pelinor.ini\" cannot "
                                                             "be used \\(it is not a regular file\\). It is kept as"))))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("PROFILES=The profile file \"[^\"]*profiles.json\" cannot be "
                                                             "used \\(it is not a regular file\\). It is kept as"))))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("KEPT=Tarvox Pelinor.ini 1"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("KEPT=profiles.json 1"))) << out.toStdString();
}

TEST_F(AppShell, SecondInstanceInTheSameSessionIsRefusedUntilTheFirstEnds) {
  // Held by pointer so the first instance can be destroyed mid-test, which releases its lock.
  auto first = std::make_unique<StartedApp>();
  ASSERT_TRUE(first->started);
  {
    CQuomiraApp app;
    CSingleInstanceGuard guard(QString::fromLatin1(kInstanceMutexName));
    // A second app in the same process, with a freshly made guard, finds the lock taken by the
    // first app and must refuse.
    EXPECT_FALSE(app.InitInstance(guard));
  }
  EXPECT_TRUE(TestUiHooks().MessageTexts().contains(QStringLiteral("Another instance running.")));
  // Destroying the first app releases the lock, so the next start must succeed.
  first.reset();
  StartedApp again;
  EXPECT_TRUE(again.started);
}

TEST_F(AppShell, ChosenLookSurvivesARestartAndFirstRunDefaultsHold) {
  {
    StartedApp run;
    ASSERT_TRUE(run.started);
    // With settings cleared by the fixture, the first run uses the first-run defaults.
    EXPECT_EQ(run.app->CurrentTheme(), THEME_OFFICE_2016_WHITE);
    EXPECT_EQ(run.app->ApplicationLook(), DEFAULT_APPLICATION_LOOK);
    run.frame->UpdateCommandUI();
    EXPECT_TRUE(run.frame->Ribbon()->IsCommandChecked(ID_VIEW_APPLOOK_2016_3));
    // Windows 7/8/10 from the Style menu switches the look and nothing else.
    ASSERT_TRUE(run.frame->Ribbon()->Trigger(ID_VIEW_APPLOOK_WIN7));
    EXPECT_EQ(run.app->CurrentTheme(), 12);
    EXPECT_TRUE(run.frame->Ribbon()->IsCommandChecked(ID_VIEW_APPLOOK_WIN7));
    EXPECT_FALSE(run.frame->Ribbon()->IsCommandChecked(ID_VIEW_APPLOOK_2016_3));
    EXPECT_TRUE(TestUiHooks().Dialogs().empty());
  }
  // Opens the program's settings file directly with its organisation and application names, to
  // check that the chosen look was stored.
  QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                     QStringLiteral("Tarvox Quomira Applications Settings 20.12"), QStringLiteral("Tarvox Pelinor"));
  EXPECT_EQ(settings.value(QStringLiteral("Pelinor Settings 20.12/ApplicationLook")).toInt(), 32832);

  StartedApp restarted;
  ASSERT_TRUE(restarted.started);
  // The restarted app reads the stored look and arrives at the same theme.
  EXPECT_EQ(restarted.app->CurrentTheme(), 12);
}

TEST_F(AppShell, LookChangesReachTheFrameWithTheirAccent) {
  StartedApp run;
  ASSERT_TRUE(run.started);
  struct Case {
    UINT command;
    QColor accent;
  } cases[] = {{ID_VIEW_APPLOOK_2016_3, QColor(51, 153, 51)},
               {ID_VIEW_APPLOOK_2013_1, QColor(51, 153, 51)},
               {ID_VIEW_APPLOOK_OFF_2007_BLUE, QColor(0, 122, 204)},
               {ID_VIEW_APPLOOK_2010_2, QColor(0, 122, 204)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Changing the title before each command shows that applying a look also restores the frame's
    // title.
    run.frame->setWindowTitle(QStringLiteral("changed"));
    ASSERT_TRUE(run.app->OnCommand(c.command));
    EXPECT_EQ(run.frame->windowTitle(), QStringLiteral("Tarvox Pelinor"));
    // Compares rgb(), which ignores colour spec and alpha, so only the red, green and blue values
    // must match.
    EXPECT_EQ(run.frame->Ribbon()->Colors().accent.rgb(), c.accent.rgb());
  }
  // A change of the desktop's settings applies the title and the current look again.
  run.frame->setWindowTitle(QStringLiteral("changed"));
  // sendEvent delivers ThemeChange synchronously, as a desktop settings change would. The expected
  // accent is the last case's, since that look is still current.
  QEvent themeChange(QEvent::ThemeChange);
  QCoreApplication::sendEvent(run.frame, &themeChange);
  EXPECT_EQ(run.frame->windowTitle(), QStringLiteral("Tarvox Pelinor"));
  EXPECT_EQ(run.frame->Ribbon()->Colors().accent.rgb(), QColor(0, 122, 204).rgb());
}

TEST_F(AppShell, OneDesktopAlertAtATimeUntilItClosesItself) {
  CQuomiraApp app;
  // A short auto-close keeps the later wait for the alert to close itself brief.
  app.SetAlertAutoCloseMs(200);
  app.CloseDesktopAlert();  // none shown: nothing happens
  EXPECT_EQ(app.AlertWindow(), nullptr);

  app.ShowDesktopAlert(QStringLiteral("Network failure, retrying"));
  // QPointer turns null if the popup is deleted on closing, so the checks below work whether it is
  // hidden or deleted.
  QPointer<PopupWindow> first = app.AlertWindow();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Tarvox Pelinor"));
  EXPECT_EQ(first->AutoCloseMs(), 200);
  const QString artifacts = QDir(ProgramFolder() + QStringLiteral("/../artifacts")).absolutePath();
  QDir().mkpath(artifacts);
  // Saves a screenshot of the alert under an artifacts folder beside the program folder.
  first->grab().save(artifacts + QStringLiteral("/desktop-alert.png"));

  // While an alert is shown, a second one neither opens a window nor changes the shown text.
  app.ShowDesktopAlert(QStringLiteral("second text"));
  EXPECT_EQ(app.AlertWindow(), first.data());
  EXPECT_EQ(first->Text(), QStringLiteral("Network failure, retrying"));
  EXPECT_EQ(CountVisiblePopups(), 1);

  // After the 200 ms auto-close, the first alert is either deleted or hidden; either counts as
  // closed.
  ASSERT_EVENTUALLY(!first || !first->isVisible(), 10000);
  app.ShowDesktopAlert(QStringLiteral("third text"));
  ASSERT_NE(app.AlertWindow(), nullptr);
  EXPECT_EQ(app.AlertWindow()->Text(), QStringLiteral("third text"));
  EXPECT_EQ(CountVisiblePopups(), 1);

  // Closing clears the app's pointer at once. The window may go only after the event loop runs,
  // hence the wait.
  app.CloseDesktopAlert();
  EXPECT_EQ(app.AlertWindow(), nullptr);
  ASSERT_EVENTUALLY_EQ(CountVisiblePopups(), 0, 5000);
}

TEST_F(AppShell, StartupMessageResetsThePreviewAndRunsAddPSTFiles) {
  int addCalls = 0;
  CMainFrame::SourceHandlers handlers;
  handlers.addPSTFiles = [&](CMainFrame&) { ++addCalls; };
  // The handlers are static on CMainFrame, so the counter is installed before the app starts and
  // cleared at the end for later tests.
  CMainFrame::SetSourceHandlers(handlers);
  {
    StartedApp run;
    ASSERT_TRUE(run.started);
    // Emptying the title lets the check below show that the startup message set it again.
    run.frame->setWindowTitle(QString());
    // The startup message runs through the event loop, so the call count is waited for.
    ASSERT_EVENTUALLY_EQ(addCalls, 1, 10000);
    EXPECT_EQ(run.frame->windowTitle(), QStringLiteral("Tarvox Pelinor"));
    // Add PST Files from the ribbon goes the same way.
    ASSERT_TRUE(run.frame->Ribbon()->Trigger(ID_ADD_PST_FILES));
    EXPECT_EQ(addCalls, 2);
  }
  CMainFrame::SetSourceHandlers({});
}

TEST_F(AppShell, AsRootTheWebViewSandboxIsSwitchedOffOnceAndOtherFlagsStay) {
  const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Both the value and whether it was set are saved, so the restore at the end can tell an unset
  // variable from an empty one.
  const bool wasSet = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
  struct Case {
    bool root;
    const char* before;  // nullptr: unset
    const char* after;
    bool noted;
  } cases[] = {
      {false, "--foo", "--foo", false},
      {true, nullptr, "--no-sandbox", true},
      {true, "--foo", "--foo --no-sandbox", true},
      {true, "--no-sandbox --foo", "--no-sandbox --foo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "(unset)");
    if (c.before)
      qputenv("QTWEBENGINE_CHROMIUM_FLAGS", c.before);
    else
      qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QString note = DisableWebViewSandboxForRoot(c.root);
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray(c.after));
    EXPECT_EQ(!note.isEmpty(), c.noted);
    // The note must be a single line.
    EXPECT_FALSE(note.contains(QLatin1Char('\n')));
  }
  if (wasSet)
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
  else
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST_F(AppShell, DisabledButtonsAndTextLookDisabledInEveryLook) {
  StartedApp run;
  ASSERT_TRUE(run.started);
  // Sum of the absolute red, green and blue differences. A disabled colour must differ from the
  // active one by more than 60.
  auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  for (const AppLook& look : AppLooks()) {
    SCOPED_TRACE(look.name.toStdString());
    // Each theme change updates the application palette, so the palette is read fresh after it.
    run.app->SetCurrentTheme(look.theme);
    const QPalette palette = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
      EXPECT_GT(distance(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role)), 60)
          << role;
  }
}
