#include "util/FileHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

class FileHelpers : public ::testing::Test {
 protected:
  QString Base() const { return m_dir.path(); }
  QString Make(const QString& relative, const QByteArray& content = "x") const {
    const QString path = Base() + "/" + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }
  static int Utf8Bytes(const QString& text) { return int(text.toUtf8().size()); }

  QTemporaryDir m_dir;
};

TEST_F(FileHelpers, UniquePathCleansNamesAndCountsUpAndCreatesTheFile) {
  QString name = "Re: hello?", extension = ".msg";
  const QString folder = Base() + "//";
  const QString expected[] = {"Re hello.msg", "Re hello1.msg", "Re hello2.msg"};
  const QString expectedNames[] = {"Re hello", "Re hello1", "Re hello2"};
  for (int i = 0; i < 3; ++i) {
    name = "Re: hello?";
    extension = ".msg";
    const QString path = GetUniqueFilePath(folder, name, extension);
    EXPECT_EQ(path, Base() + "/" + expected[i]);
    EXPECT_EQ(name, expectedNames[i]);
    EXPECT_EQ(extension, "msg");
    // The name is taken at once, so no later caller can be handed the same one.
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(QFileInfo(path).size(), 0);
  }
}

// A caller that records the name it is about to take sees each free name before it exists; a
// name taken between the look and the reservation is passed over and the next one handed on.
TEST_F(FileHelpers, UniquePathHandsEachNameOverBeforeItIsReserved) {
  Make("target.pst");
  QStringList handed;
  QString name = "target", extension = "pst";
  const QString path = GetUniqueFilePath(Base(), name, extension, [&](const QString& candidate) {
    handed << QFileInfo(candidate).fileName();
    EXPECT_FALSE(QFileInfo::exists(candidate));
    if (handed.size() == 1) Make(QFileInfo(candidate).fileName());  // another program takes it
  });
  EXPECT_EQ(handed, (QStringList{"target1.pst", "target2.pst"}));
  EXPECT_EQ(path, Base() + "/target2.pst");
  EXPECT_TRUE(QFileInfo(path).isFile());
}

