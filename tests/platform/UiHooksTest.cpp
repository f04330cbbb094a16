/*
 * Tests how the platform layer sends message boxes, modal dialogs, file questions and shell opens
 * through replaceable UI hooks. Calls made on a worker thread are checked to run on the GUI thread
 * and are answered from queues the scripted hooks hold. The built-in hooks, installed with
 * ScopedUiHooks(nullptr), show real Qt boxes; a 5 ms timer finds the active modal box, reads it
 * and clicks a button. Other cases check how dialog results and message-box types map to button
 * ids, that recovered names show as plain text, how file filters are converted and how shell-open
 * failures are worded.
 */
#include "platform/Controls.h"
#include "platform/Shell.h"
#include "platform/Thread.h"
#include "platform/UiHooks.h"
#include "tests/support/ScriptedUiHooks.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <thread>

using pelinor::test::ScopedUiHooks;
using pelinor::test::ScriptedUiHooks;
using pelinor::test::TestUiHooks;

namespace {

// Records on which thread each hook ran.
class ThreadRecordingHooks : public ScriptedUiHooks {
 public:
  // Records the calling thread, then answers as the scripted hooks would.
  int ShowMessageBox(MessageBoxKind kind, const QString& text, const QString& caption, UINT type) override {
    threads.push_back(std::this_thread::get_id());
    return ScriptedUiHooks::ShowMessageBox(kind, text, caption, type);
  }
  int RunDialog(QDialog& dialog) override {
    threads.push_back(std::this_thread::get_id());
    return ScriptedUiHooks::RunDialog(dialog);
  }
  std::vector<std::thread::id> threads;
};

TEST(UiHooks, AWorkersMessageBoxesRunOnTheGuiThreadAndAreAnsweredByTheHooks) {
  ThreadRecordingHooks hooks;
  ScopedUiHooks installed(&hooks);
  // Answers are used in the order they were queued, one for each box.
  hooks.QueueMessageBoxAnswer(IDYES);
  hooks.QueueMessageBoxAnswer(IDCANCEL);
  hooks.QueueMessageBoxAnswer(IDOK);
  int answers[3] = {};
  WorkerThread worker([&] {
    // With no caption given, the program's name is used, as the expected list shows.
    answers[0] = KitMessageBox("Stop?", MB_YESNO | MB_ICONQUESTION);
    answers[1] = KitMessageBox("Sure?", MB_OKCANCEL, "Confirmation");
    answers[2] = FrameworkMessageBox("Failed.", MB_ICONERROR);
  });
  worker.Join();

  EXPECT_EQ(answers[0], IDYES);
  EXPECT_EQ(answers[1], IDCANCEL);
  EXPECT_EQ(answers[2], IDOK);
  const auto shown = hooks.MessageBoxes();
  ASSERT_EQ(shown.size(), 3u);
  struct Expected {
    MessageBoxKind kind;
    const char* text;
    const char* caption;
    UINT type;
  };
  const Expected expected[] = {{MessageBoxKind::Kit, "Stop?", "Tarvox Pelinor", MB_YESNO | MB_ICONQUESTION},
                               {MessageBoxKind::Kit, "Sure?", "Confirmation", MB_OKCANCEL},
                               {MessageBoxKind::Framework, "Failed.", "Tarvox Pelinor", MB_ICONERROR}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].kind, expected[i].kind);
    EXPECT_EQ(shown[i].text, expected[i].text);
    EXPECT_EQ(shown[i].caption, expected[i].caption);
    EXPECT_EQ(shown[i].type, expected[i].type);
  }
  // Each hook ran on the thread that runs the test, not on the worker.
  for (auto id : hooks.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(UiHooks, AWorkersModalDialogRunsOnTheGuiThread) {
  auto& hooks = TestUiHooks();
  std::thread::id shownOn;
  bool visibleWhenShown = false;
  hooks.QueueDialogAction([&](QDialog& dialog) {
    shownOn = std::this_thread::get_id();
    // The action runs while the dialog is shown, so it must be visible by then.
    visibleWhenShown = dialog.isVisible();
    dialog.done(IDNO);
  });
  int result = 0;
  WorkerThread worker([&] {
    QDialog* dialog = nullptr;
    // The dialog is created and deleted on the GUI thread. Only RunModal is called from the
    // worker.
    RunOnGuiThread([&] {
      dialog = new QDialog;
      dialog->setWindowTitle("Folder Progress");
    });
    result = RunModal(*dialog);
    RunOnGuiThread([&] { delete dialog; });
  });
  worker.Join();
  EXPECT_EQ(result, IDNO);
  EXPECT_EQ(shownOn, std::this_thread::get_id());
  EXPECT_TRUE(visibleWhenShown);
  ASSERT_EQ(hooks.Dialogs().size(), 1u);
  EXPECT_EQ(hooks.Dialogs()[0].title, "Folder Progress");
}

TEST(UiHooks, DialogResultsMapToButtonIds) {
  struct Case {
    const char* name;
    std::function<void(QDialog&)> end;
    int expected;
  };
  // accept gives IDOK, reject gives IDCANCEL, and done with a button id passes that id through.
  const Case cases[] = {{"accept", [](QDialog& d) { d.accept(); }, IDOK},
                        {"reject", [](QDialog& d) { d.reject(); }, IDCANCEL},
                        {"done(IDYES)", [](QDialog& d) { d.done(IDYES); }, IDYES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestUiHooks().QueueDialogAction(c.end);
    QDialog dialog;
    EXPECT_EQ(RunModal(dialog), c.expected);
  }
}

// A function of its own so EXPECT_NONFATAL_FAILURE can wrap it as one statement. No answer is
// queued, so the watchdog ends the dialog, which gives IDCANCEL.
void RunUnansweredDialog() {
  QDialog dialog;
  EXPECT_EQ(RunModal(dialog), IDCANCEL);
}

TEST(UiHooks, TheWatchdogEndsAModalWindowNobodyAnswersAndFailsTheTest) {
  // Lowers the watchdog's limit for this test and keeps the old value so it can be restored
  // afterwards.
  const int previous = pelinor::test::SetModalWatchdogLimit(200);
  EXPECT_NONFATAL_FAILURE(RunUnansweredDialog(), "modal window left open");
  pelinor::test::SetModalWatchdogLimit(previous);
}

// The built-in message box: the buttons that each type shows and the answer of each button.
TEST(UiHooks, BuiltInMessageBoxShowsTheButtonsOfItsType) {
  // nullptr installs the built-in hooks for this scope, so real QMessageBoxes are shown.
  ScopedUiHooks builtIn(nullptr);
  struct Case {
    UINT type;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
    QMessageBox::StandardButton click;
    int expected;
  };
  const Case cases[] = {
      {MB_OK, QMessageBox::Ok, QMessageBox::NoIcon, QMessageBox::Ok, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Warning,
       QMessageBox::Cancel, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question, QMessageBox::No, IDNO},
      {MB_YESNOCANCEL | MB_ICONERROR, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Critical, QMessageBox::Yes, IDYES},
      {MB_OK | MB_ICONINFORMATION, QMessageBox::Ok, QMessageBox::Information, QMessageBox::Ok, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    QMessageBox::StandardButtons shownButtons;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    QString shownTitle, shownText;
    // The box's modal loop blocks this call but still runs the timer, which is what finds the box
    // and clicks it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Until the box is up there is no modal widget, so the timer keeps polling.
      if (!box) return;
      poll.stop();
      shownButtons = box->standardButtons();
      shownIcon = box->icon();
      shownTitle = box->windowTitle();
      shownText = box->text();
      // The click ends the box, and KitMessageBox returns the id mapped from the clicked button.
      box->button(c.click)->click();
    });
    poll.start(5);
    const int answer = KitMessageBox("Proceed?", c.type);
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(shownButtons, c.buttons);
    EXPECT_EQ(shownIcon, c.icon);
    EXPECT_EQ(shownTitle, "Tarvox Pelinor");
    EXPECT_EQ(shownText, "Proceed?");
  }
}

// Names read from damaged files that look like markup must show exactly as they are.
TEST(UiHooks, RecoveredTextsShowAsPlainTextInMessageBoxesAndLabels) {
  ScopedUiHooks builtIn(nullptr);
  // Each text would render differently if it were taken as rich text.
  const QString texts[] = {
      QStringLiteral("invoice.pdf<span style=\"font-size:1px\">.exe</span>"),
      QStringLiteral("<b>bold</b> & <i>italic</i>"),
      QStringLiteral("<a href=\"https://example.com\">click</a>"),
      QStringLiteral("<img src=\"file:///etc/passwd\">"),
      QStringLiteral("a &lt; b &amp;&amp; c"),
      QStringLiteral("<!-- hidden -->visible"),
  };
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    Qt::TextFormat shownFormat = Qt::AutoText;
    QString shownText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll.stop();
      shownFormat = box->textFormat();
      // qt_msgbox_label is the name QMessageBox gives its text label. What it shows must equal the
      // input exactly.
      if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) shownText = label->text();
      box->button(QMessageBox::Ok)->click();
    });
    poll.start(5);
    KitMessageBox(text, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(shownFormat, Qt::PlainText);
    EXPECT_EQ(shownText, text);

    QLabel label;
    // StaticText must set plain text both on a label given at construction and on one attached
    // later.
    StaticText shown(&label);
    shown.SetWindowText(text);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    QLabel attached;
    StaticText later;
    later.Attach(&attached);
    EXPECT_EQ(attached.textFormat(), Qt::PlainText);
  }
}

