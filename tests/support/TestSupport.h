#pragma once
// Shared test helpers: the sandbox folders set up by the test main and the fixture files.

#include <QString>
#include <QStringList>
#include <functional>

namespace pelinor::test {

// The fresh per-run folder under which settings, data and temp folders of a test program live.
QString SandboxDir();

// The fixtures folder (the one holding pst/), or an empty string when there is none.
QString FixturesDir();

// Full path of a fixture PST/OST by file name, or empty when the fixture folder is missing.
QString FixturePst(const QString& fileName);

// Copies a fixture into a fresh temporary folder (fixtures are read-only) and returns the copy.
QString CopyFixtureToTemp(const QString& fileName);

// Every file below folder (hidden ones too), as sorted paths relative to it.
QStringList FilesBelow(const QString& folder);

// The full path of the test build of a companion library (name as "dupstore.so"): the same code
// as the program's, with the fault switches that only tests may reach.
QString TestHookLibrary(const QString& name);

// Hooks a test main extension may register to run once after the QApplication exists
// (the platform layer installs its modal-window watchdog through this).
void AddStartupHook(std::function<void()> hook);
void RunStartupHooks();

// True when the run must have every tool, server and sample file its tests use: under
// continuous integration (CI=true).
bool FixturesRequired();

// Whether a tool is to be taken as missing although it is installed: those named in the
// comma-separated PELINOR_TEST_MISSING, so that the suite's own behaviour without them is seen.
bool ToolWithheld(const QString& name);

// The Python interpreter that `python3` on the PATH names, resolved once per test program: a
// version manager's shim in its place runs a dozen shell scripts at every start, seconds each on a
// machine whose cores are all busy.
QString Python();

// Runs a program and returns its exit code (-1 when it did not start or crashed), with what it
// printed, both channels, in `output`.
int RunTool(const QString& program, const QStringList& args, QString* output);

// How many times longer a test waits for a condition in this build: code built with
// ThreadSanitizer runs many times slower.
#if defined(PELINOR_TSAN)
inline constexpr int kWaitScale = 10;
#else
inline constexpr int kWaitScale = 1;
#endif

// How many times longer than on a quiet machine a test gives other threads and processes to do
// what it waits for: kWaitScale, times the load on each core over the last minute (at least 1, at
// most 10) when the wait begins. Where every core is busy, the same work takes that much longer.
int WaitScale();

// A wait of ms milliseconds on a quiet machine, scaled by WaitScale().
int ScaledMs(int ms);

}  // namespace pelinor::test

// Skips the current test when something it needs (a tool, a server, a sample file) is missing;
// under continuous integration the absence fails the test instead, so that a run without it cannot
// pass. missing and hint are string literals. Either way the calling function returns: a helper
// that uses it must be followed in its caller by `if (HasFatalFailure() || IsSkipped()) return;`
// (SetUp needs nothing: the test body does not run after a skip or failure there).
#define PELINOR_REQUIRE_WITH_HINT(available, missing, hint)     \
  do {                                                           \
    if (!(available)) {                                          \
      if (::pelinor::test::FixturesRequired())                   \
        FAIL() << missing " under CI" hint;                      \
      GTEST_SKIP() << missing hint;                              \
    }                                                            \
  } while (0)

#define PELINOR_REQUIRE(available, missing) PELINOR_REQUIRE_WITH_HINT(available, missing, "")

// The sample PST files.
#define PELINOR_REQUIRE_FIXTURES()                                                     \
  PELINOR_REQUIRE_WITH_HINT(!::pelinor::test::FixturesDir().isEmpty(), "sample PST files not found", \
                            " (set PELINOR_FIXTURES or place them in ../shared/fixtures)")
