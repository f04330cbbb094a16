// Runs the damaged corpus over the sample files (and any files given) and prints, per variant
// and in total, the items that open for our reader beside pffexport and readpst, then the
// variants where either tool opens more than we do.
//   pstformat_corpus [--seeds N] [--first-seed S] [--keep DIR] [file ...]
// Seeds S to S+N-1 add random data-block and index damage; the fixed set comes with the first
// of them.
#include "tests/companions/pstformat/DamagedCorpus.h"
#include "tests/companions/pstformat/FormatTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace pstformat::test;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  int seeds = 3;
  int firstSeed = 1;
  QString keep;
  QStringList files;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == "--seeds" && i + 1 < args.size()) seeds = args[++i].toInt();
    else if (args[i] == "--first-seed" && i + 1 < args.size()) firstSeed = args[++i].toInt();
    else if (args[i] == "--keep" && i + 1 < args.size()) keep = args[++i];
    else files << args[i];
  }
  if (files.isEmpty()) files = SampleFiles();
  QTemporaryDir temp;
  const QString folder = keep.isEmpty() ? temp.path() : keep;
  struct Totals {
    int files = 0, ours = 0, pff = 0, pst = 0, oursItems = 0, pffItems = 0, pstItems = 0;
  } t;
  QStringList beaten;  // variants where a tool opens more items than we do
  std::printf("%-70s %8s %8s %8s\n", "variant", "ours", "pffexp", "readpst");
  for (const QString& source : files) {
    for (int seed = firstSeed; seed < firstSeed + seeds; ++seed) {
      for (const DamageVariant& v : DamageRecipe(source, true, uint32_t(seed))) {
        if (seed > firstSeed && !v.seeded) continue;  // the fixed set once
        const QString path = WriteVariant(source, v, folder);
        if (path.isEmpty()) continue;
        const OurFigures ours = ReadEverything(path);
        const int pff = PffExportItemCount(path);
        const int pst = ReadPstItemCount(path);
        ++t.files;
        t.ours += ours.items > 0;
        t.pff += pff > 0;
        t.pst += pst > 0;
        t.oursItems += ours.items;
        t.pffItems += qMax(pff, 0);
        t.pstItems += qMax(pst, 0);
        const QString name = QFileInfo(path).fileName();
        std::printf("%-70s %8d %8d %8d\n", qUtf8Printable(name), ours.items, pff, pst);
        std::fflush(stdout);
        if (pff > ours.items || pst > ours.items)
          beaten << QStringLiteral("%1 %2 %3 %4").arg(name, -70).arg(ours.items, 8).arg(pff, 8).arg(pst, 8);
        if (keep.isEmpty()) QFile::remove(path);
      }
    }
  }
  std::printf("\n%d variants\n%-40s %8s %8s %8s\n", t.files, "", "ours", "pffexp", "readpst");
  std::printf("%-40s %8d %8d %8d\n", "files with at least one item", t.ours, t.pff, t.pst);
  std::printf("%-40s %8d %8d %8d\n", "items that open", t.oursItems, t.pffItems, t.pstItems);
  std::printf("\n%d variants where pffexport or readpst opens more items than we do\n", int(beaten.size()));
  for (const QString& line : beaten) std::printf("%s\n", qUtf8Printable(line));
  return 0;
}