// A name is taken by an entry in another letter case (one file where the files are copied to a
// case-blind file system), a name whose file has gone is free again, and a counter never makes
// a device name.
TEST_F(FileHelpers, UniquePathCountsOtherLetterCaseAsTaken) {
  Make("Report.pdf");
  QString fileName = "REPORT.PDF";
  EXPECT_EQ(GetUniqueFilePathFor(Base(), fileName), Base() + "/REPORT1.PDF");
  ASSERT_TRUE(QFile::remove(Base() + "/Report.pdf"));
  fileName = "report.pdf";
  EXPECT_EQ(GetUniqueFilePathFor(Base(), fileName), Base() + "/report.pdf");
  for (const char* expected : {"COM.txt", "_COM1.txt"}) {
    fileName = "COM.txt";
    EXPECT_EQ(GetUniqueFilePathFor(Base(), fileName), Base() + "/" + expected);
  }
  // Folder levels made from recovered names that differ only in case are one folder.
  const QString inbox = MakeFolderLevel(Base(), "Inbox");
  EXPECT_EQ(MakeFolderLevel(Base(), "INBOX"), inbox);
  EXPECT_EQ(QDir(Base()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Inbox"});
}

TEST_F(FileHelpers, UniquePathNameAndExtensionRules) {
  struct {
    const char* label;
    QString name, extension;
    QString fileName, nameOut, extensionOut;
  } cases[] = {
      {"empty name", "", "msg", "Unknown.msg", "Unknown", "msg"},
      {"blank name", "   ", "eml", "Unknown.eml", "Unknown", "eml"},
      {"dots name", "...", "rtf", "Unknown.rtf", "Unknown", "rtf"},
      {"dot-dot name", "..", "vcf", "Unknown.vcf", "Unknown", "vcf"},
      {"separators cannot add levels, nor a leading dot hide the file", "../../etc/passwd", "", "etcpasswd", "etcpasswd", ""},
      {"extension of dots", "plain", "...", "plain", "plain", ""},
      {"extension dots both ends", "a", "..msg.", "a.msg", "a", "msg"},
      {"inner dot kept", "archive", "tar.gz", "archive.tar.gz", "archive", "tar.gz"},
  };
  for (const auto& c : cases) {
    QString name = c.name, extension = c.extension;
    const QString path = GetUniqueFilePath(Base(), name, extension);
    EXPECT_EQ(path, Base() + "/" + c.fileName) << c.label;
    EXPECT_EQ(name, c.nameOut) << c.label;
    EXPECT_EQ(extension, c.extensionOut) << c.label;
    EXPECT_TRUE(QFileInfo(path).isFile()) << c.label;
  }
}

TEST_F(FileHelpers, UniquePathRefusesTheRootAndUnrootedMissingFolders) {
  for (const QString& folder : {QString(), QString("/"), QString("///"), QString("no-such-relative-folder")}) {
    QString name = "x", extension = "txt";
    EXPECT_EQ(GetUniqueFilePath(folder, name, extension), "") << folder.toStdString();
    EXPECT_EQ(name, "x");
  }
  EXPECT_FALSE(QFileInfo::exists("no-such-relative-folder"));
}

TEST_F(FileHelpers, UniquePathCreatesAMissingFolder) {
  QString name = "n", extension = "e";
  const QString path = GetUniqueFilePath(Base() + "/new/deeper/", name, extension);
  EXPECT_EQ(path, Base() + "/new/deeper/n.e");
  EXPECT_TRUE(QFileInfo(path).isFile());
}

TEST_F(FileHelpers, UniquePathFileNameFitsOnePathLevelEvenWithACounter) {
  struct {
    const char* label;
    QString name, extension;
  } cases[] = {
      {"ascii", QString("n").repeated(300), "msg"},
      {"multi-byte", QString::fromUtf8("名").repeated(120), "msg"},
      {"emoji", QString::fromUtf8("😀").repeated(80), "eml"},
      {"long extension", "short", QString("e").repeated(300)},
  };
  for (const auto& c : cases) {
    QSet<QString> paths;
    for (int i = 0; i < 12; ++i) {
      QString name = c.name, extension = c.extension;
      const QString path = GetUniqueFilePath(Base(), name, extension);
      const QFileInfo info(path);
      ASSERT_TRUE(info.isFile()) << c.label << " " << i;
      EXPECT_LE(Utf8Bytes(info.fileName()), kMaxPathLevelBytes) << c.label;
      EXPECT_EQ(info.fileName(), extension.isEmpty() ? name : name + "." + extension) << c.label;
      paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 12) << c.label;
  }
}

TEST_F(FileHelpers, UniquePathInAFolderThatCannotBeMadeReturnsThePlainName) {
  const QString blocker = Make("blocker");
  QString name = "item", extension = "msg";
  EXPECT_EQ(GetUniqueFilePath(blocker + "/sub", name, extension), blocker + "/sub/item.msg");
  EXPECT_EQ(name, "item");
}

TEST_F(FileHelpers, FiftyThreadsAskingForOneNameGetFiftyFiles) {
  constexpr int kThreads = 50;
  std::vector<QString> paths(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      QString name = "Same subject", extension = "msg";
      paths[i] = GetUniqueFilePath(Base(), name, extension);
    });
  for (auto& thread : threads) thread.join();
  const QSet<QString> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), kThreads);
  EXPECT_EQ(QDir(Base()).entryList(QDir::Files).size(), kThreads);
}

