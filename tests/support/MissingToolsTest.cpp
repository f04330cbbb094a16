// A test whose tool, server or sample file is missing: under continuous integration (CI=true) it
// fails, elsewhere it is skipped and its body does not run on. Each case runs one test of another
// test program of the suite with the thing it needs withheld.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

TEST(MissingTools, FailTheTestUnderContinuousIntegrationAndSkipItElsewhere) {
  const struct {
    const char* program;
    const char* test;
    const char* withheld;  // PELINOR_TEST_MISSING
    bool noSamples;
    bool ci;
    const char* says;
  } cases[] = {
      // The fixture's helper skipped, and the body went on to a server that was never made.
      {"test_mapi_imap_store", "ImapStoreTest.QuotaReportsTheStoreFull", "dovecot", false, false,
       "dovecot is not installed"},
      {"test_mapi_imap_store", "ImapStoreTest.QuotaReportsTheStoreFull", "dovecot", false, true,
       "dovecot is not installed under CI"},
      {"test_live_mailbox", "LiveServerTest.OwnMailboxByCredentialsFindsOrMakesFoldersOnce", "dovecot", false, true,
       "dovecot is not installed under CI"},
      {"test_pstformat_conformance", "PstFormatConformance.FoldersItemsAndContentMatchLibpffExport", "", true, true,
       "no sample PST files under CI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.test + (c.ci ? " under CI" : ""));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PELINOR_TEST_MISSING"), QString::fromLatin1(c.withheld));
    if (c.noSamples) environment.insert(QStringLiteral("PELINOR_FIXTURES"), QStringLiteral("/nonexistent/fixtures"));
    if (c.ci)
      environment.insert(QStringLiteral("CI"), QStringLiteral("true"));
    else
      environment.remove(QStringLiteral("CI"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(c.program),
              {QStringLiteral("--gtest_filter=") + QString::fromLatin1(c.test)});
    ASSERT_TRUE(run.waitForFinished(120000)) << run.errorString().toStdString();
    const QString output = QString::fromUtf8(run.readAll());
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_TRUE(output.contains(QString::fromLatin1(c.says))) << output.toStdString();
    if (c.ci) {
      EXPECT_NE(run.exitCode(), 0) << output.toStdString();
      EXPECT_TRUE(output.contains(QStringLiteral("[  FAILED  ]"))) << output.toStdString();
    } else {
      EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
      EXPECT_TRUE(output.contains(QStringLiteral("[  SKIPPED ]"))) << output.toStdString();
    }
  }
}
