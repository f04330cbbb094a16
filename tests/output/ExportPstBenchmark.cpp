// Items per second of the export-into-PST job (50 writer threads, through its wizard) beside the
// save-items job writing every item of the same generated PST as EML, printed as a ratio; the
// target PST is then read back by libpff: every source message (known by its subject) once, none
// lost, none twice, nothing else.
// Not a test: run it by hand.
//   export_pst_benchmark [messages] [--export-only] [--source F] [--keep-target D] [--no-read-back]
//     messages: default 20000, one folder, made by pst_generator; --export-only: no save as EML
//     (for a ThreadSanitizer build, where only the export's threads are of interest);
//     --source F: a file pst_generator made before with one folder of that many messages (a
//     large one takes long to make). The export's peak memory is printed (this process), with what
//     the heap held in use and free at that peak. --keep-target D: the target PST is moved into
//     folder D for other readers (pffexport, readpst); --no-read-back: libpff does not read the
//     target (it takes hours at a million messages).
//   export_pst_benchmark --folder-series N[,N...] [--per-folder M] [--keep-target D]
//     exports, for each N, a PST of N folders of M messages each (default 3) and prints the time
//     per folder: the cost of a folder should not grow with the number of folders before it.
//     --keep-target D: each target PST is moved into folder D (exported-N.pst) for other readers.
#include "BenchmarkSupport.h"
#include "WizardRuns.h"
#include "BrowseTestFrame.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/stores/PstStore.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "jobs/EmailMapping.h"
#include "jobs/SourceFolderPage.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/ProcessHeap.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "tests/companions/pstformat/PstReadBack.h"
#include "tests/companions/pstformat/PstSampleContent.h"
#include "tests/support/BenchmarkUsage.h"
#include "tests/support/PeakMemory.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <sys/resource.h>

namespace readback = pelinor::pst::readback;

