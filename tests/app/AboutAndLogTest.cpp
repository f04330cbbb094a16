#include "app/DiagLogSwitch.h"
#include "app/DlgAbout.h"
#include "app/CommandIds.h"
#include "platform/Folders.h"
#include "tests/app/AppFixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

using namespace pelinor::test;

TEST(DiagLogSwitch, MarkerInTheDataFolderSwitchesLoggingOn) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QDateTime when(QDate(2026, 3, 4), QTime(9, 5, 7));
  struct Case {
    const char* name;
    enum { None, File, Folder } marker;
    BYTE enabled;
    QString path;
  } cases[] = {
      {"no marker", Case::None, 0, QString()},
      {"marker file", Case::File, 1, folder.path() + QStringLiteral("/04_03_2026 09_05_07.txt")},
      {"marker folder", Case::Folder, 1, folder.path() + QStringLiteral("/04_03_2026 09_05_07.txt")},
  };
  const QString marker = folder.path() + QStringLiteral("/TarvoxLog.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(marker);
    QDir(marker).removeRecursively();
    if (c.marker == Case::File) {
      QFile file(marker);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else if (c.marker == Case::Folder) {
      ASSERT_TRUE(QDir().mkpath(marker));
    }
    CDiagLogSwitch log;
    EXPECT_EQ(log.Detect(folder.path(), when), c.enabled);
    EXPECT_EQ(log.m_bEnabled, c.enabled);
    EXPECT_EQ(log.m_strLogPath, c.path);
    EXPECT_FALSE(QFile::exists(c.path.isEmpty() ? QStringLiteral("/nonexistent") : c.path))
        << "the check never creates the log";
  }
}

TEST(DiagLogSwitch, LooksInThePerUserDataFolder) {
  const QString marker = UserDataFolder() + QStringLiteral("/TarvoxLog.txt");
  QFile::remove(marker);
  CDiagLogSwitch log;
  EXPECT_EQ(log.Detect(), 0);
  {
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  EXPECT_EQ(log.Detect(), 1);
  EXPECT_TRUE(log.m_strLogPath.startsWith(UserDataFolder() + QLatin1Char('/')));
  EXPECT_TRUE(log.m_strLogPath.endsWith(QStringLiteral(".txt")));
  QFile::remove(marker);
}

TEST(DlgAbout, ShowsProductVersionAndTheMakersAddresses) {
  ClearProgramSettings();
  StartedApp run;
  ASSERT_TRUE(run.started);
  TestUiHooks().Reset();
  QString title, product, version, support, sales;
  TestUiHooks().QueueDialogAction([&](QDialog& dialog) {
    auto* about = qobject_cast<CDlgAbout*>(&dialog);
    if (about) {
      title = about->windowTitle();
      product = about->m_wndProductName->text();
      version = about->m_wndVersion->text();
      support = about->m_wndSupportLink->property("linkTarget").toString();
      sales = about->m_wndSalesLink->property("linkTarget").toString();
      const QString artifacts = QDir(ProgramFolder() + QStringLiteral("/../artifacts")).absolutePath();
      QDir().mkpath(artifacts);
      about->grab().save(artifacts + QStringLiteral("/about-dialog.png"));
    }
    dialog.accept();
  });
  ASSERT_TRUE(run.frame->Ribbon()->Trigger(ID_ABOUT));
  ASSERT_EQ(TestUiHooks().Dialogs().size(), 1u);
  EXPECT_EQ(TestUiHooks().Dialogs().front().className, QStringLiteral("CDlgAbout"));
  EXPECT_EQ(title, QStringLiteral("About Tarvox Pelinor"));
  EXPECT_EQ(product, QStringLiteral("Tarvox Pelinor"));
  EXPECT_EQ(version, QStringLiteral("Version: 24.5"));
  EXPECT_TRUE(support.startsWith(QStringLiteral("mailto:"))) << support.toStdString();
  EXPECT_TRUE(sales.startsWith(QStringLiteral("mailto:"))) << sales.toStdString();
  EXPECT_EQ(CDlgAbout::UpperLineY(300), 160);
  EXPECT_EQ(CDlgAbout::LowerLineY(300), 250);
}
