// How the time of a job grows with the number of folders it walks: a PST of many one-item
// folders (made by pst_generator) is saved as EML and exported into a new PST through the wizards,
// at two sizes, and the times are printed as a ratio. Linear cost gives a ratio near the ratio of
// the sizes (4 by default); a walk that costs the square of the folders gives its square (16).
// With --chain the folders are one chain, each inside the one before, with one item in the
// deepest: the cost of a folder's depth.
// Not a test: run it by hand.
//   folder_walk_benchmark [small] [large]            (default 1000 and 4000 folders)
//   folder_walk_benchmark --chain [shallow] [deep]   (default 300 and 600 levels)
#include "BenchmarkSupport.h"
#include "PstSampleContent.h"
#include "WizardRuns.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "platform/UiHooks.h"
#include "tests/support/BenchmarkUsage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

using output_benchmark::BenchmarkHooks;
using output_benchmark::CountFiles;

constexpr int kWriterThreads = 50;

struct Run {
  double save = -1, exported = -1;
  int saved = 0;
};

// A PST whose folders are one chain of the given depth, one item in the deepest.
bool WriteChainPst(const QString& path, int depth) {
  using namespace pelinor::pst;
  QStringList names;
  for (int i = 0; i < depth; ++i) names << QStringLiteral("level%1").arg(i);
  PstWriter writer;
  QString error;
  std::uint32_t deepest = 0;
  const bool written = writer.Create(path, QStringLiteral("Chain"), QString(), &error) &&
                       (deepest = writer.GetOrCreateFolderPath(names, QStringList(depth, QStringLiteral("IPF.Note")), &error)) &&
                       writer.AppendMessage(deepest, sample::MakeMessage(0, 0, {}), &error) && writer.Close(&error);
  if (!written) std::fprintf(stderr, "the chain PST cannot be written: %s\n", qPrintable(error));
  return written;
}

Run TimeBoth(const QString& workFolder, int folders, bool chain, BenchmarkHooks& hooks) {
  Run run;
  const QString pst = workFolder + QStringLiteral("/fold%1.pst").arg(folders);
  if (chain ? !WriteChainPst(pst, folders)
            : !output_benchmark::GeneratePst(pst, {QStringLiteral("--folders"), QString::number(folders),
                                                   QStringLiteral("--messages"), QStringLiteral("1"),
                                                   QStringLiteral("--attachments"), QStringLiteral("0"),
                                                   QStringLiteral("--recipients"), QStringLiteral("1"),
                                                   QStringLiteral("--body"), QStringLiteral("50")}))
    return run;
  hooks.target = workFolder + QStringLiteral("/eml%1").arg(folders);
  QDir().mkpath(hooks.target);
  double cpu = 0;
  run.save = output_benchmark::TimeSave(pst, 2, &cpu);
  run.saved = CountFiles(hooks.target);
  QDir(hooks.target).removeRecursively();
  hooks.target = workFolder + QStringLiteral("/pst%1").arg(folders);
  QDir().mkpath(hooks.target);
  run.exported = output_benchmark::TimeExport(pst, kWriterThreads, &cpu);
  QDir(hooks.target).removeRecursively();
  QFile::remove(pst);
  std::printf(chain ? "%d levels deep: " : "%d folders: ", folders);
  std::printf("save as EML %.2f s (%d files), export into PST %.2f s\n", run.save, run.saved,
              run.exported);
  std::fflush(stdout);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: folder_walk_benchmark [small] [large]\n"
      "       folder_walk_benchmark --chain [shallow] [deep]\n"
      "Saves as EML and exports into a new PST a PST of that many one-item folders (default 1000 and 4000,\n"
      "made by pst_generator) and prints how the times grow with the folders: near large/small when the cost\n"
      "is linear, near its square when it is quadratic. With --chain the folders are one chain that deep\n"
      "(default 300 and 600 levels) with one item in the deepest.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  mapi::RegisterMapiClasses();
  const bool chain = argc > 1 && QLatin1String(argv[1]) == QLatin1String("--chain");
  const int sizeArg = chain ? 2 : 1;
  const int small = argc > sizeArg ? std::atoi(argv[sizeArg]) : (chain ? 300 : 1000);
  const int large = argc > sizeArg + 1 ? std::atoi(argv[sizeArg + 1]) : (chain ? 600 : 4000);
  if (small <= 0 || large <= small) {
    std::fprintf(stderr, "%s", kUsage);
    return 1;
  }
  QTemporaryDir work;
  BenchmarkHooks hooks;
  SetUiHooks(&hooks);
  const Run first = TimeBoth(work.path(), small, chain, hooks);
  const Run second = TimeBoth(work.path(), large, chain, hooks);
  SetUiHooks(nullptr);
  if (first.save <= 0 || first.exported <= 0 || second.save <= 0 || second.exported <= 0) {
    std::fprintf(stderr, "a job did not run\n");
    return 1;
  }
  const double sizes = double(large) / small;
  std::printf(chain ? "depth x%.1f: " : "folders x%.1f: ", sizes);
  std::printf("save as EML took x%.2f, export into PST x%.2f (linear x%.1f, quadratic x%.1f)\n",
              second.save / first.save, second.exported / first.exported, sizes, sizes * sizes);
  return chain ? (first.saved == 1 && second.saved == 1 ? 0 : 1) : (first.saved == small && second.saved == large ? 0 : 1);
}