TEST(UiHooks, WindowsFileFiltersBecomeQtFilters) {
  // Name and pattern pairs split by '|' become 'name (patterns)' joined by ';;'. A ';' between
  // patterns turns into a space, *.* becomes *, patterns are added to a name that lacks them, and
  // a text without '|' is kept as it is.
  const std::pair<QString, QString> cases[] = {
      {"PST Files (*.pst)|*.pst|All Files (*.*)|*.*||", "PST Files (*.pst);;All Files (*)"},
      {"Outlook Files (*.pst;*.ost)|*.pst;*.ost||", "Outlook Files (*.pst *.ost)"},
      {"CSV|*.csv", "CSV (*.csv)"},
      {"Images (*.png *.jpg)", "Images (*.png *.jpg)"},
      {"", ""},
  };
  for (const auto& [windows, qt] : cases) EXPECT_EQ(ToQtFileFilter(windows), qt) << windows.toStdString();
}

TEST(UiHooks, FileQuestionsAndShellOpenGoThroughTheHooks) {
  auto& hooks = TestUiHooks();
  hooks.QueueOpenFiles({"/data/a.pst", "/data/b.ost"});
  hooks.QueueSaveFile("/out/report.html");
  hooks.QueueFolder("/out");
  hooks.QueueShellOpen(false, "no viewer");
  QStringList files;
  QString saved, folder, error;
  bool opened = true;
  WorkerThread worker([&] {
    files = AskOpenFiles("Select PST", "PST Files (*.pst)|*.pst||", true);
    saved = AskSaveFile("Save Report", "report.html", "HTML|*.html||");
    folder = AskFolder("Choose Folder", "/");
    opened = ShellOpen("/out/x.msg", &error);
  });
  worker.Join();
  EXPECT_EQ(files, QStringList({"/data/a.pst", "/data/b.ost"}));
  EXPECT_EQ(saved, "/out/report.html");
  EXPECT_EQ(folder, "/out");
  EXPECT_FALSE(opened);
  EXPECT_EQ(error, "no viewer");
  // The hooks record each question's title in order and each path that was opened.
  EXPECT_EQ(hooks.FileQuestions(), QStringList({"Select PST", "Save Report", "Choose Folder"}));
  EXPECT_EQ(hooks.ShellOpened(), QStringList{"/out/x.msg"});
}