// Numbering carries on from the last number used for a name: files of a previous run (in any
// letter case), a link planted at a numbered name and files made meanwhile by another program are
// passed over and left as they were, whichever threads place the files.
TEST_F(FileHelpers, ManyFilesOfOneNameNeverMeetAnEntryThatIsThere) {
  Make("Daily report.eml", "old");
  Make("DAILY REPORT1.EML", "old");
  Make("daily report3.eml", "old");
  Make("outside.txt", "outside");
  ASSERT_EQ(::symlink(QFile::encodeName(Base() + "/outside.txt").constData(),
                      QFile::encodeName(Base() + "/Daily report5.eml").constData()),
            0);
  ASSERT_EQ(::symlink("gone", QFile::encodeName(Base() + "/Daily report6.eml").constData()), 0);
  constexpr int kThreads = 4;
  constexpr int kEach = 150;
  std::vector<QStringList> placed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        QString name = "Daily report", extension = "eml";
        const QString path = GetUniqueFilePath(Base(), name, extension);
        placed[t] << path;
        // Another program takes a name the run has not reached yet.
        if (t == 0 && i == 20) Make("Daily report400.eml", "other");
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::number(t * kEach + i));
      }
    });
  for (auto& thread : threads) thread.join();

  QSet<QString> distinct;
  for (const QStringList& paths : placed) {
    for (const QString& path : paths) {
      EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) << path.toStdString();
      EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Daily report")) << path.toStdString();
      distinct.insert(QFileInfo(path).fileName().toCaseFolded());
    }
  }
  EXPECT_EQ(distinct.size(), kThreads * kEach);
  for (const char* kept : {"daily report.eml", "daily report1.eml", "daily report3.eml", "daily report5.eml",
                           "daily report6.eml", "daily report400.eml"})
    EXPECT_FALSE(distinct.contains(QString::fromLatin1(kept))) << kept;
  const auto content = [&](const QString& name) {
    QFile file(Base() + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  EXPECT_EQ(content("Daily report.eml"), "old");
  EXPECT_EQ(content("DAILY REPORT1.EML"), "old");
  EXPECT_EQ(content("outside.txt"), "outside");
  EXPECT_EQ(content("Daily report400.eml"), "other");
  EXPECT_FALSE(QFileInfo::exists(Base() + "/gone"));
  // Nothing was made but the placed files.
  EXPECT_EQ(QDir(Base()).entryList(QDir::Files | QDir::System).size(), kThreads * kEach + 7);

  // Once the program removed the files, the name itself is free again.
  for (const QStringList& paths : placed)
    for (const QString& path : paths) ASSERT_TRUE(DeleteFileIn(Base(), QFileInfo(path).fileName()));
  ASSERT_TRUE(DeleteFileIn(Base(), "Daily report.eml"));
  QString name = "daily report", extension = "EML";
  EXPECT_EQ(GetUniqueFilePath(Base(), name, extension), Base() + "/daily report.EML");
  name = "Daily report";
  extension = "eml";
  EXPECT_EQ(GetUniqueFilePath(Base(), name, extension), Base() + "/Daily report2.eml");
}

TEST_F(FileHelpers, MoveToUniquePathNumbersTakenNamesAndNeverReplacesAFile) {
  Make("Re hello.eml", "first");
  for (const QByteArray content : {QByteArray("second"), QByteArray("third")}) {
    const QString source = Make(".part-" + content, content);
    QString name = "Re: hello?", extension = ".eml";
    const QString path = MoveToUniqueFilePath(source, Base() + "/", name, extension);
    EXPECT_EQ(path, Base() + (content == "second" ? "/Re hello1.eml" : "/Re hello2.eml"));
    EXPECT_EQ(name, QFileInfo(path).completeBaseName());
    EXPECT_FALSE(QFileInfo::exists(source));
    QFile moved(path);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), content);
  }
  QFile first(Base() + "/Re hello.eml");
  ASSERT_TRUE(first.open(QIODevice::ReadOnly));
  EXPECT_EQ(first.readAll(), "first");

  // A source that is not there: nothing is taken and the caller learns why.
  QString name = "Re hello", extension = "eml";
  errno = 0;
  EXPECT_TRUE(MoveToUniqueFilePath(Base() + "/.missing", Base(), name, extension).isEmpty());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(QDir(Base()).entryList(QDir::Files | QDir::Hidden).size(), 3);
  // Nor is its number used up: the next file of the name takes it.
  name = "Re hello", extension = "eml";
  EXPECT_EQ(GetUniqueFilePath(Base(), name, extension), Base() + "/Re hello3.eml");
}

TEST_F(FileHelpers, ThreadsMovingFilesToOneNameKeepEveryFile) {
  constexpr int kThreads = 20;
  std::vector<QString> paths(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) Make(QString(".part%1").arg(i), QByteArray::number(i));
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      QString name = "Same subject", extension = "eml";
      paths[i] = MoveToUniqueFilePath(Base() + QString("/.part%1").arg(i), Base(), name, extension);
    });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    QFile file(paths[i]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << paths[i].toStdString();
    EXPECT_EQ(file.readAll(), QByteArray::number(i));
  }
  EXPECT_EQ(QDir(Base()).entryList(QDir::Files | QDir::Hidden).size(), kThreads);
}

TEST_F(FileHelpers, UniquePathForSplitsAtTheLastDot) {
  struct {
    QString fileName, expectedFile, writtenBack;
  } cases[] = {
      {"report.final.pdf", "report.final.pdf", "report.final.pdf"},
      {".profile", "profile", "profile"},  // a name from mail data never makes a hidden file
      {"name.", "name", "name"},
      {"a:b.txt", "ab.txt", "ab.txt"},
  };
  for (const auto& c : cases) {
    QString fileName = c.fileName;
    EXPECT_EQ(GetUniqueFilePathFor(Base() + "/", fileName), Base() + "/" + c.expectedFile);
    EXPECT_EQ(fileName, c.writtenBack);
  }
  QString again = "report.final.pdf";
  EXPECT_EQ(GetUniqueFilePathFor(Base(), again), Base() + "/report.final1.pdf");
  EXPECT_EQ(again, "report.final1.pdf");
}

