#include "util/WholeFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Plant(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

// A run killed in the middle of a write leaves its temporary file; the next write of the same
// file removes it, and leaves alone everything that is not unmistakably such a leftover.
TEST(WholeFile, ATemporaryFileOfAKilledWriteIsRemovedByTheNextWrite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString target = dir.filePath("report.html");
  Plant(target, "old report");

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WholeFileWriter writer(target);
    const QByteArray part(1024 * 1024, 'x');
    const char ok = writer.Open() && writer.write(part) == part.size() ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(ok, '1');

  const QString dead = QString::number(child);
  const QStringList left = QDir(dir.path()).entryList({"report.html.~" + dead + "-*"}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(left.size(), 1) << "the kill left no temporary file to clean";
  EXPECT_GE(QFileInfo(dir.filePath(left[0])).size(), 1024 * 1024);

  // Names that are not this file's leftovers of an ended run.
  const QString alive = QString::number(getppid());
  const QStringList kept = {"other.html.~" + dead + "-0a0a",      // another file's
                            "report.html.~" + alive + "-00ff",    // a live process's
                            "report.html.~" + dead + "-00fg",     // not the pattern
                            "report.html.~" + dead + "-00ff.old", // not the pattern
                            "report.html.~" + dead,               // not the pattern
                            "report.html.bak"};
  for (const QString& name : kept) Plant(dir.filePath(name), "keep");
  ASSERT_TRUE(QFile::link(dir.filePath("report.html.bak"), dir.filePath("report.html.~" + dead + "-beef")));
  // What a temporary file made beside a leftover (QSaveFile's six characters) is removed with it.
  Plant(dir.filePath("report.html.~" + dead + "-beef.AbC123"), "stale");

  QString error;
  ASSERT_TRUE(WriteWholeFile(target, "new report", &error)) << error.toStdString();
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "new report");

  QStringList expected = kept;
  expected << "report.html" << "report.html.~" + dead + "-beef";
  expected.sort();
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
}
