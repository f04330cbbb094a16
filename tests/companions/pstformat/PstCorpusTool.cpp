// Runs the damaged corpus over the sample files (and any files given) and prints, per variant
// and in total, the items that open for our format library beside pffexport and readpst, then the
// variants where either tool opens more than it does. The program's own count goes through the
// engine: pstengine_corpus (scripts/pst-damaged-corpus).
//   pstformat_corpus [--seeds N] [--first-seed S] [--keep DIR] [file ...]
// Seeds S to S+N-1 add random data-block and index damage; the fixed set comes with the first
// of them.
#include "tests/companions/pstformat/DamagedCorpus.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return pstformat::test::RunDamagedCorpus(app.arguments().mid(1), pstformat::test::ReadEverything);
}