namespace {

using output_benchmark::BenchmarkHooks;
using output_benchmark::CountFiles;
using output_benchmark::TimeExport;
using output_benchmark::TimeSave;

// Each count of folders of a few messages exported into a new PST, timed; 0 when every export ran.
int RunFolderSeries(const QStringList& counts, int perFolder, const QString& keepIn) {
  constexpr int kWriterThreads = 50;
  BenchmarkHooks hooks;
  SetUiHooks(&hooks);
  double previous = 0;
  for (const QString& count : counts) {
    QTemporaryDir work;
    const QString pst = work.filePath(QStringLiteral("generated.pst"));
    if (!output_benchmark::GeneratePst(pst, {QStringLiteral("--folders"), count, QStringLiteral("--messages"), QString::number(perFolder)}))
      return 1;
    hooks.target = work.filePath(QStringLiteral("export"));
    QDir().mkpath(hooks.target);
    double cpu = 0;
    const double seconds = TimeExport(pst, kWriterThreads, &cpu);
    mapi::PstStore::CloseAll();
    if (seconds < 0) return 1;
    const int folders = count.toInt();
    const double perFolderMs = seconds * 1000 / folders;
    std::printf("%6d folders of %d messages: %7.2f s (cpu %7.2f s), %6.2f ms per folder%s\n", folders, perFolder, seconds, cpu,
                perFolderMs, previous > 0 ? qPrintable(QStringLiteral(" (%1 times the last)").arg(perFolderMs / previous, 0, 'f', 2)) : "");
    std::fflush(stdout);
    previous = perFolderMs;
    if (!keepIn.isEmpty()) {
      const QString kept = QDir(keepIn).filePath(QStringLiteral("exported-%1.pst").arg(folders));
      QFile::remove(kept);
      if (!QFile::rename(QDir(hooks.target).filePath(QStringLiteral("generated.pst")), kept)) {
        std::fprintf(stderr, "cannot move the target to %s\n", qPrintable(kept));
        return 1;
      }
    }
  }
  SetUiHooks(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: export_pst_benchmark [messages] [--export-only] [--source F] [--keep-target D] [--no-read-back]\n"
      "Exports a one-folder PST of that many messages (default 20000, made by pst_generator, or F) into a\n"
      "new PST through the export wizard, beside saving every item as EML (not with --export-only), and\n"
      "prints the export's peak memory; libpff then reads the target back (not with --no-read-back).\n"
      "--keep-target D moves the target PST into folder D.\n"
      "       export_pst_benchmark --folder-series N[,N...] [--per-folder M] [--keep-target D]\n"
      "Exports, for each N, a PST of N folders of M messages each (default 3) and prints the time per folder;\n"
      "--keep-target D moves each target PST into folder D as exported-N.pst.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  ConfigureProcessHeap();  // as the program does where it starts
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  mapi::RegisterMapiClasses();
  int messages = 20000;
  bool exportOnly = false, readBack = true;
  QString source, keepIn;
  QStringList folderSeries;
  int perFolder = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--export-only") == 0) exportOnly = true;
    else if (std::strcmp(argv[i], "--source") == 0 && i + 1 < argc) source = QString::fromLocal8Bit(argv[++i]);
    else if (std::strcmp(argv[i], "--keep-target") == 0 && i + 1 < argc) keepIn = QString::fromLocal8Bit(argv[++i]);
    else if (std::strcmp(argv[i], "--no-read-back") == 0) readBack = false;
    else if (std::strcmp(argv[i], "--folder-series") == 0 && i + 1 < argc) folderSeries = QString::fromLocal8Bit(argv[++i]).split(',');
    else if (std::strcmp(argv[i], "--per-folder") == 0 && i + 1 < argc) perFolder = std::atoi(argv[++i]);
    else messages = std::atoi(argv[i]);
  }
  if (!folderSeries.isEmpty()) return RunFolderSeries(folderSeries, perFolder, keepIn);
  constexpr int kWriterThreads = 50;
  QTemporaryDir work;
  const QString pst = work.filePath(QStringLiteral("generated.pst"));

  if (!source.isEmpty() ? !QFile::link(QFileInfo(source).absoluteFilePath(), pst)
                        : !output_benchmark::GenerateOneFolderPst(pst, messages))
    return 1;

  BenchmarkHooks hooks;
  SetUiHooks(&hooks);
  hooks.target = work.filePath(QStringLiteral("export"));
  QDir().mkpath(hooks.target);
  double exportCpu = 0, saveCpu = 0;
  const double rssBefore = ResidentMb();
  PeakMemorySampler sampler;
  const double exportSeconds = TimeExport(pst, kWriterThreads, &exportCpu);
  const PeakMemory peak = sampler.Stop();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const struct mallinfo2 heap = mallinfo2();
  std::printf("export peak RSS: %.0f MB (this process: the engine reading the source and the writer; %.0f MB before the "
              "export); export %.1f s\n"
              "  at the peak (sampled, %.0f MB) the heap held %.0f MB in use and %.0f MB free, mapped files %.0f MB; after "
              "the export %.0f MB in use and %.0f MB free\n",
              usage.ru_maxrss / 1024.0, rssBefore, exportSeconds, peak.rssMb, peak.heapInUseMb, peak.heapFreeMb, peak.fileMb,
              (heap.uordblks + heap.hblkhd) / 1048576.0, heap.fordblks / 1048576.0);
  std::fflush(stdout);
  hooks.target = work.filePath(QStringLiteral("eml"));
  QDir().mkpath(hooks.target);
  const double saveSeconds = exportOnly ? 0 : output_benchmark::TimeSave(pst, 2, &saveCpu);  // EML
  SetUiHooks(nullptr);
  if (exportSeconds < 0 || saveSeconds < 0) {
    std::fprintf(stderr, "the engine cannot open %s\n", qPrintable(pst));
    return 1;
  }
  mapi::PstStore::CloseAll();  // the target written out before libpff reads it
  QString target = QDir(work.filePath(QStringLiteral("export"))).filePath(QStringLiteral("generated.pst"));
  if (!keepIn.isEmpty()) {
    const QString kept = QDir(keepIn).filePath(QStringLiteral("exported.pst"));
    QFile::remove(kept);
    if (!QFile::rename(target, kept)) {
      std::fprintf(stderr, "cannot move the target to %s\n", qPrintable(kept));
      return 1;
    }
    target = kept;
    std::printf("target kept: %s\n", qPrintable(kept));
  }
  if (!readBack) return 0;

  // Every generated message carries its own subject: each must be in the target exactly once.
  QString error;
  std::map<QString, int> copies;
  int exported = 0;
  for (const auto& [folder, subjects] : readback::MessageSubjects(target, &error)) {
    exported += int(subjects.size());
    for (const QString& subject : subjects) ++copies[subject];
  }
  if (!error.isEmpty()) std::fprintf(stderr, "libpff: %s\n", qPrintable(error));
  int missing = 0, doubled = 0;
  for (int i = 0; i < messages; ++i) {
    const auto it = copies.find(pelinor::pst::sample::Subject(0, i));
    if (it == copies.end()) {
      ++missing;
      continue;
    }
    if (it->second > 1) ++doubled;
    copies.erase(it);
  }
  const int unexpected = int(copies.size());
  const int saved = CountFiles(work.filePath(QStringLiteral("eml")));

  const double exportRate = exportSeconds > 0 ? exported / exportSeconds : 0;
  const double saveRate = saveSeconds > 0 ? saved / saveSeconds : 0;
  std::printf("export into PST (%d threads): %d messages in %.2f s = %.0f items/s (%.0f us CPU per item)\n",
              kWriterThreads, exported, exportSeconds, exportRate, exported > 0 ? exportCpu * 1e6 / exported : 0.0);
  std::printf("save-items job (EML):         %d files in %.2f s = %.0f items/s (%.0f us CPU per item)\n", saved,
              saveSeconds, saveRate, saved > 0 ? saveCpu * 1e6 / saved : 0.0);
  std::printf("ratio (export / save as EML): %.2f\n", saveRate > 0 ? exportRate / saveRate : 0.0);
  std::printf("target PST: %d messages (expected %d): %d missing, %d more than once, %d not from the source\n",
              exported, messages, missing, doubled, unexpected);
  return exported == messages && missing == 0 && doubled == 0 && unexpected == 0 ? 0 : 1;
}
