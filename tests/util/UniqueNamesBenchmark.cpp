// Time to place files of one name in a folder against as many files of different names, as a
// ratio; the goal is at most 3 (placing a name costs the same however many files share it).
// Not a test: run it by hand.
//   unique_names_benchmark [files]    (default 8000)
#include "tests/support/BenchmarkUsage.h"
#include "util/FileHelpers.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

// Seconds to place files files in a new folder; named(i) gives the i-th file's name.
template <typename Name>
double PlaceFiles(int files, Name named) {
  QTemporaryDir folder;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < files; ++i) {
    QString name = named(i), extension = QStringLiteral("eml");
    if (GetUniqueFilePath(folder.path(), name, extension).isEmpty()) {
      std::fprintf(stderr, "no name for file %d\n", i);
      std::exit(1);
    }
  }
  return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: unique_names_benchmark [files]\n"
      "Places that many files (default 8000) of one name in a folder, then as many of different names,\n"
      "and prints both times and their ratio (goal: at most 3).\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  const int files = argc > 1 ? std::atoi(argv[1]) : 8000;
  const double different = PlaceFiles(files, [](int i) { return QStringLiteral("Daily report %1").arg(i); });
  const double alike = PlaceFiles(files, [](int) { return QStringLiteral("Daily report"); });
  const double ratio = alike / different;
  std::printf("%d files of different names: %.2f s\n%d files of one name: %.2f s\nratio %.2f (goal <= 3): %s\n",
              files, different, files, alike, ratio, ratio <= 3 ? "met" : "MISSED");
  return ratio <= 3 ? 0 : 2;
}
