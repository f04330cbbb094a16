#pragma once
// What the output benchmarks share: answers to the wizards' questions, a generated source PST, the
// save-items job run through its wizard and a count of the files a job wrote.
#include "BrowseTestFrame.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "tests/support/ProcessCpu.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <cstdio>

namespace output_benchmark {

// Answers the wizards' questions: the target folder, and no to every yes/no question.
class BenchmarkHooks : public UiHooks {
 public:
  int ShowMessageBox(MessageBoxKind, const QString& text, const QString&, UINT) override {
    lastMessage = text;
    return IDNO;
  }
  QString AskFolder(const QString&, const QString&) override { return target; }

  QString target;
  QString lastMessage;
};

// A PST made by pst_generator beside the program, with the generator's options.
inline bool GeneratePst(const QString& path, const QStringList& options) {
  QProcess generator;
  generator.start(QCoreApplication::applicationDirPath() + QStringLiteral("/pst_generator"), QStringList{path} + options);
  if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
    std::fprintf(stderr, "pst_generator failed: %s\n", generator.readAllStandardError().constData());
    return false;
  }
  return true;
}

// A one-folder PST of the given number of messages.
inline bool GenerateOneFolderPst(const QString& path, int messages) {
  return GeneratePst(path, {QStringLiteral("--folders"), QStringLiteral("1"), QStringLiteral("--messages"),
                            QString::number(messages)});
}

inline int CountFiles(const QString& folder) {
  int files = 0;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++files;
  }
  return files;
}

}  // namespace output_benchmark
