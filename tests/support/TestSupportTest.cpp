#include "tests/support/TestSupport.h"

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
