// Seconds the save-items job takes to write one item with many attachments as an MSG file (Unicode)
// beside the same item as EML, printed as a ratio, with the peak memory of each save; the time of
// either should grow with the number of attachments, not with its square.
// Not a test: run it by hand.
//   save_attachments_benchmark [attachments]    (default 20000, on one item of a PST our writer makes)
#include "BenchmarkSupport.h"
#include "WizardRuns.h"
#include "tests/support/BenchmarkUsage.h"
#include "tests/support/ManyAttachmentsPst.h"
#include "tests/support/PeakMemory.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

using output_benchmark::BenchmarkHooks;

struct SaveRun {
  double seconds = -1;
  double cpu = 0;
  PeakMemory peak;
  qint64 bytes = 0;
};

SaveRun Save(const QString& pst, int saveType, BenchmarkHooks& hooks, const QString& target) {
  QDir().mkpath(target);
  hooks.target = target;
  SaveRun run;
  PeakMemorySampler sampler;
  run.seconds = output_benchmark::TimeSave(pst, saveType, &run.cpu);
  run.peak = sampler.Stop();
  QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) run.bytes += QFileInfo(it.next()).size();
  return run;
}

void Print(const char* kind, const SaveRun& run) {
  std::printf("%s: %.2f s (%.2f CPU s), file %.1f MB, peak resident %.0f MB\n", kind, run.seconds, run.cpu,
              run.bytes / 1048576.0, run.peak.rssMb);
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: save_attachments_benchmark [attachments]\n"
      "Saves one item with that many attachments (default 20000) through the save-items job as MSG\n"
      "(Unicode) and as EML, and prints the times, their ratio and each save's peak memory.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int attachments = argc > 1 ? std::atoi(argv[1]) : 20000;
  QTemporaryDir work;
  const QString pst = work.filePath(QStringLiteral("attachments.pst"));
  QString error;
  if (!pelinor::test::WriteManyAttachmentsPst(
          pst, attachments, QStringLiteral("scan.pdf"),
          [](int i) { return QByteArray("%PDF-1.4 ") + QByteArray::number(i); }, &error)) {
    std::fprintf(stderr, "cannot write the source PST: %s\n", qPrintable(error));
    return 1;
  }

  BenchmarkHooks hooks;
  SetUiHooks(&hooks);
  const SaveRun eml = Save(pst, 2, hooks, work.filePath(QStringLiteral("eml")));
  const SaveRun msg = Save(pst, 0, hooks, work.filePath(QStringLiteral("msg")));
  SetUiHooks(nullptr);
  if (eml.seconds < 0 || msg.seconds < 0) {
    std::fprintf(stderr, "the engine cannot open %s\n", qPrintable(pst));
    return 1;
  }
  std::printf("one item, %d attachments\n", attachments);
  Print("EML", eml);
  Print("MSG", msg);
  std::printf("ratio (MSG / EML): %.2f\n", eml.seconds > 0 ? msg.seconds / eml.seconds : 0.0);
  return eml.bytes > 0 && msg.bytes > 0 ? 0 : 1;
}
