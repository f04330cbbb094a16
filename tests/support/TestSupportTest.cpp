#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>

TEST(TestSandbox, SettingsAndFoldersStayInsideTheSandbox) {
  const QString sandbox = pelinor::test::SandboxDir();
  ASSERT_FALSE(sandbox.isEmpty());
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Tarvox", "Probe");
  EXPECT_TRUE(settings.fileName().startsWith(sandbox));
  EXPECT_TRUE(qEnvironmentVariable("XDG_RUNTIME_DIR").startsWith(sandbox));
  EXPECT_TRUE(QDir::tempPath().startsWith(sandbox));
}

namespace {

void RequireFixtures() { PELINOR_REQUIRE_FIXTURES(); }

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const QByteArray& value) : m_name(name), m_saved(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~ScopedVariable() {
    if (m_had) qputenv(m_name, m_saved);
    else qunsetenv(m_name);
  }

 private:
  const char* m_name;
  QByteArray m_saved;
  bool m_had;
};

}  // namespace

TEST(TestFixtures, AMissingFixtureFolderFailsUnderContinuousIntegration) {
  ScopedVariable fixtures("PELINOR_FIXTURES", (pelinor::test::SandboxDir() + "/no-fixtures-here").toUtf8());
  ASSERT_TRUE(pelinor::test::FixturesDir().isEmpty());
  for (const char* value : {"true", "TRUE", "1"}) {
    ScopedVariable ci("CI", value);
    EXPECT_TRUE(pelinor::test::FixturesRequired()) << value;
    EXPECT_FATAL_FAILURE(RequireFixtures(), "sample PST files not found under CI");
  }
  for (const char* value : {"", "false", "0"}) {
    ScopedVariable ci("CI", value);
    EXPECT_FALSE(pelinor::test::FixturesRequired()) << value;
  }
}

// A wait that runs out fails the test and names what it waited for (Qt's QTRY macros only left the
// function); the ASSERT forms fail fatally, the EXPECT forms go on.
TEST(TestWaitFor, AWaitThatRunsOutFailsTheTestNamingItsCondition) {
  EXPECT_NONFATAL_FAILURE(EXPECT_EVENTUALLY(1 + 1 == 3, 10), "in vain, for 1 + 1 == 3");
  EXPECT_FATAL_FAILURE(ASSERT_EVENTUALLY(1 + 1 == 3, 10), "in vain, for 1 + 1 == 3");
  EXPECT_FATAL_FAILURE(ASSERT_EVENTUALLY_EQ(QStringLiteral("a"), QStringLiteral("b"), 10), "still \"a\", expected \"b\"");
  int polls = 0;
  ASSERT_EVENTUALLY(++polls == 3, 10000);
  ASSERT_EVENTUALLY_EQ(polls, 3, 10);
}