// A path the user chose is made as it is named: no level is cleaned as a recovered name would be.
TEST_F(FileHelpers, CreateFolderPathMakesTheLevelsAsNamed) {
  struct {
    QString path, expected;
  } cases[] = {
      {"/a/b/", "/a/b"},
      {"/x:y", "/x:y"},
      {"/c//d///e", "/c/d/e"},
      {"/f/../g", "/g"},
      {"/h/./. ./i", "/h/. ./i"},
      {"/.mail", "/.mail"},
      {"/aux", "/aux"},
      {"/Backup 10:30", "/Backup 10:30"},
  };
  for (const auto& c : cases) {
    const QString built = CreateFolderPath(Base() + c.path);
    EXPECT_EQ(built.toStdString(), (Base() + c.expected).toStdString());
    EXPECT_TRUE(QFileInfo(built).isDir()) << c.path.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(Base() + "/mail"));
  EXPECT_FALSE(QFileInfo::exists(Base() + "/Backup 1030"));
  for (const QString& unrooted : {QString(), QString("out"), QString("rel/dir")}) EXPECT_EQ(CreateFolderPath(unrooted), "");
  EXPECT_FALSE(QFileInfo::exists("out"));
  EXPECT_FALSE(QFileInfo::exists("rel"));

  // A level that cannot be made gives no path, and the reason in words.
  QString problem;
  EXPECT_EQ(MakeChosenFolder(Base() + "/" + QString::fromUtf8("é").repeated(200), &problem), "");
  EXPECT_TRUE(problem.endsWith("cannot be made: the path is too long.")) << problem.toStdString();
  const QString blocker = Make("blocker");
  EXPECT_EQ(MakeChosenFolder(blocker + "/sub", &problem), "");
  EXPECT_EQ(problem, QStringLiteral("The folder \"%1/sub\" cannot be made: \"%1\" is a file, not a folder.").arg(blocker));
}

TEST_F(FileHelpers, SubFoldersAndLevelsStayInsideTheirParent) {
  EXPECT_EQ(MakeSubFolder(Base() + "/", "Inbox: 2024"), Base() + "/Inbox 2024");
  EXPECT_TRUE(QFileInfo(Base() + "/Inbox 2024").isDir());
  EXPECT_EQ(MakeSubFolder(Base(), "../escape"), Base() + "/escape");
  EXPECT_EQ(MakeSubFolder(Base(), ".."), Base() + "/");
  EXPECT_EQ(MakeFolderLevel(Base() + "//", "Sent/Items"), Base() + "/SentItems");
  EXPECT_TRUE(QFileInfo(Base() + "/SentItems").isDir());
  EXPECT_EQ(MakeFolderLevel(Base(), " .. "), Base() + "/");
  EXPECT_EQ(MakeSubFolder("", "x"), "");
  EXPECT_EQ(MakeFolderLevel("/", "x"), "");
  EXPECT_FALSE(QFileInfo::exists(QDir(Base()).absoluteFilePath("../escape")));
  // A link planted where a level goes is never used as the level, wherever it points.
  ASSERT_TRUE(QDir().mkpath(Base() + "/elsewhere"));
  ASSERT_TRUE(QFile::link(Base() + "/elsewhere", Base() + "/Linked"));
  ASSERT_TRUE(QFile::link(Base() + "/missing", Base() + "/Dangling"));
  EXPECT_EQ(MakeFolderLevel(Base(), "Linked"), Base() + "/Linked1");
  EXPECT_EQ(MakeFolderLevel(Base(), "Dangling"), Base() + "/Dangling1");
  EXPECT_FALSE(QFileInfo(Base() + "/Linked1").isSymLink());
  EXPECT_FALSE(QFileInfo::exists(Base() + "/missing"));

  EXPECT_EQ(EnsureFolderExists(Base()), Base());
  EXPECT_EQ(EnsureFolderExists(Base() + "/e1/e2"), Base() + "/e1/e2");
  EXPECT_TRUE(QFileInfo(Base() + "/e1/e2").isDir());
}