// The desktop opener's reason follows our sentence as a sentence of its own: never a stop inside
// brackets followed by another, whatever the opener says or when it says nothing.
TEST(UiHooks, BuiltInShellOpenTellsTheOpenersReasonOnce) {
  ScopedUiHooks builtIn(nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("item.msg"));
  QFile(file).open(QIODevice::WriteOnly);
  const struct {
    const char* script;  // the opener on the PATH; none where empty
    QString reason;
  } cases[] = {
      {"", QStringLiteral("No program to open files with is installed (xdg-open was not found).")},
      {"exit 3\n", QStringLiteral("The desktop's opener ended with code 3.")},
      {"echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n",
       QStringLiteral("xdg-open: no method available for opening '%1'.").arg(file)},
      {"echo \"Nothing opens it.\" >&2\nexit 4\n", QStringLiteral("Nothing opens it.")},
  };
  const QByteArray path = qgetenv("PATH");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // An empty script leaves no xdg-open on PATH, so the not-found reason is expected.
    if (*c.script) {
      QFile opener(bin.filePath(QStringLiteral("xdg-open")));
      ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
      opener.write(QByteArray("#!/bin/sh\n") + c.script);
      opener.close();
      opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // PATH holds only this case's folder, so only its xdg-open can be found. PATH is restored
    // right after the call.
    qputenv("PATH", bin.path().toLocal8Bit());
    QString error;
    const bool opened = ShellOpen(file, &error);
    qputenv("PATH", path);
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, QStringLiteral("No application could open \"%1\". ").arg(file) + c.reason);
    // Catches a sentence end that is followed, after any closing brackets or quotes, by another
    // full stop.
    EXPECT_FALSE(error.contains(QRegularExpression(QStringLiteral("[.!?][)\\]\"']*[.]")))) << error.toStdString();
  }
}

TEST(UiHooks, BuiltInShellOpenReportsAMissingFile) {
  ScopedUiHooks builtIn(nullptr);
  QString error;
  // A path that does not exist fails, and the error names the path.
  EXPECT_FALSE(ShellOpen("/nonexistent/pelinor/file.msg", &error));
  EXPECT_TRUE(error.contains("/nonexistent/pelinor/file.msg"));
}

}  // namespace
