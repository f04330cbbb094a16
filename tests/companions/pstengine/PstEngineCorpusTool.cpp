// Runs the damaged corpus through the engine the program ships (each variant opened, its folder
// tree filled, every folder listed and every item listed fetched, as ReadThroughEngine does for
// the tests) and prints, per variant and in total, the items that open beside pffexport and
// readpst, then the variants where either tool opens more. Run by scripts/pst-damaged-corpus.
//   pstengine_corpus [--advanced] [--seeds N] [--first-seed S] [--keep DIR] [file ...]
// --advanced opens each variant with the advanced scan, so that its recovered and orphan items
// count too.
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/companions/pstformat/DamagedCorpus.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  const BYTE advanced = args.removeAll(QStringLiteral("--advanced")) > 0 ? 1 : 0;
  if (!pstengine::test::Engine().IsLoaded()) {
    std::fprintf(stderr, "pstengine.so could not be loaded from the program folder\n");
    return 2;
  }
  return pstformat::test::RunDamagedCorpus(args, [advanced](const QString& path) {
    const pstengine::test::Reading reading = pstengine::test::ReadThroughEngine(path, advanced);
    pstformat::test::OurFigures figures;
    figures.opened = reading.opened;
    figures.folders = int(reading.folders.size());
    figures.items = reading.openedItems;
    return figures;
  });
}
