// Items per second of the save-items job writing every item of a generated PST as EML, beside
// readpst writing every item of the same file as EML (readpst -j 0 -e), printed as a ratio.
// Not a test: run it by hand.
//   save_items_benchmark [messages]    (default 20000, one folder, made by pst_generator)
#include "BenchmarkSupport.h"
#include "WizardRuns.h"
#include "BrowseTestFrame.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/SourceFolderPage.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "tests/support/BenchmarkUsage.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The machine's load as /proc/loadavg gives it, read once both runs are done.
QByteArray LoadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("unknown\n");
}

using output_benchmark::BenchmarkHooks;
using output_benchmark::CountFiles;

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: save_items_benchmark [messages]\n"
      "Saves every item of a one-folder PST of that many messages (default 20000, made by pst_generator)\n"
      "as EML through the save-items job, beside readpst -j 0 -e, as a ratio.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int messages = argc > 1 ? std::atoi(argv[1]) : 20000;
  QTemporaryDir work;
  const QString pst = work.filePath(QStringLiteral("generated.pst"));

  if (!output_benchmark::GenerateOneFolderPst(pst, messages)) return 1;

  BenchmarkHooks hooks;
  hooks.target = work.filePath(QStringLiteral("ours"));
  QDir().mkpath(hooks.target);
  SetUiHooks(&hooks);
  double oursCpu = 0;
  const double oursSeconds = output_benchmark::TimeSave(pst, 2, &oursCpu);  // EML
  if (oursSeconds < 0) {
    std::fprintf(stderr, "the engine cannot open %s\n", qPrintable(pst));
    return 1;
  }
  const int saved = CountFiles(hooks.target);
  SetUiHooks(nullptr);

  const QString readpstOut = work.filePath(QStringLiteral("readpst"));
  QDir().mkpath(readpstOut);
  QElapsedTimer timer;
  timer.start();
  QProcess readpst;
  readpst.start(QStringLiteral("readpst"), {QStringLiteral("-j"), QStringLiteral("0"), QStringLiteral("-e"),
                                            QStringLiteral("-q"), QStringLiteral("-o"), readpstOut, pst});
  if (!readpst.waitForFinished(-1)) {
    std::fprintf(stderr, "readpst could not run\n");
    return 1;
  }
  const double readpstSeconds = timer.elapsed() / 1000.0;
  const int readpstFiles = CountFiles(readpstOut);

  const double ours = oursSeconds > 0 ? saved / oursSeconds : 0;
  const double theirs = readpstSeconds > 0 ? readpstFiles / readpstSeconds : 0;
  std::printf("save-items job (EML): %d files in %.2f s = %.0f items/s (%.2f CPU s, %.0f us CPU per item)\n", saved,
              oursSeconds, ours, oursCpu, saved > 0 ? oursCpu * 1e6 / saved : 0.0);
  std::printf("readpst -j 0 -e:      %d files in %.2f s = %.0f items/s\n", readpstFiles, readpstSeconds, theirs);
  std::printf("ratio (ours / readpst): %.2f\n", theirs > 0 ? ours / theirs : 0.0);
  std::printf("load: %s", LoadAverage().constData());
  return saved == messages ? 0 : 1;
}
