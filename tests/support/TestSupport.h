#pragma once
// Shared test helpers: the sandbox folders set up by the test main and the fixture files.

#include <QString>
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

// The full path of the test build of a companion library (name as "dupstore.so"): the same code
// as the program's, with the fault switches that only tests may reach.
QString TestHookLibrary(const QString& name);

// Hooks a test main extension may register to run once after the QApplication exists
// (the platform layer installs its modal-window watchdog through this).
void AddStartupHook(std::function<void()> hook);
void RunStartupHooks();

// True when the run must have the sample files: under continuous integration (CI=true).
bool FixturesRequired();

// How many times longer a test waits for a condition in this build: code built with
// ThreadSanitizer runs many times slower.
#if defined(PELINOR_TSAN)
inline constexpr int kWaitScale = 10;
#else
inline constexpr int kWaitScale = 1;
#endif

}  // namespace pelinor::test

// Skips the current test when the sample PST files are not available; under continuous
// integration their absence fails the test instead, so that a broken checkout cannot pass.
#define PELINOR_REQUIRE_FIXTURES()                                                             \
  do {                                                                                         \
    if (::pelinor::test::FixturesDir().isEmpty()) {                                            \
      if (::pelinor::test::FixturesRequired())                                                 \
        FAIL() << "sample PST files not found under CI (set PELINOR_FIXTURES or place them in " \
                  "../shared/fixtures)";                                                       \
      GTEST_SKIP() << "sample PST files not found (set PELINOR_FIXTURES or place "            \
                      "them in ../shared/fixtures)";                                           \
    }                                                                                          \
  } while (0)