TEST_F(FileHelpers, FileExistsInTable) {
  Make("f/doc.txt");
  Make("f/noext");
  const QString folder = Base() + "/f";
  struct {
    QString folder, name, extension;
    bool exists;
  } cases[] = {
      {folder, "doc", "txt", true},     {folder + "/", " doc ", " txt ", true},
      {folder, "noext", "", true},      {folder, "doc", "pdf", false},
      {"", "doc", "txt", false},        {folder, "  ", "txt", false},
      {Base(), "f", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileExistsIn(c.folder, c.name, c.extension), c.exists)
        << c.folder.toStdString() << "|" << c.name.toStdString() << "|" << c.extension.toStdString();
}

TEST_F(FileHelpers, DeleteFileInTakesOnlyPlainNames) {
  const QString victim = Make("outside.txt");
  Make("d/keep.txt");
  const QString gone = Make("d/gone.txt");
  EXPECT_TRUE(DeleteFileIn(Base() + "/d/", "gone.txt"));
  EXPECT_FALSE(QFileInfo::exists(gone));
  EXPECT_FALSE(DeleteFileIn(Base() + "/d", "gone.txt"));
  for (const QString& bad : {QString(), QString("."), QString(".."), QString("../outside.txt")})
    EXPECT_FALSE(DeleteFileIn(Base() + "/d", bad)) << bad.toStdString();
  EXPECT_FALSE(DeleteFileIn("", "keep.txt"));
  EXPECT_TRUE(QFileInfo::exists(victim));
  EXPECT_TRUE(QFileInfo::exists(Base() + "/d/keep.txt"));

  ASSERT_TRUE(QFile::link(victim, Base() + "/d/link"));
  EXPECT_TRUE(DeleteFileIn(Base() + "/d", "link"));
  EXPECT_TRUE(QFileInfo::exists(victim));
}

TEST_F(FileHelpers, FolderDeletionNeverFollowsSymbolicLinks) {
  const QString outsideFile = Make("outside/precious.txt");
  const QString outsideDir = Base() + "/outside";
  Make("tree/a.txt");
  Make("tree/sub/b.txt");
  Make("tree/sub/deeper/c.txt");
  ASSERT_TRUE(QFile::link(outsideDir, Base() + "/tree/dirlink"));
  ASSERT_TRUE(QFile::link(outsideDir, Base() + "/tree/sub/deeper/dirlink"));
  ASSERT_TRUE(QFile::link(outsideFile, Base() + "/tree/filelink"));
  ASSERT_TRUE(QFile::link(Base() + "/nowhere", Base() + "/tree/dangling"));
  QFile::setPermissions(Base() + "/tree/a.txt", QFile::ReadOwner);

  DeleteFolderTree(Base() + "/tree");
  EXPECT_FALSE(QFileInfo::exists(Base() + "/tree"));
  EXPECT_FALSE(QFileInfo(Base() + "/tree").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outsideFile));

  // A path that is itself a link: the link goes, its target stays.
  ASSERT_TRUE(QFile::link(outsideDir, Base() + "/toplink"));
  DeleteFolderTree(Base() + "/toplink");
  EXPECT_FALSE(QFileInfo(Base() + "/toplink").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outsideFile));
}

TEST_F(FileHelpers, FolderDeletionArgumentsThatDeleteNothing) {
  const QString kept = Make("x/file.txt");
  DeleteFolderTree(Base() + "/x/");
  DeleteFolderTree("   ");
  DeleteFolderTree(Base() + "/missing");
  DeleteFolderContents(Base() + "/x", "..");
  DeleteFolderContents(Base() + "/x", ".");
  DeleteFolderContents(Base(), "x/../x");
  DeleteFolderContents("", "x");
  EXPECT_TRUE(QFileInfo::exists(kept));

  DeleteFolderContents(Base() + "/", " x ");
  EXPECT_FALSE(QFileInfo::exists(Base() + "/x"));
}

TEST_F(FileHelpers, FileSizeIsSixtyFourBitOrMinusOne) {
  EXPECT_EQ(GetFileSize64(Base() + "/missing"), -1);
  EXPECT_EQ(GetFileSize64(Make("small", "12345")), 5);
  const QString big = Make("big", "");
  QFile file(big);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.resize(5LL * 1024 * 1024 * 1024));  // sparse
  file.close();
  EXPECT_EQ(GetFileSize64(big), 5LL * 1024 * 1024 * 1024);
}

TEST_F(FileHelpers, ProgramAndTempFolders) {
  EXPECT_EQ(GetProgramFolder(), QCoreApplication::applicationDirPath());
  const QString temp = GetTempFolder();
  EXPECT_FALSE(temp.isEmpty());
  EXPECT_FALSE(temp.endsWith('/'));
  EXPECT_TRUE(QFileInfo(temp).isDir());
}

}  // namespace
